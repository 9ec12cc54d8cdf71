// The object behind a platform::Handle. Each kind of kernel object (named
// mutex, named event, started process) derives from it; closeHandle and
// waitForObject dispatch through it. Only platform code includes this file.
#pragma once

#include "Platform/KernelObjects.h"

namespace platform {

struct KernelHandle {
    KernelHandle() = default;
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    // Releases what the handle holds; closeHandle then deletes it.
    virtual ~KernelHandle() = default;
    virtual WaitResult wait(uint32_t timeoutMs) = 0;
};

}  // namespace platform
