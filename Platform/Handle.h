// An open kernel object (named mutex or event, Platform/KernelObjects.h; a
// started process, Platform/Process.h) reached through an opaque Handle, and
// the two calls every kind answers: waiting for it and closing it.
//
// A handle may be used from any thread of the process that opened it; it must
// not be used after closeHandle. Failures leave errno set (EINVAL: a null
// handle).
#pragma once

#include <cstdint>

namespace platform {

// The object behind a handle (Platform/KernelHandle.h, platform code only).
// Null is "no handle".
struct KernelHandle;
using Handle = KernelHandle*;

enum class WaitResult {
    Signalled,  // mutex acquired / event seen / process ended
    Abandoned,  // mutex acquired, but its previous owner ended without releasing it
    Timeout,    // not signalled within the time given
    Failed,     // bad handle or system failure (errno)
};

// Wait without a time limit.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// Waits up to timeoutMs milliseconds (0: just test; kWaitInfinite: no limit) for
// a mutex to be acquired, an event set the handle has not seen yet, or a
// process to end.
WaitResult waitForObject(Handle handle, uint32_t timeoutMs);

// Closes any handle; null is ignored (returns false).
bool closeHandle(Handle handle);

}  // namespace platform
