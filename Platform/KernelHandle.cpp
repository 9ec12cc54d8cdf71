// Waiting for and closing any handle (see Handle.h): both dispatch to the
// kind of object behind it (KernelHandle.h).
#include "Platform/KernelHandle.h"

#include <cerrno>

namespace platform {

WaitResult waitForObject(Handle handle, uint32_t timeoutMs)
{
    if (!handle) {
        errno = EINVAL;
        return WaitResult::Failed;
    }
    return handle->wait(timeoutMs);
}

bool closeHandle(Handle handle)
{
    if (!handle) {
        errno = EINVAL;
        return false;
    }
    delete handle;
    return true;
}

}  // namespace platform
