// The adapter's function map: every function the adapter library answers, by
// name, with its handler. Names are unique without regard to case; after the
// library's initialisation the entries are sorted by compareAdapterName so
// that BinarySearchTolvanestAdapterMap finds a handler by name.
//
// Built into the adapter library's utility code alone; the map is module
// state of one loaded copy of the library.
#pragma once

#include <cstddef>
#include <cstdint>

struct TolvanestJson;

// The handler of one registered function: it reads the request map (never
// keeps or changes it) and leaves its answer as the adapter's result text
// (AdapterProject/AdapterState.h: setAdapterResult), or leaves none.
typedef void (*AdapterFunction)(const TolvanestJson* map);

inline constexpr uint32_t kAdapterMapCapacity = 1024;
// Room of a registered name: at most 127 characters and the terminating zero.
inline constexpr size_t kAdapterNameSize = 128;

struct AdapterFunctionEntry {
    char name[kAdapterNameSize];  // zero-terminated, cut to 127 characters
    AdapterFunction handler;
};

// Room of the map's name index: twice its capacity, so a search meets an
// empty slot soon.
inline constexpr uint32_t kAdapterNameSlots = 2 * kAdapterMapCapacity;

struct AdapterMap {
    AdapterFunctionEntry entries[kAdapterMapCapacity];  // [0, count) in use
    uint32_t count;
    // Registration's index of the names (every copy of the library registers
    // 130, each checked against those before it): a hash of each entry's name
    // with A-Z taken as a-z, and a table of entry numbers + 1 (0: empty) at
    // the place of their hash, in which a name is compared only where the
    // hashes agree.
    uint32_t nameHashes[kAdapterMapCapacity];
    uint16_t nameSlots[kAdapterNameSlots];
};

// The function map of this loaded copy, or null (before initialisation, after
// Tolvanest_Release, or when it could not be allocated).
extern AdapterMap* adapterMap;

// New zeroed map (count 0); null with the allocation-failure report.
AdapterMap* newAdapterMap();
// Releases a map made by newAdapterMap (count set to 0 first). Null is ignored.
void freeAdapterMap(AdapterMap* map);

// Appends {name, handler} to adapterMap. Refused with a log line: no map
// ("inputAdapterMap"), no name ("inputFunctionName"), a name already
// registered without regard to case ("Function name already exist: "), or a
// full map ("Function map full: ").
void registerAdapterFunction(AdapterFunction handler, const char* name);

// Order of two names, A-Z compared as a-z and other bytes as signed values:
// -1 (a first), 0 (equal), 1 (b first); a name that is a prefix of the other
// comes first. 100 when either is null (with a warning "inputA" / "inputB").
int32_t compareAdapterName(const char* a, const char* b);

// Sorts entries [0, count) by compareAdapterName.
void sortAdapterMap(AdapterMap* map);

// The handler registered under `name` (without regard to case) among the
// sorted entries [low, high] (callers pass 0 and count - 1), or null. Only an
// entry whose name equals `name` is ever returned.
AdapterFunction BinarySearchTolvanestAdapterMap(const AdapterMap* map, const char* name, int32_t low, int32_t high);
