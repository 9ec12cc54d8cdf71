// Start, stop, restart and quit (see ServiceControl.h).
#include "TolvanestMonitor/ServiceControl.h"

#include "TolvanestMonitor/MonitorChannel.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/ProcessControl.h"
#include "TolvanestMonitor/TrayWindow.h"
#include "TolvanestUtil/Sibling.h"

#include <mutex>

std::atomic<bool> monitorQuitRequested{false};

namespace {

// MonitorFinal's one run: the lock makes a second caller wait for the end of
// the first; the flags tell later and nested calls that it is done or running.
std::mutex finalLock;
bool finalDone = false;
thread_local bool finalRunningHere = false;

}  // namespace

void startMainProgram() { KeeperState.store(kKeeperRun); }

void stopMainProgram()
{
    KeeperState.store(kKeeperStopped);
    killProcessByName(kServiceProgramName);
}

void restartMainProgram()
{
    restartPending.store(true);
    KeeperState.store(kKeeperRestart);
    keeperMayStart.store(false);
    killProcessByName(kServiceProgramName);
    keeperMayStart.store(true);
}

void MonitorFinal()
{
    if (finalRunningHere)
        return;
    std::lock_guard<std::mutex> hold(finalLock);
    if (finalDone)
        return;
    finalRunningHere = true;
    monitorQuitRequested.store(true);
    stopMainProgram();
    sendIPCMessage(kWorkerChannel);
    removeTrayIcon();
    endTrayMessageLoop();
    finalDone = true;
    finalRunningHere = false;
}
