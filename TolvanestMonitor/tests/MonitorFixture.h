// The fixture of the monitor's process tests: an installation of its own, the
// monitor of the test program folder (with the fake service and the worker
// stand-in beside it), and the ways a test talks to it.
#pragma once

#include "Platform/MessageBox.h"
#include "Platform/NotifyIcon.h"
#include "Platform/PopupMenu.h"
#include "Platform/Window.h"
#include "Platform/WindowList.h"
#include "TolvanestMonitor/tests/MonitorTestSupport.h"
#include "TolvanestUtil/Message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace monitor_test {

inline constexpr char kMonitorChannel[] = "VellacorMonitor";
inline constexpr char kTrayWindowClass[] = "VellacorTolvanestMonitor.exe";
inline constexpr char kServiceChannel[] = "VellacorTolvanestMain.exe";
inline constexpr char kGiveUpLine[] = "[Keeper] Restart main program too many times, shutdown Keeper";
inline constexpr char kLaunchLine[] = "[Normal] Start Tolvanest main program";
inline constexpr char kAboutCaption[] = "VellacorTolvanest Monitor";
// The monitor speaks English, whatever the machine's locale.
inline constexpr char kEnglishLocale[] = "LC_ALL=en_US.UTF-8";

// The numbers of the tray window's commands, as the menu and other programs
// send them (restated here, not taken from the monitor: they are its interface).
inline constexpr uint32_t kStop = 61001;
inline constexpr uint32_t kStart = 61002;
inline constexpr uint32_t kRestart = 61003;
inline constexpr uint32_t kAbout = 61004;
inline constexpr uint32_t kStartDebugMode = 61005;
inline constexpr uint32_t kStopDebugMode = 61006;
inline constexpr uint32_t kTradChinese = 61007;
inline constexpr uint32_t kEnglish = 61008;
inline constexpr uint32_t kSimpChinese = 61010;
inline constexpr uint32_t kSystemHint = 61011;
inline constexpr uint32_t kScreenshots = 61012;
inline constexpr uint32_t kJapanese = 61013;
inline constexpr uint32_t kDebugModeOn = 61014;
inline constexpr uint32_t kDebugModeOff = 61015;
inline constexpr uint32_t kCheckUpdate = 61017;
inline constexpr uint32_t kAutoCheckUpdate = 61018;
inline constexpr uint32_t kFinal = 40002;
inline constexpr uint32_t kQuit = 40003;

class MonitorTest : public ::testing::Test {
protected:
    explicit MonitorTest(bool systemLibraries = true) : inst(systemLibraries) {}

    void TearDown() override
    {
        monitor.kill();
        MonitorInstallation::endSessionProcesses();
        EXPECT_TRUE(inst.sanitizerReports().empty()) << "sanitizer reports in " << inst.root() << "/sanitizer";
    }

    bool startMonitor(const std::vector<std::string>& extra = {})
    {
        return inst.startMonitor(monitor, MONITOR_TEST_DIR, extra);
    }

    // ---- the tray, as a user works it ------------------------------------------------------

    // The window that owns the monitor's icon, once it shows.
    static platform::WindowHandle trayWindow()
    {
        platform::WindowHandle window = platform::kNoWindow;
        eventually([&] {
            auto icons = platform::listNotifyIcons();
            window = icons.empty() ? platform::kNoWindow : icons.front().window;
            return window != platform::kNoWindow;
        });
        return window;
    }

    // A menu command posted to the tray window, as a pick or another program sends it.
    static void postCommand(uint32_t id)
    {
        EXPECT_TRUE(platform::postWindowMessage(trayWindow(), platform::kWindowCommand, id, 0)) << id;
    }

    // Right-clicks the icon and waits for the menu it shows.
    static platform::OpenMenu openMenu()
    {
        EXPECT_TRUE(platform::postNotifyIconCallback(trayWindow(), 0, platform::kMouseRightButtonDown));
        platform::OpenMenu shown;
        EXPECT_TRUE(eventually([&] {
            auto menus = platform::listOpenMenus();
            if (!menus.empty())
                shown = menus.front();
            return !menus.empty();
        })) << "no menu";
        return shown;
    }

    // The menu a right-click shows, dismissed again.
    static std::string menuText()
    {
        platform::OpenMenu menu = openMenu();
        EXPECT_TRUE(platform::dismissMenu(menu.window));
        waitUntilGone(menu.window);
        return menu.menu;
    }

    // Right-clicks the icon and picks the item.
    static void pickFromMenu(uint32_t id)
    {
        platform::OpenMenu menu = openMenu();
        EXPECT_TRUE(platform::pickMenuItem(menu.window, id)) << id << "\n" << menu.menu;
        waitUntilGone(menu.window);
    }

    // Double-clicks the icon and waits for the About box.
    static platform::OpenMessageBox openAbout()
    {
        EXPECT_TRUE(platform::postNotifyIconCallback(trayWindow(), 0, platform::kMouseLeftButtonDoubleClick));
        return waitForAbout();
    }

    static platform::OpenMessageBox waitForAbout()
    {
        platform::OpenMessageBox shown;
        EXPECT_TRUE(eventually([&] {
            for (const auto& box : platform::listOpenMessageBoxes()) {
                if (box.caption == kAboutCaption)
                    shown = box;
            }
            return shown.window != platform::kNoWindow;
        })) << "no About box";
        return shown;
    }

    static void closeAbout(const platform::OpenMessageBox& box)
    {
        EXPECT_TRUE(platform::closeMessageBox(box.window));
        waitUntilGone(box.window);
    }

    // A menu's or a box's window has gone (its loop has returned).
    static void waitUntilGone(platform::WindowHandle window)
    {
        EXPECT_TRUE(eventually([&] { return !platform::windowExists(window); }));
    }

    // The icon shows at least `count` changes and balloons (iconTimeline).
    bool waitForTimeline(size_t count)
    {
        return eventually([&] { return inst.iconTimeline().size() >= count; });
    }

    // The monitor's icon (its tray window was created).
    static bool trayIconShown() { return !platform::listNotifyIcons().empty(); }
    // The channel window of the monitor, or of the service (the fake runs).
    static bool listening(const char* channel) { return platform::findWindow(channel, nullptr) != platform::kNoWindow; }
    // ... and its window takes session notices: a channel window registers
    // for them only after it was created, and a lock broadcast in between
    // would pass it by.
    static bool takesSessionNotices(const char* channel)
    {
        platform::TopLevelWindow entry;
        return platform::readTopLevelWindow(platform::findWindow(channel, nullptr), entry) && entry.sessionNotices;
    }

    // Start-up has passed the tray window, the Keeper has launched the service
    // and runs the monitor's channel.
    void waitUntilServing(size_t starts = 1)
    {
        ASSERT_TRUE(eventually(trayIconShown)) << inst.logText();
        ASSERT_TRUE(inst.waitForStarts(starts)) << inst.journal();
        ASSERT_TRUE(eventually([] { return takesSessionNotices(kMonitorChannel); })) << inst.logText();
        ASSERT_TRUE(inst.waitForMonitorLog("[Normal] IPC mode: ")) << inst.logText();
    }

    // The fake service of the latest start listens on its channel and takes
    // session notices.
    void waitUntilServiceListens()
    {
        ASSERT_TRUE(eventually([] { return takesSessionNotices(kServiceChannel); }))
            << inst.journal() << inst.logText();
    }

    // Quits the monitor through its channel window; its exit.
    ExitState quit()
    {
        EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionSuicide));
        return monitor.waitForExit();
    }

    // Nothing changes for a while (no launch, no journal line): the Keeper waits.
    void expectNoNewStarts(size_t starts, std::chrono::milliseconds quiet = std::chrono::milliseconds(1500))
    {
        std::this_thread::sleep_for(quiet);
        EXPECT_EQ(inst.starts().size(), starts) << inst.journal();
    }

    MonitorInstallation inst;
    ProgramProcess monitor;
};

}  // namespace monitor_test
