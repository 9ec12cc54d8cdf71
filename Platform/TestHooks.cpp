// The record of the programs' test seams (see TestHooks.h) and the hooked
// heap allocation.
#include "Platform/TestHooks.h"

#include <cstdlib>
#include <cstring>

namespace platform {

TestHooks testHooks;

namespace {

// Up to this size a block comes from malloc and is zero-filled here: the C
// library's calloc never takes a block from its per-thread cache of freed
// small blocks, which malloc does first, and the requests' texts are many
// such blocks. Larger blocks stay with calloc, which can skip filling pages
// that are fresh from the system.
constexpr size_t kSmallBlockBytes = 1024;

}  // namespace

void* zeroedBlock(size_t size)
{
    if (injectedFailure(FaultSite::Heap, size))
        return nullptr;
    if (size == 0 || size > kSmallBlockBytes)
        return std::calloc(1, size);
    void* block = std::malloc(size);
    return block ? std::memset(block, 0, size) : nullptr;
}

}  // namespace platform
