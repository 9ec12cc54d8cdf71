// The monitor's start-up, message loop and exit (see TolvanestMonitor.h).
//
// Every step that may end the program runs before the worker and the Keeper
// are started, so no service is ever left without a monitor: the single
// instance, an existing tray window, the tray window's icon. The order is
// therefore steps 1-7 and 9-12 (names, folders, settings, channel callbacks),
// 14 and 15 (tray window), then 8 (worker) and 13 (threads), 16 (loop), 17 (exit).
#include "TolvanestMonitor/TolvanestMonitor.h"

#include "Platform/ConsoleControl.h"
#include "Platform/FileSystem.h"
#include "Platform/WideText.h"
#include "Platform/Window.h"
#include "Platform/WindowList.h"
#include "TolvanestMonitor/Keeper.h"
#include "TolvanestMonitor/MonitorSettings.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/Screenshot.h"
#include "TolvanestMonitor/ServiceControl.h"
#include "TolvanestMonitor/TrayWindow.h"
#include "TolvanestMonitor/UiTexts.h"
#include "TolvanestMonitor/Util.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Message.h"
#include "TolvanestUtil/Sibling.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char kLogSettingsName[] = "VellacorTolvanest";

// Set once this process holds the single-instance mutex: from then on a
// request to end (Ctrl-C, SIGTERM) quits as the tray's Quit does.
std::atomic<bool> instanceHeld{false};

// Ctrl-C, SIGTERM or a lost terminal. Before the single instance is held
// there is nothing of this monitor to stop (a service that runs belongs to the
// monitor that holds it), so the process just ends.
void onEndRequest()
{
    if (!instanceHeld.load()) {
        fflush(nullptr);
        _exit(0);
    }
    MonitorFinal();
}

// Step 3: the operating system.
void logEnvironment()
{
    const uint32_t osFlags = detectOsVersion();
    if (osFlags == 0)
        return;
    char* name = osVersionName(osFlags);
    std::string environment = name ? name : "";
    free(name);
    environment += (osFlags & kOs64Bit) ? " 64 bit" : " 32 bit";
    logNormal("Environment: ", environment.c_str());
}

// Step 5: the service's data folder, one level created.
void prepareDataFolder()
{
    char* folderName = replaceAll(kServiceProgramName, ".exe", "");
    char16_t* folder = folderName ? getCopyPath(folderName) : nullptr;
    free(folderName);
    if (folder)
        copyBoundedWideFree(dataFolder, kMonitorTextRoom, folder);
    platform::createFolder(dataFolder);  // an existing folder is no error
}

// Steps 9 to 11: debug mode's log settings file, its text, and whether it exists.
void prepareDebugMode()
{
    char16_t* temp = getUserTempPath();
    createFolderLevels(temp);
    const std::u16string iniName = platform::utf16Of(std::string(kLogSettingsName) + ".ini");
    composeWide(debugIniPath, {temp ? std::u16string_view(temp) : std::u16string_view(), iniName});
    free(temp);

    char line[kMonitorTextRoom];
    snprintf(line, sizeof line, "[%s]\n", kLogSettingsName);
    appendBounded(debugIniText, line);
    char* desktop = getDesktopPathA();
    snprintf(line, sizeof line, "Log File=%s\\TolvanestLog\\%s.txt\n", desktop ? desktop : "", kLogSettingsName);
    free(desktop);
    appendBounded(debugIniText, line);
    appendBounded(debugIniText, "Log Level=5");

    debugMode.store(isExistingFile(debugIniPath));
}

// Step 8: the worker, unless one holds its presence mutex. One that ended
// without releasing it (abandoned) is not there.
void startWorkerWhenAbsent()
{
    UserMutexOutcome outcome;
    platform::Handle presence = lockUserMutexWithOutcome(kWorkerPresenceMutex, kWorkerPresenceWaitMs, &outcome);
    if (!presence)
        return;
    releaseUserMutex(presence);
    hideNOWaitCommand(kWorkerWatchdogCommand);
}

// Step 17.
int exitMonitor(platform::Handle instanceMutex)
{
    // Released, not only closed: a mutex left owned would be found abandoned.
    releaseUserMutex(instanceMutex);
    resetTrayIconData();
    return 0;
}

}  // namespace

int WinMain(void* instance, void* previousInstance, const char* commandLine, int showFlag)
{
    (void)instance;
    (void)previousInstance;
    (void)commandLine;
    (void)showFlag;
    // Before any other thread starts, so that every thread leaves these
    // requests to the handler's own.
    platform::setConsoleControlHandler(onEndRequest);
    // The shell's restart message, known before the tray window exists.
    registerTaskbarCreated();

    // 1. The program tag, the log prefix.
    char* id = generateRandomId();
    snprintf(programTag, sizeof programTag, "TolvanestMonitor-%s", id ? id : "");
    free(id);
    setLog(programTag);

    // 2. Single instance: a mutex abandoned by a monitor that was killed is free.
    UserMutexOutcome outcome;
    platform::Handle instanceMutex = lockUserMutexWithOutcome(kMonitorInstanceMutex, kMonitorInstanceWaitMs, &outcome);
    if (!instanceMutex)
        return exitMonitor(nullptr);
    instanceHeld.store(true);

    // 3. - 7.
    logEnvironment();
    uiLanguage.store(detectLanguage());
    loadUiTexts();
    prepareDataFolder();
    composeWide(settingsPath, {dataFolder, u"\\", platform::utf16Of(kMonitorSettingsFileName)});
    readMonitorSettings();
    if (!openDebugModeEvent() && !debugModeEvent())
        logErrorInt("Monitor debugStatusUpdateEvent init failed. ", errno);

    // 9. - 11.
    prepareDebugMode();

    // 12. The channel's callbacks (the Keeper adds its switched-out flag).
    IpcCallbacks.start = startMainProgram;
    IpcCallbacks.stop = stopMainProgram;
    IpcCallbacks.restart = restartMainProgram;
    IpcCallbacks.final = MonitorFinal;

    // 14. Another monitor's tray window: it opens its About box, this one ends.
    platform::WindowHandle other = platform::findWindow(kTrayWindowClass, nullptr);
    if (other != platform::kNoWindow) {
        platform::postWindowMessage(other, kTrayCallbackMessage, 0, platform::kMouseLeftButtonDoubleClick);
        return exitMonitor(instanceMutex);
    }

    // 15. The tray window; its creation adds the icon, or fails without it.
    if (monitorQuitRequested.load() || !platform::registerWindowClass(kTrayWindowClass, trayWindowProc))
        return exitMonitor(instanceMutex);
    platform::WindowHandle window = platform::createWindow(kTrayWindowClass, "", false);
    if (window == platform::kNoWindow || monitorQuitRequested.load()) {
        if (window != platform::kNoWindow)
            platform::destroyWindow(window);
        platform::unregisterWindowClass(kTrayWindowClass);
        return exitMonitor(instanceMutex);
    }

    // 8. The worker; 13. the PrintScreen watcher and the Keeper.
    startWorkerWhenAbsent();
    startDetached(watchPrintScreenKey, "Start PrintScreen watcher: ");
    startDetached(Keeper, "Start Keeper: ");

    // 16. The message loop, until MonitorFinal ends it.
    platform::WindowMessage message;
    while (platform::getWindowMessage(message))
        platform::dispatchWindowMessage(message);
    platform::destroyWindow(window);  // when it still exists
    platform::unregisterWindowClass(kTrayWindowClass);

    // 17.
    return exitMonitor(instanceMutex);
}
