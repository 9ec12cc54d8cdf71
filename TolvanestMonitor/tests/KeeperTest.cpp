// The Keeper with the fake service: eight launches of one run and the
// give-up, a healthy run that keeps the count, Restart without limit, Stop
// and Start, Start and Restart after the give-up, and the session locked
// while the service runs and while it is stopped.
#include "Platform/SessionNotice.h"
#include "TolvanestMonitor/tests/MonitorFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace monitor_test {
namespace {

const std::vector<std::string> kAttempts{"0", "1", "2", "3", "4", "5", "6", "7"};

TEST_F(MonitorTest, AServiceThatEndsAtOnceIsLaunchedEightTimesThenTheKeeperGivesUp)
{
    inst.setScenario({"exit 1"});
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    ASSERT_TRUE(inst.waitForMonitorLog(kGiveUpLine)) << inst.logText();
    EXPECT_EQ(inst.starts(), kAttempts);
    EXPECT_EQ(inst.monitorLogged(kLaunchLine), 8u);
    expectNoNewStarts(8);
    EXPECT_EQ(inst.monitorLogged(kGiveUpLine), 1u);
    EXPECT_EQ(inst.monitorLogged(kLaunchLine), 8u);
    // The icon shows the stopped service.
    std::vector<platform::NotifyIconEntry> icons = platform::listNotifyIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].image, 105u);
    // The menu offers Start, which launches nothing.
    const std::string menu = menuText();
    EXPECT_EQ(menu.substr(0, menu.find('\n')), "61002 Start") << menu;
    pickFromMenu(kStart);
    ASSERT_TRUE(inst.waitForMonitorLog("[Normal] Click Tolvanest Start"));
    expectNoNewStarts(8);
    EXPECT_EQ(quit().code, 0);
}

TEST_F(MonitorTest, StartAndRestartAfterTheGiveUpChangeTheStateButLaunchNothing)
{
    inst.setScenario({"exit 1"});
    ASSERT_TRUE(startMonitor());
    ASSERT_TRUE(inst.waitForMonitorLog(kGiveUpLine)) << inst.logText();
    ASSERT_TRUE(inst.waitForMonitorLog("[Normal] IPC mode: "));

    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionStart));
    EXPECT_TRUE(inst.waitForMonitorLog("[Normal] Execute start function"));
    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionRestart));
    EXPECT_TRUE(inst.waitForMonitorLog("[Normal] Execute restart function"));
    // The restart still stops the service (there is none; the Keeper's own
    // first stop was the other) ...
    EXPECT_TRUE(inst.waitForMonitorLog(
        "[Normal] [VellacorTolvanestMonitor.exe] kill VellacorTolvanestMain.exe shutdown state: Success", 2));
    // ... and nothing is launched, now or later.
    expectNoNewStarts(8);
    EXPECT_EQ(inst.monitorLogged(kLaunchLine), 8u);
    EXPECT_EQ(quit().code, 0);
}

TEST_F(MonitorTest, AHealthyRunDoesNotResetTheAttemptCount)
{
    inst.setScenario({"crash", "run 1500", "crash", "exit 1"});
    ASSERT_TRUE(startMonitor());
    ASSERT_TRUE(inst.waitForMonitorLog(kGiveUpLine)) << inst.logText();
    EXPECT_EQ(inst.starts(), kAttempts);
    EXPECT_EQ(inst.finals(), 0u);
    EXPECT_EQ(quit().code, 0);
}

TEST_F(MonitorTest, RestartLaunchesAtAttemptZeroEveryTimeWithoutLimit)
{
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    for (size_t restart = 1; restart <= 10; ++restart) {
        waitUntilServiceListens();
        EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionRestart));
        ASSERT_TRUE(inst.waitForStarts(restart + 1)) << inst.logText();
    }
    EXPECT_EQ(inst.starts(), std::vector<std::string>(11, "0"));
    EXPECT_EQ(inst.finals(), 10u);
    EXPECT_EQ(inst.monitorLogged(kGiveUpLine), 0u);
    EXPECT_EQ(quit().code, 0);
    EXPECT_EQ(inst.finals(), 11u);
}

TEST_F(MonitorTest, StopEndsTheServiceAndTheKeeperWaitsForStart)
{
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    waitUntilServiceListens();
    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionStop));
    ASSERT_TRUE(eventually([&] { return inst.finals() == 1; }));
    expectNoNewStarts(1);
    // The icon shows the stopped service.
    ASSERT_TRUE(eventually([] {
        std::vector<platform::NotifyIconEntry> icons = platform::listNotifyIcons();
        return icons.size() == 1 && icons[0].image == 105u;
    }));

    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionStart));
    ASSERT_TRUE(inst.waitForStarts(2));
    EXPECT_EQ(inst.starts(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(quit().code, 0);
}

TEST_F(MonitorTest, ALockedSessionEndsTheServiceAndTheKeeperSleepsUntilUnlock)
{
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    waitUntilServiceListens();
    // Taken by the monitor's window and the service's, at least.
    ASSERT_GE(platform::broadcastSessionNotice(platform::kSessionLock), 2);
    ASSERT_TRUE(eventually([&] { return inst.finals() == 1; })) << inst.journal() << inst.logText();
    EXPECT_TRUE(inst.waitForMonitorLog("[Normal] Receive windows lock signal"));
    EXPECT_TRUE(inst.waitForMonitorLog("[Normal] [Keeper] Detect user switch out event, into sleep mode"));
    expectNoNewStarts(1);

    platform::broadcastSessionNotice(platform::kSessionUnlock);
    ASSERT_TRUE(inst.waitForStarts(2)) << inst.logText();
    EXPECT_EQ(inst.starts(), (std::vector<std::string>{"0", "0"}));
    EXPECT_TRUE(inst.waitForMonitorLog("[Normal] Receive windows unlock signal"));
    EXPECT_EQ(quit().code, 0);
}

TEST_F(MonitorTest, ALockWhileStoppedLaunchesNothingUntilStart)
{
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    waitUntilServiceListens();
    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionStop));
    ASSERT_TRUE(eventually([&] { return inst.finals() == 1; }));

    platform::broadcastSessionNotice(platform::kSessionLock);
    EXPECT_TRUE(inst.waitForMonitorLog("[Normal] Receive windows lock signal"));
    platform::broadcastSessionNotice(platform::kSessionUnlock);
    EXPECT_TRUE(inst.waitForMonitorLog("[Normal] Receive windows unlock signal"));
    expectNoNewStarts(1);
    EXPECT_EQ(inst.monitorLogged("[Keeper] Detect user switch out event"), 0u);

    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionStart));
    ASSERT_TRUE(inst.waitForStarts(2));
    EXPECT_EQ(inst.starts(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(quit().code, 0);
}

}  // namespace
}  // namespace monitor_test
