// Fuzzes the request path of the JSON map: parseJsonMap on the input text, then
// every key read back through the lookup and decodeJsonValue (flags, share
// secret and all), the masked display, and jsonMapToText of the map and of a
// reply map built from it with setJsonValue.
//
// Beside the sanitizers, the harness checks what the map promises: at most 128
// entries with non-empty keys, sorted; the source text kept; a lookup reaching
// the first entry of its key in map order; and a reply text of exactly the
// expected length, in braces.
#include <cstdlib>
#include <cstring>
#include <string>

#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Log.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

size_t base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// The length jsonMapToText must give for a map.
size_t expectedTextLength(const TolvanestJson* map)
{
    size_t length = 1;  // "}"
    int written = 0;
    for (int32_t i = 0; i < map->count; ++i) {
        const TolvanestJsonEntry& entry = map->entries[i];
        if (!entry.value)
            continue;
        length += (written++ ? 2 : 1) + 1 + std::strlen(entry.key) + 4 + base64Length(std::strlen(entry.value)) + 1;
    }
    return written ? length : 2;
}

void checkText(const TolvanestJson* map)
{
    char* text = jsonMapToText(map);
    check(text != nullptr);
    size_t length = std::strlen(text);
    check(length == expectedTextLength(map));
    check(text[0] == '{' && text[length - 1] == '}');
    std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The display runs its whole path; with the log engine unconfigured every
    // line is dropped before it is written.
    logFrontState.logEnabled = true;

    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* text = input.c_str();  // a request is a zero-terminated text
    TolvanestJson* map = parseJsonMap(text);
    if (!map)
        return 0;

    check(map->count >= 0 && map->count <= kJsonMapCapacity);
    check(map->rawJson != nullptr && std::strcmp(map->rawJson, text) == 0);
    for (int32_t i = 0; i < map->count; ++i) {
        const TolvanestJsonEntry& entry = map->entries[i];
        check(entry.key != nullptr && entry.key[0] != '\0' && entry.value != nullptr);
        check(entry.binValue == nullptr && entry.binLength == 0);
        if (i > 0)
            check(compareJsonKey(&map->entries[i - 1], &entry) <= 0);
    }

    for (int32_t i = 0; i < map->count; ++i) {
        const char* key = map->entries[i].key;
        int32_t first = i;
        while (first > 0 && compareJsonKey(&map->entries[first - 1], &map->entries[i]) == 0)
            --first;
        char* stored = BinarySearchTolvanestJsonMap(map, 0, map->count - 1, key);
        check(stored != nullptr && std::strcmp(stored, map->entries[first].value) == 0);
        std::free(decodeJsonValue(map, key, stored));
        std::free(stored);
        std::free(getJsonString(map, key));
        (void)getJsonBool(map, key);
    }
    displayJsonParameters(map);
    checkText(map);

    // A reply map of the same entries: set from the last map entry to the first,
    // so each key ends with the value its lookup found.
    auto* reply = static_cast<TolvanestJson*>(std::calloc(1, sizeof(TolvanestJson)));
    check(reply != nullptr);
    for (int32_t i = map->count - 1; i >= 0; --i)
        setJsonValue(reply, map->entries[i].key, map->entries[i].value);
    check(reply->count <= map->count);
    for (int32_t i = 0; i < reply->count; ++i) {
        if (i > 0)
            check(compareJsonKey(&reply->entries[i - 1], &reply->entries[i]) < 0);
        char* inReply = BinarySearchTolvanestJsonMap(reply, 0, reply->count - 1, reply->entries[i].key);
        char* inRequest = BinarySearchTolvanestJsonMap(map, 0, map->count - 1, reply->entries[i].key);
        check(inReply && inRequest && std::strcmp(inReply, inRequest) == 0);
        std::free(inReply);
        std::free(inRequest);
    }
    setJsonResult(reply, static_cast<int32_t>(size));
    checkText(reply);
    freeJsonMap(reply);
    freeJsonMap(map);
    return 0;
}
