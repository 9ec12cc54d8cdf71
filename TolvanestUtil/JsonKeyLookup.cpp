// Keys of a flat JSON text (see JsonKeyLookup.h), and the one-key lookup
// getJsonValueByKey of the text utilities (Tool.h) built on them.
#include "TolvanestUtil/JsonKeyLookup.h"

#include "Platform/AsciiText.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#define JSMN_STATIC
#include <jsmn.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

JsonKeyLookup::JsonKeyLookup(const char* text) : text_(text)
{
    if (!text)
        return;
    jsmn_parser parser;
    jsmntok_t tokens[kMaxTokens];
    jsmn_init(&parser);
    int count = jsmn_parse(&parser, text, strlen(text), tokens, kMaxTokens);
    for (int i = 1; i + 1 < count; i += 2)
        pairs_[pairCount_++] = {tokens[i].start, tokens[i].end, tokens[i + 1].start, tokens[i + 1].end};
}

const JsonKeyLookup::Pair* JsonKeyLookup::find(const char* key) const
{
    if (!key)
        return nullptr;
    for (int i = 0; i < pairCount_; ++i) {
        const Pair& pair = pairs_[i];
        if (pair.keyEnd <= pair.keyStart)
            continue;
        std::string_view candidate(text_ + pair.keyStart, static_cast<size_t>(pair.keyEnd - pair.keyStart));
        if (platform::equalNoCase(candidate, key))
            return &pair;
    }
    return nullptr;
}

bool JsonKeyLookup::has(const char* key) const { return find(key) != nullptr; }

char* JsonKeyLookup::valueOf(const char* key) const
{
    const Pair* pair = find(key);
    if (!pair || pair->valueStart < 0 || pair->valueEnd <= pair->valueStart)
        return nullptr;
    HeapText raw(getSubString(text_, static_cast<size_t>(pair->valueStart), static_cast<size_t>(pair->valueEnd)));
    return replaceAll(raw.get(), "\\\"", "\"");
}

char* getJsonValueByKey(const char* inputJSONObj, const char* key)
{
    if (!inputJSONObj) {
        LOG_NULL_PARAMETER("inputJSONObj");
        return nullptr;
    }
    // The key is lowered as a copy first, as the lookup has always done: a
    // null key is reported there.
    HeapText wanted(copyToLower(key));
    if (!wanted)
        return nullptr;
    return JsonKeyLookup(inputJSONObj).valueOf(wanted.get());
}
