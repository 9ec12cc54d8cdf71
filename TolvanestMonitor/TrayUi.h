// What the user sees of the monitor beyond its icon: the interface language
// and its texts, the settings file, the balloons of the service's launches and
// ends, the sweep of icons left by ended programs, and the PrintScreen
// watcher. Start-up, the Keeper and the tray window call these at their
// places; none of them is built yet, so each does nothing.
#pragma once

// Start-up: the interface language and its texts.
void prepareUiTexts();

// Start-up: reads the settings file at settingsPath (MonitorState.h).
void readMonitorSettings();

// Thread body, started at start-up for the life of the process.
void watchPrintScreenKey();

// Makes the shell drop icons of programs that have ended.
void sweepTrayArea();

// The balloons of showRunningIcon and showStoppedIcon (TrayWindow.h).
void showRunningBalloon();
void showStoppedBalloon();
