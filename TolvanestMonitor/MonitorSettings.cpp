// The settings file and its switches (see MonitorSettings.h).
#include "TolvanestMonitor/MonitorSettings.h"

#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/Util.h"
#include "TolvanestUtil/Tool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<bool> isScreenShot{false};
std::atomic<bool> silentMode{false};
std::atomic<bool> autoCheckUpdate{true};

namespace {

constexpr size_t kSettingsTextSize = 128;

struct SettingLine {
    std::atomic<bool>* setting;
    const char* falseLine;
    const char* trueLine;
};

// In the order of the file and of the look-up.
const SettingLine kSettingLines[] = {
    {&isScreenShot, "isScreenShot=false", "isScreenShot=true"},
    {&silentMode, "silentmode=false", "silentmode=true"},
    {&autoCheckUpdate, "autocheckupdate=false", "autocheckupdate=true"},
};

const char* boolText(bool value) { return value ? "true" : "false"; }

void writeMonitorSettings()
{
    char* text = buildSettingsText();
    writeTextFile(settingsPath, text);
    free(text);
}

}  // namespace

char* buildSettingsText()
{
    char* text = allocZeroed(kSettingsTextSize);
    if (!text)
        return nullptr;
    snprintf(text, kSettingsTextSize, "isScreenShot=%s\nsilentmode=%s\nautocheckupdate=%s\n",
             boolText(isScreenShot.load()), boolText(silentMode.load()), boolText(autoCheckUpdate.load()));
    return text;
}

void readMonitorSettings()
{
    char* text = readTextFile(settingsPath);
    if (!text || !text[0]) {
        free(text);
        writeMonitorSettings();
        return;
    }
    // A missing switch is written with its default once every switch is
    // read, so the file keeps the values of the others.
    bool missing = false;
    for (const SettingLine& line : kSettingLines) {
        if (strstr(text, line.falseLine)) {
            line.setting->store(false);
        } else if (strstr(text, line.trueLine)) {
            line.setting->store(true);
        } else {
            missing = true;
        }
    }
    free(text);
    if (missing)
        writeMonitorSettings();
}

void flipMonitorSetting(std::atomic<bool>& setting)
{
    setting.store(!setting.load());
    writeMonitorSettings();
}
