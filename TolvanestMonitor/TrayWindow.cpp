// The tray window and its icon (see TrayWindow.h).
#include "TolvanestMonitor/TrayWindow.h"

#include "Platform/WideText.h"
#include "TolvanestMonitor/MonitorChannel.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/ServiceControl.h"
#include "TolvanestMonitor/TrayUi.h"
#include "TolvanestUtil/Tool.h"

#include <cstring>

std::mutex trayLock;
platform::NotifyIconData trayIconData = {};
std::atomic<platform::WindowHandle> trayWindow{platform::kNoWindow};

namespace {

// Every member the icon has, and a balloon (none while szInfo is empty).
constexpr uint32_t kTrayIconMembers = platform::kNotifyIconHasMessage | platform::kNotifyIconHasImage |
                                      platform::kNotifyIconHasTip | platform::kNotifyIconHasState |
                                      platform::kNotifyIconHasInfo;

// The icon's first content; the caller holds trayLock.
void fillTrayIconData(platform::WindowHandle window)
{
    trayIconData = {};
    trayIconData.cbSize = platform::kNotifyIconDataSize;
    trayIconData.hWnd = window;
    trayIconData.uID = 0;
    trayIconData.uFlags = kTrayIconMembers;
    trayIconData.uCallbackMessage = kTrayCallbackMessage;
    trayIconData.hIcon = platform::loadIconResource(kMonitorIconResource);
    copyBoundedWide(trayIconData.szTip, sizeof trayIconData.szTip / sizeof trayIconData.szTip[0], kTrayTip);
}

intptr_t createTrayIcon(platform::WindowHandle window)
{
    sweepTrayArea();
    std::lock_guard<std::mutex> hold(trayLock);
    fillTrayIconData(window);
    if (!platform::shellNotifyIcon(platform::kNotifyIconAdd, &trayIconData))
        return platform::kRefuseWindow;
    trayWindow.store(window);
    return 0;
}

// Shows another image; the caller holds trayLock.
void showImage(uint32_t resource)
{
    if (trayIconData.hIcon != platform::kNoIcon)
        platform::destroyIcon(trayIconData.hIcon);
    trayIconData.hIcon = platform::loadIconResource(resource);
    platform::shellNotifyIcon(platform::kNotifyIconModify, &trayIconData);
}

}  // namespace

intptr_t trayWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case platform::kWindowCreate:
        return createTrayIcon(window);
    case platform::kWindowClose:
    case platform::kWindowDestroy:
        MonitorFinal();
        return 0;
    case platform::kWindowCopyData:
        handleTrayCopyData(reinterpret_cast<const platform::CopyData*>(lParam));
        break;
    default:
        break;
    }
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

void showRunningIcon()
{
    serviceRunning.store(true);
    {
        std::lock_guard<std::mutex> hold(trayLock);
        showImage(kRunningIconResource);
    }
    showRunningBalloon();
}

void showStoppedIcon()
{
    serviceRunning.store(false);
    {
        std::lock_guard<std::mutex> hold(trayLock);
        showImage(kStoppedIconResource);
    }
    showStoppedBalloon();
}

void removeTrayIcon()
{
    std::lock_guard<std::mutex> hold(trayLock);
    if (trayIconData.hIcon != platform::kNoIcon)
        platform::destroyIcon(trayIconData.hIcon);
    platform::shellNotifyIcon(platform::kNotifyIconDelete, &trayIconData);
    trayIconData = {};
}

void resetTrayIconData()
{
    std::lock_guard<std::mutex> hold(trayLock);
    platform::shellNotifyIcon(platform::kNotifyIconDelete, &trayIconData);
    trayIconData = {};
    trayIconData.cbSize = platform::kNotifyIconDataSize;
}

void endTrayMessageLoop()
{
    const platform::WindowHandle window = trayWindow.load();
    if (window != platform::kNoWindow)
        platform::postWindowMessage(window, platform::kWindowQuit, 0, 0);
}
