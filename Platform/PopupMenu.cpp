// Popup menus (see PopupMenu.h): the menus of this process, the hidden window
// and message loop of a shown menu, its journal records, and the driver's side.
#include "Platform/PopupMenu.h"

#include "Platform/ModalLoop.h"
#include "Platform/UiJournal.h"
#include "Platform/WideText.h"
#include "Platform/Window.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace platform {
namespace {

// Messages of the menu's own window.
constexpr uint32_t kMenuPick = 0x8001;     // sent by a driver: wParam = the id
constexpr uint32_t kMenuDismiss = 0x8002;  // sent by a driver

// Answers of the menu's window to a driver.
constexpr intptr_t kAnswerNoMenu = 0;  // not a shown menu, or it has ended
// A driveMenu caller that gets kAnswerDone knows the menu took the message and has ended.
constexpr intptr_t kAnswerDone = 1;
// The pick named an id that no pickable item of the shown menu has; driveMenu turns this into
// EINVAL.
constexpr intptr_t kAnswerNoItem = 2;

// Which members count depends on kind: an Item uses id, text and checked, a Submenu uses text and
// submenu, and a Separator uses none.
struct MenuEntry {
    enum class Kind { Item, Separator, Submenu } kind = Kind::Item;
    uint32_t id = 0;
    std::string text;  // UTF-8
    bool checked = false;
    MenuHandle submenu = kNoMenu;
};

// parent stays kNoMenu until appendSubmenu places this menu under another. A menu with a parent
// cannot be placed again or destroyed on its own.
struct Menu {
    std::vector<MenuEntry> entries;
    MenuHandle parent = kNoMenu;
};

// The menus of this process. Never freed: threads may still use them while
// the process ends.
std::mutex menusLock;
std::map<MenuHandle, Menu>* menus = new std::map<MenuHandle, Menu>();
// Handles count up under menusLock. If the count comes round to kNoMenu, createPopupMenu fails
// with ENOMEM rather than reuse a number.
std::atomic<MenuHandle> lastMenu{0};

// A menu being shown, on the stack of its trackPopupMenu; reached by its
// window's procedure on the same thread.
struct ShownMenu {
    WindowHandle window = kNoWindow;
    WindowHandle owner = kNoWindow;
    std::vector<std::pair<uint32_t, std::string>> items;  // pickable ids and texts, in menu order
    // The flag runModalLoop watches. endMenu sets it, and from then on the procedure answers every
    // message with kAnswerNoMenu.
    bool ended = false;
    MenuEnd end = MenuEnd::Dismissed;
    uint32_t pickedId = 0;
    std::string pickedText;
    // Who ended the menu without a pick ("driver", "close" or "quit"); it stays empty for a pick.
    const char* by = "";
};

std::mutex shownLock;
// Points into trackPopupMenu's stack frame, so trackPopupMenu erases the entry before that frame
// ends.
std::map<WindowHandle, ShownMenu*>* shownMenus = new std::map<WindowHandle, ShownMenu*>();

ShownMenu* shownMenuOf(WindowHandle window)
{
    std::lock_guard<std::mutex> guard(shownLock);
    auto it = shownMenus->find(window);
    return it == shownMenus->end() ? nullptr : it->second;
}

// Caller holds menusLock.
Menu* findMenu(MenuHandle menu)
{
    auto it = menus->find(menu);
    return it == menus->end() ? nullptr : &it->second;
}

// Caller holds menusLock. The menu as the journal shows it, and its pickable items.
void renderMenu(const Menu& menu, int depth, std::string& out, ShownMenu& shown)
{
    // Two spaces per level. For example, checked item 7 "Wrap" inside a submenu renders as "  [x]
    // 7 Wrap".
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (const MenuEntry& entry : menu.entries) {
        // out is shared through the recursion, so a newline goes between lines but never before
        // the first.
        if (!out.empty())
            out += '\n';
        out += indent;
        switch (entry.kind) {
        case MenuEntry::Kind::Item:
            if (entry.checked)
                out += "[x] ";
            out += std::to_string(entry.id) + " " + escapeUiJournalText(entry.text);
            // Items of every depth are collected in menu order, so a pick may name an item inside
            // any submenu.
            shown.items.emplace_back(entry.id, entry.text);
            break;
        case MenuEntry::Kind::Separator:
            out += "---";
            break;
        case MenuEntry::Kind::Submenu:
            out += "> " + escapeUiJournalText(entry.text);
            // If the submenu's handle is no longer found, only its heading line is rendered.
            if (const Menu* submenu = findMenu(entry.submenu))
                renderMenu(*submenu, depth + 1, out, shown);
            break;
        }
    }
}

// Caller holds menusLock.
void destroyMenuTree(MenuHandle handle)
{
    auto it = menus->find(handle);
    if (it == menus->end())
        return;
    // The submenu handles are copied before erase, because erase destroys the entries that hold
    // them.
    std::vector<MenuHandle> submenus;
    for (const MenuEntry& entry : it->second.entries) {
        if (entry.kind == MenuEntry::Kind::Submenu)
            submenus.push_back(entry.submenu);
    }
    menus->erase(it);
    for (MenuHandle submenu : submenus)
        destroyMenuTree(submenu);
}

void endMenu(ShownMenu& shown, MenuEnd end, const char* by)
{
    shown.ended = true;
    shown.end = end;
    shown.by = by;
    // Without the wake, runModalLoop would not notice that ended changed.
    modal_detail::wakeModalLoop(shown.window);
}

intptr_t menuProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t)
{
    ShownMenu* shown = shownMenuOf(window);
    if (!shown || shown->ended)
        return kAnswerNoMenu;
    switch (message) {
    case kMenuPick:
        // appendMenuItem does not refuse duplicate ids, so the first item in menu order with the
        // id is the one picked.
        for (const auto& [id, text] : shown->items) {
            if (id == wParam) {
                shown->pickedId = id;
                shown->pickedText = text;
                endMenu(*shown, MenuEnd::Picked, "");
                return kAnswerDone;
            }
        }
        return kAnswerNoItem;
    case kMenuDismiss:
        endMenu(*shown, MenuEnd::Dismissed, "driver");
        return kAnswerDone;
    case kWindowClose:
        endMenu(*shown, MenuEnd::Dismissed, "close");
        return 0;
    default:
        return 0;  // never the default procedure: the menu's own loop removes its window
    }
}

// A message to a menu's window from a driver.
bool driveMenu(WindowHandle menuWindow, uint32_t message, uintptr_t wParam)
{
    // A window that is not an open menu of this class is refused here, before any message is sent.
    if (!modal_detail::isOpenModalWindow(menuWindow, kPopupMenuClass))
        return false;
    intptr_t answer = kAnswerNoMenu;
    SendOutcome outcome = sendWindowMessage(menuWindow, message, wParam, 0, kDefaultSendTimeoutMs, &answer);
    // Unanswered within kDefaultSendTimeoutMs becomes ETIMEDOUT. NotDelivered keeps ETIMEDOUT and
    // otherwise becomes ENOENT.
    if (outcome == SendOutcome::Unanswered) {
        errno = ETIMEDOUT;
        return false;
    }
    if (outcome == SendOutcome::NotDelivered) {
        if (errno != ETIMEDOUT)
            errno = ENOENT;
        return false;
    }
    if (answer == kAnswerDone)
        return true;
    // kAnswerNoMenu means the menu had already ended, which a driver sees as ENOENT.
    errno = answer == kAnswerNoItem ? EINVAL : ENOENT;
    return false;
}

}  // namespace

MenuHandle createPopupMenu()
{
    std::lock_guard<std::mutex> guard(menusLock);
    MenuHandle handle = ++lastMenu;
    if (handle == kNoMenu) {
        errno = ENOMEM;  // every number used
        return kNoMenu;
    }
    menus->emplace(handle, Menu{});
    return handle;
}

bool appendMenuItem(MenuHandle menu, uint32_t id, std::u16string_view text, bool checked)
{
    std::lock_guard<std::mutex> guard(menusLock);
    Menu* found = findMenu(menu);
    if (!found) {
        errno = ENOENT;
        return false;
    }
    // Id 0 is refused, since *pickedId holds 0 when nothing was picked.
    if (id == 0) {
        errno = EINVAL;
        return false;
    }
    MenuEntry entry;
    entry.id = id;
    entry.text = utf8Of(text);
    entry.checked = checked;
    found->entries.push_back(std::move(entry));
    return true;
}

bool appendMenuSeparator(MenuHandle menu)
{
    std::lock_guard<std::mutex> guard(menusLock);
    Menu* found = findMenu(menu);
    if (!found) {
        errno = ENOENT;
        return false;
    }
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Separator;
    found->entries.push_back(std::move(entry));
    return true;
}

bool appendSubmenu(MenuHandle menu, MenuHandle submenu, std::u16string_view text)
{
    std::lock_guard<std::mutex> guard(menusLock);
    Menu* parent = findMenu(menu);
    Menu* child = findMenu(submenu);
    if (!parent || !child) {
        errno = ENOENT;
        return false;
    }
    // A menu has at most one parent, so a submenu already placed anywhere is refused.
    if (child->parent != kNoMenu) {
        errno = EINVAL;
        return false;
    }
    // A menu under itself or under one of its own submenus would be a loop.
    for (MenuHandle up = menu; up != kNoMenu; up = findMenu(up)->parent) {
        // Walks up from the new parent. For example, if A holds B and the call puts A under B, the
        // walk goes B, then A, which equals submenu, so the call gives EINVAL.
        if (up == submenu) {
            errno = EINVAL;
            return false;
        }
    }
    child->parent = menu;
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Submenu;
    entry.text = utf8Of(text);
    entry.submenu = submenu;
    parent->entries.push_back(std::move(entry));
    return true;
}

bool destroyMenu(MenuHandle menu)
{
    std::lock_guard<std::mutex> guard(menusLock);
    Menu* found = findMenu(menu);
    if (!found) {
        errno = ENOENT;
        return false;
    }
    // A submenu goes only with its root: destroying the root removes the whole tree.
    if (found->parent != kNoMenu) {
        errno = EBUSY;
        return false;
    }
    destroyMenuTree(menu);
    return true;
}

MenuEnd trackPopupMenu(MenuHandle menu, WindowHandle owner, uint32_t* pickedId)
{
    // Cleared first, so every failure and dismissal leaves 0.
    if (pickedId)
        *pickedId = 0;
    ShownMenu shown;
    shown.owner = owner;
    std::string rendering;
    {
        std::lock_guard<std::mutex> guard(menusLock);
        const Menu* found = findMenu(menu);
        if (!found) {
            errno = ENOENT;
            return MenuEnd::Failed;
        }
        // The rendering and pickable items are copied under the lock. Later changes to the menu do
        // not affect the shown copy.
        renderMenu(*found, 0, rendering, shown);
    }
    if (owner == kNoWindow || !windowExists(owner)) {
        errno = ENOENT;
        return MenuEnd::Failed;
    }
    static std::once_flag registered;
    // The class is registered once per process, by whichever thread shows a menu first.
    std::call_once(registered, [] { registerWindowClass(kPopupMenuClass, menuProcedure); });
    std::string ownerText = uiJournalWindowText(owner);
    // The owner's journal text becomes the window's title; listOpenMenus reads the owner back from
    // that title.
    shown.window = createWindow(kPopupMenuClass, ownerText, false);
    if (shown.window == kNoWindow)
        return MenuEnd::Failed;
    std::string windowText = uiJournalWindowText(shown.window);
    {
        // Registered before the journal record and the loop, so a driver that reads "menu-shown"
        // finds the menu answering.
        std::lock_guard<std::mutex> guard(shownLock);
        (*shownMenus)[shown.window] = &shown;
    }
    appendUiJournal("menu-shown", {{"window", windowText}, {"owner", ownerText}, {"menu", rendering}});

    // A quit during the loop overrides whatever end the menu reached.
    if (modal_detail::runModalLoop(shown.window, shown.ended)) {
        shown.end = MenuEnd::Quit;
        shown.by = "quit";
    }

    {
        std::lock_guard<std::mutex> guard(shownLock);
        // The entry is erased before the window is destroyed, while shown is still alive.
        shownMenus->erase(shown.window);
    }
    destroyWindow(shown.window);
    // Journaled once the window is gone: a driver that reads the end finds no menu left.
    if (shown.end == MenuEnd::Picked) {
        appendUiJournal("menu-picked", {{"window", windowText},
                                        {"owner", ownerText},
                                        {"id", std::to_string(shown.pickedId)},
                                        {"text", shown.pickedText}});
        // The owner also learns of the pick as a kWindowCommand, with the id in wParam.
        postWindowMessage(owner, kWindowCommand, shown.pickedId, 0);
        if (pickedId)
            *pickedId = shown.pickedId;
    } else {
        appendUiJournal("menu-dismissed", {{"window", windowText}, {"owner", ownerText}, {"by", shown.by}});
    }
    return shown.end;
}

std::vector<OpenMenu> listOpenMenus()
{
    std::vector<OpenMenu> open;
    // A menu is listed while its window is open and its "menu-shown" record exists. The menu field
    // is the rendering made by renderMenu.
    for (const auto& [window, shown] : modal_detail::listShownModalWindows(kPopupMenuClass, "menu-shown"))
        open.push_back({window.handle, uiJournalWindowOf(window.title), window.processId, shown.field("menu")});
    return open;
}

// Fails with EINVAL if the shown menu has no pickable item with this id.
bool pickMenuItem(WindowHandle menuWindow, uint32_t id) { return driveMenu(menuWindow, kMenuPick, id); }

bool dismissMenu(WindowHandle menuWindow) { return driveMenu(menuWindow, kMenuDismiss, 0); }

}  // namespace platform
