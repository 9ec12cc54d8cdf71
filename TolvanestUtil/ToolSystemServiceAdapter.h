// The service's and the adapter library's own variants of system utilities
// whose signature differs (ToolSystem.h includes this file in their builds).
#pragma once

#include "Platform/KernelObjects.h"

// Starts the worker with "-start" (Sibling.h) hidden and does not wait.
void hideNOWaitCommand();

// The per-user mutex (ToolSystem.h), tried without waiting.
platform::Handle tryLockUserMutex(const char16_t* inputMutexLock);
