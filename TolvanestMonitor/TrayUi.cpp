// The parts of the tray not built yet (see TrayUi.h): each does nothing.
#include "TolvanestMonitor/TrayUi.h"

void prepareUiTexts() {}

void readMonitorSettings() {}

void watchPrintScreenKey() {}

void sweepTrayArea() {}

void showRunningBalloon() {}

void showStoppedBalloon() {}
