// The tray monitor's program-wide state and the names the system fixes for
// it: the wanted state of the service and the flags that the Keeper, the tray
// window and the channel's receivers share, and the texts start-up builds
// once and everything else only reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- names ------------------------------------------------------------------------------------

// The monitor's program file name: its single-instance mutex, the class of its
// tray window and the sender of its messages.
inline constexpr char kMonitorProgramName[] = "VellacorTolvanestMonitor.exe";
inline constexpr char16_t kMonitorInstanceMutex[] = u"VellacorTolvanestMonitor.exe";
inline constexpr uint32_t kMonitorInstanceWaitMs = 2000;
inline constexpr char kTrayWindowClass[] = "VellacorTolvanestMonitor.exe";
// The monitor's own message channel.
inline constexpr char kMonitorChannel[] = "VellacorMonitor";
// The service: its program file name, which is also its channel.
inline constexpr char kServiceProgramName[] = "VellacorTolvanestMain.exe";
// The settings file in the data folder.
inline constexpr char kMonitorSettingsFileName[] = "VellacorTolvanestConfig";

// Room of the monitor's text fields: bytes of a narrow one, characters of a wide one.
inline constexpr size_t kMonitorTextRoom = 512;

// ---- the wanted state of the service ----------------------------------------------------------

enum KeeperStateValue : int32_t {
    kKeeperRun = 1,      // Start, TolvanestInstruction_Start, TolvanestInstruction_MonitorStart
    kKeeperStopped = 2,  // Stop, Quit
    kKeeperRestart = 3,  // Restart
};
extern std::atomic<int32_t> KeeperState;

// False while restartMainProgram stops the service: the Keeper launches nothing.
extern std::atomic<bool> keeperMayStart;
// The user's session is locked or disconnected (set and cleared by the
// channel's session notices).
extern std::atomic<bool> switchedOut;
// The icon shows the service running; a restart's balloon is due.
extern std::atomic<bool> serviceRunning;
extern std::atomic<bool> restartPending;
// The log settings file of debug mode exists.
extern std::atomic<bool> debugMode;

// ---- texts built at start-up ---------------------------------------------------------------

// "TolvanestMonitor-<random id>": the monitor's log prefix.
extern char programTag[kMonitorTextRoom];
// The service's data folder ("C:\ProgramData\VellacorTolvanestMain").
extern char16_t dataFolder[kMonitorTextRoom];
// "<data folder>\VellacorTolvanestConfig".
extern char16_t settingsPath[kMonitorTextRoom];
// Debug mode's log settings file ("<user temp folder>VellacorTolvanest.ini")
// and the text written into it.
extern char16_t debugIniPath[kMonitorTextRoom];
extern char debugIniText[kMonitorTextRoom];
