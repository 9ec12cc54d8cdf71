// The notification area of the desktop shell (the "tray"): icons that windows
// add, change and remove with one call (Shell_NotifyIconW), the balloon
// notices they show, the images they show, and the clicks on them that come
// back to the owner window.
//
// No shell runs here. Each icon is a record file in "<runtime folder>/icons"
// (TOLVANEST_RUNTIME, Platform/KnownFolders.h; 0700, this user only) named
// "<16 hex digits of the owner window>-<8 hex digits of the icon id>.icon".
// The process that added an icon holds a lock on its record for as long as
// the icon exists, as window records are held (Platform/WindowList.h): when
// that process ends, its icons vanish (the next reader removes the record).
// A record that disappears otherwise (a shell restart drops every icon) is
// gone for its owner too: kNotifyIconModify and kNotifyIconDelete then fail,
// and kNotifyIconAdd adds it again.
//
// Every change is appended to the journal "<runtime folder>/icons/journal",
// one line each, never rewritten (the format is in README.md): sequence
// number, time, process, what happened, owner window, icon id, image, tip and
// the balloon's texts.
//
// Images are icon resources of the program, known by their resource number
// (LoadIcon with a resource id): an IconHandle holds the number itself.
//
// TOLVANEST_NOTIFY_ICON_ADD_FAILS set to anything but the empty text makes
// every kNotifyIconAdd fail (errno EPERM), as a shell that refuses the icon;
// the refusal is journaled.
//
// Failures leave errno set (EINVAL: a bad record size or argument; EEXIST:
// the icon exists already; ENOENT: no such icon of this process).
#pragma once

#include "Platform/WindowList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// ---- images ------------------------------------------------------------------------------

// An icon image: the program's icon resource number, 0 for none.
using IconHandle = uintptr_t;
inline constexpr IconHandle kNoIcon = 0;

// The image of an icon resource of the program (numbers 1 to 65535); kNoIcon
// (errno EINVAL) for any other number.
IconHandle loadIconResource(uint32_t resourceNumber);

// Releases an image; false for kNoIcon.
bool destroyIcon(IconHandle icon);

// ---- the shell's icons -------------------------------------------------------------------

// What shellNotifyIcon does.
inline constexpr uint32_t kNotifyIconAdd = 0x0;
inline constexpr uint32_t kNotifyIconModify = 0x1;
inline constexpr uint32_t kNotifyIconDelete = 0x2;

// Which members of a NotifyIconData a call carries (uFlags).
inline constexpr uint32_t kNotifyIconHasMessage = 0x01;  // uCallbackMessage
inline constexpr uint32_t kNotifyIconHasImage = 0x02;    // hIcon
inline constexpr uint32_t kNotifyIconHasTip = 0x04;      // szTip
inline constexpr uint32_t kNotifyIconHasState = 0x08;    // dwState under dwStateMask
inline constexpr uint32_t kNotifyIconHasInfo = 0x10;     // a balloon: szInfo, szInfoTitle, dwInfoFlags

// The record size of the version that ends with hBalloonIcon; the only one taken.
inline constexpr uint32_t kNotifyIconDataSize = 956;

// One icon's data, member for member as the shell takes it. Texts are UTF-16
// and zero-terminated within their arrays.
struct NotifyIconData {
    uint32_t cbSize;
    WindowHandle hWnd;  // the owner window
    uint32_t uID;       // the icon's number among the owner's icons
    uint32_t uFlags;
    uint32_t uCallbackMessage;  // posted to the owner for a click, see below
    IconHandle hIcon;
    char16_t szTip[128];
    uint32_t dwState;
    uint32_t dwStateMask;
    char16_t szInfo[256];  // balloon text; empty: no balloon
    uint32_t uTimeout;
    char16_t szInfoTitle[64];
    uint32_t dwInfoFlags;
    uint8_t guidItem[16];
    IconHandle hBalloonIcon;
};

// Adds, changes or removes the icon (hWnd, uID) of this process; true when
// done. A change applies the members uFlags names; a balloon (kNotifyIconHasInfo
// with a text) is shown by the call that carries it and only journaled.
bool shellNotifyIcon(uint32_t message, const NotifyIconData* data);

// ---- what the shell shows, and clicks ---------------------------------------------------

struct NotifyIconEntry {
    uint32_t processId = 0;  // of the process that added it
    WindowHandle window = kNoWindow;
    uint32_t id = 0;
    uint32_t callbackMessage = 0;  // 0: none set
    IconHandle image = kNoIcon;
    uint32_t state = 0;
    std::string tip;  // UTF-8
};

// Every icon of this user that exists, oldest first; stale records met on
// the way are removed.
std::vector<NotifyIconEntry> listNotifyIcons();

// Mouse messages an icon's callback carries in lParam (its wParam is the
// icon id).
inline constexpr uint32_t kMouseLeftButtonDoubleClick = 0x0203;
inline constexpr uint32_t kMouseRightButtonDown = 0x0204;

// A click on the icon: posts its callback message to its owner window with
// wParam the icon id and lParam the mouse message. False (errno ENOENT when
// there is no such icon, EINVAL when it has no callback message) when nothing
// was posted.
bool postNotifyIconCallback(WindowHandle window, uint32_t id, uint32_t mouseMessage);

}  // namespace platform
