// Debug mode: diagnostic logging at level 5 for the monitor, the service and
// every adapter copy, into one file on the desktop
// (<desktop>\TolvanestLog\VellacorTolvanest_<date>.txt). It is on while the
// log settings file debugIniPath (MonitorState.h) exists in the user's temp
// folder, where every program looks for its log settings, so it outlives the
// monitor; the service follows a switch when the debug-mode event is pulsed.
//
// Switched on by a key sequence typed in the About box (or the commands
// 61005 and 61014), off by the menu's "Turn off debug mode" (61015), 61006 or
// a key sequence; on the main thread or the key-sequence poller's thread.
// Either switch closes the About box and shows its balloon, whatever silent
// mode says.
#pragma once

// Writes the log settings file and the log folder, starts the monitor's
// logging, pulses the event.
void startDebugMode();
// Deletes the log settings file, stops the monitor's logging, pulses the event.
void stopDebugMode();
// stopDebugMode when debug mode is on, else startDebugMode.
void toggleDebugMode();

// The log settings file (debugIniText; "[Warning] Write log ini file fail"
// when it cannot be written), the folder "TolvanestLog" on the desktop (this
// user's alone, 0700) and setLog.
void writeDebugLogSettings();

// Sets the debug-mode event, then resets it when the set succeeded; nothing
// without the event.
void pulseDebugModeEvent();
