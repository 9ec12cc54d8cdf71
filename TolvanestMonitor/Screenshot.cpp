// The PrintScreen watcher and the screenshots (see Screenshot.h).
#include "TolvanestMonitor/Screenshot.h"

#include "Platform/Keyboard.h"
#include "Platform/PngFile.h"
#include "Platform/ScreenCapture.h"
#include "Platform/WideText.h"
#include "TolvanestMonitor/MonitorSettings.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/TrayWindow.h"
#include "TolvanestMonitor/UiTexts.h"
#include "TolvanestMonitor/Util.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The key is polled every 10 ms, so a press and release that both fall between two polls is not
// seen.
constexpr auto kWatchStep = std::chrono::milliseconds(10);
constexpr auto kBalloonDelay = std::chrono::milliseconds(1214);

// PrintScreen has two codes (VK_PRINT, VK_SNAPSHOT); either counts.
bool printScreenHeld()
{
    platform::KeyboardSnapshot keys;
    if (!platform::readKeyboard(keys)) {
        // A keyboard that cannot be read counts as not held and is noted as the display being
        // unavailable, so the watcher keeps polling.
        noteDisplayUnavailable();
        return false;
    }
    return keys.isDown(platform::kKeyPrint) || keys.isDown(platform::kKeyPrintScreen);
}

// "<desktop>\VellacorTolvanest <Screenshots> <local time>.png" (512 characters).
std::u16string screenshotPath()
{
    char16_t* desktop = getDesktopPath();
    char* time = getLocalTimeText();
    // A missing desktop path leaves only the part after it, so the name then starts at the
    // backslash.
    char16_t bounded[kMonitorTextRoom];
    composeWide(bounded, {desktop ? desktop : u"", u"\\VellacorTolvanest ", uiText(kTextScreenshots), u" ",
                          wideTextOf(platform::kCodePageUtf8, time), u".png"});
    free(time);
    free(desktop);
    return bounded;
}

}  // namespace

void takeScreenshot()
{
    platform::RgbImage screen;
    if (!platform::captureScreen(screen)) {
        // ENXIO from the capture is noted as the display being unavailable rather than logged as
        // an error.
        if (errno == ENXIO) {
            noteDisplayUnavailable();
        } else {
            logErrorInt("Capture screen fail: ", errno);
        }
        return;
    }
    const std::u16string path = screenshotPath();
    if (!platform::writePngFile(path, screen)) {
        logErrorInt("Save screenshot fail: ", errno);
        logNormalWide("Screenshot: ", path.c_str());
        return;
    }

    char16_t text[kUiTextRoom];
    // The saved-text template is copied into a fixed buffer before ==FileName== is replaced by the
    // path.
    copyBoundedWide(text, kUiTextRoom, uiText(kTextScreenshotSaved).c_str());
    replaceInWide(text, u"==FileName==", path.c_str());
    // This sleep runs on the watcher's thread, so PrintScreen is not watched while it lasts.
    std::this_thread::sleep_for(kBalloonDelay);
    showBalloon(text);
}

void watchPrintScreenKey()
{
    for (;;) {
        std::this_thread::sleep_for(kWatchStep);
        if (!isScreenShot.load() || !printScreenHeld())
            continue;
        takeScreenshot();
        // Waiting for the release keeps one long press from taking a screenshot every 10 ms.
        while (printScreenHeld())
            std::this_thread::sleep_for(kWatchStep);
    }
}
