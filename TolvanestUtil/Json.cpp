// The JSON map (see Json.h) as every program builds it: the empty map, key
// order and lookup, reading the entries, parsing a request on the jsmn
// tokenizer, the value-encoding flags and the masked parameter display.
// Setting values and the text forms are the service's (JsonWriter.cpp).
#include "TolvanestUtil/Json.h"

#include "Platform/AsciiText.h"
#include "Platform/TestHooks.h"
#include "TolvanestUtil/AES.h"
#include "TolvanestUtil/JsonKeyCheck.h"
#include "TolvanestUtil/JsonMapInternals.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#define JSMN_STATIC
#include <jsmn.h>

#include <strings.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const uint8_t kJsonEncryptFlagIV[16] = {'T', 'o', 'l', 'v', 'a', 'n', 'e', 's', 't', 'S', 'h', 'a', 'r', 'e', 'I', 'V'};

std::atomic<bool> jsonKeyCheckActive{false};

namespace {

// Set while displayJsonParameters runs on this thread: decoding a Hide flag
// that carries its own encrypt flag would display the map again.
thread_local bool displayInProgress = false;

constexpr char kShareSecretKey[] = "Tolvanest_share_secret";
constexpr size_t kShareSecretKeyBytes = 32;

// Keys whose values are secrets whatever their names hold (compared whole,
// without regard to case): raw key material, PFX contents, the value store's value.
constexpr const char* kSecretKeyNames[] = {"strRawKey", "strRawIV", "sB64PFX", "value"};
// Pieces of a lower-cased key that mark its value as a secret.
constexpr const char* kSecretKeyPieces[] = {"tolvanest", "pin", "pw", "pass"};

// A byte folded as asciiLower does, as the unsigned value keys are ordered by.
int lowerAscii(unsigned char c) { return static_cast<unsigned char>(platform::asciiLower(static_cast<char>(c))); }

// compareKeyTexts(a, head + tail) without building the joined text: the
// lookups of a key's flags ("<key>_TolvanestFlag", ...) run on every request.
int compareKeyJoined(const char* a, const char* head, const char* tail)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* y = reinterpret_cast<const unsigned char*>(head ? head : "");
    const auto* rest = reinterpret_cast<const unsigned char*>(tail ? tail : "");
    for (;; ++x, ++y) {
        if (*y == 0 && rest) {
            y = rest;
            rest = nullptr;
        }
        int cx = lowerAscii(*x);
        int cy = lowerAscii(*y);
        if (cx != cy)
            return cx < cy ? -1 : 1;
        if (cx == 0)
            return 0;
    }
}

// strcasecmp on ASCII letters only, reduced to -1, 0, 1; a missing key sorts
// as the empty one.
int compareKeyTexts(const char* a, const char* b) { return compareKeyJoined(a, b, nullptr); }

// Lookup results of findEntry besides an index.
constexpr int32_t kEntryMissing = -1;
constexpr int32_t kEntryWithoutKey = -2;

// The first entry among [low, high] (callers pass 0 and count - 1) whose key
// is not below "<head><tail>", high + 1 when there is none, or
// kEntryWithoutKey (reported) when the search met an entry without a key.
int32_t lowerBound(const TolvanestJson* map, int32_t low, int32_t high, const char* head, const char* tail)
{
    int32_t count = jsonMapCount(map);
    if (low < 0)
        low = 0;
    if (high > count - 1)
        high = count - 1;
    int32_t first = low;
    int32_t end = high + 1;
    while (first < end) {
        int32_t mid = first + (end - first) / 2;
        const char* midKey = map->entries[mid].key;
        if (!midKey) {
            LOG_NULL_PARAMETER("inputA");
            logWarning("", "BinarySearchTolvanestJsonMap Compare_Same!");
            return kEntryWithoutKey;
        }
        if (compareKeyJoined(midKey, head, tail) < 0)
            first = mid + 1;
        else
            end = mid;
    }
    return first;
}

// The index of the key among entries [low, high]: of several equal keys the
// first in map order. kEntryMissing when no entry has that key,
// kEntryWithoutKey as for lowerBound.
int32_t findEntry(const TolvanestJson* map, int32_t low, int32_t high, const char* key)
{
    int32_t first = lowerBound(map, low, high, key, nullptr);
    if (first < 0)
        return first;
    if (first <= high && first < jsonMapCount(map) && sameJsonKey(map->entries[first].key, key))
        return first;
    return kEntryMissing;
}

// What follows "<head><tail>" at the start of the text (letters compared
// without regard to case); null when the text does not start with it.
const char* afterJoinedPrefix(const char* text, const char* head, const char* tail)
{
    if (!text)
        return nullptr;
    for (const char* part : {head, tail})
        for (const char* p = part; *p; ++p, ++text)
            if (platform::asciiLower(*text) != platform::asciiLower(*p))
                return nullptr;
    return text;
}

// What an entry holds, read as a text (its value, else its raw bytes up to the
// first zero byte), equals `text` without regard to case.
bool entryTextIs(const TolvanestJsonEntry& entry, const char* text)
{
    const char* held;
    size_t length;
    if (entry.value) {
        held = entry.value;
        length = strlen(held);
    } else if (entry.binValue) {
        held = reinterpret_cast<const char*>(entry.binValue);
        length = strnlen(held, entry.binLength);
    } else {
        return false;
    }
    return length == strlen(text) && strncasecmp(held, text, length) == 0;
}

// New text "<key><suffix>"; null (logged) when it cannot be allocated.
char* keyWithSuffix(const char* key, const char* suffix)
{
    size_t keyLength = strlen(key);
    size_t suffixLength = strlen(suffix);
    char* text = allocZeroed(keyLength + suffixLength + 1);
    if (!text) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    memcpy(text, key, keyLength);
    memcpy(text + keyLength, suffix, suffixLength);
    return text;
}

// While the check is armed, a missed parameter key is logged and recorded
// (JsonKeyCheck.h); keys of the system's own vocabulary never count.
void reportMissingKey(const char* key)
{
    if (!jsonKeyCheckActive.load() || strstr(key, "Tolvanest") || strstr(key, "topui"))
        return;
    logWarning("Json map key not found: ", key);
    recordMissingJsonKey();
}

// A new copy of what an entry holds: its value text, else its raw bytes
// followed by a zero byte (readers take them as a text), else null.
char* copyEntryValue(const TolvanestJsonEntry& entry)
{
    if (entry.value)
        return dupString(entry.value);
    if (!entry.binValue)
        return nullptr;
    char* copy = allocZeroed(size_t(entry.binLength) + 1);
    if (!copy) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    memcpy(copy, entry.binValue, entry.binLength);
    return copy;
}

// How a value stored under a key is encoded: by the flag entries
// "<key>_Tolvanest<name>" below, the first of them (in this order) whose
// stored value, not decoded, is "true" without regard to case.
enum class ValueEncoding { Plain, Encrypted, Stars, Slash, Base64 };

constexpr char kFlagInfix[] = "_Tolvanest";
struct ValueFlag {
    const char* name;
    ValueEncoding encoding;
};
constexpr ValueFlag kValueFlags[] = {
    {"EncryptFlag", ValueEncoding::Encrypted},
    {"Flag", ValueEncoding::Stars},
    {"SlashFlag", ValueEncoding::Slash},
    {"Base64Flag", ValueEncoding::Base64},
};
constexpr size_t kValueFlagCount = sizeof kValueFlags / sizeof kValueFlags[0];

// Every key is looked up with its flags, so they are found in one search: in
// the sorted map the keys starting with "<key>_Tolvanest" stand together.
// Of a flag given more than once the first in map order counts, as for every
// lookup. (A missing flag is never reported: every flag key holds "Tolvanest".)
ValueEncoding valueEncoding(const TolvanestJson* map, const char* key)
{
    const TolvanestJsonEntry* flags[kValueFlagCount] = {};
    int32_t count = jsonMapCount(map);
    for (int32_t i = lowerBound(map, 0, count - 1, key, kFlagInfix); i >= 0 && i < count; ++i) {
        const char* name = afterJoinedPrefix(map->entries[i].key, key, kFlagInfix);
        if (!name)
            break;
        for (size_t f = 0; f < kValueFlagCount; ++f)
            if (!flags[f] && compareKeyTexts(name, kValueFlags[f].name) == 0)
                flags[f] = &map->entries[i];
    }
    for (size_t f = 0; f < kValueFlagCount; ++f)
        if (flags[f] && entryTextIs(*flags[f], "true"))
            return kValueFlags[f].encoding;
    return ValueEncoding::Plain;
}

// Whole bytes of hexadecimal digits. The empty text is zero bytes: it goes on
// to the decryption, which refuses it as an incomplete ciphertext and says so.
bool isHexText(const char* text, size_t length)
{
    if (length % 2 != 0)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (platform::hexDigitValue(text[i]) < 0)
            return false;
    return true;
}

// The value of an "_TolvanestEncryptFlag" key: hex of an AES-256-CBC
// ciphertext under the share secret's first 32 bytes and the fixed IV. Null
// (with the failure lines) when it cannot be decrypted.
char* decryptFlaggedValue(const TolvanestJson* map, const char* inputValue)
{
    displayJsonParameters(map);
    logNormal("find key: ", kShareSecretKey);
    WipedHeapText secret(BinarySearchTolvanestJsonMap(map, 0, jsonMapCount(map) - 1, kShareSecretKey));
    if (!secret || strlen(secret.get()) < kShareSecretKeyBytes) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    size_t hexLength = strlen(inputValue);
    if (!isHexText(inputValue, hexLength)) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    unsigned char* cipher = hexDecode(inputValue);
    char* plain = nullptr;
    if (cipher) {
        plain =
            aesCbcDecrypt(cipher, hexLength / 2, reinterpret_cast<const uint8_t*>(secret.get()), kJsonEncryptFlagIV);
        free(cipher);
    }
    if (!plain)
        LOG_ALLOC_FAILURE();
    return plain;
}

// New decoded text of a value in the given encoding; null (reported) when it
// cannot be decoded.
char* decodeValue(ValueEncoding encoding, const TolvanestJson* map, const char* value)
{
    char* decoded;
    switch (encoding) {
    case ValueEncoding::Encrypted:
        return decryptFlaggedValue(map, value);
    case ValueEncoding::Stars:
        decoded = replaceAll(value, "*", "\\");
        break;
    case ValueEncoding::Slash:
        decoded = replaceAll(value, "==TolvanestSlash==", "\\");
        break;
    case ValueEncoding::Base64:
        decoded = urlBase64Decode(value);
        break;
    case ValueEncoding::Plain:
    default:
        return dupString(value);
    }
    if (!decoded)
        LOG_ALLOC_FAILURE();
    return decoded;
}

// New decoded text of a value in the given encoding; null (reported) when it
// cannot be decoded. A value whose decoding fails is no parameter at all: while
// the check is armed it counts as a missing key, so a component function that
// asks for the check is not called with it.
char* decodeWith(ValueEncoding encoding, const TolvanestJson* map, const char* key, const char* value)
{
    char* decoded = decodeValue(encoding, map, value);
    if (!decoded)
        reportMissingKey(key);
    return decoded;
}

// Whether the display masks the value of this key. testText is "<key>: " in
// lower case.
bool keyIsSecret(const TolvanestJson* map, const char* key, const char* testText)
{
    for (const char* piece : kSecretKeyPieces)
        if (strstr(testText, piece))
            return true;
    for (const char* name : kSecretKeyNames)
        if (sameJsonKey(key, name))
            return true;
    HeapText hideKey(keyWithSuffix(key, "_TolvanestHide"));
    if (!hideKey)
        return true;  // when in doubt, mask
    return getJsonBool(map, hideKey.get());
}

void parseFailed(size_t length, int result)
{
    // The text itself is not logged: a request that fails to parse may still
    // carry a PIN or the share secret.
    char detail[96];
    snprintf(detail, sizeof detail, "%zu bytes, tokenizer result %d", length, result);
    logError("", "jsmn parse error");
    logError("Error json: ", detail);
}

}  // namespace

// ---- the map's own helpers (JsonMapInternals.h) --------------------------------------

bool sameJsonKey(const char* a, const char* b) { return a && b && compareKeyTexts(a, b) == 0; }

void sortJsonEntries(TolvanestJson* map)
{
    // Insertion sort: stable, and the maps are small and mostly sorted already.
    int32_t count = jsonMapCount(map);
    for (int32_t i = 1; i < count; ++i) {
        TolvanestJsonEntry moving = map->entries[i];
        int32_t j = i;
        while (j > 0 && compareKeyTexts(map->entries[j - 1].key, moving.key) > 0) {
            map->entries[j] = map->entries[j - 1];
            --j;
        }
        map->entries[j] = moving;
    }
}

// ---- the record ------------------------------------------------------------------------

TolvanestJson* newJsonMap()
{
    auto* map = static_cast<TolvanestJson*>(platform::zeroedBlock(sizeof(TolvanestJson)));
    if (!map)
        LOG_ALLOC_FAILURE();
    return map;
}

int32_t jsonMapCount(const TolvanestJson* map)
{
    if (!map || map->count < 0)
        return 0;
    return map->count > kJsonMapCapacity ? kJsonMapCapacity : map->count;
}

std::span<const TolvanestJsonEntry> jsonMapEntries(const TolvanestJson* map)
{
    if (!map)
        return {};
    return {map->entries, static_cast<size_t>(jsonMapCount(map))};
}

bool jsonMapHasKey(const TolvanestJson* map, const char* key)
{
    // A plain scan: unlike the lookup it says nothing about entries without a key.
    for (const TolvanestJsonEntry& entry : jsonMapEntries(map))
        if (sameJsonKey(entry.key, key))
            return true;
    return false;
}

const char* jsonMapSourceText(const TolvanestJson* map) { return map ? map->rawJson : nullptr; }

// ---- lookup, parsing, decoding, display ---------------------------------------------------

int compareJsonKey(const TolvanestJsonEntry* inputA, const TolvanestJsonEntry* inputB)
{
    if (!inputA || !inputA->key) {
        LOG_NULL_PARAMETER("inputA");
        return 100;
    }
    if (!inputB || !inputB->key) {
        LOG_NULL_PARAMETER("inputB");
        return 100;
    }
    return compareKeyTexts(inputA->key, inputB->key);
}

char* BinarySearchTolvanestJsonMap(const TolvanestJson* map, int32_t low, int32_t high, const char* key)
{
    if (!map) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
        return nullptr;
    }
    if (!key) {
        LOG_NULL_PARAMETER("inputKey");
        return nullptr;
    }
    int32_t index = findEntry(map, low, high, key);
    if (index >= 0)
        return copyEntryValue(map->entries[index]);
    if (index == kEntryMissing)
        reportMissingKey(key);
    return nullptr;
}

TolvanestJson* parseJsonMap(const char* inputJsonStr)
{
    if (!inputJsonStr) {
        LOG_NULL_PARAMETER("inputJsonStr");
        return nullptr;
    }
    size_t length = strlen(inputJsonStr);
    if (length > size_t(INT_MAX)) {  // token offsets are ints
        parseFailed(length, JSMN_ERROR_INVAL);
        return nullptr;
    }
    jsmn_parser parser;
    jsmntok_t tokens[kJsonMapMaxTokens];
    jsmn_init(&parser);
    int n = jsmn_parse(&parser, inputJsonStr, length, tokens, kJsonMapMaxTokens);
    if (n < 2) {
        parseFailed(length, n);
        return nullptr;
    }

    TolvanestJson* map = newJsonMap();
    if (!map)
        return nullptr;
    // Pairs by position from the end: the last member of the text is read
    // first, which the stable sort keeps in front of its earlier duplicates.
    for (int i = n - 2; i > 0 && map->count < kJsonMapCapacity; i -= 2) {
        const jsmntok_t& keyToken = tokens[i];
        const jsmntok_t& valueToken = tokens[i + 1];
        // An empty key (or one that cannot be copied) makes the whole text unusable.
        HeapText key(getSubString(inputJsonStr, size_t(keyToken.start), size_t(keyToken.end)));
        WipedHeapText value;
        if (key) {
            if (valueToken.end > valueToken.start) {
                value.reset(getSubString(inputJsonStr, size_t(valueToken.start), size_t(valueToken.end)));
                // Every escape starts with a backslash: without one the raw text is the value.
                if (value && strchr(value.get(), '\\'))
                    value.reset(unescapeJsonText(value.get()));
            } else {
                value.reset(dupString(""));
            }
        }
        if (!key || !value) {
            LOG_ALLOC_FAILURE();
            freeJsonMap(map);
            return nullptr;
        }
        map->entries[map->count].key = key.release();
        map->entries[map->count].value = value.release();
        ++map->count;
    }
    sortJsonEntries(map);
    // A parsed map always has its text: an adapter that takes only a text is
    // handed this one.
    map->rawJson = dupString(inputJsonStr);
    if (!map->rawJson) {
        freeJsonMap(map);
        return nullptr;
    }
    return map;
}

char* decodeJsonValue(const TolvanestJson* inputTolvanestJson, const char* inputKey, const char* inputValue)
{
    if (!inputValue) {
        LOG_NULL_PARAMETER("inputValue");
        return nullptr;
    }
    if (!inputTolvanestJson || !inputKey) {
        LOG_NULL_PARAMETER(!inputTolvanestJson ? "inputTolvanestJson" : "inputKey");
        return dupString(inputValue);
    }

    return decodeWith(valueEncoding(inputTolvanestJson, inputKey), inputTolvanestJson, inputKey, inputValue);
}

char* getJsonString(const TolvanestJson* inputTolvanestJson, const char* inputKey)
{
    if (!inputTolvanestJson) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
        return nullptr;
    }
    if (!inputKey) {
        LOG_NULL_PARAMETER("inputKey");
        return nullptr;
    }
    WipedHeapText stored(
        BinarySearchTolvanestJsonMap(inputTolvanestJson, 0, jsonMapCount(inputTolvanestJson) - 1, inputKey));
    if (!stored)
        return nullptr;
    // A plain value is handed out as the copy just made.
    ValueEncoding encoding = valueEncoding(inputTolvanestJson, inputKey);
    if (encoding == ValueEncoding::Plain)
        return stored.release();
    return decodeWith(encoding, inputTolvanestJson, inputKey, stored.get());
}

bool getJsonBool(const TolvanestJson* inputTolvanestJson, const char* inputKey)
{
    HeapText decoded(getJsonString(inputTolvanestJson, inputKey));
    return decoded && strcasecmp(decoded.get(), "true") == 0;
}

void displayJsonParameters(const TolvanestJson* inputTolvanestJson)
{
    if (!inputTolvanestJson) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
        return;
    }
    if (!logFrontState.logEnabled.load() || displayInProgress)
        return;
    displayInProgress = true;
    logNormal("= DISPLAY PARAMETER", " ===== start =====");

    for (const TolvanestJsonEntry& entry : jsonMapEntries(inputTolvanestJson)) {
        const char* key = entry.key ? entry.key : "";
        HeapText label(keyWithSuffix(key, ": "));
        HeapText testText(label ? copyToLower(label.get()) : nullptr);
        if (!testText) {
            LOG_ALLOC_FAILURE();
            break;
        }
        if (entry.value) {
            if (keyIsSecret(inputTolvanestJson, key, testText.get())) {
                size_t length = strlen(entry.value);
                HeapText stars(allocZeroed(length + 1));
                if (!stars) {
                    LOG_ALLOC_FAILURE();
                    break;
                }
                memset(stars.get(), '*', length);
                logNormal(label.get(), stars.get());
            } else {
                logNormal(label.get(), entry.value);
            }
        } else if (entry.binValue) {
            logNormal(label.get(), "[binary_value]");
        } else {
            logNormal(label.get(), "[empty]");
        }
    }

    logNormal("= DISPLAY PARAMETER", " ===== end =====");
    displayInProgress = false;
}

void freeJsonMap(TolvanestJson* inputTolvanestJson)
{
    if (!inputTolvanestJson)
        return;
    // Requests carry PINs and passwords: nothing of a map stays readable in
    // freed memory.
    int32_t count = jsonMapCount(inputTolvanestJson);
    for (int32_t i = 0; i < count; ++i) {
        TolvanestJsonEntry& entry = inputTolvanestJson->entries[i];
        wipeFreeText(entry.key);
        wipeFreeText(entry.value);
        wipeFreeBlock(entry.binValue, entry.binLength);
        entry = TolvanestJsonEntry{nullptr, nullptr, nullptr, 0};
    }
    wipeFreeText(inputTolvanestJson->rawJson);
    inputTolvanestJson->rawJson = nullptr;
    free(inputTolvanestJson);
}
