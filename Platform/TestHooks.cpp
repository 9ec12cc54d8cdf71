// The record of the programs' test seams (see TestHooks.h) and the hooked
// heap allocation.
#include "Platform/TestHooks.h"

#include <cstdlib>

namespace platform {

TestHooks testHooks;

void* zeroedBlock(size_t size)
{
    if (injectedFailure(FaultSite::Heap, size))
        return nullptr;
    return std::calloc(1, size);
}

}  // namespace platform
