// The tray window, its icon and balloons (see TrayWindow.h).
#include "TolvanestMonitor/TrayWindow.h"

#include "Platform/PopupMenu.h"
#include "Platform/RegisteredMessage.h"
#include "Platform/WideText.h"
#include "TolvanestMonitor/AboutBox.h"
#include "TolvanestMonitor/MonitorChannel.h"
#include "TolvanestMonitor/MonitorSettings.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/ServiceControl.h"
#include "TolvanestMonitor/TrayMenu.h"
#include "TolvanestMonitor/UiTexts.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <string>

// Guards trayIconData. Every function here that reads or writes it takes this lock, except
// fillTrayIconData and showImage, which expect the caller to hold it already.
std::mutex trayLock;
// The icon as it currently stands. It is reused for the re-add after a shell restart, for image
// changes, and for deletion.
platform::NotifyIconData trayIconData = {};
// Set only after the icon was added. endTrayMessageLoop reads it from any thread, so it stays
// kNoWindow if creation failed.
std::atomic<platform::WindowHandle> trayWindow{platform::kNoWindow};

namespace {

// The number of the registered message "TaskbarCreated", which the shell
// sends every top-level window when it has restarted; 0 until
// registerTaskbarCreated has run (first thing at start-up).
std::atomic<uint32_t> taskbarCreatedMessage{0};

constexpr char kTaskbarCreated[] = "TaskbarCreated";
constexpr char16_t kBalloonName[] = u"VellacorTolvanest";

// Every member the icon has, and a balloon (none while szInfo is empty).
constexpr uint32_t kTrayIconMembers = platform::kNotifyIconHasMessage | platform::kNotifyIconHasImage |
                                      platform::kNotifyIconHasTip | platform::kNotifyIconHasState |
                                      platform::kNotifyIconHasInfo;
// What a balloon carries: the image and tip as they are, and the balloon.
constexpr uint32_t kBalloonMembers =
    platform::kNotifyIconHasImage | platform::kNotifyIconHasTip | platform::kNotifyIconHasInfo;

// The icon's first content; the caller holds trayLock.
void fillTrayIconData(platform::WindowHandle window)
{
    // Zeroed first so nothing is left from an earlier icon. In particular szInfo stays empty, so
    // no balloon shows on the add even though kNotifyIconHasInfo is set.
    trayIconData = {};
    trayIconData.cbSize = platform::kNotifyIconDataSize;
    trayIconData.hWnd = window;
    // uID 0 together with hWnd identifies this icon in later modify and delete calls.
    trayIconData.uID = 0;
    trayIconData.uFlags = kTrayIconMembers;
    trayIconData.uCallbackMessage = kTrayCallbackMessage;
    trayIconData.hIcon = platform::loadIconResource(kMonitorIconResource);
    copyBoundedWide(trayIconData.szTip, std::size(trayIconData.szTip), kTrayTip);
}

intptr_t createTrayIcon(platform::WindowHandle window)
{
    // Runs during kWindowCreate, before the lock is taken. This way the mouse-move sends of the
    // sweep do not hold trayLock.
    sweepTrayArea();
    std::lock_guard<std::mutex> hold(trayLock);
    fillTrayIconData(window);
    // Returning kRefuseWindow from creation makes createWindow fail. WinMain then sees kNoWindow
    // and exits, and trayWindow stays kNoWindow.
    if (!platform::shellNotifyIcon(platform::kNotifyIconAdd, &trayIconData))
        return platform::kRefuseWindow;
    trayWindow.store(window);
    return 0;
}

// The shell has restarted: the icon as it stands comes back.
void addTrayIconAgain()
{
    std::lock_guard<std::mutex> hold(trayLock);
    // Re-adds trayIconData with its current image. Balloons are sent from a copy, so this re-add
    // never repeats an old balloon.
    if (!platform::shellNotifyIcon(platform::kNotifyIconAdd, &trayIconData))
        logError("Add icon: ", "fail");
}

// Shows another image; the caller holds trayLock.
void showImage(uint32_t resource)
{
    // The previous image handle is destroyed before the new one is loaded; kNoIcon is skipped.
    if (trayIconData.hIcon != platform::kNoIcon)
        platform::destroyIcon(trayIconData.hIcon);
    trayIconData.hIcon = platform::loadIconResource(resource);
    // The result is not checked.
    platform::shellNotifyIcon(platform::kNotifyIconModify, &trayIconData);
}

// "VellacorTolvanest <text of the slot>".
void showServiceBalloon(UiTextSlot slot) { showBalloon((std::u16string(kBalloonName) + u" " + uiText(slot)).c_str()); }

// lParam of kTrayCallbackMessage carries the mouse message. A double left click opens the About
// box, a right button press opens the menu, and other mouse messages are ignored.
void onIconClick(platform::WindowHandle window, intptr_t mouseMessage)
{
    if (mouseMessage == platform::kMouseLeftButtonDoubleClick) {
        ShowMonitorAbout();
    } else if (mouseMessage == platform::kMouseRightButtonDown) {
        showTrayMenu(window);
    }
}

}  // namespace

// Must run before the tray window exists. Until it does, the value stays 0 and the check in
// trayWindowProc never matches.
void registerTaskbarCreated() { taskbarCreatedMessage.store(platform::registerWindowMessage(kTaskbarCreated)); }

intptr_t trayWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // A registered message number is known only at run time, so it cannot be a case label and is
    // compared before the switch.
    const uint32_t taskbarCreated = taskbarCreatedMessage.load();
    if (taskbarCreated != 0 && message == taskbarCreated) {
        addTrayIconAgain();
        return platform::defaultWindowProcedure(window, message, wParam, lParam);
    }
    switch (message) {
    case platform::kWindowCreate:
        return createTrayIcon(window);
    case platform::kWindowClose:
    // Close and destroy both go to MonitorFinal. Returning 0 keeps the default close handling from
    // destroying the window itself, and a call made during MonitorFinal's own run returns at once.
    case platform::kWindowDestroy:
        MonitorFinal();
        return 0;
    case platform::kWindowCopyData:
        handleTrayCopyData(reinterpret_cast<const platform::CopyData*>(lParam));
        break;
    case platform::kWindowCommand:
        // Only the low word of wParam is the id. For example, wParam 0x0001EE49 gives 0xEE49,
        // which is 61001 (kCommandStop).
        handleTrayCommand(static_cast<uint32_t>(wParam & 0xFFFF));
        break;
    case kTrayCallbackMessage:
        onIconClick(window, lParam);
        break;
    default:
        break;
    }
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

void showBalloon(const char16_t* text)
{
    std::lock_guard<std::mutex> hold(trayLock);
    // A copy, so the balloon text and its flags never stay in trayIconData.
    platform::NotifyIconData balloon = trayIconData;
    // Without the message and state flags, this modify applies only the image, the tip and the
    // balloon.
    balloon.uFlags = kBalloonMembers;
    // A null text gives an empty szInfo, which shows no balloon.
    copyBoundedWide(balloon.szInfo, std::size(balloon.szInfo), text ? text : u"");
    platform::shellNotifyIcon(platform::kNotifyIconModify, &balloon);
}

void showRunningIcon()
{
    // Set before the image changes, so the next menu built already offers Stop and Restart.
    serviceRunning.store(true);
    {
        std::lock_guard<std::mutex> hold(trayLock);
        showImage(kRunningIconResource);
    }
    if (silentMode.load())
        return;
    // exchange consumes restartPending. The first launch after a restart shows the restarted text,
    // and later launches show the started text.
    showServiceBalloon(restartPending.exchange(false) ? kTextServiceRestarted : kTextServiceStarted);
}

void showStoppedIcon()
{
    serviceRunning.store(false);
    {
        std::lock_guard<std::mutex> hold(trayLock);
        showImage(kStoppedIconResource);
    }
    // The flag is read but not cleared, so the stop balloon is skipped during a restart and the
    // following showRunningIcon still sees the flag.
    if (!silentMode.load() && !restartPending.load())
        showServiceBalloon(kTextServiceStopped);
}

// Destroys the image handle, deletes the icon, then clears everything, cbSize included.
void removeTrayIcon()
{
    std::lock_guard<std::mutex> hold(trayLock);
    if (trayIconData.hIcon != platform::kNoIcon)
        platform::destroyIcon(trayIconData.hIcon);
    platform::shellNotifyIcon(platform::kNotifyIconDelete, &trayIconData);
    trayIconData = {};
}

// Deletes the icon and leaves only cbSize set, so a later fillTrayIconData or delete starts from a
// valid size.
void resetTrayIconData()
{
    std::lock_guard<std::mutex> hold(trayLock);
    platform::shellNotifyIcon(platform::kNotifyIconDelete, &trayIconData);
    trayIconData = {};
    trayIconData.cbSize = platform::kNotifyIconDataSize;
}

void endTrayMessageLoop()
{
    // Posts kWindowQuit to the tray window from any thread, which makes WinMain's getWindowMessage
    // loop end. If the icon was never added, nothing is posted.
    const platform::WindowHandle window = trayWindow.load();
    if (window != platform::kNoWindow)
        platform::postWindowMessage(window, platform::kWindowQuit, 0, 0);
}
