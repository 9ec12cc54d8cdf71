// The monitor's own variants of system utilities (see ToolSystem.h and
// ToolSystemMonitor.h); the service's and the adapter library's are in
// ToolSystemServiceAdapter.cpp.
#include "TolvanestUtil/ToolSystem.h"

#include "TolvanestUtil/Log.h"

#include "Platform/Process.h"
#include "Platform/WideText.h"

#include <cerrno>

namespace {

// The monitor owns the debug-mode event: it makes it (manual reset, not
// signalled) when no one has yet.
platform::Handle openOrCreateEvent(std::string_view name)
{
    platform::Handle event = platform::openEvent(name);
    return event ? event : platform::createEvent(name, false);
}

}  // namespace

int32_t runHiddenCommand(const char16_t* inputCommand)
{
    int32_t result = runHiddenCommandWith(u"", inputCommand);
    if (result != kHiddenCommandFailed || errno != ENOTSUP)
        return result;
    // Any other line names a program of the program folder (the Keeper's
    // "VellacorTolvanestMain.exe <attempt>"): run it and wait for its end.
    uint32_t exitCode = 0;
    if (platform::runProcessAndWait(platform::utf8Of(inputCommand), exitCode))
        return static_cast<int32_t>(exitCode);
    return kHiddenCommandFailed;
}

void hideNOWaitCommand(const char16_t* inputCommand)
{
    if (!inputCommand) {
        LOG_NULL_PARAMETER("inputCommand");
        return;
    }
    startHiddenNoWait(inputCommand);
}

platform::Handle tryLockUserMutex(const char16_t* inputMutexLock, uint32_t waitMs)
{
    return tryLockUserMutexWaiting(inputMutexLock, waitMs);
}

bool genRandomBytes(unsigned char* buffer, uint32_t count) { return systemRandomBytes(buffer, count < 8 ? count : 8); }

bool openDebugModeEvent() { return keepDebugModeEvent(openOrCreateEvent); }
