// The object behind a platform::Handle (Platform/Handle.h). Each kind of
// kernel object (named mutex, named event, started process) derives from it;
// closeHandle and waitForObject dispatch through it. Only platform code
// includes this file.
#pragma once

#include "Platform/Handle.h"

#include <cerrno>

namespace platform {

struct KernelHandle {
    KernelHandle() = default;
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    // Releases what the handle holds; closeHandle then deletes it.
    virtual ~KernelHandle() = default;
    virtual WaitResult wait(uint32_t timeoutMs) = 0;
};

// The handle as the kind of object a call needs; null (errno EINVAL) for a
// null handle or one of another kind.
template <typename Kind>
Kind* handleAs(Handle handle)
{
    auto* object = dynamic_cast<Kind*>(handle);
    if (!object)
        errno = EINVAL;
    return object;
}

}  // namespace platform
