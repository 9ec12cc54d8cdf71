// Debug mode (see DebugMode.h).
#include "TolvanestMonitor/DebugMode.h"

#include "Platform/FileSystem.h"
#include "Platform/Window.h"
#include "TolvanestMonitor/AboutBox.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/TrayWindow.h"
#include "TolvanestMonitor/UiTexts.h"
#include "TolvanestMonitor/Util.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include <cstdlib>
#include <string>

namespace {

// The log folder holds what every program logs: this user's alone.
constexpr unsigned kLogFolderMode = 0700;

// The About box shows the other mode's text: it is closed (it belongs to the
// main thread, so it is asked to close rather than closed here).
void closeAboutBox()
{
    const platform::WindowHandle box = platform::findWindow(nullptr, kAboutTitle);
    if (box != platform::kNoWindow)
        platform::postWindowMessage(box, platform::kWindowClose, 0, 0);
}

void showDebugBalloon(UiTextSlot slot) { showBalloon(uiText(slot).c_str()); }

}  // namespace

void writeDebugLogSettings()
{
    if (!writeTextFile(debugIniPath, debugIniText))
        logWarning("[Warning] ", "Write log ini file fail");
    char16_t* desktop = getDesktopPath();
    char16_t folder[kMonitorTextRoom] = {};
    composeWide(folder, {desktop ? desktop : u"", u"\\TolvanestLog"});
    free(desktop);
    logNormalWide("Try to create: ", folder);
    platform::createFolder(folder, kLogFolderMode);  // an existing folder is no error
    setLog(programTag);
}

void pulseDebugModeEvent()
{
    platform::Handle event = debugModeEvent();
    if (!event)
        return;
    if (platform::setEvent(event))
        platform::resetEvent(event);
}

void startDebugMode()
{
    debugMode.store(true);
    closeAboutBox();
    writeDebugLogSettings();
    pulseDebugModeEvent();
    showDebugBalloon(kTextTurnOnDebugMode);
}

void stopDebugMode()
{
    debugMode.store(false);
    closeAboutBox();
    platform::deleteFile(debugIniPath);
    disableLogging();
    pulseDebugModeEvent();
    showDebugBalloon(kTextTurnOffDebugMode);
}

void toggleDebugMode()
{
    if (debugMode.load()) {
        stopDebugMode();
    } else {
        startDebugMode();
    }
}
