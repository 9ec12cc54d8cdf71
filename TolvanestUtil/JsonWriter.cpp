// The JSON map's writer (see JsonWriter.h): setting values, the reply text of
// Base64 values and the flat text for adapters that take only a text.
#include "TolvanestUtil/JsonWriter.h"

#include "TolvanestUtil/JsonMapInternals.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Appends the text as a JSON string: quotes, backslashes and control
// characters escaped.
void appendJsonString(std::string& out, const char* text)
{
    out += '"';
    for (const char* p = text; p && *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

int setJsonValue(TolvanestJson* inputTolvanestJson, const char* Key, const char* value)
{
    storeJsonValue(inputTolvanestJson, Key, value);
    return 0;
}

bool storeJsonValue(TolvanestJson* inputTolvanestJson, const char* Key, const char* value)
{
    if (!inputTolvanestJson) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
        return false;
    }
    if (!Key) {
        LOG_NULL_PARAMETER("Key");
        return false;
    }
    int32_t count = jsonMapCount(inputTolvanestJson);
    for (int32_t i = 0; i < count; ++i) {
        TolvanestJsonEntry& entry = inputTolvanestJson->entries[i];
        if (!sameJsonKey(entry.key, Key))
            continue;
        // The old value goes even when the new one cannot be copied: a stale
        // value (an earlier "result" of "0", say) must never stand in for the
        // one that was set.
        char* copy = value ? dupString(value) : nullptr;  // a failure is reported there
        wipeFreeText(entry.value);
        entry.value = copy;
        return copy || !value;
    }
    if (count >= kJsonMapCapacity)
        return false;
    // An entry is added whole or not at all: no entry without its key, no
    // value silently dropped.
    HeapText keyCopy(dupString(Key));
    HeapText valueCopy(value ? dupString(value) : nullptr);
    if (!keyCopy || (value && !valueCopy))
        return false;
    TolvanestJsonEntry& entry = inputTolvanestJson->entries[count];
    entry = TolvanestJsonEntry{keyCopy.release(), valueCopy.release(), nullptr, 0};
    inputTolvanestJson->count = count + 1;
    sortJsonEntries(inputTolvanestJson);
    return true;
}

void setJsonResult(TolvanestJson* inputTolvanestJson, int32_t code)
{
    if (!inputTolvanestJson) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
        return;
    }
    // "%d" of the code: every reply carries one.
    char text[64] = {};
    std::to_chars(text, text + sizeof text - 1, code);
    setJsonValue(inputTolvanestJson, "result", text);
}

char* jsonMapToText(const TolvanestJson* inputTolvanestJson)
{
    if (!inputTolvanestJson) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
        return nullptr;
    }
    // Measure first: "{" or ", ", then "key": "base64", then "}".
    size_t size = 2 + 1;
    for (const TolvanestJsonEntry& entry : jsonMapEntries(inputTolvanestJson)) {
        if (!entry.value || !entry.key)
            continue;
        size_t valueLength = strlen(entry.value);
        size += 2 + 1 + strlen(entry.key) + 4 + (valueLength + 2) / 3 * 4 + 1;
    }
    char* text = allocZeroed(size);
    if (!text) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    char* write = text;
    bool first = true;
    for (const TolvanestJsonEntry& entry : jsonMapEntries(inputTolvanestJson)) {
        if (!entry.value || !entry.key)
            continue;
        if (first) {
            *write++ = '{';
            first = false;
        } else {
            memcpy(write, ", ", 2);
            write += 2;
        }
        *write++ = '"';
        size_t keyLength = strlen(entry.key);
        memcpy(write, entry.key, keyLength);
        write += keyLength;
        memcpy(write, "\": \"", 4);
        write += 4;
        int written =
            base64EncodeBytes(write, reinterpret_cast<const unsigned char*>(entry.value), strlen(entry.value));
        write += written - 1;
        *write++ = '"';
    }
    if (first)
        *write++ = '{';
    *write++ = '}';
    *write = '\0';
    return text;
}

char* jsonMapToFlatText(const TolvanestJson* map)
{
    if (!map)
        return nullptr;
    std::string text = "{";
    bool first = true;
    for (const TolvanestJsonEntry& entry : jsonMapEntries(map)) {
        if (!entry.key)
            continue;
        if (!first)
            text += ',';
        first = false;
        appendJsonString(text, entry.key);
        text += ':';
        appendJsonString(text, entry.value ? entry.value : "");
    }
    text += '}';
    char* copy = dupString(text.c_str());
    explicit_bzero(text.data(), text.size());
    return copy;
}
