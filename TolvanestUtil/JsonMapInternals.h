// What the JSON map's own files (Json.cpp, JsonWriter.cpp) share about its
// entries. Not for the map's users: they go through Json.h and JsonWriter.h.
#pragma once

#include "TolvanestUtil/Json.h"

// Keys equal without regard to the case of ASCII letters; never for a null key.
bool sameJsonKey(const char* a, const char* b);

// Sorts entries [0, count) by key (compareJsonKey's order). The sort is
// stable, so entries with the same key keep the order in which they were
// added; the lookup relies on that.
void sortJsonEntries(TolvanestJson* map);
