// Replacing the service's reply maps (see JsonReply.h), with the two reset
// lines written in one place.
#include "TolvanestUtil/JsonReply.h"

#include "Platform/AsciiText.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Log.h"

namespace {

void logReset(const char* file, int line)
{
    logNormal("reset Tolvanest Json at file: ", sourceFileName(file));
    logNormalInt("reset Tolvanest Json at line: ", line);
}

// Frees the map, logs the reset lines and puts a new empty map in its place.
bool resetResponseMap(TolvanestJson*& map, const char* file, int line)
{
    freeJsonMap(map);
    logReset(file, line);
    map = newJsonMap();
    return map != nullptr;
}

}  // namespace

bool replaceResponseMapCode(TolvanestJson*& map, int32_t code, const char* file, int line)
{
    if (!resetResponseMap(map, file, line))
        return false;
    setJsonResult(map, code);
    return true;
}

bool replaceResponseMapText(TolvanestJson*& map, const char* result, const char* file, int line)
{
    if (!resetResponseMap(map, file, line))
        return false;
    setJsonValue(map, "result", result ? result : "");
    return true;
}

void replaceResponseMapWithout(TolvanestJson*& map, const char* key, const char* file, int line)
{
    if (!jsonMapHasKey(map, key))
        return;
    TolvanestJson* kept = newJsonMap();
    if (kept)
        for (const TolvanestJsonEntry& entry : jsonMapEntries(map))
            if (entry.key && !platform::equalNoCase(entry.key, key))
                setJsonValue(kept, entry.key, entry.value);
    freeJsonMap(map);
    logReset(file, line);
    map = kept;
}
