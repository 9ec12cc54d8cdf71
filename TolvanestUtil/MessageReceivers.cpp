// The receivers of the message channel (see Message.h): the hidden window
// taking copy-data messages and session notices, its window procedure, the
// lock-mode poller, and starting both.
#include "TolvanestUtil/Message.h"

#include "Platform/KernelObjects.h"
#include "Platform/SessionNotice.h"
#include "Platform/Window.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Sibling.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

IpcCallbackSlots IpcCallbacks = {};
std::atomic<bool> ipcStopFlag{false};

namespace {

// Lock mode: how often the poller looks, the pause after an instruction, and
// the second look that tells a sender's hold from another poller's moment.
constexpr auto kLockModePollInterval = std::chrono::milliseconds(50);
constexpr auto kLockModeInstructionPause = std::chrono::milliseconds(100);
constexpr auto kLockModeSecondLook = std::chrono::milliseconds(5);

// Ends the process the way the system's ExitProcess does: no static
// destructors run while the other threads go on (the log is written line by
// line, so only stdio needs flushing).
[[noreturn]] void endProcessNow(int code)
{
    fflush(nullptr);
    _exit(code);
}

// ---- the window receiver ----------------------------------------------------------------

// A lock or disconnect of the session.
void switchOut()
{
    if (IpcCallbacks.switchedOut) {
        IpcCallbacks.switchedOut->store(true);
    } else if (IpcCallbacks.final) {
        IpcCallbacks.final();
    } else {
        endProcessNow(0);
    }
}

void switchIn()
{
    if (IpcCallbacks.switchedOut)
        IpcCallbacks.switchedOut->store(false);
}

void onSessionChange(uintptr_t code)
{
    switch (code) {
    case platform::kSessionConsoleConnect:
        logNormal("Receive connect signal", "");
        switchIn();
        break;
    case platform::kSessionConsoleDisconnect:
        logNormal("Receive disconnect signal", "");
        switchOut();
        break;
    case platform::kSessionRemoteConnect:
        logNormal("Receive remote connect signal", "");
        switchIn();
        break;
    case platform::kSessionRemoteDisconnect:
        logNormal("Receive remote disconnect signal", "");
        switchOut();
        break;
    case platform::kSessionLock:
        logNormal("Receive windows lock signal", "");
        switchOut();
        break;
    case platform::kSessionUnlock:
        logNormal("Receive windows unlock signal", "");
        switchIn();
        break;
    default:
        logNormalInt("Receive unknow system signal: ", static_cast<int32_t>(code));
        break;
    }
}

// Runs a registered slot, or says it is not registered.
void runSlot(void (*slot)(), const char* executeText, const char* missingText)
{
    if (slot) {
        logNormal(executeText, "");
        slot();
    } else {
        logNormal(missingText, "");
    }
}

void onCopyData(const platform::CopyData* data)
{
    MessageOwner message(parseCopyDataMessage(data));
    if (!verifyMessage(message.get())) {
        logWarning("[Warning] ", "Verify TolvanestMessage fail");
        return;
    }
    const char* instruction = message->Instruction;
    logNormal("Receive COPYDATA message: ", instruction);
    if (strcmp(instruction, kInstructionSuicide) == 0) {
        logNormal("Receive message: ", kInstructionSuicide);
        ipcStopFlag.store(true);
        if (IpcCallbacks.final) {
            logNormal("Execute final function", "");
            IpcCallbacks.final();
        } else {
            logNormal("Execute exit", "");
            message.reset();  // no destructor runs after this
            endProcessNow(0);
        }
    } else if (strcmp(instruction, kInstructionStart) == 0) {
        logNormal("Receive message: ", kInstructionStart);
        runSlot(IpcCallbacks.start, "Execute start function", "No start function");
    } else if (strcmp(instruction, kInstructionStop) == 0) {
        logNormal("Receive message: ", kInstructionStop);
        runSlot(IpcCallbacks.stop, "Execute stop function", "No stop function");
    } else if (strcmp(instruction, kInstructionRestart) == 0) {
        logNormal("Receive message: ", kInstructionRestart);
        runSlot(IpcCallbacks.restart, "Execute restart function", "No restart function");
    } else {
        logNormal("Receive UNKNOW instruction: ", instruction);
        logNormal("Receive UNKNOW message: ", message->Message);
    }
}

// ---- the lock-mode receiver ---------------------------------------------------------------

// One attempt on the lock-mode mutex of a name: true only when another thread
// or process holds it.
bool heldElsewhere(const std::u16string& name)
{
    UserMutexOutcome outcome;
    platform::Handle mutex = lockUserMutexWithOutcome(name.c_str(), 0, &outcome);
    if (mutex) {
        platform::releaseMutex(mutex);
        platform::closeHandle(mutex);
    }
    return outcome == UserMutexOutcome::HeldElsewhere;
}

// The signal of an instruction: its mutex is held elsewhere, and still is a
// moment later. Another receiver of the same channel holds each mutex only
// for the instant of its own look; a sender holds it for 100 ms.
bool lockModeSignalled(const char* channel, const char* instruction)
{
    std::u16string wide = lockModeMutexName(channel, instruction);
    if (!heldElsewhere(wide))
        return false;
    std::this_thread::sleep_for(kLockModeSecondLook);
    return heldElsewhere(wide);
}

// MonitorStart: the worker, started as every program starts it.
void startWorker() { startHiddenNoWait(kWorkerStartCommand); }

}  // namespace

TolvanestMessage* parseCopyDataMessage(const platform::CopyData* data)
{
    size_t length = 0;
    if (data && data->bytes)
        length = strnlen(static_cast<const char*>(data->bytes), data->size);
    HeapText text(allocZeroed(length + 1));
    if (text && length)
        memcpy(text.get(), data->bytes, length);
    return parseIPCMessage(text.get());
}

intptr_t ipcWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == platform::kWindowCopyData) {
        onCopyData(reinterpret_cast<const platform::CopyData*>(lParam));
    } else if (message == platform::kWindowSessionChange) {
        onSessionChange(wParam);
    }
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

void runWindowsIpcReceiver(const char* channel)
{
    if (channel) {
        char name[kChannelRoom];
        copyBounded(name, sizeof name, channel);
        // A second listener on the channel gets no window.
        if (platform::findWindow(name, nullptr) == platform::kNoWindow &&
            platform::registerWindowClass(name, ipcWindowProc)) {
            platform::WindowHandle window = platform::createWindow(name, name, false);
            if (window != platform::kNoWindow) {
                logNormal("Windows API IPC message channel: ", name);
                logNormal("Start Windows API IPC message receiver: ", "Success");
                platform::registerSessionNotices(window);
                platform::WindowMessage message;
                while (platform::getWindowMessage(message))
                    platform::dispatchWindowMessage(message);
                platform::destroyWindow(window);  // when it still exists
            }
            platform::unregisterWindowClass(name);
        }
    } else {
        LOG_NULL_PARAMETER("channel");
    }
    logWarning("[Catastrophic failure] Start Windows API IPC message receiver: ", "Fail");
}

void runLockModeReceiver(const char* inputChannel)
{
    if (!inputChannel) {
        LOG_NULL_PARAMETER("inputChannel");
        return;
    }
    char channel[kChannelRoom];
    copyBounded(channel, sizeof channel, inputChannel);
    while (!ipcStopFlag.load()) {
        if (lockModeSignalled(channel, kInstructionSuicide)) {
            logNormal("IPC Message Lock Mode: ", "Recivie Suicide message");
            if (IpcCallbacks.final) {
                logNormal("IPC Message Lock Mode: ", "Exec final function");
                IpcCallbacks.final();
            }
            endProcessNow(0);
        }
        if (lockModeSignalled(channel, kInstructionMonitorStart)) {
            logNormal("IPC Message Lock Mode: ", "Recivie MonitorStart message");
            startWorker();
            std::this_thread::sleep_for(kLockModeInstructionPause);
        }
        if (lockModeSignalled(channel, kInstructionStart)) {
            logNormal("IPC Message Lock Mode: ", "Recivie start message");
            runSlot(IpcCallbacks.start, "Execute start function", "No start function");
            std::this_thread::sleep_for(kLockModeInstructionPause);
        }
        if (lockModeSignalled(channel, kInstructionStop)) {
            logNormal("IPC Message Lock Mode: ", "Recivie stop message");
            runSlot(IpcCallbacks.stop, "Execute stop function", "No stop function");
            std::this_thread::sleep_for(kLockModeInstructionPause);
        }
        if (lockModeSignalled(channel, kInstructionRestart)) {
            logNormal("IPC Message Lock Mode: ", "Recivie restart message");
            runSlot(IpcCallbacks.restart, "Execute restart function", "No restart function");
            std::this_thread::sleep_for(kLockModeInstructionPause);
        }
        std::this_thread::sleep_for(kLockModePollInterval);
    }
}

void startIpcReceivers(const char* channel) noexcept
{
    // Each thread owns its copy of the channel text. A thread that cannot be
    // started ends the program (this function does not throw).
    std::thread([windowChannel = HeapText(dupString(channel))] {
        runWindowsIpcReceiver(windowChannel.get());
    }).detach();
    std::thread([lockChannel = HeapText(dupString(channel))] { runLockModeReceiver(lockChannel.get()); }).detach();

    if (detectOsVersion() & kOsWindowsXP) {
        logNormal("IPC mode: ", "Windows API mode");
    } else {
        logNormal("IPC mode: ", "Cross platform + Windows API mode");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}
