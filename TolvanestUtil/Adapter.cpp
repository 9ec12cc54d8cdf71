// The adapter's function map: registration, name order and search (see Adapter.h).
#include "TolvanestUtil/Adapter.h"

#include "Platform/AsciiText.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <algorithm>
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

// The first eight bytes of a name as one number that orders as
// compareAdapterName does up to there: each byte lower-cased and taken as a
// signed value (flipping its top bit makes that the unsigned order), a name
// that ends early filled with the lowest value. Equal prefixes say nothing.
uint64_t orderPrefix(const char* name)
{
    uint64_t prefix = 0;
    size_t i = 0;
    for (; i < 8 && name[i]; ++i)
        prefix = (prefix << 8) | (static_cast<unsigned char>(asciiLower(name[i])) ^ 0x80u);
    for (; i < 8; ++i)
        prefix <<= 8;
    return prefix;
}

// Builds the map's name index of entries [0, count) anew (after they moved).
void indexNames(AdapterMap* map)
{
    memset(map->nameSlots, 0, sizeof map->nameSlots);
    for (uint32_t i = 0; i < map->count && i < kAdapterMapCapacity; ++i) {
        const uint32_t hash = nameHashOf(map->entries[i].name);
        map->nameHashes[i] = hash;
        uint32_t slot = hash % kAdapterNameSlots;
        while (map->nameSlots[slot] != 0)
            slot = (slot + 1) % kAdapterNameSlots;
        map->nameSlots[slot] = static_cast<uint16_t>(i + 1);
    }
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
    uint32_t slot = hash % kAdapterNameSlots;
    for (; adapterMap->nameSlots[slot] != 0; slot = (slot + 1) % kAdapterNameSlots) {
        const uint32_t i = adapterMap->nameSlots[slot] - 1u;
        if (adapterMap->nameHashes[i] == hash && equalNoCase(adapterMap->entries[i].name, stored)) {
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
    adapterMap->nameHashes[adapterMap->count] = hash;
    adapterMap->nameSlots[slot] = static_cast<uint16_t>(adapterMap->count + 1);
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
    const uint32_t count = map->count < kAdapterMapCapacity ? map->count : kAdapterMapCapacity;
    // The entries' order is found on small records first, then the entries
    // are moved once. Most pairs are told apart by their prefixes.
    struct SortItem {
        uint64_t prefix;
        uint32_t index;
    };
    SortItem items[kAdapterMapCapacity];
    for (uint32_t i = 0; i < count; ++i)
        items[i] = SortItem{orderPrefix(map->entries[i].name), i};
    std::sort(items, items + count, [map](const SortItem& x, const SortItem& y) {
        if (x.prefix != y.prefix)
            return x.prefix < y.prefix;
        return compareAdapterName(map->entries[x.index].name, map->entries[y.index].name) < 0;
    });
    // Position k takes the entry items[k].index: each cycle of that
    // permutation is followed once, through one spare entry.
    for (uint32_t start = 0; start < count; ++start) {
        if (items[start].index == start)
            continue;
        const AdapterFunctionEntry spare = map->entries[start];
        uint32_t k = start;
        while (items[k].index != start) {
            const uint32_t from = items[k].index;
            map->entries[k] = map->entries[from];
            items[k].index = k;
            k = from;
        }
        map->entries[k] = spare;
        items[k].index = k;
    }
    indexNames(map);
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
