// Stopping and finding sibling processes by name (see ProcessControl.h).
// Both list this user's processes and tell those of this session (by their
// start-up environment) only among the ones of the name, so no other
// process's environment is read on each of the many looks of a stop.
#include "TolvanestMonitor/ProcessControl.h"

#include "Platform/AsciiText.h"
#include "Platform/Process.h"
#include "Platform/WideText.h"
#include "TolvanestMonitor/MonitorChannel.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/ToolSystem.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// How often the name is looked for after the processes were ended, and after
// the forced stop, and the pause between two looks (about 3 s each).
constexpr int kGoneChecks = 30;
constexpr auto kGoneCheckPause = std::chrono::milliseconds(100);

// Ends the session's processes whose program file name is exactly `name`, at
// once (SIGKILL; nobody reads their exit code).
void terminateExactly(const char* name)
{
    std::vector<platform::ProcessEntry> processes;
    platform::listProcessesIn(platform::ProcessScope::ThisUser, processes);
    const uint32_t self = platform::currentProcessId();
    for (const platform::ProcessEntry& process : processes) {
        if (process.pid != self && process.fileName == name && platform::isProcessOfThisSession(process.pid))
            platform::terminateProcessById(process.pid);  // one that cannot be ended is skipped
    }
}

}  // namespace

bool isProcessRunning(const char16_t* processName)
{
    if (!processName) {
        LOG_NULL_PARAMETER("processName");
        return false;
    }
    const std::string name = platform::utf8Of(processName);
    std::vector<platform::ProcessEntry> processes;
    if (!platform::listProcessesIn(platform::ProcessScope::ThisUser, processes)) {
        logError("EnumProcesses fail", "");
        return false;
    }
    for (const platform::ProcessEntry& process : processes) {
        if (platform::equalNoCase(process.fileName, name) && platform::isProcessOfThisSession(process.pid))
            return true;
    }
    return false;
}

bool killProcessByName(const char* filename)
{
    if (!filename) {
        LOG_NULL_PARAMETER("filename");
        return false;
    }
    sendIPCMessage(filename);
    terminateExactly(filename);

    const std::u16string wideName = platform::utf16Of(filename);
    bool running = true;
    for (int check = 0; check < kGoneChecks; ++check) {
        running = isProcessRunning(wideName.c_str());
        if (!running)
            break;
        std::this_thread::sleep_for(kGoneCheckPause);
    }

    char label[kMonitorTextRoom], text[kMonitorTextRoom];
    snprintf(label, sizeof label, "[%s] ", kMonitorProgramName);
    // The last look above tells whether it is gone; after the forced stop the
    // name is looked for once more.
    bool gone = !running;
    if (running) {
        snprintf(text, sizeof text, "%s kill %s fail", kMonitorProgramName, filename);
        logError(label, text);
        logNormal(label, "Start command kill mode");
        std::u16string command = u"taskkill /F /im " + wideName + u" /F";
        if (command.size() >= kMonitorTextRoom)
            command.resize(kMonitorTextRoom - 1);
        logNormalWide("Command: ", command.c_str());
        runHiddenCommand(command.c_str());
        char waitLabel[kMonitorTextRoom];
        snprintf(waitLabel, sizeof waitLabel, "[%s] Wait for %s shutdown: ", kMonitorProgramName, filename);
        for (int check = 0; check < kGoneChecks; ++check) {
            if (!isProcessRunning(wideName.c_str()))
                break;
            logNormalInt(waitLabel, check);
            std::this_thread::sleep_for(kGoneCheckPause);
        }
        gone = !isProcessRunning(wideName.c_str());
    } else {
        snprintf(text, sizeof text, "%s kill %s success", kMonitorProgramName, filename);
        logNormal(label, text);
    }

    snprintf(label, sizeof label, "[%s] kill %s shutdown state: ", kMonitorProgramName, filename);
    if (gone) {
        logNormal(label, "Success");
    } else {
        logError(label, "Fail");
    }
    return gone;
}
