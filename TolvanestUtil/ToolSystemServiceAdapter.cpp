// The service's and the adapter library's own variants of system utilities
// (see ToolSystem.h and ToolSystemServiceAdapter.h); the monitor's are in
// ToolSystemMonitor.cpp.
#include "TolvanestUtil/ToolSystem.h"

#include "TolvanestUtil/Sibling.h"

int32_t runHiddenCommand(const char16_t* inputCommand) { return runHiddenCommandWith(u"cmd /c ", inputCommand); }

void hideNOWaitCommand() { startHiddenNoWait(kWorkerStartCommand); }

platform::Handle tryLockUserMutex(const char16_t* inputMutexLock) { return tryLockUserMutexWaiting(inputMutexLock, 0); }

bool genRandomBytes(unsigned char* buffer, uint32_t count) { return systemRandomBytes(buffer, count); }

bool openDebugModeEvent() { return keepDebugModeEvent(platform::openEvent); }
