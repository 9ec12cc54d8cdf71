// The service's reply maps: how a reply map is replaced when a failure or an
// answer of the service's own decides the reply. Built into the service alone
// (it writes maps: JsonWriter.h).
//
// A replacement frees the old map, with whatever it held ("SessionID",
// "ServerVersion", ...), logs "reset Tolvanest Json at file: " with the name of
// the source file that decided it and "reset Tolvanest Json at line: " with
// the line, and puts the new map in its place. The macros pass the caller's
// file and line; a step that decides a reply for its caller to apply passes
// its own.
//
// Entries are never removed from a map: a reply that must lose a key is
// replaced by a copy without it.
#pragma once

#include "TolvanestUtil/Json.h"

#include <cstdint>

// The map becomes {"result": "<code>"}. False when the new map cannot be made
// whole (the map is then null and no reply is sent).
bool replaceResponseMapCode(TolvanestJson*& map, int32_t code, const char* file, int line);

// The map becomes {"result": result} (a null result: the empty text). False
// as above.
bool replaceResponseMapText(TolvanestJson*& map, const char* result, const char* file, int line);

// When the map holds `key` (without regard to case), it becomes a copy of
// itself without that key; otherwise, and for a null map, nothing happens and
// nothing is logged. The map is null afterwards when the copy cannot be made
// whole.
void replaceResponseMapWithout(TolvanestJson*& map, const char* key, const char* file, int line);

#define RESET_RESPONSE_CODE(map, code) replaceResponseMapCode((map), (code), __FILE__, __LINE__)
#define RESET_RESPONSE_TEXT(map, text) replaceResponseMapText((map), (text), __FILE__, __LINE__)
#define DROP_RESPONSE_KEY(map, key) replaceResponseMapWithout((map), (key), __FILE__, __LINE__)
