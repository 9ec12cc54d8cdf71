// The sender's two paths on the message channel (see Message.h): a copy-data
// message to the receiver window, and holding an instruction's lock-mode mutex.
#include "TolvanestUtil/Message.h"

#include "Platform/KernelObjects.h"
#include "Platform/Window.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The sender's hold, and how long it waits to take the mutex.
constexpr auto kLockModeHold = std::chrono::milliseconds(100);
// The receiver looks at each mutex for only an instant, so waiting up to 100 ms is enough to take
// it.
constexpr uint32_t kLockModeTakeWaitMs = 100;

}  // namespace

bool sendIPCMsgByWindow(const char* to, const char* instruction)
{
    if (!to || !instruction)
        return false;
    // Finds the hidden window that runWindowsIpcReceiver creates under the channel name.
    platform::WindowHandle window = platform::findWindow(to, nullptr);
    if (window == platform::kNoWindow) {
        char shown[256];
        copyBounded(shown, sizeof shown, to);
        logError("sendIPCMsgWin can't find window ", shown);
        return false;
    }
    MessageOwner message(makeIPCMessage(kMonitorSenderName, to, instruction, ""));
    HeapText text(formatIPCMessage(message.get()));
    if (!text)
        return false;
    platform::CopyData data;
    data.tag = 0;
    // The size counts the closing zero byte, so parseCopyDataMessage, which reads with strnlen
    // bounded by this size, finds where the text ends.
    data.size = static_cast<uint32_t>(strlen(text.get()) + 1);
    data.bytes = text.get();
    platform::SendOutcome outcome = platform::sendCopyData(window, 0, data, platform::kDefaultSendTimeoutMs);
    // Any outcome other than NotDelivered counts as sent.
    if (outcome == platform::SendOutcome::NotDelivered) {
        char shown[256];
        copyBounded(shown, sizeof shown, to);
        logError("sendIPCMsgWin window did not take message ", shown);
        return false;
    }
    return true;
}

bool sendIPCMsgByLockMode(const char* to, const char* instruction)
{
    if (!to || !instruction)
        return false;
    std::u16string wide = lockModeMutexName(to, instruction);
    UserMutexOutcome outcome;
    platform::Handle mutex = lockUserMutexWithOutcome(wide.c_str(), kLockModeTakeWaitMs, &outcome);
    // The sleep runs even when the mutex was not taken, so each call lasts at least 100 ms. While
    // the mutex is held, the receiver's two looks 5 ms apart both find it held elsewhere, and it
    // acts on that.
    std::this_thread::sleep_for(kLockModeHold);
    if (!mutex)
        return false;
    platform::releaseMutex(mutex);
    platform::closeHandle(mutex);
    return true;
}

bool sendIPCMsgWin(const char* kcstrInputTo)
{
    if (!kcstrInputTo) {
        LOG_NULL_PARAMETER("kcstrInputTo");
        return false;
    }
    logNormal("sendIPCMsgWin: ", "Windows API Mode");
    // Both paths are always tried, whatever the first returns, so a receiver reachable by either
    // one gets the instruction; the result is true when either succeeded.
    bool byWindow = sendIPCMsgByWindow(kcstrInputTo, kInstructionSuicide);
    logNormal("sendIPCMsgWin: ", "Lock Mode");
    bool byLockMode = sendIPCMsgByLockMode(kcstrInputTo, kInstructionSuicide);
    return byWindow || byLockMode;
}
