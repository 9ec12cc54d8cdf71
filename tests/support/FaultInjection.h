// Injected failures for tests, through the allocation hook of the programs'
// test seams (Platform/TestHooks.h): the n-th allocation or COM conversion of a
// site fails, or every one a test's rule picks; the sweep that fails each
// allocation of a call in turn; and the leak check that goes with it.
//
// A failure strikes only the thread that armed it, so allocations of other
// threads (the log writer, a watcher) neither use it up nor fail. Only the
// copy of the platform layer the test program links is reached: a library
// loaded by file (the delivered adapter) keeps its own record.
#pragma once

#include "Platform/TestHooks.h"

#include <cstddef>
#include <functional>

namespace fault_test {

using platform::FaultSite;

// At `site`, on this thread: `after` more calls succeed, then the next `count`
// fail (count < 0: every one until cleared). Replaces what the site had armed.
void injectFailure(FaultSite site, long after, long count = 1);
// At `site`, on this thread: every call whose size `fails` accepts fails,
// until cleared. The rule must not allocate through the hooked allocators.
void failWhen(FaultSite site, std::function<bool(size_t size)> fails);

// The COM layer's sites by the names its tests use.
inline void injectComAllocationFailure(long after, long count = 1)
{
    injectFailure(FaultSite::ComMemory, after, count);
}
inline void injectComConversionFailure(long after, long count = 1)
{
    injectFailure(FaultSite::ComConversion, after, count);
}

// Nothing fails at any site any more.
void clearFailures();

// Failures injected at `site` since it was last armed.
long injectedFailures(FaultSite site);

// Fails the site's first allocation on this thread during `call`, then in a
// new run the second, and so on, until a run in which nothing was failed
// (that run is the call as it goes without faults). `call(after)` makes one
// run and checks its outcome; injectedFailures(site) tells it whether its run
// met the failure. `prepare`, when given, runs before each run with nothing
// armed (what the call consumes). Returns the number of runs that met a
// failure, or -1 when the call still allocated more after `limit` runs.
long sweepFailures(FaultSite site, const std::function<void(long after)>& call,
                   const std::function<void()>& prepare = {}, long limit = 100000);

// True when the leak checker finds heap blocks nothing points at any more
// (reported on the standard error); false in builds without one.
bool heapLeaked();

}  // namespace fault_test
