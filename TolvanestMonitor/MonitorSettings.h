// The monitor's settings file "VellacorTolvanestConfig" in the service's data
// folder and the three switches it keeps: screenshots on PrintScreen, silent
// mode (no balloons for the service's launches and ends) and the upgrader's
// automatic update check. Three lines in a fixed order, each "<key>=true" or
// "<key>=false" and a line end (CR LF on disk); the language is not kept.
#pragma once

#include <atomic>

// PrintScreen saves a screenshot (default off).
extern std::atomic<bool> isScreenShot;
// No balloon when the service is launched, ends or is restarted (default off).
extern std::atomic<bool> silentMode;
// Kept for the upgrader; the monitor does nothing else with it (default on).
extern std::atomic<bool> autoCheckUpdate;

// New text of the three lines from the current switches:
// "isScreenShot=<b>\nsilentmode=<b>\nautocheckupdate=<b>\n". Null (logged) when
// memory runs out.
char* buildSettingsText();

// Start-up: reads the settings file at settingsPath (MonitorState.h). A
// missing or empty file is written with the defaults. Otherwise each switch
// is false when the text holds its false line anywhere, else true when it
// holds its true line, else it keeps its default; when any was missing, the
// file is then rewritten from the switches as read.
void readMonitorSettings();

// Flips a switch and rewrites the settings file (the tray's commands, on the
// main thread only). A file that cannot be written leaves the switch flipped
// for this run.
void flipMonitorSetting(std::atomic<bool>& setting);
