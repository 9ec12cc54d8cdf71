// The adapter's function map: registration, name order and search (see Adapter.h).
#include "TolvanestUtil/Adapter.h"

#include "Platform/AsciiText.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cstdlib>
#include <cstring>

AdapterMap* adapterMap = nullptr;

namespace {

using platform::asciiLower;
using platform::equalNoCase;

// FNV-1a over the name's bytes, A-Z taken as a-z: names equal without regard
// to case have equal hashes.
uint32_t nameHashOf(const char* name)
{
    uint32_t hash = 2166136261u;
    for (const char* p = name; *p; ++p) {
        hash ^= static_cast<unsigned char>(asciiLower(*p));
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

AdapterMap* newAdapterMap()
{
    auto* map = reinterpret_cast<AdapterMap*>(allocZeroed(sizeof(AdapterMap)));
    if (!map)
        LOG_ALLOC_FAILURE();
    return map;
}

void freeAdapterMap(AdapterMap* map)
{
    if (!map)
        return;
    map->count = 0;
    free(map);
}

void registerAdapterFunction(AdapterFunction handler, const char* name)
{
    if (!adapterMap) {
        LOG_NULL_PARAMETER("inputAdapterMap");
        return;
    }
    if (!name) {
        LOG_NULL_PARAMETER("inputFunctionName");
        return;
    }
    // Compared as stored: a longer name is cut to the room of an entry.
    char stored[kAdapterNameSize];
    copyBounded(stored, sizeof stored, name);
    const uint32_t hash = nameHashOf(stored);
    for (uint32_t i = 0; i < adapterMap->count; ++i) {
        const AdapterFunctionEntry& entry = adapterMap->entries[i];
        if (entry.nameHash == hash && equalNoCase(entry.name, stored)) {
            logWarning("Function name already exist: ", name);
            return;
        }
    }
    if (adapterMap->count >= kAdapterMapCapacity) {
        logWarning("Function map full: ", name);
        return;
    }
    AdapterFunctionEntry& entry = adapterMap->entries[adapterMap->count];
    memcpy(entry.name, stored, sizeof entry.name);
    entry.handler = handler;
    entry.nameHash = hash;
    ++adapterMap->count;
    logNormal("Enable adapter func: ", name);
}

int32_t compareAdapterName(const char* a, const char* b)
{
    if (!a || !b) {
        if (!a)
            LOG_NULL_PARAMETER("inputA");
        if (!b)
            LOG_NULL_PARAMETER("inputB");
        return 100;
    }
    // Over the shorter name's length, then by length: one pass, stopping at
    // the first difference or the end of either name.
    size_t i = 0;
    for (; a[i] && b[i]; ++i) {
        const signed char ca = static_cast<signed char>(asciiLower(a[i]));
        const signed char cb = static_cast<signed char>(asciiLower(b[i]));
        if (ca > cb)
            return 1;
        if (ca < cb)
            return -1;
    }
    if (!a[i] && !b[i])
        return 0;
    return a[i] ? 1 : -1;
}

void sortAdapterMap(AdapterMap* map)
{
    if (!map || map->count < 2)
        return;
    qsort(map->entries, map->count, sizeof(AdapterFunctionEntry), [](const void* x, const void* y) {
        return int(compareAdapterName(static_cast<const AdapterFunctionEntry*>(x)->name,
                                      static_cast<const AdapterFunctionEntry*>(y)->name));
    });
}

AdapterFunction BinarySearchTolvanestAdapterMap(const AdapterMap* map, const char* name, int32_t low, int32_t high)
{
    // An empty map or range holds nothing (the midpoint would lie outside it).
    if (!map || map->count == 0 || low < 0 || high < low || uint32_t(high) >= map->count)
        return nullptr;
    for (;;) {
        const int32_t mid = low + (high - low) / 2;
        const AdapterFunctionEntry& entry = map->entries[mid];
        if (name && equalNoCase(entry.name, name))
            return entry.handler;
        if (low >= high)
            return nullptr;
        if (!name) {
            LOG_NULL_PARAMETER("inputB");
            logWarning("", "BinarySearchTolvanestAdapterMap Compare_Same!");
            return nullptr;
        }
        switch (compareAdapterName(entry.name, name)) {
        case -1:
            if (uint32_t(mid) + 1 >= map->count)
                return nullptr;
            low = mid + 1;
            break;
        case 1:
            if (mid - 1 < 0)
                return nullptr;
            high = mid - 1;
            break;
        default:
            logWarning("", "BinarySearchTolvanestAdapterMap Compare_Same!");
            return nullptr;
        }
        // The range may have emptied (high below low): nothing found.
        if (high < low)
            return nullptr;
    }
}
