// Injected failures of the COM layer (see ComTestHooks.h). The live counts
// themselves are kept beside the allocators (Bstr.cpp, SafeArray.cpp).
#include "Platform/ComTestHooks.h"

#include <atomic>

namespace platform {
namespace {

// One injected fault: `skip` more successes, then `remaining` failures
// (negative: unlimited). Both zero when no fault is armed.
struct Fault {
    std::atomic<long> skip{0};
    std::atomic<long> remaining{0};
    std::atomic<bool> armed{false};

    void arm(long after, long count)
    {
        armed.store(false);
        skip.store(after < 0 ? 0 : after);
        remaining.store(count);
        armed.store(count != 0);
    }
    bool hit()
    {
        if (!armed.load(std::memory_order_relaxed))
            return false;
        if (skip.fetch_sub(1) > 0)
            return false;
        skip.store(0);
        long left = remaining.load();
        if (left < 0)
            return true;
        while (left > 0) {
            if (remaining.compare_exchange_weak(left, left - 1)) {
                if (left == 1)
                    armed.store(false);
                return true;
            }
        }
        return false;
    }
};

Fault allocationFault;
Fault conversionFault;

}  // namespace

void injectComAllocationFailure(long after, long count) { allocationFault.arm(after, count); }
void injectComConversionFailure(long after, long count) { conversionFault.arm(after, count); }
void clearComFaults()
{
    allocationFault.arm(0, 0);
    conversionFault.arm(0, 0);
}

namespace com_detail {
bool allocationFails() { return allocationFault.hit(); }
bool conversionFails() { return conversionFault.hit(); }
}  // namespace com_detail

}  // namespace platform
