// The adapter's record of a parameter key its component function asked the
// map for and did not find, or found with a value that could not be decoded.
// While jsonKeyCheckActive (Json.h) is set, the map's getters warn
// "Json map key not found: " about such a key and then
// calls recordMissingJsonKey, which each program's library defines in a file
// of its own: the adapter's (JsonKeyCheckAdapter.cpp) sets jsonKeyError, the
// service's and the monitor's (JsonKeyCheck.cpp) do nothing more.
#pragma once

#include <atomic>
#include <cstdint>

// jsonKeyError after a lookup missed a parameter key.
inline constexpr int32_t kJsonKeyNotFound = 61016;

// Adapter library only: 0, or 61016 after a lookup missed a key while
// jsonKeyCheckActive was set. The component functions clear and read it.
extern std::atomic<int32_t> jsonKeyError;

// What this program does about a missed parameter key once it is logged.
void recordMissingJsonKey();
