// Injected failures for tests (see FaultInjection.h): one armed fault per
// site, consulted by the allocation hook this file installs.
#include "tests/support/FaultInjection.h"

#include <pthread.h>

#include <mutex>

// The leak checker of AddressSanitizer builds; null elsewhere.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace fault_test {
namespace {

// faults is indexed by the site's numeric value, so every FaultSite value passed in must lie in 0
// to kSiteCount - 1.
constexpr int kSiteCount = 3;

// One site's fault: armed on one thread, either by count (`skip` more
// successes, then `remaining` failures, negative: unlimited) or by a rule.
struct Fault {
    bool armed = false;
    pthread_t thread{};
    long skip = 0;
    long remaining = 0;
    std::function<bool(size_t)> rule;
    long injected = 0;
};

std::mutex faultsLock;
Fault faults[kSiteCount];

int indexOf(FaultSite site) { return static_cast<int>(site); }

// The allocation hook: true makes the hooked call fail. A rule, when set, decides alone.
// Otherwise, with skip 2 and remaining 1, the first two calls only count skip down, the third
// takes remaining to 0 and fails, and later calls succeed. A negative remaining is never counted
// down, so every call fails.
bool hookFails(FaultSite site, size_t size)
{
    std::lock_guard<std::mutex> hold(faultsLock);
    Fault& fault = faults[indexOf(site)];
    // Calls from other threads return before touching skip or remaining, so they neither use up
    // the count nor fail.
    if (!fault.armed || !pthread_equal(fault.thread, pthread_self()))
        return false;
    if (fault.rule) {
        if (!fault.rule(size))
            return false;
        ++fault.injected;
        return true;
    }
    if (fault.skip > 0) {
        --fault.skip;
        return false;
    }
    if (fault.remaining == 0)
        return false;
    if (fault.remaining > 0)
        --fault.remaining;
    ++fault.injected;
    return true;
}

void arm(FaultSite site, Fault fault)
{
    {
        std::lock_guard<std::mutex> hold(faultsLock);
        fault.armed = true;
        fault.thread = pthread_self();
        faults[indexOf(site)] = std::move(fault);
    }
    // The hook is stored only after the fault is in place, so a call that reaches the hook finds
    // the site already armed.
    platform::testHooks.allocationFails.store(hookFails, std::memory_order_release);
}

}  // namespace

void injectFailure(FaultSite site, long after, long count)
{
    Fault fault;
    fault.skip = after < 0 ? 0 : after;
    fault.remaining = count;
    arm(site, std::move(fault));
}

void failWhen(FaultSite site, std::function<bool(size_t size)> fails)
{
    Fault fault;
    fault.rule = std::move(fails);
    arm(site, std::move(fault));
}

void clearFailures()
{
    // The hook goes first, so no allocation consults the faults while they are being reset.
    platform::testHooks.allocationFails.store(nullptr, std::memory_order_release);
    std::lock_guard<std::mutex> hold(faultsLock);
    for (Fault& fault : faults)
        fault = Fault{};
}

long injectedFailures(FaultSite site)
{
    std::lock_guard<std::mutex> hold(faultsLock);
    return faults[indexOf(site)].injected;
}

// With limit 3 and a call that allocates twice, runs 0 and 1 meet their failure and run 2 meets
// none, so the result is 2.
long sweepFailures(FaultSite site, const std::function<void(long after)>& call, const std::function<void()>& prepare,
                   long limit)
{
    for (long after = 0; after < limit; ++after) {
        if (prepare)
            prepare();
        injectFailure(site, after, 1);
        call(after);
        // Read before clearFailures, which resets the injected count to 0.
        const bool met = injectedFailures(site) > 0;
        clearFailures();
        if (!met)
            return after;
    }
    return -1;
}

// The weak declaration leaves the function's address null when no leak checker is linked, so the
// result is false there.
bool heapLeaked() { return __lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0; }

}  // namespace fault_test
