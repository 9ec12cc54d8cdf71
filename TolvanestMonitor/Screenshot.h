// Screenshots: while the switch isScreenShot (MonitorSettings.h) is on,
// PrintScreen saves a PNG picture of the whole screen on the desktop as
// "VellacorTolvanest <Screenshots> <local time>.png", <Screenshots> in the
// current language, and a balloon names the file.
#pragma once

// Thread body, for the life of the process: every 10 ms, when screenshots are
// on and PrintScreen is held, one screenshot; then it waits for the key's
// release.
void watchPrintScreenKey();

// Captures the screen, saves it (mode 0600, never through a link) and, about
// 1.2 s later, shows the balloon with the file's path whatever silent mode
// says. A capture or save that fails is logged and shows no balloon.
void takeScreenshot();
