// The tray menu and its commands (see TrayMenu.h).
#include "TolvanestMonitor/TrayMenu.h"

#include "Platform/PopupMenu.h"
#include "Platform/ShellStart.h"
#include "Platform/WideText.h"
#include "TolvanestMonitor/AboutBox.h"
#include "TolvanestMonitor/DebugMode.h"
#include "TolvanestMonitor/MonitorSettings.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/ServiceControl.h"
#include "TolvanestMonitor/UiTexts.h"
#include "TolvanestMonitor/Util.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Sibling.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// One row of the language submenu: the command id the menu item sends, the language value
// chooseLanguage passes to switchLanguage, and the text slot that gives the item's name.
struct LanguageItem {
    uint32_t command;
    int32_t language;
    UiTextSlot name;
};

// The language submenu, in its order.
constexpr LanguageItem kLanguageItems[] = {
    {kCommandTradChinese, kLanguageTradChinese, kTextNameTradChinese},
    {kCommandEnglish, kLanguageEnglish, kTextNameEnglish},
    {kCommandJapanese, kLanguageJapanese, kTextNameJapanese},
    {kCommandSimpChinese, kLanguageSimpChinese, kTextNameSimpChinese},
};

// A new popup on each call. The item whose language equals uiLanguage at build time is checked; if
// uiLanguage holds a value none of the four rows has, no item is checked.
platform::MenuHandle buildLanguageMenu()
{
    platform::MenuHandle languages = platform::createPopupMenu();
    const int32_t current = uiLanguage.load();
    for (const LanguageItem& item : kLanguageItems)
        platform::appendMenuItem(languages, item.command, uiText(item.name), item.language == current);
    return languages;
}

// The menu reflects the state at the moment it is built. Stop and Restart appear only while
// serviceRunning is true, Start only while it is false. handleTrayCommand does not check this
// again when an item is picked.
platform::MenuHandle buildTrayMenu()
{
    platform::MenuHandle menu = platform::createPopupMenu();
    if (serviceRunning.load()) {
        platform::appendMenuItem(menu, kCommandStop, uiText(kTextMenuStop));
        platform::appendMenuItem(menu, kCommandRestart, uiText(kTextMenuRestart));
    } else {
        platform::appendMenuItem(menu, kCommandStart, uiText(kTextMenuStart));
    }
    platform::appendSubmenu(menu, buildLanguageMenu(), uiText(kTextMenuLanguage));
    platform::appendMenuItem(menu, kCommandSystemHint, uiText(kTextMenuSystemHint), !silentMode.load());
    platform::appendMenuItem(menu, kCommandAbout, uiText(kTextMenuAbout));
    if (debugMode.load()) {
        platform::appendMenuSeparator(menu);
        platform::appendMenuItem(menu, kCommandScreenshots, uiText(kTextScreenshots), isScreenShot.load());
        platform::appendMenuItem(menu, kCommandDebugModeOff, uiText(kTextTurnOffDebugMode));
    }
    platform::appendMenuSeparator(menu);
    platform::appendMenuItem(menu, kCommandQuit, uiText(kTextMenuQuit));
    return menu;
}

// The upgrader, started hidden from the program folder with "-checkupdate".
void checkForUpdate()
{
    // Zeroed so the path stays terminated. When getExecutePath gives null, the path begins with
    // the backslash.
    char16_t path[kMonitorTextRoom] = {};
    char16_t* folder = getExecutePath();
    composeWide(path, {folder ? folder : u"", u"\\", platform::utf16Of(kUpgraderProgramName)});
    free(folder);
    logNormalWide("Check Tolvanest: ", path);
    // The result is only logged; the pause below runs whether or not the start succeeded.
    const int error = platform::shellStartHidden(path, kUpgraderParameters);
    logNormalInt("ShellExecute error:", error);
    // This sleep is on the caller's thread. For a command that arrives through trayWindowProc,
    // that is the tray window's thread, so the window handles no messages for kUpgraderPauseMs.
    std::this_thread::sleep_for(std::chrono::milliseconds(kUpgraderPauseMs));
}

// There is no break, but the four command ids in kLanguageItems differ (61007, 61008, 61013,
// 61010), so each language command switches exactly once.
void chooseLanguage(uint32_t command)
{
    for (const LanguageItem& item : kLanguageItems) {
        if (item.command == command)
            switchLanguage(item.language, item.name);
    }
}

}  // namespace

// The menu is rebuilt from the current state on every right click.
void showTrayMenu(platform::WindowHandle trayWindow)
{
    platform::MenuHandle menu = buildTrayMenu();
    // The submenu belongs to the menu and goes with it.
    platform::trackPopupMenu(menu, trayWindow);
    // trackPopupMenu returns only once the menu is picked or dismissed. The choice arrives as a
    // kWindowCommand handled by handleTrayCommand.
    platform::destroyMenu(menu);
}

// Several ids share an action: 61005 and 61014 both start debug mode, 61006 and 61015 both stop
// it, and 40002 and 40003 both quit. Stop, restart and quit block the calling thread, which is
// usually the tray window's, for the whole of killProcessByName.
void handleTrayCommand(uint32_t id)
{
    switch (id) {
    case kCommandStop:
        logNormal("", "Click Tolvanest Stop");
        stopMainProgram();
        break;
    case kCommandStart:
        logNormal("", "Click Tolvanest Start");
        startMainProgram();
        break;
    case kCommandRestart:
        logNormal("", "Click Tolvanest Restart");
        restartMainProgram();
        break;
    case kCommandAbout:
        logNormal("", "Click ShowMonitorAbout");
        ShowMonitorAbout();
        break;
    case kCommandStartDebugMode:
    case kCommandDebugModeOn:
        logNormal("", "Click startDebugMode");
        startDebugMode();
        break;
    case kCommandStopDebugMode:
    case kCommandDebugModeOff:
        logNormal("", "Click stopDebugMode");
        stopDebugMode();
        break;
    case kCommandTradChinese:
    case kCommandEnglish:
    case kCommandJapanese:
    case kCommandSimpChinese:
        chooseLanguage(id);
        break;
    case kCommandSystemHint:
        // No log line is written here, unlike the start, stop and about commands.
        flipMonitorSetting(silentMode);
        break;
    case kCommandScreenshots:
        logNormal("", "Click ScreenCutter");
        flipMonitorSetting(isScreenShot);
        break;
    case kCommandCheckUpdate:
        checkForUpdate();
        break;
    case kCommandAutoCheckUpdate:
        flipMonitorSetting(autoCheckUpdate);
        break;
    // Run from the tray window's thread, MonitorFinal ends that window's message loop. WinMain's
    // loop therefore stops once this handler and the window procedure return.
    case kCommandFinal:
    case kCommandQuit:
        logNormal("", "Click MonitorFinal");
        MonitorFinal();
        break;
    default:
        break;
    }
}
