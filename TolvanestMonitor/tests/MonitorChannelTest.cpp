// The monitor's channel as a process sees it: its channel window
// "VellacorMonitor", its tray window (the same copy-data messages, handled on
// the main thread with their own table) and its lock-mode poller, each with
// the five instructions, an unknown one, and messages that must not verify
// (stale, from the future, a wrong hash).
#include "Platform/TestHooks.h"
#include "Platform/Window.h"
#include "TolvanestMonitor/tests/MonitorFixture.h"
#include "TolvanestUtil/Message.h"
#include "TolvanestUtil/ToolSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace monitor_test {
namespace {

constexpr char kOtherInstruction[] = "TolvanestInstruction_Pause";

// The time value the next crafted message is stamped with.
int64_t craftedStamp = 0;
int64_t craftedClock() { return craftedStamp; }

// Sends a message made as the monitor makes it, but stamped `shift` away from
// now and, with `breakHash`, with a wrong last hash digit. True when the
// window took it.
bool sendCrafted(const char* to, const char* instruction, int64_t shift, bool breakHash)
{
    craftedStamp = getTimeValue() + shift;
    platform::testHooks.timeValue = craftedClock;
    TolvanestMessage* message = makeIPCMessage(kMonitorSenderName, to, instruction, "");
    platform::testHooks.timeValue = nullptr;
    if (!message)
        return false;
    if (breakHash)
        message->HashValue[127] = message->HashValue[127] == 'A' ? 'B' : 'A';
    char* text = formatIPCMessage(message);
    freeMessage(message);
    platform::CopyData data;
    data.size = static_cast<uint32_t>(strlen(text) + 1);
    data.bytes = text;
    platform::SendOutcome outcome = platform::sendCopyData(platform::findWindow(to, nullptr), 0, data, 10000);
    free(text);
    return outcome != platform::SendOutcome::NotDelivered;
}

// Stale, from the future, a wrong hash: each a Stop that must do nothing.
void sendMessagesThatDoNotVerify(const char* to)
{
    EXPECT_TRUE(sendCrafted(to, kInstructionStop, -3, false));
    EXPECT_TRUE(sendCrafted(to, kInstructionStop, 60, false));
    EXPECT_TRUE(sendCrafted(to, kInstructionStop, 0, true));
}

TEST_F(MonitorTest, TheChannelWindowTakesItsInstructions)
{
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    waitUntilServiceListens();

    sendMessagesThatDoNotVerify(kMonitorChannel);
    EXPECT_EQ(inst.monitorLogged("[Warning] [Warning] Verify TolvanestMessage fail"), 3u);
    EXPECT_EQ(inst.monitorLogged("[Warning] TolvanestMessage verify fail: Replay attack"), 2u);
    EXPECT_EQ(inst.monitorLogged("[Warning] TolvanestMessage verify state: Fail"), 1u);
    EXPECT_EQ(inst.finals(), 0u);

    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionStop));
    EXPECT_TRUE(eventually([&] { return inst.finals() == 1; }));
    EXPECT_EQ(inst.monitorLogged("[Normal] Receive COPYDATA message: TolvanestInstruction_Stop"), 1u);
    EXPECT_EQ(inst.monitorLogged("[Normal] Receive message: TolvanestInstruction_Stop"), 1u);
    EXPECT_EQ(inst.monitorLogged("[Normal] Execute stop function"), 1u);

    // MonitorStart is no instruction of the channel window; nor is another.
    for (const char* instruction : {kInstructionMonitorStart, kOtherInstruction}) {
        EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, instruction));
        EXPECT_EQ(inst.monitorLogged(std::string("[Normal] Receive UNKNOW instruction: ") + instruction), 1u);
    }
    EXPECT_EQ(inst.monitorLogged("[Normal] Receive UNKNOW message: "), 2u);
    expectNoNewStarts(1);

    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionStart));
    EXPECT_TRUE(inst.waitForStarts(2));
    EXPECT_EQ(inst.monitorLogged("[Normal] Execute start function"), 1u);
    waitUntilServiceListens();
    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionRestart));
    EXPECT_TRUE(inst.waitForStarts(3));
    EXPECT_EQ(inst.monitorLogged("[Normal] Execute restart function"), 1u);
    EXPECT_EQ(inst.starts(), (std::vector<std::string>{"0", "0", "0"}));

    ExitState end = quit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(inst.monitorLogged("[Normal] Receive message: TolvanestInstruction_Suicide"), 1u);
    EXPECT_EQ(inst.monitorLogged("[Normal] Execute final function"), 1u);
    EXPECT_EQ(inst.finals(), 3u);
}

TEST_F(MonitorTest, TheTrayWindowTakesTheSameMessagesWithItsOwnTable)
{
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    waitUntilServiceListens();

    sendMessagesThatDoNotVerify(kTrayWindowClass);
    // The tray's warning has an empty label.
    EXPECT_EQ(inst.monitorLogged("][Warning] Verify TolvanestMessage fail"), 3u);
    EXPECT_EQ(inst.finals(), 0u);

    EXPECT_TRUE(sendIPCMsgByWindow(kTrayWindowClass, kInstructionStop));
    EXPECT_TRUE(eventually([&] { return inst.finals() == 1; }));
    EXPECT_EQ(inst.monitorLogged("[Normal] Receive COPYDATA message: TolvanestInstruction_Stop"), 1u);
    // The Keeper sees the stop 600 ms after the launch ended, then waits.
    expectNoNewStarts(1);

    // MonitorStart starts the service on the tray window.
    EXPECT_TRUE(sendIPCMsgByWindow(kTrayWindowClass, kInstructionMonitorStart));
    EXPECT_TRUE(inst.waitForStarts(2));
    waitUntilServiceListens();
    EXPECT_TRUE(sendIPCMsgByWindow(kTrayWindowClass, kOtherInstruction));
    EXPECT_EQ(inst.monitorLogged(std::string("[Normal] Receive unknow instruction: ") + kOtherInstruction), 1u);
    EXPECT_EQ(inst.monitorLogged("[Normal] Receive unknow message: "), 1u);

    EXPECT_TRUE(sendIPCMsgByWindow(kTrayWindowClass, kInstructionRestart));
    EXPECT_TRUE(inst.waitForStarts(3));
    waitUntilServiceListens();
    EXPECT_TRUE(sendIPCMsgByWindow(kTrayWindowClass, kInstructionStop));
    EXPECT_TRUE(eventually([&] { return inst.finals() == 3; }));
    expectNoNewStarts(3);
    EXPECT_TRUE(sendIPCMsgByWindow(kTrayWindowClass, kInstructionStart));
    EXPECT_TRUE(inst.waitForStarts(4));
    waitUntilServiceListens();

    EXPECT_TRUE(sendIPCMsgByWindow(kTrayWindowClass, kInstructionSuicide));
    ExitState end = monitor.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(inst.finals(), 4u);
    EXPECT_EQ(inst.starts(), (std::vector<std::string>{"0", "0", "0", "0"}));
    // None of the channel window's lines.
    EXPECT_EQ(inst.monitorLogged("Receive message: "), 0u);
    EXPECT_EQ(inst.monitorLogged("Execute "), 0u);
    EXPECT_EQ(inst.monitorLogged("UNKNOW"), 0u);
}

// A lock-mode signal is a 100 ms hold against a poll every 50 ms that pauses
// while an instruction runs: held again until the poller has taken it.
void signalByLockMode(const MonitorInstallation& inst, const char* instruction, const std::string& received)
{
    const size_t before = inst.monitorLogged(received);
    bool taken = false;
    for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
        EXPECT_TRUE(sendIPCMsgByLockMode(kMonitorChannel, instruction));
        taken = eventually([&] { return inst.monitorLogged(received) > before; }, 1);
    }
    EXPECT_TRUE(taken) << instruction;
}

TEST_F(MonitorTest, TheLockModeChannelTakesItsInstructions)
{
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    waitUntilServiceListens();
    const std::string lockMode = "[Normal] IPC Message Lock Mode: ";

    signalByLockMode(inst, kInstructionStop, lockMode + "Recivie stop message");
    EXPECT_TRUE(eventually([&] { return inst.finals() == 1; }));
    EXPECT_TRUE(inst.waitForMonitorLog("[Normal] Execute stop function"));
    expectNoNewStarts(1);

    signalByLockMode(inst, kInstructionStart, lockMode + "Recivie start message");
    EXPECT_TRUE(inst.waitForStarts(2));
    waitUntilServiceListens();
    signalByLockMode(inst, kInstructionRestart, lockMode + "Recivie restart message");
    EXPECT_TRUE(inst.waitForStarts(3));
    EXPECT_TRUE(inst.waitForMonitorLog("[Normal] Execute restart function"));

    // MonitorStart starts the worker with "-start".
    signalByLockMode(inst, kInstructionMonitorStart, lockMode + "Recivie MonitorStart message");
    EXPECT_TRUE(eventually([&] {
        std::vector<std::string> lines = inst.workerJournal();
        return std::count(lines.begin(), lines.end(), "-start") == 1;
    }));

    waitUntilServiceListens();
    signalByLockMode(inst, kInstructionSuicide, lockMode + "Recivie Suicide message");
    ExitState end = monitor.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(inst.monitorLogged("[Normal] IPC Message Lock Mode: Exec final function"), 1u);
    EXPECT_EQ(inst.finals(), 3u);
    std::vector<std::string> worker = inst.workerJournal();
    EXPECT_EQ(std::count(worker.begin(), worker.end(), "suicide"), 1) << inst.root();
}

}  // namespace
}  // namespace monitor_test
