// A stand-in adapter library for the session tests: it shows what the
// delivered adapter cannot (odd Tolvanest_GetVersion and Tolvanest_Unlock
// answers, only one or neither entry point) and records every call.
//
// Built four times:
//   FAKE_ADAPTER_ENTRIES_NONE        exports neither callMethod nor callJsonMapMethod
//   FAKE_ADAPTER_ENTRIES_TEXT        exports callMethod only
//   FAKE_ADAPTER_NEEDS_NEIGHBOUR     exports both and needs a library that is
//                                    looked for only beside the loaded file
//   (none of these)                  exports both
//
// Read at every call from the environment:
//   FAKE_ADAPTER_VERSION   the Tolvanest_GetVersion answer ("1,1,20,1105" when
//                          unset; "<null>" answers with a null pointer)
//   FAKE_ADAPTER_UNLOCK    the Tolvanest_Unlock answer ("0" when unset; "<null>" likewise)
//   FAKE_ADAPTER_JOURNAL   native path of a file that gets one line per call:
//                          "<entry>\t<function>\t<instance>\t<detail>", where
//                          <instance> tells loaded copies apart and <detail> is
//                          the text given to callMethod or the map's "url"
// Any other function answers "fake:<function>:<n>", n counting the calls into
// this loaded instance (so shared state shows).
#include "Platform/AsciiText.h"
#include "TolvanestUtil/Json.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string answer;  // the result text, valid until the next call
int callCount = 0;

using platform::equalNoCase;

[[maybe_unused]] void journal(const char* entry, const char* function, const char* detail)
{
    const char* path = std::getenv("FAKE_ADAPTER_JOURNAL");
    if (!path || !*path)
        return;
    if (FILE* file = std::fopen(path, "ae")) {
        std::fprintf(file, "%s\t%s\t%p\t%s\n", entry, function, static_cast<void*>(&callCount), detail ? detail : "");
        std::fclose(file);
    }
}

// The answer to one function; null for "<null>".
[[maybe_unused]] char* answerFor(const char* function)
{
    const char* configured = nullptr;
    const char* fallback = nullptr;
    if (equalNoCase(function, "Tolvanest_GetVersion")) {
        configured = std::getenv("FAKE_ADAPTER_VERSION");
        fallback = "1,1,20,1105";
    } else if (equalNoCase(function, "Tolvanest_Unlock")) {
        configured = std::getenv("FAKE_ADAPTER_UNLOCK");
        fallback = "0";
    } else if (equalNoCase(function, "Tolvanest_Release")) {
        fallback = "";
    } else {
        ++callCount;
        answer = std::string("fake:") + function + ":" + std::to_string(callCount);
        return answer.data();
    }
    const char* text = configured ? configured : fallback;
    if (std::strcmp(text, "<null>") == 0)
        return nullptr;
    answer = text;
    return answer.data();
}

[[maybe_unused]] const char* mapValue(const TolvanestJson* map, const char* key)
{
    for (int32_t i = 0; map && i < map->count; ++i)
        if (map->entries[i].key && equalNoCase(map->entries[i].key, key))
            return map->entries[i].value;
    return nullptr;
}

}  // namespace

#if !defined(FAKE_ADAPTER_ENTRIES_NONE)
FAKE_EXPORT char* callMethod(const char* JSONObj)
{
    const char* text = JSONObj ? JSONObj : "";
    const char* function = "request";
    for (const char* builtIn : {"Tolvanest_Unlock", "Tolvanest_GetVersion", "Tolvanest_Release"})
        if (std::strstr(text, builtIn))
            function = builtIn;
    journal("callMethod", function, text);
    if (std::strcmp(function, "request") == 0) {
        ++callCount;
        answer = std::string("fake-text:") + text;
        return answer.data();
    }
    return answerFor(function);
}
#endif

#if !defined(FAKE_ADAPTER_ENTRIES_NONE) && !defined(FAKE_ADAPTER_ENTRIES_TEXT)
FAKE_EXPORT char* callJsonMapMethod(TolvanestJson* JsonMap, const char* FunctionName)
{
    const char* function = FunctionName ? FunctionName : "";
    journal("callJsonMapMethod", function, mapValue(JsonMap, "url"));
    return answerFor(function);
}
#endif

#if defined(FAKE_ADAPTER_NEEDS_NEIGHBOUR)
extern "C" int fakeAdapterNeighbour();
FAKE_EXPORT int fakeAdapterNeighbourCalls() { return fakeAdapterNeighbour(); }
#endif

// Something to find in the library that exports no entry point.
FAKE_EXPORT int fakeAdapterCalls() { return callCount; }
