// The programs' named test seams: one record of the few things a test may
// replace while it runs, in the manner of SQLite's table of system calls.
// Each field is null in a program, and null stands for the program's own
// behaviour, so a program pays one load and one test where a seam sits:
//
//   allocationFails  asked before each allocation of the programs' own
//                    allocators (allocZeroed, newJsonMap, BSTRs, SAFEARRAYs)
//                    and each COM type conversion; true makes that one fail
//                    as if memory had run out
//   randomBytes      the random source in place of the system generator
//                    ("SystemFunction036" of "advapi32.dll", genRandomBytes)
//   timeValue        the message channel's clock in place of the local time
//                    (getTimeValue)
//
// Tests set the fields at run time (tests/support/FaultInjection.h arms the
// allocation hook). Every copy of the platform layer has a record of its own:
// a shared library that links the layer (the adapter) keeps its record to
// itself and never exports it, so a test reaches only the copy it links.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

// Where an allocation or conversion the hook is asked about takes place.
enum class FaultSite {
    Heap,           // a zero-filled heap block (zeroedBlock: allocZeroed, newJsonMap)
    ComMemory,      // a BSTR, a SAFEARRAY or a SAFEARRAY's data
    ComConversion,  // a COM type conversion (VariantChangeType, text to BSTR)
};

struct TestHooks {
    // `size` is the block's size in bytes (0 for a conversion).
    std::atomic<bool (*)(FaultSite site, size_t size)> allocationFails{nullptr};
    // Fills `count` bytes at `buffer`; false when no random bytes can be had.
    std::atomic<bool (*)(unsigned char* buffer, uint32_t count)> randomBytes{nullptr};
    // The time value of the message channel (ToolSystem.h: getTimeValue).
    std::atomic<int64_t (*)()> timeValue{nullptr};
};

// This copy's record; every field null unless a test set it.
extern TestHooks testHooks;

// True when the allocation hook fails this allocation or conversion.
inline bool injectedFailure(FaultSite site, size_t size = 0)
{
    bool (*fails)(FaultSite, size_t) = testHooks.allocationFails.load(std::memory_order_acquire);
    return fails && fails(site, size);
}

// A zero-filled block of `size` bytes (from malloc up to 1 KiB, else calloc)
// unless the allocation hook fails it: the one zero-filled allocation of the
// programs' own allocators. Null for a failure; freed with free().
void* zeroedBlock(size_t size);

}  // namespace platform
