// The tray monitor's program-wide state (see MonitorState.h).
#include "TolvanestMonitor/MonitorState.h"

// KeeperState starts at Run, so the Keeper launches the service as soon as it starts, without any
// instruction.
std::atomic<int32_t> KeeperState{kKeeperRun};
// Only restartMainProgram lowers this, for the length of its kill.
std::atomic<bool> keeperMayStart{true};
std::atomic<bool> switchedOut{false};
std::atomic<bool> serviceRunning{false};
std::atomic<bool> restartPending{false};
std::atomic<bool> debugMode{false};

char programTag[kMonitorTextRoom] = {};
char16_t dataFolder[kMonitorTextRoom] = {};
char16_t settingsPath[kMonitorTextRoom] = {};
char16_t debugIniPath[kMonitorTextRoom] = {};
char debugIniText[kMonitorTextRoom] = {};
