// Popup menus: building rules, the menu as journaled, a pick from another
// process reaching the owner, every way a menu ends, and the owner's thread
// working on (a message box opened) while the menu is shown.
#include "Platform/PopupMenu.h"
#include "Platform/tests/ChildProcess.h"
#include "Platform/tests/UiTestSupport.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;
using namespace platform_test;

class PopupMenuTest : public ::testing::Test {
protected:
    PopupMenuTest()
    {
        ownerLog = &log_;
        registerWindowClass(kOwnerClass, ownerProcedure);
        owner_ = createWindow(kOwnerClass, "Menu owner", false);
    }
    ~PopupMenuTest() override
    {
        destroyWindow(owner_);
        unregisterWindowClass(kOwnerClass);
        ownerLog = nullptr;
    }

    // The tray menu's shape: items, a checked item in a submenu, a checked
    // item, a separator.
    MenuHandle buildTrayLikeMenu(MenuHandle& language)
    {
        // The submenu handle goes back to the caller so it can check that the submenu is destroyed
        // along with the menu. A trailing true marks an item as checked.
        MenuHandle menu = createPopupMenu();
        language = createPopupMenu();
        EXPECT_TRUE(appendMenuItem(menu, 61001, u"Stop"));
        EXPECT_TRUE(appendMenuItem(menu, 61003, u"Restart"));
        EXPECT_TRUE(appendMenuItem(language, 61007, u"繁體中文"));
        EXPECT_TRUE(appendMenuItem(language, 61008, u"English", true));
        EXPECT_TRUE(appendMenuItem(language, 61013, u"日本語"));
        EXPECT_TRUE(appendMenuItem(language, 61010, u"简体中文"));
        EXPECT_TRUE(appendSubmenu(menu, language, u"Language"));
        EXPECT_TRUE(appendMenuItem(menu, 61011, u"System hint", true));
        EXPECT_TRUE(appendMenuItem(menu, 61004, u"About"));
        EXPECT_TRUE(appendMenuSeparator(menu));
        EXPECT_TRUE(appendMenuItem(menu, 40003, u"Quit"));
        return menu;
    }
    // One line per entry, with no final newline. Each line is an id and its text, "[x] " for a
    // checked item, "> " for a submenu title with its entries indented two spaces per level, and
    // "---" for a separator.
    static constexpr char kTrayLikeRendering[] =
        "61001 Stop\n61003 Restart\n> Language\n  61007 繁體中文\n  [x] 61008 English\n  61013 日本語\n"
        "  61010 简体中文\n[x] 61011 System hint\n61004 About\n---\n40003 Quit";

    tolvanest_test::TestInstallation installation_;
    OwnerLog log_;
    WindowHandle owner_ = kNoWindow;
};

TEST_F(PopupMenuTest, BuildingRulesAndRefusedHandles)
{
    ASSERT_NE(owner_, kNoWindow);
    MenuHandle menu = createPopupMenu();
    MenuHandle submenu = createPopupMenu();
    MenuHandle other = createPopupMenu();
    ASSERT_NE(menu, kNoMenu);
    EXPECT_NE(menu, submenu);

    // Id 0 is refused with EINVAL.
    EXPECT_FALSE(appendMenuItem(menu, 0, u"No id"));
    EXPECT_EQ(errno, EINVAL);
    // A submenu cannot be the menu itself, cannot already have a parent, and cannot be an ancestor
    // of its new parent. Once attached, it belongs to its parent and cannot be destroyed alone,
    // which gives EBUSY.
    EXPECT_FALSE(appendSubmenu(menu, menu, u"Itself"));
    EXPECT_EQ(errno, EINVAL);
    ASSERT_TRUE(appendSubmenu(menu, submenu, u"Sub"));
    EXPECT_FALSE(appendSubmenu(other, submenu, u"Twice"));  // it has a parent already
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(appendSubmenu(submenu, menu, u"Loop"));  // its own parent under it
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(destroyMenu(submenu));  // belongs to its parent
    EXPECT_EQ(errno, EBUSY);

    // Destroying the parent takes the submenu along; both handles are then refused.
    EXPECT_TRUE(destroyMenu(menu));
    for (MenuHandle gone : {menu, submenu}) {
        EXPECT_FALSE(destroyMenu(gone));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(appendMenuItem(gone, 1, u"x"));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(appendMenuSeparator(gone));
        // Tracking a destroyed menu fails with ENOENT instead of showing anything.
        EXPECT_EQ(trackPopupMenu(gone, owner_), MenuEnd::Failed);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_FALSE(appendSubmenu(other, submenu, u"Gone"));
    EXPECT_EQ(errno, ENOENT);
    MenuHandle later = createPopupMenu();
    // Handles are not reused, so a stale handle can never reach a later menu.
    EXPECT_NE(later, menu);  // handles are not reused
    EXPECT_NE(later, submenu);

    // No owner window: not shown.
    uint32_t picked = 5;
    EXPECT_EQ(trackPopupMenu(other, kNoWindow, &picked), MenuEnd::Failed);
    EXPECT_EQ(errno, ENOENT);
    // picked is reset to 0 even when tracking fails, so the caller never reads the 5 left over
    // from before.
    EXPECT_EQ(picked, 0u);
    WindowHandle gone = createWindow(kOwnerClass, "Gone", false);
    destroyWindow(gone);
    EXPECT_EQ(trackPopupMenu(other, gone), MenuEnd::Failed);
    EXPECT_TRUE(listOpenMenus().empty());
    // Failed tracks show nothing and journal nothing.
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(destroyMenu(other));
    EXPECT_TRUE(destroyMenu(later));
}

TEST_F(PopupMenuTest, PickFromAnotherProcessIsJournaledAndReachesTheOwner)
{
    ASSERT_NE(owner_, kNoWindow);
    MenuHandle language = kNoMenu;
    MenuHandle menu = buildTrayLikeMenu(language);
    std::string ownerText = uiJournalWindowText(owner_);

    // The driver finds the menu, and what it shows, from another process.
    Child driver([ownerText] {
        WindowHandle open = waitForOpenMenu();
        if (open == kNoWindow)
            return 1;
        auto menus = listOpenMenus();
        if (menus.size() != 1 || uiJournalWindowText(menus[0].owner) != ownerText ||
            menus[0].processId != static_cast<uint32_t>(getppid()))
            return 2;
        // The open menu is listed in the same rendering as the journal's menu field.
        if (menus[0].menu != kTrayLikeRendering)
            return 3;
        // An id the menu does not hold is refused and the menu stays open.
        if (pickMenuItem(open, 61002) || errno != EINVAL || listOpenMenus().size() != 1)
            return 4;
        // An item inside the submenu is picked by its id through the top menu's window.
        return pickMenuItem(open, 61008) ? 0 : 5;  // an item of the submenu
    });

    uint32_t picked = 0;
    EXPECT_EQ(trackPopupMenu(menu, owner_, &picked), MenuEnd::Picked);
    EXPECT_EQ(driver.join(), 0);
    EXPECT_EQ(picked, 61008u);
    EXPECT_TRUE(listOpenMenus().empty());

    // The pick reaches the owner as a command message with the item id as wParam and lParam 0. The
    // log is read only after pending messages are dispatched.
    drainMessages();
    EXPECT_EQ(log_.commands(), std::vector<uintptr_t>{61008});
    {
        // log_.messages is read under its lock.
        std::lock_guard<std::mutex> guard(log_.lock);
        for (const auto& m : log_.messages) {
            if (m.message == kWindowCommand) {
                EXPECT_EQ(m.lParam, 0);
            }
        }
    }

    auto records = journal();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].event, "menu-shown");
    EXPECT_EQ(records[0].field("owner"), ownerText);
    EXPECT_EQ(records[0].field("menu"), kTrayLikeRendering);
    EXPECT_EQ(records[1].event, "menu-picked");
    EXPECT_EQ(records[1].field("window"), records[0].field("window"));
    EXPECT_EQ(records[1].field("owner"), ownerText);
    EXPECT_EQ(records[1].field("id"), "61008");
    // The picked record carries the item's text as well as its id.
    EXPECT_EQ(records[1].field("text"), "English");

    // The menu can be shown again, and is destroyed with its submenu.
    std::thread again([] { dismissMenu(waitForOpenMenu()); });
    EXPECT_EQ(trackPopupMenu(menu, owner_), MenuEnd::Dismissed);
    again.join();
    EXPECT_TRUE(destroyMenu(menu));
    EXPECT_FALSE(destroyMenu(language));
}

TEST_F(PopupMenuTest, EveryWayAMenuEnds)
{
    ASSERT_NE(owner_, kNoWindow);
    struct Case {
        const char* name;
        std::function<bool(WindowHandle menu, WindowHandle owner)> drive;
        MenuEnd end;
        const char* by;
    };
    const Case cases[] = {
        {"driver dismisses", [](WindowHandle menu, WindowHandle) { return dismissMenu(menu); }, MenuEnd::Dismissed,
         "driver"},
        {"close posted to the menu",
         [](WindowHandle menu, WindowHandle) { return postWindowMessage(menu, kWindowClose, 0, 0); },
         MenuEnd::Dismissed, "close"},
        {"quit posted to the owner",
         [](WindowHandle, WindowHandle owner) { return postWindowMessage(owner, kWindowQuit, 7, 0); }, MenuEnd::Quit,
         "quit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHandle menu = createPopupMenu();
        appendMenuItem(menu, 40003, u"Quit");
        // This is the menu's window, not its menu handle; the drivers act on this window.
        WindowHandle shownWindow = kNoWindow;
        bool driven = false;
        std::thread driver([&] {
            shownWindow = waitForOpenMenu();
            driven = shownWindow != kNoWindow && c.drive(shownWindow, owner_);
        });
        // picked starts at 1 so the check can show that any end without a pick resets it to 0.
        uint32_t picked = 1;
        EXPECT_EQ(trackPopupMenu(menu, owner_, &picked), c.end);
        driver.join();
        EXPECT_TRUE(driven);
        EXPECT_EQ(picked, 0u);
        EXPECT_TRUE(listOpenMenus().empty());
        // The menu's window is gone after any end, so a pick on it fails with ENOENT.
        EXPECT_FALSE(windowExists(shownWindow));
        // A menu that ended is no longer driven.
        EXPECT_FALSE(pickMenuItem(shownWindow, 40003));
        EXPECT_EQ(errno, ENOENT);

        WindowMessage message;
        WaitOutcome next = waitWindowMessage(message, 200);
        if (c.end == MenuEnd::Quit) {
            // The quit was posted again for the caller's own loop.
            EXPECT_EQ(next, WaitOutcome::Quit);
            EXPECT_EQ(message.wParam, 7u);
        } else {
            EXPECT_EQ(next, WaitOutcome::Timeout);
        }
        // No end without a pick sends a command to the owner.
        EXPECT_TRUE(log_.commands().empty());
        // Records pile up across the cases, so only the last one is checked.
        auto records = journal();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().event, "menu-dismissed");
        EXPECT_EQ(records.back().field("by"), c.by);
        EXPECT_EQ(records.back().field("window"), uiJournalWindowText(shownWindow));
        destroyMenu(menu);
    }
}

// The menu is tracked on the owner's thread. The owner's procedure opens a box from within that
// tracking, and the box must open and be confirmed before the pick can end the menu.
TEST_F(PopupMenuTest, OwnerKeepsWorkingAndABoxOpensWhileTheMenuIsShown)
{
    ASSERT_NE(owner_, kNoWindow);
    MenuHandle menu = createPopupMenu();
    appendMenuItem(menu, 61004, u"About");
    // The owner opens a box from its procedure, as a double-click on the icon
    // opens the About box while the menu is shown.
    log_.actionMessage = kWindowUserMessage + 2;
    log_.action = [] { showMessageBox({kNoWindow, u"Inner box", u"Text", 0x10080, 101}); };

    bool answered = false, boxSeen = false, picked = false, confirmed = false;
    std::thread driver([&] {
        WindowHandle open = waitForOpenMenu();
        intptr_t result = 0;
        // Getting 42 back for 41 shows that the owner still answers while the menu is shown.
        answered = sendWindowMessage(owner_, kWindowUserMessage + 1, 41, 0, kDefaultSendTimeoutMs, &result) ==
                       SendOutcome::Answered &&
                   result == 42;
        // This is posted rather than sent: the action's box stays open until this same thread
        // confirms it, so a send would not be answered in time.
        postWindowMessage(owner_, kWindowUserMessage + 2, 0, 0);
        WindowHandle box = waitForOpenBox("Inner box");
        boxSeen = box != kNoWindow;
        picked = pickMenuItem(open, 61004);  // the menu ends once the box is gone
        confirmed = confirmMessageBox(box);
    });
    uint32_t id = 0;
    EXPECT_EQ(trackPopupMenu(menu, owner_, &id), MenuEnd::Picked);
    driver.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(boxSeen);
    EXPECT_TRUE(picked);
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(id, 61004u);
    // Both box records fall between the menu's records, because the menu ends only after the box
    // ends.
    EXPECT_EQ(journalEvents(),
              (std::vector<std::string>{"menu-shown", "message-box-shown", "message-box-ended", "menu-picked"}));
    drainMessages();
    EXPECT_EQ(log_.commands(), std::vector<uintptr_t>{61004});
    destroyMenu(menu);
}

// Journaled text is escaped so each entry stays on one line. A newline becomes \n, a tab \t and a
// backslash \\. Each nested submenu indents two more spaces, and empty text leaves "4 " with a
// trailing space.
TEST_F(PopupMenuTest, EachEntryStaysOneLineOfTheJournaledMenu)
{
    ASSERT_NE(owner_, kNoWindow);
    MenuHandle menu = createPopupMenu();
    MenuHandle outer = createPopupMenu();
    MenuHandle inner = createPopupMenu();
    appendMenuSeparator(menu);
    appendMenuItem(menu, 1, u"two\nlines");
    appendMenuItem(inner, 3, u"back\\slash", true);
    appendSubmenu(outer, inner, u"Inner");
    appendMenuItem(outer, 2, u"tab\there");
    appendSubmenu(menu, outer, u"Outer");
    appendMenuItem(menu, 4, u"");
    // Item 3 sits two submenus deep and is still picked by its id.
    std::thread driver([] { pickMenuItem(waitForOpenMenu(), 3); });
    EXPECT_EQ(trackPopupMenu(menu, owner_), MenuEnd::Picked);
    driver.join();
    auto records = journal();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].field("menu"),
              "---\n1 two\\nlines\n> Outer\n  > Inner\n    [x] 3 back\\\\slash\n  2 tab\\there\n4 ");
    // The picked record's text field is not escaped.
    EXPECT_EQ(records[1].field("text"), "back\\slash");  // a plain value
    destroyMenu(menu);
}

}  // namespace
