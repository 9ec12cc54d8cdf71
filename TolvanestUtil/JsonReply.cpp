// Replacing the service's reply maps (see JsonReply.h), with the two reset
// lines written in one place.
#include "TolvanestUtil/JsonReply.h"

#include "Platform/AsciiText.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Log.h"

#include <cstdio>

namespace {

void logReset(const char* file, int line)
{
    logNormal("reset Tolvanest Json at file: ", sourceFileName(file));
    logNormalInt("reset Tolvanest Json at line: ", line);
}

// Frees the map, logs the reset lines and puts {"result": result} in its
// place; null when that cannot be made whole: a reply that lost its result
// must not go out as if it were one.
bool resetResponseMap(TolvanestJson*& map, const char* result, const char* file, int line)
{
    freeJsonMap(map);
    logReset(file, line);
    map = newJsonMap();
    if (map && !storeJsonValue(map, "result", result)) {
        freeJsonMap(map);
        map = nullptr;
    }
    return map != nullptr;
}

}  // namespace

bool replaceResponseMapCode(TolvanestJson*& map, int32_t code, const char* file, int line)
{
    char text[16];
    snprintf(text, sizeof text, "%d", code);
    return resetResponseMap(map, text, file, line);
}

bool replaceResponseMapText(TolvanestJson*& map, const char* result, const char* file, int line)
{
    return resetResponseMap(map, result ? result : "", file, line);
}

void replaceResponseMapWithout(TolvanestJson*& map, const char* key, const char* file, int line)
{
    if (!jsonMapHasKey(map, key))
        return;
    // Every other entry is copied, or the copy is dropped as a whole.
    TolvanestJson* kept = newJsonMap();
    for (const TolvanestJsonEntry& entry : jsonMapEntries(map)) {
        if (!kept)
            break;
        if (entry.key && !platform::equalNoCase(entry.key, key) && !storeJsonValue(kept, entry.key, entry.value)) {
            freeJsonMap(kept);
            kept = nullptr;
        }
    }
    freeJsonMap(map);
    logReset(file, line);
    map = kept;
}
