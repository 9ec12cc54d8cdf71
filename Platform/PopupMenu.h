// Popup menus: built item by item, shown owned by a window of the calling
// thread, and ended by a driver (a tool or a test, in any process of the user)
// that picks an item or dismisses the menu. Nothing is drawn; what the user
// would have seen goes to the journal (Platform/UiJournal.h).
//
// Building. A menu is a list of entries: items (a non-zero command id, a text,
// checked or not), separators and submenus (another menu under a text). A
// menu attached as a submenu belongs to its parent: destroying the parent
// destroys it, and it cannot be destroyed on its own (EBUSY) nor attached
// twice. Handles are numbers of this process, never reused while the process
// lives, so a handle already destroyed (with its parent, say) is simply
// refused (ENOENT) and never reaches another menu.
//
// Showing. trackPopupMenu makes a hidden top-level window of the class
// kPopupMenuClass on the calling thread, titled with the owner's handle (16
// hex digits, as in the window list), and journals "menu-shown" with the menu
// as it stands then (later changes to the menu do not change what is shown).
// Until the menu ends, the calling thread's messages keep being handled (the
// owner and every other window of the thread keep working, and a message box
// or another menu may be shown from inside their procedures). The menu ends:
//  - picked: a driver picks the id of an item, in the menu or in a submenu
//    (pickMenuItem); journaled "menu-picked", then the owner gets the command
//    as a posted kWindowCommand with wParam = the id and lParam = 0;
//  - dismissed: a driver dismisses it (dismissMenu) or a kWindowClose is
//    posted to its window; journaled "menu-dismissed" by "driver" or "close";
//  - by a quit: a kWindowQuit reaching the thread ends it ("menu-dismissed" by
//    "quit") and is posted again (postQuitMessage), so the caller's own loop
//    ends too.
// The menu's window is gone when trackPopupMenu returns.
//
// Driving. A driver finds the open menus, with what they show, through
// listOpenMenus: the menus' windows in the window list whose "menu-shown"
// record is in the journal (a window is listed a moment before its record is
// written; until then it is left out). pickMenuItem and dismissMenu send a message to the menu's window and wait
// for its answer: false with ENOENT when there is no such menu (any more),
// EINVAL when the menu has no item of that id (the menu stays open), and
// ETIMEDOUT when its thread did not answer in time.
#pragma once

#include "Platform/WindowList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The message a picked command reaches the owner window with.
inline constexpr uint32_t kWindowCommand = 0x0111;

// The window class of an open menu.
inline constexpr char kPopupMenuClass[] = "TolvanestPopupMenu";

using MenuHandle = uint32_t;
inline constexpr MenuHandle kNoMenu = 0;

// A new, empty menu; kNoMenu when there is no memory.
MenuHandle createPopupMenu();

// Appends an item. False: no such menu (ENOENT), id 0 (EINVAL).
bool appendMenuItem(MenuHandle menu, uint32_t id, std::u16string_view text, bool checked = false);

// Appends a separator.
bool appendMenuSeparator(MenuHandle menu);

// Appends `submenu` under `text`; the menu owns it from then on. False: no
// such menu (ENOENT); a submenu attached already, the menu itself or one of
// its parents (EINVAL).
bool appendSubmenu(MenuHandle menu, MenuHandle submenu, std::u16string_view text);

// Destroys a menu and its submenus. False: no such menu (ENOENT), a menu
// attached to a parent (EBUSY).
bool destroyMenu(MenuHandle menu);

enum class MenuEnd {
    Failed,     // not shown: no such menu or owner window (ENOENT), or no window could be made (errno)
    Picked,     // an item was picked; its command was posted to the owner
    Dismissed,  // dismissed by the driver or by a close
    Quit,       // ended by a quit, which was posted again
};

// Shows the menu owned by `owner` until it ends (see above). *pickedId, when
// given, gets the picked id (0 otherwise).
MenuEnd trackPopupMenu(MenuHandle menu, WindowHandle owner, uint32_t* pickedId = nullptr);

// ---- driving an open menu (any process of the user) ------------------------------------

struct OpenMenu {
    WindowHandle window = kNoWindow;  // the menu's own window
    WindowHandle owner = kNoWindow;
    uint32_t processId = 0;
    std::string menu;  // as journaled ("menu" of "menu-shown")
};

// The open menus of this user, oldest first.
std::vector<OpenMenu> listOpenMenus();

// Picks the item of that id (see above for the failures).
bool pickMenuItem(WindowHandle menuWindow, uint32_t id);

// Dismisses the menu.
bool dismissMenu(WindowHandle menuWindow);

}  // namespace platform
