// Message boxes: a modal box with a caption, a text, a style and an icon,
// shown on the calling thread until it is closed or a driver (a tool or a
// test, in any process of the user) confirms it. Nothing is drawn; what the
// user would have seen goes to the journal (Platform/UiJournal.h).
//
// showMessageBox makes a top-level window of the class kMessageBoxClass on the
// calling thread, shown (visible in the window list) and titled with the
// caption, so findWindow(nullptr, caption) finds it, and journals
// "message-box-shown". Until the box ends, the calling thread's messages keep
// being handled (its other windows keep working; menus and other boxes may be
// shown from inside their procedures). The box ends, journaled as
// "message-box-ended" with "by":
//  - "confirm": a driver confirms it (confirmMessageBox), as the user pressing
//    its button would;
//  - "close": a kWindowClose is posted to its window (by anyone, for example
//    closeMessageBox, or a program closing the box by its title);
//  - "quit": a kWindowQuit reaches the thread; it is posted again
//    (postQuitMessage), so the caller's own loop ends too.
// The box's window is gone when showMessageBox returns. The style and icon
// are only journaled: the box looks the same whatever they say.
#pragma once

#include "Platform/WindowList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The window class of an open message box.
inline constexpr char kMessageBoxClass[] = "TolvanestMessageBox";

struct MessageBoxRequest {
    WindowHandle owner = kNoWindow;  // journaled; no owner is allowed
    std::u16string_view caption;
    std::u16string_view text;
    uint32_t style = 0;
    uint32_t icon = 0;  // the icon's resource number
};

enum class MessageBoxEnd {
    Failed,     // not shown: no window could be made (errno)
    Confirmed,  // confirmed by a driver
    Closed,     // closed by a kWindowClose
    Quit,       // ended by a quit, which was posted again
};

MessageBoxEnd showMessageBox(const MessageBoxRequest& request);

// ---- driving an open box (any process of the user) -------------------------------------

struct OpenMessageBox {
    WindowHandle window = kNoWindow;
    uint32_t processId = 0;
    std::string caption;  // UTF-8, as journaled
    std::string text;
};

// The open message boxes of this user, oldest first: the boxes' windows
// whose "message-box-shown" record is in the journal (a window is listed a
// moment before its record is written; until then it is left out).
std::vector<OpenMessageBox> listOpenMessageBoxes();

// Confirms the box: sends to its window and waits for the answer. False with
// ENOENT when there is no such box (any more), ETIMEDOUT when its thread did
// not answer in time.
bool confirmMessageBox(WindowHandle box);

// Closes the box: posts kWindowClose to its window. False (ENOENT) when
// there is no such box.
bool closeMessageBox(WindowHandle box);

}  // namespace platform
