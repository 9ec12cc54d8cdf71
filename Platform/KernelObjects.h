// Named kernel objects: mutexes and manual-reset events shared by the programs
// of one user, reached through an opaque Handle.
//
// Objects are named by text ("Global\QelLog", "root_VellacorTolvanestMonitor.exe",
// "VellacorTolvanest_DEBUG_MODE"); names are case-sensitive. They live as small
// files in the per-user 0700 runtime folder (TOLVANEST_RUNTIME, see
// Platform/KnownFolders.h), so only the user's own programs can reach them.
//
// Mutex: owned by a thread; recursive for that thread (every successful wait
// must be matched by a release); excludes other threads of the same process and
// every other process; a wait may time out; when the owning thread or process
// ends without releasing it, the next waiter gets it with WaitResult::Abandoned
// (it then owns it, as with Signalled).
//
// Event (manual reset): setEvent makes it signalled until resetEvent. A waiter
// never misses a set and never sees the same set twice: each handle counts the
// sets it has reported, and each wait reports one more set, so a
// set-then-reset pulse that happens while the handle's thread is busy between
// two waits is still reported by its next wait, two pulses give two returns,
// and a set that stays set is reported once per handle. Setting an event that
// is already set is not a new set. An event that is set when a handle is
// opened counts as one set not yet seen by that handle.
//
// An object exists while any handle to it is open in any process (and while a
// thread still owns a mutex whose handles were all closed). Creating a name that
// exists opens the existing object and reports that it already existed; a name
// that exists as the other kind of object cannot be created or opened.
//
// Every descriptor behind a handle is close-on-exec. Handles are not inherited by
// started programs. A handle may be used from any thread of the process that
// opened it; it must not be used after closeHandle.
//
// On failure the calls return null/false/WaitResult::Failed and leave errno set
// to the reason (ENOENT: no such object; EEXIST: the name is taken by an object
// of the other kind; EPERM: releasing a mutex this thread does not own;
// ENAMETOOLONG: name too long for the runtime folder).
#pragma once

// Handle, WaitResult, waitForObject and closeHandle.
#include "Platform/Handle.h"

#include <cstdint>
#include <string_view>

namespace platform {

// Creates the named mutex, not owned by anyone, or opens it when it already
// exists; *alreadyExisted (when given) tells which.
Handle createMutex(std::string_view name, bool* alreadyExisted = nullptr);

// Opens an existing named mutex; null (ENOENT) when it does not exist.
Handle openMutex(std::string_view name);

// Releases one level of ownership held by the calling thread. False (EPERM) when
// the calling thread does not own the mutex.
bool releaseMutex(Handle mutex);

// Creates the named manual-reset event (signalled when initiallySet) or opens it
// when it already exists (then initiallySet is ignored).
Handle createEvent(std::string_view name, bool initiallySet = false, bool* alreadyExisted = nullptr);

// Opens an existing named event; null (ENOENT) when it does not exist.
Handle openEvent(std::string_view name);

bool setEvent(Handle event);
bool resetEvent(Handle event);

}  // namespace platform
