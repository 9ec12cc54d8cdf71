// The two sibling programs of an installation, which the programs start but
// which are not part of them: the worker and the upgrader. Only their file
// names, command lines, the worker's presence mutex and its channel are fixed
// here; nothing waits for them or reads an answer from them.
#pragma once

#include <cstdint>

// ---- the worker ---------------------------------------------------------------------

inline constexpr char kWorkerProgramName[] = "VellacorTolvanestWorker.exe";

// Started hidden from the program folder, not waited for (hideNOWaitCommand):
// by the monitor at start-up when the worker's presence mutex is free ...
inline constexpr char16_t kWorkerWatchdogCommand[] = u"VellacorTolvanestWorker.exe -watchdog";
// ... and by the service and the monitor on the MonitorStart instruction of
// their lock-mode channel (the monitor then pauses kWorkerStartPauseMs).
inline constexpr char16_t kWorkerStartCommand[] = u"VellacorTolvanestWorker.exe -start";
inline constexpr uint32_t kWorkerStartPauseMs = 100;

// Per-user mutex the worker holds while it runs ("%s_%s" of the user name and
// this name, see tryLockUserMutex). The monitor counts the worker as absent
// when it can take the mutex within kWorkerPresenceWaitMs, then releases it at
// once and starts the worker.
inline constexpr char16_t kWorkerPresenceMutex[] = u"VellacorTolvanestWatchdog";
inline constexpr uint32_t kWorkerPresenceWaitMs = 500;

// The worker's message channel (window class and title, lock-mode mutexes); the
// monitor sends it TolvanestInstruction_Suicide by both paths when it quits.
inline constexpr char kWorkerChannel[] = "VellacorTolvanestWatchdog";

// ---- the upgrader ---------------------------------------------------------------------

// Started by the monitor's tray command from its program folder, hidden,
// through the shell's default verb; the monitor then pauses kUpgraderPauseMs.
inline constexpr char kUpgraderProgramName[] = "TolvanestUpgrader.exe";
inline constexpr char kUpgraderParameters[] = "-checkupdate";
inline constexpr uint32_t kUpgraderPauseMs = 1000;
