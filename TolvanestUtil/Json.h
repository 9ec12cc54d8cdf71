// The JSON map TolvanestJson: the one container of request and reply data, a
// flat map of at most 128 text entries kept sorted by key without regard to
// case. The service parses every page request into one, builds its replies
// with it and writes them as a JSON object of Base64 values; the adapter
// library receives the request map by pointer and reads its parameters through
// the getters here.
//
// Beside the container live the value-encoding flags (companion keys saying
// how a key's value is encoded, or that it must be masked in logs) and the
// parameter display that writes a map to the log with its secrets masked.
//
// The map crosses from the service into every loaded adapter copy by pointer,
// so it stays a plain C record: allocated zero-filled with calloc, released
// with freeJsonMap (which uses free). Every text in it belongs to the map, and
// every getter hands out a new heap text the caller frees. Only the map's own
// files touch its entries; everyone else reads them through jsonMapEntries.
//
// Every program builds this part. The service alone also builds the map's
// writer (JsonWriter.h: setting values, the text forms) and its reply-map
// conventions (JsonReply.h); the adapter alone records missed parameter keys
// (JsonKeyCheck.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

inline constexpr int32_t kJsonMapCapacity = 128;
// Room of the tokenizer: an object of 128 members is 257 tokens.
inline constexpr int32_t kJsonMapMaxTokens = 257;

struct TolvanestJsonEntry {
    char* key;           // never empty in a parsed map; compared without regard to case
    char* value;         // null when the entry was set without a value
    uint8_t* binValue;   // raw value bytes: nothing fills them, every reader honours them
    uint32_t binLength;  // bytes at binValue
};

struct TolvanestJson {
    TolvanestJsonEntry entries[kJsonMapCapacity];  // [0, count) in use, sorted by key
    char* rawJson;                                 // copy of the text the map was parsed from; null for built maps
    int32_t count;                                 // 0 to 128
};

// The fixed initialisation vector of "%s_TolvanestEncryptFlag" values: the 16
// ASCII bytes "TolvanestShareIV". Pages that encrypt a value for us use it
// with the first 32 bytes of "Tolvanest_share_secret" as the AES-256 key.
extern const uint8_t kJsonEncryptFlagIV[16];

// While set, a lookup that misses its key logs "Json map key not found: "
// (not for keys holding "Tolvanest" or "topui"); so does a value whose
// decoding fails (a wrong or short share secret, say), which counts as
// missing. The adapter's component functions set it while they read their
// parameters (and record the miss, JsonKeyCheck.h). The service never does.
extern std::atomic<bool> jsonKeyCheckActive;

// A new empty map: one zero-filled record (no entries, no source text) that
// its owner fills with setJsonValue and releases with freeJsonMap. Null (the
// allocation failure logged) when there is no memory.
TolvanestJson* newJsonMap();

// The entries in use, 0 to 128 (a count outside that range is clamped); 0 for
// a null map.
int32_t jsonMapCount(const TolvanestJson* map);

// The entries in use, in map order (sorted by key), for reading:
//   for (const TolvanestJsonEntry& entry : jsonMapEntries(map)) ...
// Empty for a null map. Valid until the map is changed or released.
std::span<const TolvanestJsonEntry> jsonMapEntries(const TolvanestJson* map);

// An entry with this key (without regard to case) is in the map. A miss is
// never reported, whatever jsonKeyCheckActive says.
bool jsonMapHasKey(const TolvanestJson* map, const char* key);

// The text the map was parsed from; null for a map built in memory (and for null).
const char* jsonMapSourceText(const TolvanestJson* map);

// -1, 0 or 1 by key, ASCII letters compared without regard to case; 100 (with
// a warning) when either entry, or its key, is null.
int compareJsonKey(const TolvanestJsonEntry* inputA, const TolvanestJsonEntry* inputB);

// New copy of the value of `key` among entries [low, high] (callers pass 0 and
// count - 1), or null. An entry without a value but with raw bytes gives a copy
// of the bytes with a zero byte after them. Of several entries with the same
// key the one first in map order is found: for a parsed map, the one last in
// the text (as JSON.parse keeps it).
char* BinarySearchTolvanestJsonMap(const TolvanestJson* map, int32_t low, int32_t high, const char* key);

// New map of a request text, or null when the text does not tokenize, has
// fewer than 2 tokens or more than 257, a key read from it is empty, or memory
// runs out (never a map with only part of the text's entries). Token
// pairs are read by position, so members of nested objects and arrays become
// entries too, and a member whose value is an object or array holds its raw
// text. Keys keep their escapes; values get the request unescape
// (unescapeJsonText). The caller releases the map with freeJsonMap.
TolvanestJson* parseJsonMap(const char* inputJsonStr);

// New decoded text of a value stored under inputKey, by the first of its flags
// that is "true" (without regard to case):
//   "<key>_TolvanestEncryptFlag"  hex AES-256-CBC ciphertext (PKCS#7), key = the
//                                 first 32 bytes of "Tolvanest_share_secret",
//                                 IV = kJsonEncryptFlagIV
//   "<key>_TolvanestFlag"         every '*' stands for '\'
//   "<key>_TolvanestSlashFlag"    every "==TolvanestSlash==" stands for '\'
//   "<key>_TolvanestBase64Flag"   URL-escaped Base64
// or a plain copy when no flag is set (also for a null map or key). Null for a
// null value and when the decoding fails (missing or short share secret, text
// that is not hex, wrong key or padding, no memory): an encoded text is never
// handed on as if it were decoded. A failed decoding counts as a missing key
// while jsonKeyCheckActive is set.
char* decodeJsonValue(const TolvanestJson* inputTolvanestJson, const char* inputKey, const char* inputValue);

// New decoded text of the key's value; null when the key is missing or its
// value cannot be decoded (both count as missing while jsonKeyCheckActive is set).
char* getJsonString(const TolvanestJson* inputTolvanestJson, const char* inputKey);

// The key's decoded value equals "true" without regard to case.
bool getJsonBool(const TolvanestJson* inputTolvanestJson, const char* inputKey);

// Writes every entry to the log while this module's logging is enabled,
// masking with '*' the values of keys that hold "tolvanest", "pin", "pw" or
// "pass", that are named "strRawKey", "strRawIV", "sB64PFX" or "value", or
// whose "<key>_TolvanestHide" is true. A display asked for while one runs on
// the same thread is skipped.
void displayJsonParameters(const TolvanestJson* inputTolvanestJson);

// Releases every entry's key, value and raw bytes, the source text and the
// record itself, each overwritten with zeros first. Null is ignored.
void freeJsonMap(TolvanestJson* inputTolvanestJson);
