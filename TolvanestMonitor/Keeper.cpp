// The Keeper thread (see Keeper.h).
#include "TolvanestMonitor/Keeper.h"

#include "Platform/WideText.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/ProcessControl.h"
#include "TolvanestMonitor/TrayUi.h"
#include "TolvanestMonitor/TrayWindow.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Message.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Eight launches per run, attempts 0 to 7; when the launch with attempt 7 ends while KeeperState
// is still Run, the Keeper returns.
constexpr int kAttemptsPerRun = 8;
constexpr auto kSwitchedOutStep = std::chrono::milliseconds(1000);
constexpr auto kWaitStep = std::chrono::milliseconds(100);
constexpr auto kAfterSwitchIn = std::chrono::milliseconds(100);
constexpr auto kBeforeStoppedIcon = std::chrono::milliseconds(100);
constexpr auto kAfterStoppedIcon = std::chrono::milliseconds(500);

// Launches the service with the attempt number and waits for its end.
void launchService(int attempt)
{
    char line[kMonitorTextRoom];
    // Attempt 3 gives the line "VellacorTolvanestMain.exe 3"; snprintf cuts a longer line to fit
    // the 512 bytes.
    snprintf(line, sizeof line, "%s %d", kServiceProgramName, attempt);
    char16_t command[kMonitorTextRoom] = {};
    platform::narrowToWide(static_cast<uint32_t>(programCodePage.load()), line, -1, command,
                           static_cast<int>(kMonitorTextRoom));
    showRunningIcon();
    // The exit code is not used: every end is launched again alike.
    runHiddenCommand(command);
}

}  // namespace

void Keeper()
{
    // An earlier service is ended before the receivers start, so the first launch does not run
    // beside it.
    killProcessByName(kServiceProgramName);
    IpcCallbacks.switchedOut = &switchedOut;
    startIpcReceivers(kMonitorChannel);

    for (;;) {
        if (switchedOut.load()) {
            while (switchedOut.load())
                std::this_thread::sleep_for(kSwitchedOutStep);
            std::this_thread::sleep_for(kAfterSwitchIn);
            sweepTrayArea();
        }
        while (KeeperState.load() == kKeeperStopped)
            std::this_thread::sleep_for(kWaitStep);
        // This stays false while restartMainProgram kills the service, so no launch races that
        // kill.
        while (!keeperMayStart.load())
            std::this_thread::sleep_for(kWaitStep);

        // One run of attempts; every run begins at attempt 0.
        for (int attempt = 0; attempt < kAttemptsPerRun; ++attempt) {
            logNormal("Start Tolvanest main program", "");
            launchService(attempt);
            std::this_thread::sleep_for(kBeforeStoppedIcon);
            showStoppedIcon();
            std::this_thread::sleep_for(kAfterStoppedIcon);
            // A Stop or Restart ends the run: the outer loop then waits on Stop, or starts again
            // at attempt 0 on Restart, so launches under Restart never reach the limit.
            if (KeeperState.load() != kKeeperRun)
                break;
            if (switchedOut.load()) {
                logNormal("[Keeper] ", "Detect user switch out event, into sleep mode");
                break;
            }
            // Reached only with KeeperState Run and the session present, so eight ends in a row
            // give up; the thread then ends for good.
            if (attempt == kAttemptsPerRun - 1) {
                logNormal("[Keeper] ", "Restart main program too many times, shutdown Keeper");
                return;
            }
        }
    }
}
