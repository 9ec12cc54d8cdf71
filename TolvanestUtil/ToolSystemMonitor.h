// The monitor's own variants of system utilities whose signature differs
// (monitor only; ToolSystem.h includes this file in the monitor's build).
#pragma once

#include "Platform/KernelObjects.h"

#include <cstdint>

// Starts the command line hidden from the program folder and does not wait
// (logged first as "hideNOWaitCommand: "). A null command: the warning and
// nothing is started.
void hideNOWaitCommand(const char16_t* inputCommand);

// The per-user mutex (ToolSystem.h), waiting up to waitMs for it.
platform::Handle tryLockUserMutex(const char16_t* inputMutexLock, uint32_t waitMs);
