// The JSON map's writer, built into the service alone: setting values and the
// two text forms of a map. The adapter library only reads the maps it is
// handed (Json.h); its build has none of this.
#pragma once

#include "TolvanestUtil/Json.h"

#include <cstdint>

// Sets the key (found without regard to case: its value is replaced, its key
// kept as first stored) or appends it when there is room; a full map stays as
// it is. `value` may be null. Always 0.
int setJsonValue(TolvanestJson* inputTolvanestJson, const char* Key, const char* value);

// setJsonValue, telling whether the map now holds the key with this value:
// false for a null map or key, a full map, or a copy that could not be made
// (a replaced value is then gone, an appended entry left out).
bool storeJsonValue(TolvanestJson* map, const char* key, const char* value);

// Sets "result" to the decimal text of the code.
void setJsonResult(TolvanestJson* inputTolvanestJson, int32_t code);

// New reply text: {"key": "Base64 of value", ...} in map order, entries
// without a value text left out; "{}" when none is written. Null for a null map
// or when the text cannot be built.
char* jsonMapToText(const TolvanestJson* inputTolvanestJson);

// New text of the map written as a flat JSON object of string values in map
// order: {"key":"value",...}, keys and values escaped as JSON strings, an
// entry without a value written with the empty text, one without a key left
// out. It parses back into the same entries (parseJsonMap). Null for a null
// map or when out of memory.
char* jsonMapToFlatText(const TolvanestJson* map);
