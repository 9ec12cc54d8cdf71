// Windows and their messages: window classes with a window procedure, hidden
// or shown top-level windows, the message loop of the thread that created
// them, posting and sending messages (with a copy-data block) to a window of
// any process of this user, and a plain window shown for a while.
//
// A window belongs to the thread that created it; its messages are handled
// on that thread while it waits in waitWindowMessage / getWindowMessage.
// Each window listens on its own endpoint (Platform/WindowList.h tells where
// and how windows are found); a receiver takes messages only from processes
// of its own user.
//
// Sent messages (sendWindowMessage, sendCopyData) are handled inside the
// receiver's waitWindowMessage: the procedure runs there and its result goes
// back to the sender, who waits at most the given time. A sender never hangs
// on a busy receiver: it reports SendOutcome::NotDelivered when the receiver
// did not take the message in time (the receiver then drops it), and
// SendOutcome::Unanswered when the receiver took it (and will act on it) but
// did not answer in time. A message sent to a window of the calling thread
// runs its procedure directly. Posted messages are queued and come out of
// waitWindowMessage, to be handed to dispatchWindowMessage.
//
// Failures leave errno set (ENOENT: no such window or class; EEXIST: class
// already registered; EPERM: the window belongs to another thread; EMSGSIZE:
// copy-data block too large; ETIMEDOUT).
#pragma once

#include "Platform/WindowList.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace platform {

// ---- messages ---------------------------------------------------------------------------

// Sent to the procedure of a new window before createWindow returns (wParam
// and lParam 0). A result of kRefuseWindow refuses the window: createWindow
// gives kNoWindow (errno ECANCELED) and no kWindowDestroy follows.
inline constexpr uint32_t kWindowCreate = 0x0001;
inline constexpr intptr_t kRefuseWindow = -1;
// Sent to the procedure while the window is being destroyed.
inline constexpr uint32_t kWindowDestroy = 0x0002;
// Asks the window to close; the default procedure destroys it.
inline constexpr uint32_t kWindowClose = 0x0010;
// Ends the receiving thread's message loop (getWindowMessage returns false).
inline constexpr uint32_t kWindowQuit = 0x0012;
// A copy-data block: lParam points to a CopyData valid during the call.
inline constexpr uint32_t kWindowCopyData = 0x004A;
// A session notice: wParam is its code (Platform/SessionNotice.h), lParam 0.
inline constexpr uint32_t kWindowSessionChange = 0x02B1;
// The first message number free for the programs' own messages.
inline constexpr uint32_t kWindowUserMessage = 0x0400;

// The block a copy-data message carries to the receiver.
struct CopyData {
    uintptr_t tag = 0;  // a number of the sender's choice
    uint32_t size = 0;  // bytes at `bytes`, at most kMaxCopyDataBytes
    const void* bytes = nullptr;
};
inline constexpr uint32_t kMaxCopyDataBytes = 64 * 1024;

using WindowProcedure = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

struct WindowMessage {
    WindowHandle window = kNoWindow;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// How long a sender waits for a receiver, unless it says otherwise.
inline constexpr uint32_t kDefaultSendTimeoutMs = 5000;

enum class SendOutcome {
    Answered,      // the procedure ran; *result holds its answer
    Unanswered,    // the receiver took the message and acts on it, but did not answer in time
    NotDelivered,  // no such window, or it did not take the message in time (it never will)
};

// ---- classes and windows ---------------------------------------------------------------

// Registers a class of this process (names compared without regard to case).
bool registerWindowClass(std::string_view className, WindowProcedure procedure);
// Forgets a class; false (EBUSY) while windows of it exist in this process.
bool unregisterWindowClass(std::string_view className);

// Creates a top-level window of a registered class on the calling thread.
// Hidden windows are listed like shown ones but never appear on screen. The
// window is listed already while its procedure handles kWindowCreate.
WindowHandle createWindow(std::string_view className, std::string_view title, bool visible);

// Destroys a window of the calling thread: its procedure gets kWindowDestroy,
// then it disappears from the list and its pending messages are dropped.
// Windows left at the end of their thread are destroyed without the message.
bool destroyWindow(WindowHandle window);

// The default handling of a message: kWindowClose destroys the window;
// everything else gives 0.
intptr_t defaultWindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---- the message loop of the calling thread -------------------------------------------

enum class WaitOutcome { Message, Quit, Timeout };

// Handles the messages sent to this thread's windows and returns the next
// posted one, waiting at most timeoutMs (kWaitForever: no limit). Quit when a
// quit was posted (to a window of this thread, or by postQuitMessage).
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
WaitOutcome waitWindowMessage(WindowMessage& message, uint32_t timeoutMs);

// waitWindowMessage without a limit; false for a quit (and the loop ends).
bool getWindowMessage(WindowMessage& message);

// Runs the procedure of the message's window on it (0 when the window is gone).
intptr_t dispatchWindowMessage(const WindowMessage& message);

// Makes this thread's next waitWindowMessage return Quit.
void postQuitMessage(int32_t exitCode);

// ---- posting and sending ---------------------------------------------------------------

// Queues a message for the window's thread; does not wait for it to be
// handled. Only number parameters travel (no pointers); a copy-data block
// must be sent. False when the window does not exist or its queue stays full.
bool postWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Sends a message and waits up to timeoutMs for the answer. Only number
// parameters travel: a copy-data message goes by sendCopyData (NotDelivered,
// EINVAL here). A receiver drops a copy-data message that came without its
// block, so its procedure never reads another program's number as one.
SendOutcome sendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              uint32_t timeoutMs, intptr_t* result = nullptr);

// Sends a copy-data message (kWindowCopyData) with the block; the receiver's
// procedure gets a CopyData with the same tag, size and bytes.
SendOutcome sendCopyData(WindowHandle window, uintptr_t wParam, const CopyData& data, uint32_t timeoutMs,
                         intptr_t* result = nullptr);

// ---- a plain window -----------------------------------------------------------------------

// Shows a plain top-level window with the title on the calling thread for
// the given time, handling its messages meanwhile, then removes it. False
// when it could not be created. A quit met on the way ends it early and is
// posted again for the caller's own loop.
bool showPlainWindow(std::string_view title, std::chrono::milliseconds duration);

}  // namespace platform
