// What the user and the channel ask of the service: start, stop, restart, and
// quitting the monitor (MonitorFinal). These are the channel's callbacks
// (TolvanestUtil/Message.h, IpcCallbacks) and the tray's commands; they run
// on the thread that received the request, and stop, restart and quit block
// it for the whole of killProcessByName.
#pragma once

#include <atomic>

// KeeperState = 1: the Keeper launches the service at attempt 0 of a new run
// (unless it has given up).
void startMainProgram();

// KeeperState = 2, then the service is stopped (killProcessByName).
void stopMainProgram();

// restartPending, KeeperState = 3, keeperMayStart = false while the service is
// stopped, then true again: the Keeper launches it anew at attempt 0.
void restartMainProgram();

// Quits the monitor: stops the service, tells the worker to end
// (TolvanestInstruction_Suicide to "VellacorTolvanestWatchdog"), removes the
// tray icon and ends the tray window's message loop (from any thread), so
// WinMain runs its exit. Runs once: a call from another thread meanwhile waits
// until the first has finished, and later calls (and a call from within the
// run, such as the tray window's destroy message) return at once.
void MonitorFinal();

// Set by MonitorFinal's first call: start-up stops short of the message loop.
extern std::atomic<bool> monitorQuitRequested;
