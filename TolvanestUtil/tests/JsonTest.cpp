// The JSON map as the service builds it: parsing request texts, key order and
// lookup (duplicates included), setting values, the reply text, the
// value-encoding flags (encrypted values made with GnuTLS), the getters, the
// missing-key report and the masked parameter display.
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"

#include "TolvanestUtil/tests/JsonTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using json_test::entriesOf;
using json_test::LogCapture;
using json_test::lookup;
using json_test::MapPtr;
using json_test::pageEncrypt;
using json_test::parse;
using json_test::take;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A flat object of `members` members "k000": "v000", ...
std::string flatObject(int members)
{
    // For n members the text holds one object token plus a key and a value token per member, 2n +
    // 1 tokens in all: 128 members make 257 tokens.
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
        char member[32];
        // The comma goes before every member but the first. %03d keeps the keys fixed-width from
        // k000 to k999, so text order and sorted order agree; the longest member, such as
        // ,"k999":"v999", is 14 bytes and fits the 32-byte buffer.
        snprintf(member, sizeof member, "%s\"k%03d\":\"v%03d\"", i ? "," : "", i, i);
        text += member;
    }
    return text + "}";
}

// A map built as the service builds its replies.
MapPtr builtMap(const Entries& entries)
{
    // A zeroed map has count 0 and no source text, so maps from here report a null source text and
    // every value is one setJsonValue stored, never raw bytes.
    MapPtr map(static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson))));
    // setJsonValue keeps the entries sorted by key, so the order of the list does not change the
    // map, though a key repeated in another case replaces the earlier value.
    for (const auto& [key, value] : entries)
        setJsonValue(map.get(), key.c_str(), value.c_str());
    return map;
}

// ---- parsing ------------------------------------------------------------------------

TEST(JsonParse, RequestTextsGiveTheirMapOrNull)
{
    // Entries are written in map order, which is sorted without regard to case, not text order; a
    // case with parses false expects null and no entries.
    const struct {
        const char* name;
        std::string text;
        bool parses;
        Entries entries;  // in map order
    } cases[] = {
        {"empty text", "", false, {}},
        {"blanks only", " \t\r\n", false, {}},
        {"empty object", "{}", false, {}},
        {"single string", "\"abc\"", false, {}},
        {"single bare word", "abc", false, {}},
        {"one member", R"({"a":1})", true, {{"a", "1"}}},
        {"sorted without regard to case", R"({"b":2,"A":1})", true, {{"A", "1"}, {"b", "2"}}},
        {"letters compare lowered, so '_' sorts before them",
         R"({"B":2,"_x":1,"a":3})",
         true,
         {{"_x", "1"}, {"a", "3"}, {"B", "2"}}},
        {"numbers, booleans, null and bare words as text",
         R"({"n":12,"f":-1.5e3,"t":true,"z":null,"w":bare})",
         true,
         {{"f", "-1.5e3"}, {"n", "12"}, {"t", "true"}, {"w", "bare"}, {"z", "null"}}},
        {"unquoted keys", R"({key:value})", true, {{"key", "value"}}},
        {"empty value", R"({"a":""})", true, {{"a", ""}}},
        {"nested object flattened by position", R"({"a":{"b":"c"}})", true, {{"a", R"({"b":"c"})"}, {"b", "c"}}},
        {"nested array flattened by position",
         R"({"a":["x","y"],"k":"v"})",
         true,
         {{"a", R"(["x","y"])"}, {"k", "v"}, {"x", "y"}}},
        {"even token count: token 1 is never read", R"(["x","y","z"])", true, {{"y", "z"}}},
        {"an object with a lone key reads nothing", R"({"a"})", true, {}},
        {"utf-8 in strings", "{\"k\":\"h\xc3\xa9llo\"}", true, {{"k", "h\xc3\xa9llo"}}},
        {"blanks between tokens", " { \"a\" : \"1\" , \"b\" : 2 } ", true, {{"a", "1"}, {"b", "2"}}},
        // Values get the request unescape, one kind after the other.
        {"escaped line feed", R"({"k":"a\nb"})", true, {{"k", "a\nb"}}},
        {"escaped backslash before n", R"({"k":"a\\nb"})", true, {{"k", "a\\\nb"}}},
        {"cr and tab", R"({"k":"\r\t"})", true, {{"k", "\r\t"}}},
        {"escaped quote", R"({"k":"say \"hi\""})", true, {{"k", "say \"hi\""}}},
        {"the three control escapes", R"({"k":"\u000f\u000e\u001b"})", true, {{"k", "\x0f\x0e\x1b"}}},
        {"other escapes stay as written", R"({"k":"\u0041\/\b\f"})", true, {{"k", R"(\u0041\/\b\f)"}}},
        {"key escapes stay as written", R"({"a\tb":"x"})", true, {{R"(a\tb)", "x"}}},
        {"duplicate keys: all kept, the last in the text first",
         R"({"k":"first","x":0,"K":"second"})",
         true,
         {{"K", "second"}, {"k", "first"}, {"x", "0"}}},
        {"incomplete string", R"({"a":"b)", false, {}},
        {"incomplete object", R"({"a":"b")", false, {}},
        {"unmatched closing brace", R"({"a":"b"}})", false, {}},
        {"invalid escape", R"({"a":"\x"})", false, {}},
        {"bad unicode escape", R"({"a":"\u00g0"})", false, {}},
        {"control character in a bare word", "{\"a\":b\x01}", false, {}},
        {"non-ASCII byte in a bare word", "{\"a\":b\xc3\xa9}", false, {}},
        {"mismatched brackets", R"({"a":["b"}})", false, {}},
        // An empty key makes the text unusable, wherever it stands.
        {"empty key", R"({"":"x"})", false, {}},
        {"empty key after good members", R"({"a":"1","":"x"})", false, {}},
        {"empty key before good members", R"({"":"x","a":"1"})", false, {}},
        {"empty string at a key position of a nested array", R"({"a":["","",""]})", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = parse(c.text);
        // A text that fails must give no map at all, never a partial one, so the entry checks
        // below are skipped for it.
        if (!c.parses) {
            EXPECT_EQ(map, nullptr);
            continue;
        }
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(entriesOf(map.get()), c.entries);
        // A parsed map keeps the request text exactly, blanks and escapes included, apart from the
        // decoded entries.
        ASSERT_NE(map->rawJson, nullptr);
        EXPECT_EQ(std::string(map->rawJson), c.text);
        // Parsing yields text values only: every parsed entry has no raw bytes and a zero byte
        // length.
        for (int32_t i = 0; i < map->count; ++i) {
            EXPECT_EQ(map->entries[i].binValue, nullptr);
            EXPECT_EQ(map->entries[i].binLength, 0u);
        }
    }
}

TEST(JsonParse, NullTextIsRefused) { EXPECT_EQ(parseJsonMap(nullptr), nullptr); }

// 257 tokens is the limit: one object token plus 2 × 128 member tokens.
TEST(JsonParse, TokenLimitAndCapacity)
{
    // 128 members are 257 tokens: the most a request can carry.
    MapPtr full = parse(flatObject(128));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->count, 128);
    EXPECT_EQ(lookup(full.get(), "k000"), "v000");
    // K127 in upper case still finds the key stored as k127, since lookup ignores case.
    EXPECT_EQ(lookup(full.get(), "K127"), "v127");
    EXPECT_EQ(lookup(full.get(), "k064"), "v064");

    // 129 members make 259 tokens, two over the limit, so the whole text is refused rather than
    // cut to 128 members.
    EXPECT_EQ(parse(flatObject(129)), nullptr);

    // More than 257 tokens in nested structure.
    std::string nested = "{\"a\":[";
    // The object, the key "a", the array and its 300 strings make 303 tokens, well over 257, so
    // the nesting alone gets the text refused.
    for (int i = 0; i < 300; ++i)
        nested += (i ? ",\"x\"" : "\"x\"");
    EXPECT_EQ(parse(nested + "]}"), nullptr);

    // 257 tokens that are not one flat object still give at most 128 entries.
    std::string array = "[";
    // The array token and 256 bare words make exactly 257 tokens; the count must still stop at 128
    // entries.
    for (int i = 0; i < 256; ++i)
        array += (i ? ",v" : "v") + std::to_string(i);
    MapPtr flattened = parse(array + "]");
    ASSERT_NE(flattened, nullptr);
    EXPECT_EQ(flattened->count, 128);
}

TEST(JsonParse, EntriesAreSortedWhateverTheTextOrder)
{
    std::string text = "{";
    // Mixed case, a leading underscore and digits, in no sorted order, test the comparison on more
    // than plain letters.
    const char* keys[] = {"zeta", "Alpha", "mid", "BETA", "a", "Zz", "_u", "m1", "M0", "alpha2"};
    for (size_t i = 0; i < std::size(keys); ++i)
        text += std::string(i ? "," : "") + "\"" + keys[i] + "\":\"" + std::to_string(i) + "\"";
    MapPtr map = parse(text + "}");
    ASSERT_NE(map, nullptr);
    // Each entry must compare strictly below the next, so the sort holds and no two of these keys
    // are equal ignoring case.
    for (int32_t i = 1; i < map->count; ++i)
        EXPECT_LT(compareJsonKey(&map->entries[i - 1], &map->entries[i]), 0) << i;
    // Each key must still be found by its own spelling; its value is its position in the text.
    for (size_t i = 0; i < std::size(keys); ++i)
        EXPECT_EQ(lookup(map.get(), keys[i]), std::to_string(i));
}

// ---- key order and lookup -------------------------------------------------------------

TEST(JsonKeyOrder, ComparesWithoutRegardToCase)
{
    // The expected results are exactly -1, 0 or 1, so only the sign of the comparison counts, not
    // a byte difference. Letters compare lowered: Z becomes z (0x7A), above _ (0x5F), giving 1;
    // 0xC3 sorts above z, so bytes compare unsigned.
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"abc", "ABC", 0}, {"abc", "abd", -1}, {"B", "a", 1},           {"ab", "abc", -1},
        {"", "a", -1},     {"a", "", 1},       {"_", "a", -1},          {"Z", "_", 1},
        {"\xc3", "z", 1},  {"", "", 0},        {"Result", "result", 0},
    };
    for (const auto& c : cases) {
        // These stack entries carry only a key and are only compared, never freed, so the
        // const_cast of literals does no harm here.
        TolvanestJsonEntry a{const_cast<char*>(c.a), nullptr, nullptr, 0};
        TolvanestJsonEntry b{const_cast<char*>(c.b), nullptr, nullptr, 0};
        EXPECT_EQ(compareJsonKey(&a, &b), c.expected) << c.a << " / " << c.b;
    }
    TolvanestJsonEntry some{const_cast<char*>("a"), nullptr, nullptr, 0};
    // A null entry on either side gives 100, a value no two real keys produce.
    EXPECT_EQ(compareJsonKey(nullptr, &some), 100);
    EXPECT_EQ(compareJsonKey(&some, nullptr), 100);
}

TEST(JsonLookup, DuplicateKeysFindTheLastInTheText)
{
    // Runs of one key of every length among other keys, in mixed case: the
    // lookup must always reach the last occurrence, wherever the run falls.
    for (int copies = 1; copies <= 40; ++copies) {
        for (int others = 0; others <= 6; ++others) {
            std::string text = "{";
            for (int i = 0; i < others; ++i)
                text += "\"a" + std::to_string(i) + "\":\"o\",";
            for (int i = 0; i < copies; ++i)
                text += std::string(i % 2 ? "\"DUP\"" : "\"dup\"") + ":\"v" + std::to_string(i) + "\",";
            for (int i = 0; i < others; ++i)
                text += "\"z" + std::to_string(i) + "\":\"o\",";
            // There is always at least one copy, so the text always ends in a comma, which becomes
            // the closing brace.
            text.back() = '}';
            MapPtr map = parse(text);
            ASSERT_NE(map, nullptr) << text;
            // No duplicate is dropped: the count is every copy plus the padding keys on both
            // sides.
            ASSERT_EQ(map->count, copies + 2 * others);
            // Dup is a third spelling, so lookup must ignore case while it walks to the last copy.
            EXPECT_EQ(lookup(map.get(), "Dup"), "v" + std::to_string(copies - 1)) << text;
            // getJsonString goes through value decoding; with no flag keys the result is a plain
            // copy, freed by take.
            char* viaGetter = getJsonString(map.get(), "dup");
            EXPECT_EQ(take(viaGetter), "v" + std::to_string(copies - 1));
        }
    }
}

TEST(JsonLookup, NestedDuplicatesFollowTheTextOrder)
{
    // The member of the inner object comes first in the text, the outer one last.
    MapPtr map = parse(R"({"a":{"b":"inner"},"b":"outer"})");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(lookup(map.get(), "b"), "outer");
}

TEST(JsonLookup, EmptyMapAndMissingKeys)
{
    // A zeroed map holds no entries; lookups in it must read none and give no text.
    TolvanestJson* empty = static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson)));
    EXPECT_EQ(lookup(empty, "a"), "(null)");
    // The range 0 to 0 names an entry the empty map does not have, yet the search must still find
    // nothing; (null) is how these helpers show a null text.
    EXPECT_EQ(take(BinarySearchTolvanestJsonMap(empty, 0, 0, "a")), "(null)");
    freeJsonMap(empty);

    MapPtr map = parse(R"({"b":"1","d":"2"})");
    for (const char* key : {"a", "c", "e", "", "bb"})
        EXPECT_EQ(lookup(map.get(), key), "(null)") << key;
    // A null key or a null map gives null rather than a search.
    EXPECT_EQ(BinarySearchTolvanestJsonMap(map.get(), 0, 1, nullptr), nullptr);
    EXPECT_EQ(BinarySearchTolvanestJsonMap(nullptr, 0, 1, "b"), nullptr);
    // A range wider than the map is kept inside it.
    EXPECT_EQ(take(BinarySearchTolvanestJsonMap(map.get(), -5, 500, "d")), "2");
}

TEST(JsonLookup, MissIsReportedOnlyWhileTheCheckIsArmed)
{
    MapPtr map = parse(R"({"present":"1"})");
    TolvanestJson* empty = static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson)));
    {
        LogCapture log;
        EXPECT_EQ(lookup(map.get(), "absent"), "(null)");
        EXPECT_EQ(lookup(empty, "gone"), "(null)");
        // While jsonKeyCheckActive is false, misses are silent in a filled map and an empty one
        // alike.
        EXPECT_FALSE(log.contains("Json map key not found"));
    }
    // jsonKeyCheckActive is global state; it is set back to false at the end so later tests see no
    // warnings.
    jsonKeyCheckActive = true;
    {
        LogCapture log;
        EXPECT_EQ(lookup(map.get(), "absent"), "(null)");
        // A key that is found is never reported.
        EXPECT_EQ(lookup(map.get(), "present"), "1");
        // xTolvanestx and topuidetect miss without a warning, while lowertolvanest is reported:
        // the exemption for keys holding Tolvanest depends on case.
        EXPECT_EQ(lookup(map.get(), "xTolvanestx"), "(null)");
        EXPECT_EQ(lookup(map.get(), "topuidetect"), "(null)");
        EXPECT_EQ(lookup(map.get(), "lowertolvanest"), "(null)");
        // Only the warning lines count, so other log lines cannot change the expected list.
        auto warnings = log.messages("[Warning] ");
        EXPECT_EQ(warnings, (std::vector<std::string>{"Json map key not found: absent",
                                                      "Json map key not found: lowertolvanest"}));
    }
    {
        // An empty map too.
        LogCapture log;
        // A miss in a map with no entries is reported too while the check is armed.
        EXPECT_EQ(lookup(empty, "gone"), "(null)");
        EXPECT_TRUE(log.contains("Json map key not found: gone"));
    }
    jsonKeyCheckActive = false;
    freeJsonMap(empty);
}

TEST(JsonLookup, RawBytesAreHonoured)
{
    // The keys sort as a, bin, c, so bin is entry 1; the ASSERT makes sure of that before the
    // entry is changed.
    MapPtr map = builtMap({{"a", "1"}, {"bin", "x"}, {"c", "3"}});
    TolvanestJsonEntry& bin = map->entries[1];
    ASSERT_STREQ(bin.key, "bin");
    // The text value is freed and cleared so the entry holds only raw bytes and the text it had is
    // not leaked.
    free(bin.value);
    bin.value = nullptr;
    bin.binValue = static_cast<uint8_t*>(malloc(3));
    std::memcpy(bin.binValue, "xyz", 3);
    bin.binLength = 3;

    // The copy of the bytes ends with a zero byte, so readers can take it as a text.
    char* copy = BinarySearchTolvanestJsonMap(map.get(), 0, map->count - 1, "bin");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy, 4), std::string("xyz\0", 4));
    free(copy);
    EXPECT_EQ(take(getJsonString(map.get(), "bin")), "xyz");
    // The text form leaves raw bytes out.
    EXPECT_EQ(take(jsonMapToText(map.get())), R"({"a": "MQ==", "c": "Mw=="})");
}

// A flag set as raw bytes must equal true ignoring case: TRUE and true followed by a zero byte set
// it, while truex and tru leave the * in the value.
TEST(JsonLookup, FlagsHeldAsRawBytes)
{
    // A flag's raw bytes read as a text: up to the first zero byte.
    const struct {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"TRUE", "a\\b"},
        {std::string("true\0x", 6), "a\\b"},
        {"truex", "a*b"},
        {"tru", "a*b"},
    };
    for (const auto& c : cases) {
        // k sorts before k_TolvanestFlag, so the flag is entry 1.
        MapPtr map = builtMap({{"k", "a*b"}, {"k_TolvanestFlag", "x"}});
        TolvanestJsonEntry& flag = map->entries[1];
        ASSERT_STREQ(flag.key, "k_TolvanestFlag");
        free(flag.value);
        flag.value = nullptr;
        // The bytes are copied without a zero terminator, so for TRUE the reader has to stop at
        // binLength.
        flag.binValue = static_cast<uint8_t*>(malloc(c.bytes.size()));
        std::memcpy(flag.binValue, c.bytes.data(), c.bytes.size());
        flag.binLength = static_cast<uint32_t>(c.bytes.size());
        EXPECT_EQ(take(getJsonString(map.get(), "k")), c.expected) << c.bytes;
    }
}

// ---- reading the record ------------------------------------------------------------------

TEST(JsonRecord, EmptyMapHasNothingAndWritesBraces)
{
    // newJsonMap gives an empty map with no source text; both text forms write just the braces.
    MapPtr map(newJsonMap());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(jsonMapCount(map.get()), 0);
    EXPECT_TRUE(jsonMapEntries(map.get()).empty());
    EXPECT_EQ(jsonMapSourceText(map.get()), nullptr);
    EXPECT_EQ(take(jsonMapToText(map.get())), "{}");
    EXPECT_EQ(take(jsonMapToFlatText(map.get())), "{}");
}

TEST(JsonRecord, CountIsClampedToTheEntriesThereAre)
{
    MapPtr map = parse(flatObject(3));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(jsonMapCount(map.get()), 3);
    EXPECT_EQ(jsonMapEntries(map.get()).size(), 3u);
    // The count is raised and lowered by hand: a negative count reads as no entries, a count past
    // capacity reads as kJsonMapCapacity.
    map->count = -4;
    EXPECT_EQ(jsonMapCount(map.get()), 0);
    EXPECT_TRUE(jsonMapEntries(map.get()).empty());
    map->count = 500;
    EXPECT_EQ(jsonMapCount(map.get()), kJsonMapCapacity);
    EXPECT_EQ(jsonMapEntries(map.get()).size(), size_t(kJsonMapCapacity));
    map->count = 3;  // the map's own count again, so it is released as it is

    // A null map reads as an empty one on every accessor.
    EXPECT_EQ(jsonMapCount(nullptr), 0);
    EXPECT_TRUE(jsonMapEntries(nullptr).empty());
    EXPECT_FALSE(jsonMapHasKey(nullptr, "a"));
    EXPECT_EQ(jsonMapSourceText(nullptr), nullptr);
}

TEST(JsonRecord, EntriesAreReadInMapOrder)
{
    MapPtr map = parse(R"({"b":"2","A":"1","c":"3"})");
    Entries read;
    // jsonMapEntries gives the entries in sorted map order, so "A" comes first although it stood
    // second in the text.
    for (const TolvanestJsonEntry& entry : jsonMapEntries(map.get()))
        read.emplace_back(entry.key, entry.value);
    EXPECT_EQ(read, (Entries{{"A", "1"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_STREQ(jsonMapSourceText(map.get()), R"({"b":"2","A":"1","c":"3"})");
    // The temporary map lives to the end of the full expression, so its source text is read while
    // it still exists; a built map has none.
    EXPECT_EQ(jsonMapSourceText(builtMap({{"a", "1"}}).get()), nullptr);
}

TEST(JsonRecord, HasKeyIgnoresCaseAndNeverReportsAMiss)
{
    MapPtr map = parse(R"({"SessionID":"X_SID","result":"0"})");
    jsonKeyCheckActive = true;
    LogCapture log;
    // jsonMapHasKey ignores case and, unlike a lookup, never writes a miss warning, even with the
    // check armed.
    EXPECT_TRUE(jsonMapHasKey(map.get(), "sessionid"));
    EXPECT_TRUE(jsonMapHasKey(map.get(), "RESULT"));
    EXPECT_FALSE(jsonMapHasKey(map.get(), "absent"));
    EXPECT_FALSE(jsonMapHasKey(map.get(), nullptr));
    // The global check is turned off again so no later test sees its warnings.
    jsonKeyCheckActive = false;
    EXPECT_FALSE(log.contains("Json map key not found"));
}

// ---- building maps and the reply text ----------------------------------------------------

TEST(JsonSet, AddReplaceAndCapacity)
{
    MapPtr map(static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson))));
    EXPECT_EQ(setJsonValue(map.get(), "SessionID", "ABC"), 0);
    EXPECT_EQ(setJsonValue(map.get(), "result", "0"), 0);
    // result sorts before SessionID because r is below s ignoring case.
    EXPECT_EQ(entriesOf(map.get()), (Entries{{"result", "0"}, {"SessionID", "ABC"}}));

    // Another case replaces the value; the key stays as first stored.
    EXPECT_EQ(setJsonValue(map.get(), "RESULT", "61016"), 0);
    EXPECT_EQ(entriesOf(map.get()), (Entries{{"result", "61016"}, {"SessionID", "ABC"}}));

    // A null value is stored as none.
    EXPECT_EQ(setJsonValue(map.get(), "empty", nullptr), 0);
    EXPECT_EQ(entriesOf(map.get()), (Entries{{"empty", "(null)"}, {"result", "61016"}, {"SessionID", "ABC"}}));
    EXPECT_EQ(setJsonValue(map.get(), "empty", "now"), 0);
    EXPECT_EQ(lookup(map.get(), "EMPTY"), "now");

    // A null map or a null key returns 0 and changes nothing: the count stays at the three entries
    // result, SessionID and empty.
    EXPECT_EQ(setJsonValue(nullptr, "a", "b"), 0);
    EXPECT_EQ(setJsonValue(map.get(), nullptr, "b"), 0);
    EXPECT_EQ(map->count, 3);

    // A map filled to 128 entries refuses a 129th key silently: the call still returns 0 and the
    // entries stay as they were.
    MapPtr full(static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson))));
    for (int i = 0; i < 128; ++i)
        setJsonValue(full.get(), ("key" + std::to_string(i)).c_str(), "v");
    ASSERT_EQ(full->count, 128);
    Entries before = entriesOf(full.get());
    EXPECT_EQ(setJsonValue(full.get(), "another", "x"), 0);
    EXPECT_EQ(entriesOf(full.get()), before);
    // An existing key of a full map still changes.
    setJsonValue(full.get(), "KEY7", "changed");
    EXPECT_EQ(lookup(full.get(), "key7"), "changed");
}

TEST(JsonSet, ResultCode)
{
    MapPtr map(static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson))));
    // setJsonResult writes the code as decimal text under result; a second call replaces it, a
    // negative code keeps its minus sign, the count stays 1, and a null map is ignored.
    setJsonResult(map.get(), 61016);
    EXPECT_EQ(lookup(map.get(), "result"), "61016");
    setJsonResult(map.get(), -7);
    EXPECT_EQ(lookup(map.get(), "result"), "-7");
    EXPECT_EQ(map->count, 1);
    setJsonResult(nullptr, 1);
}

TEST(JsonText, RepliesByteForByte)
{
    // Reply texts are compared byte for byte: keys as stored, in map order, each value in Base64,
    // ": " after a key and ", " between members; the padding case shows one byte giving two =
    // signs, two bytes one, three bytes none.
    const struct {
        const char* name;
        Entries entries;
        const char* text;
    } cases[] = {
        {"empty map", {}, "{}"},
        {"result and session id",
         {{"SessionID", "ABCDEFGH_SID"}, {"result", "0"}},
         R"({"result": "MA==", "SessionID": "QUJDREVGR0hfU0lE"})"},
        {"empty value", {{"result", ""}}, R"({"result": ""})"},
        {"padding of one, two and no bytes",
         {{"a", "x"}, {"b", "xy"}, {"c", "xyz"}},
         R"({"a": "eA==", "b": "eHk=", "c": "eHl6"})"},
        {"key written as stored, value bytes as they are", {{"Result", "\xc3\xa9\"\n"}}, R"({"Result": "w6kiCg=="})"},
        {"versions",
         {{"ServerVersion", "1.0.23.0510"}, {"LibVersion", "1,1,20,1105"}, {"result", "0"}},
         R"({"LibVersion": "MSwxLDIwLDExMDU=", "result": "MA==", "ServerVersion": "MS4wLjIzLjA1MTA="})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = builtMap(c.entries);
        EXPECT_EQ(take(jsonMapToText(map.get())), c.text);
    }

    // Entries with a null value are left out of the text, so a map of only null values writes just
    // the braces.
    MapPtr onlyNull(static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson))));
    setJsonValue(onlyNull.get(), "a", nullptr);
    setJsonValue(onlyNull.get(), "b", nullptr);
    EXPECT_EQ(take(jsonMapToText(onlyNull.get())), "{}");
    setJsonValue(onlyNull.get(), "c", "1");
    EXPECT_EQ(take(jsonMapToText(onlyNull.get())), R"({"c": "MQ=="})");

    // A null map gives no text at all, not "{}".
    EXPECT_EQ(jsonMapToText(nullptr), nullptr);
}

TEST(JsonText, FullMapOfLongValues)
{
    MapPtr map(static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson))));
    // 1000 bytes are 334 Base64 groups of four, padding included, which gives 1336 characters per
    // value.
    std::string value(1000, 'q');
    for (int i = 0; i < 128; ++i)
        setJsonValue(map.get(), ("k" + std::to_string(1000 + i)).c_str(), value.c_str());
    std::string text = take(jsonMapToText(map.get()));
    // 128 × ("\"k1000\": \"" + 1336 Base64 characters + "\"") with ", " between, in braces.
    EXPECT_EQ(text.size(), 2 + 128 * (1 + 5 + 4 + 1336 + 1) + 127 * 2);
    // The first value begins with c: q is 0x71, whose top six bits are 011100, 28, the Base64
    // letter c.
    EXPECT_EQ(text.substr(0, 12), "{\"k1000\": \"c");
    EXPECT_EQ(text.substr(text.size() - 2), "\"}");
}

// ---- value decoding ---------------------------------------------------------------------

const char kSecret[] = "0123456789ABCDEF0123456789ABCDEF-page-secret";

std::string withSecret(const std::string& members)
{
    // The share secret is put first in the text, ahead of the given members; kSecret is 44 bytes,
    // more than the 32 the key takes.
    return std::string("{\"Tolvanest_share_secret\":\"") + kSecret + "\"," + members + "}";
}

// Each value gets at most one decoding, in the order encrypt, star, slash, Base64: a value with
// two flags keeps the marker or the encoding of the second, as the star before slash and slash
// before Base64 rows show.
TEST(JsonDecode, FlagsTable)
{
    const struct {
        const char* name;
        std::string text;
        const char* key;
        const char* expected;  // null: no text
    } cases[] = {
        {"no flag: plain copy", R"({"k":"a*b"})", "k", "a*b"},
        {"star flag", R"({"k":"C:*dir*f","k_TolvanestFlag":"true"})", "k", "C:\\dir\\f"},
        {"slash flag", R"({"k":"C:==TolvanestSlash==dir","k_TolvanestSlashFlag":"true"})", "k", "C:\\dir"},
        {"base64 flag, URL-escaped", R"({"k":"aGk%2Fbz4%3D","k_TolvanestBase64Flag":"true"})", "k", "hi?o>"},
        {"base64 flag, plain padding", R"({"k":"YQ==","k_TolvanestBase64Flag":"true"})", "k", "a"},
        {"base64 flag, empty", R"({"k":"","k_TolvanestBase64Flag":"true"})", "k", ""},
        {"flag value TRUE", R"({"k":"a*b","k_TolvanestFlag":"TRUE"})", "k", "a\\b"},
        {"flag value True", R"({"k":"a*b","k_TolvanestFlag":"True"})", "k", "a\\b"},
        {"flag value as a bare word", R"({"k":"a*b","k_TolvanestFlag":true})", "k", "a\\b"},
        {"flag value 'true ' is not set", R"({"k":"a*b","k_TolvanestFlag":"true "})", "k", "a*b"},
        {"flag value 'yes' is not set", R"({"k":"a*b","k_TolvanestFlag":"yes"})", "k", "a*b"},
        {"flag value '1' is not set", R"({"k":"a*b","k_TolvanestFlag":"1"})", "k", "a*b"},
        {"flag value 'truetrue' is not set", R"({"k":"a*b","k_TolvanestFlag":"truetrue"})", "k", "a*b"},
        {"flag value empty is not set", R"({"k":"a*b","k_TolvanestFlag":""})", "k", "a*b"},
        {"flag key in another case", R"({"K":"a*b","k_tolvanestflag":"true"})", "k", "a\\b"},
        {"flag of another key", R"({"k":"a*b","j_TolvanestFlag":"true"})", "k", "a*b"},
        {"flag of a longer key", R"({"k":"a*b","kk_TolvanestFlag":"true","k_Tolvanest":"true"})", "k", "a*b"},
        // A flag given twice: the one last in the text (first in the map) counts.
        {"flag given twice, last not set", R"({"k":"a*b","k_TolvanestFlag":"true","k_TolvanestFlag":"false"})", "k",
         "a*b"},
        {"flag given twice, last set", R"({"k":"a*b","k_TolvanestFlag":"false","k_TolvanestFlag":"true"})", "k",
         "a\\b"},
        // Keys that begin like the flags stand among them but are none.
        {"flag among keys of the same beginning",
         R"({"k":"YQ==","k_Tolvanest":"true","k_TolvanestA":"true","k_TolvanestBase64Flag":"true",)"
         R"("k_TolvanestFlagged":"true","k_TolvanestHide":"true","k_TolvanestZ":"true"})",
         "k", "a"},
        {"star flag before slash flag",
         R"({"k":"*==TolvanestSlash==","k_TolvanestFlag":"true","k_TolvanestSlashFlag":"true"})", "k",
         "\\==TolvanestSlash=="},
        {"slash flag before base64 flag",
         R"({"k":"YQ==","k_TolvanestSlashFlag":"true","k_TolvanestBase64Flag":"true"})", "k", "YQ=="},
        {"hide flag only masks", R"({"k":"a*b","k_TolvanestHide":"true"})", "k", "a*b"},
        {"flag values are not themselves decoded",
         R"({"k":"a*b","k_TolvanestFlag":"dHJ1ZQ==","k_TolvanestFlag_TolvanestBase64Flag":"true"})", "k", "a*b"},
        // Encrypted values: every failure gives no text, never the ciphertext.
        {"encrypted, no share secret", R"({"k":"21f84cfd266cb13b1558925cd010e9bd","k_TolvanestEncryptFlag":"true"})",
         "k", nullptr},
        {"encrypted, share secret of 31 bytes",
         R"({"Tolvanest_share_secret":"0123456789ABCDEF0123456789ABCDE",)"
         R"("k":"21f84cfd266cb13b1558925cd010e9bd","k_TolvanestEncryptFlag":"true"})",
         "k", nullptr},
        {"encrypted, odd hex length",
         withSecret(R"("k":"21f84cfd266cb13b1558925cd010e9b","k_TolvanestEncryptFlag":"true")"), "k", nullptr},
        {"encrypted, not hex", withSecret(R"("k":"21f84cfd266cb13b1558925cd010e9zz","k_TolvanestEncryptFlag":"true")"),
         "k", nullptr},
        {"encrypted, empty", withSecret(R"("k":"","k_TolvanestEncryptFlag":"true")"), "k", nullptr},
        {"encrypted, not whole blocks",
         withSecret(R"("k":"21f84cfd266cb13b1558925cd010e9bd00","k_TolvanestEncryptFlag":"true")"), "k", nullptr},
        {"encrypted, plain text sent", withSecret(R"("k":"1234","k_TolvanestEncryptFlag":"true")"), "k", nullptr},
        // The known answer of the page authors' note (made with openssl).
        {"encrypted, known answer",
         withSecret(R"("k":"21f84cfd266cb13b1558925cd010e9bd","k_TolvanestEncryptFlag":"true")"), "k", "1234"},
        {"encrypted, known answer in upper case",
         withSecret(
             R"("k":"379992510BF85EF1722D6ECFE81337776B5D893F0FCA305EA5B1CF62BD52F8C1","k_TolvanestEncryptFlag":"TRUE")"),
         "k", "C:\\Users\\Me\\cert.pfx"},
        {"encrypt flag before star flag",
         withSecret(
             R"("k":"21f84cfd266cb13b1558925cd010e9bd","k_TolvanestEncryptFlag":"true","k_TolvanestFlag":"true")"),
         "k", "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = parse(c.text);
        ASSERT_NE(map, nullptr);
        // The search over the whole map returns the stored text, still undecoded, as a copy that
        // the caller owns.
        char* stored = BinarySearchTolvanestJsonMap(map.get(), 0, map->count - 1, c.key);
        ASSERT_NE(stored, nullptr);
        // decodeJsonValue reads the flags of the key from the map and returns a new text; it does
        // not keep stored, which is freed right after.
        char* decoded = decodeJsonValue(map.get(), c.key, stored);
        free(stored);
        // A failed decoding is null and shows as (null), so it is never mistaken for the
        // ciphertext.
        EXPECT_EQ(take(decoded), c.expected ? c.expected : "(null)");
        // getJsonString agrees.
        char* viaGetter = getJsonString(map.get(), c.key);
        // getJsonString must give the same result as search followed by decoding for every row.
        EXPECT_EQ(take(viaGetter), c.expected ? c.expected : "(null)");
    }
}

TEST(JsonDecode, EncryptedValuesMadeByGnutls)
{
    // Every plaintext length across the block edges, hex in both cases, and a
    // secret longer than the 32 bytes the key takes.
    for (size_t length = 0; length <= 70; ++length) {
        std::string plain;
        for (size_t i = 0; i < length; ++i)
            plain += static_cast<char>(' ' + (i * 7 + length) % 94);
        std::string cipher = pageEncrypt(plain, kSecret, length % 2 == 1);
        ASSERT_FALSE(cipher.empty());
        MapPtr map = parse(withSecret("\"v\":\"" + cipher + "\",\"v_TolvanestEncryptFlag\":\"true\""));
        ASSERT_NE(map, nullptr) << length;
        char* decoded = getJsonString(map.get(), "v");
        // A printable text may hold '\' or '"': compare with what was encrypted.
        ASSERT_NE(decoded, nullptr) << length;
        EXPECT_EQ(std::string(decoded), plain) << length;
        free(decoded);
    }
}

TEST(JsonDecode, WrongSecretGivesNoText)
{
    std::string cipher = pageEncrypt("secret value", kSecret);
    // Same first 31 bytes, the 32nd differs: a different key.
    std::string other = kSecret;
    // Index 31 is the 32nd byte, the last the key takes, so changing it alone gives a different
    // key and no text.
    other[31] = 'X';
    MapPtr map = parse("{\"Tolvanest_share_secret\":\"" + other + "\",\"v\":\"" + cipher +
                       "\",\"v_TolvanestEncryptFlag\":\"true\"}");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(getJsonString(map.get(), "v"), nullptr);
    // Bytes after the 32nd do not matter.
    std::string longer = std::string(kSecret).substr(0, 32) + "anything else";
    MapPtr same = parse("{\"Tolvanest_share_secret\":\"" + longer + "\",\"v\":\"" + cipher +
                        "\",\"v_TolvanestEncryptFlag\":\"true\"}");
    EXPECT_EQ(take(getJsonString(same.get(), "v")), "secret value");
}

TEST(JsonDecode, EmptyEncryptedValueFailsAsAnIncompleteCiphertext)
{
    // No hex digits are no bytes: the decryption refuses them and says why,
    // then the decoding reports its failure.
    MapPtr map = parse(withSecret(R"("k":"","k_TolvanestEncryptFlag":"true")"));
    ASSERT_NE(map, nullptr);
    LogCapture log;
    // The decryption prints to stdout, so the output is captured too; the fflush pushes buffered
    // output into the capture before it is read.
    testing::internal::CaptureStdout();
    char* decoded = getJsonString(map.get(), "k");
    std::fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(decoded, nullptr);
    free(decoded);
    // The exact stdout lines and the warning are expected as they stand, followed by the
    // allocation-failure line the decoding writes when it gives up.
    EXPECT_EQ(printed, "p->Buse: 0\nbufsize: 16\n");
    EXPECT_TRUE(log.contains("[Warning] Error code 65 = 0x41 at ")) << log.text();
    EXPECT_TRUE(log.contains("Memory allocate fail at file: Json.cpp")) << log.text();
}

TEST(JsonDecode, NullArguments)
{
    MapPtr map = parse(R"({"k":"a*b","k_TolvanestFlag":"true"})");
    // A null value gives null; with a null map or key there are no flags to read, so the value
    // comes back copied unchanged.
    EXPECT_EQ(decodeJsonValue(map.get(), "k", nullptr), nullptr);
    // Without a map or key the flags cannot be read: a plain copy.
    EXPECT_EQ(take(decodeJsonValue(nullptr, "k", "a*b")), "a*b");
    EXPECT_EQ(take(decodeJsonValue(map.get(), nullptr, "a*b")), "a*b");
    // The getters give null or false for a null map or key.
    EXPECT_EQ(getJsonString(nullptr, "k"), nullptr);
    EXPECT_EQ(getJsonString(map.get(), nullptr), nullptr);
    EXPECT_FALSE(getJsonBool(nullptr, "k"));
    EXPECT_FALSE(getJsonBool(map.get(), nullptr));
}

// getJsonBool decodes the value first, then sets only for true ignoring case: the URL-escaped
// Base64 value and the encrypted one count, while trailing blanks, yes, 1, empty, false, a missing
// key and a failed decryption do not.
TEST(JsonGetters, BoolOfDecodedValues)
{
    MapPtr map =
        parse(withSecret(R"("t1":"true","t2":"TRUE","t3":true,"f1":"true ","f2":"yes","f3":"1","f4":"","f5":"false",)"
                         R"("b64":"dHJ1ZQ%3D%3D","b64_TolvanestBase64Flag":"true",)"
                         R"("enc":")" +
                         pageEncrypt("True", kSecret) +
                         R"(","enc_TolvanestEncryptFlag":"true",)"
                         R"("broken":"00","broken_TolvanestEncryptFlag":"true")"));
    ASSERT_NE(map, nullptr);
    for (const char* key : {"t1", "t2", "t3", "b64", "enc"})
        EXPECT_TRUE(getJsonBool(map.get(), key)) << key;
    for (const char* key : {"f1", "f2", "f3", "f4", "f5", "missing", "broken"})
        EXPECT_FALSE(getJsonBool(map.get(), key)) << key;
}

// ---- the parameter display and what is logged --------------------------------------------

TEST(JsonDisplay, SecretsAreMasked)
{
    // Masked values show one star per byte, as pw-value gives eight stars and the 44-byte secret
    // 44; the expected lines set which keys are masked, spinner among them, while strValue and
    // strData are shown.
    MapPtr map = parse(withSecret(
        R"("strPin":"1234","userPW":"pw-value","Password":"hunter2","spinner":"abc",)"
        R"("TolvanestFunctionIndex":"39","strRawKey":"rawkey","STRRAWIV":"rawiv","sB64PFX":"MIIpfx",)"
        R"("value":"stored","strValue":"shown1","strData":"shown2","note":"hidden","note_TolvanestHide":"TRUE",)"
        R"("other":"shown3","other_TolvanestHide":"yes")"));
    ASSERT_NE(map, nullptr);
    LogCapture log;
    displayJsonParameters(map.get());
    // Lines come in map order. note is masked because its Hide flag is TRUE; other is shown
    // because yes does not set the flag, and both flag entries are masked themselves.
    std::vector<std::string> expected = {
        "= DISPLAY PARAMETER ===== start =====",
        "note: ******",
        "note_TolvanestHide: ****",
        "other: shown3",
        "other_TolvanestHide: ***",
        "Password: *******",
        "sB64PFX: ******",
        "spinner: ***",
        "strData: shown2",
        "strPin: ****",
        "STRRAWIV: *****",
        "strRawKey: ******",
        "strValue: shown1",
        "Tolvanest_share_secret: " + std::string(std::strlen(kSecret), '*'),
        "TolvanestFunctionIndex: **",
        "userPW: ********",
        "value: ******",
        "= DISPLAY PARAMETER ===== end =====",
    };
    EXPECT_EQ(log.messages(), expected);
    // No secret value may appear anywhere in the log, not only in the parameter lines.
    for (const char* secret : {"1234", "pw-value", "hunter2", "rawkey", "rawiv", "MIIpfx", "stored", "hidden", kSecret})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST(JsonDisplay, EmptyAndBinaryEntries)
{
    MapPtr map = builtMap({{"a", "1"}, {"bin", "x"}});
    setJsonValue(map.get(), "none", nullptr);
    // none sorts after bin, so adding it leaves bin at entry 1.
    TolvanestJsonEntry& bin = map->entries[1];
    free(bin.value);
    bin.value = nullptr;
    bin.binValue = static_cast<uint8_t*>(malloc(2));
    std::memcpy(bin.binValue, "\x01\x02", 2);
    bin.binLength = 2;
    LogCapture log;
    displayJsonParameters(map.get());
    // Raw bytes are shown as [binary_value] and a null value as [empty], so neither kind of entry
    // is printed as text.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"= DISPLAY PARAMETER ===== start =====", "a: 1", "bin: [binary_value]",
                                        "none: [empty]", "= DISPLAY PARAMETER ===== end ====="}));
}

TEST(JsonDisplay, HideFlagWithItsOwnEncryptFlagDisplaysOnce)
{
    // Reading the Hide flag decrypts it, and decryption displays the map: that
    // inner display is skipped while the outer one runs.
    MapPtr map = parse(withSecret(R"("note":"hidden","note_TolvanestHide":")" + pageEncrypt("true", kSecret) +
                                  R"(","note_TolvanestHide_TolvanestEncryptFlag":"true")"));
    ASSERT_NE(map, nullptr);
    LogCapture log;
    displayJsonParameters(map.get());
    auto lines = log.messages();
    // The display must start once only: the inner display caused by the decryption is skipped
    // while the outer one runs.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "= DISPLAY PARAMETER ===== start ====="), 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "note: ******"), lines.end());
    EXPECT_FALSE(log.contains("hidden"));
    // The decryption logs the name of the share-secret key, never its value.
    EXPECT_TRUE(log.contains("find key: Tolvanest_share_secret"));
}

TEST(JsonDisplay, DecryptingDisplaysTheMapFirst)
{
    MapPtr map = parse(withSecret(R"("k":"21f84cfd266cb13b1558925cd010e9bd","k_TolvanestEncryptFlag":"true")"));
    LogCapture log;
    EXPECT_EQ(take(getJsonString(map.get(), "k")), "1234");
    auto lines = log.messages();
    // At least the start line, the share-secret line and one more are expected; the display comes
    // first, before the decrypted value is returned.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "= DISPLAY PARAMETER ===== start =====");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "find key: Tolvanest_share_secret"), lines.end());
    EXPECT_FALSE(log.contains(kSecret));
}

TEST(JsonDisplay, NothingWhileLoggingIsOff)
{
    MapPtr map = parse(R"({"a":"1"})");
    LogCapture log;
    // logFrontState is global; logging is turned back on before the check so later tests still
    // capture their lines.
    logFrontState.logEnabled = false;
    displayJsonParameters(map.get());
    logFrontState.logEnabled = true;
    EXPECT_EQ(log.text(), "");
}

TEST(JsonLog, FailuresAreReportedWithoutTheRequestText)
{
    {
        LogCapture log;
        // A text cut short fails in jsmn; both error lines appear, but the PIN from the request
        // text does not.
        EXPECT_EQ(parse(R"({"strPin":"9876",)"), nullptr);
        EXPECT_TRUE(log.contains("[Error] jsmn parse error"));
        EXPECT_TRUE(log.contains("[Error] Error json: "));
        EXPECT_FALSE(log.contains("9876"));
    }
    {
        LogCapture log;
        // The empty key refuses the text with an allocation-failure line, again without the
        // request text.
        EXPECT_EQ(parse(R"({"strPin":"9876","":"x"})"), nullptr);
        EXPECT_TRUE(log.contains("Memory allocate fail at file: Json.cpp"));
        EXPECT_FALSE(log.contains("9876"));
    }
    {
        // A decryption that fails reports the failure pair.
        MapPtr map = parse(R"({"k":"00","k_TolvanestEncryptFlag":"true"})");
        LogCapture log;
        EXPECT_EQ(getJsonString(map.get(), "k"), nullptr);
        EXPECT_TRUE(log.contains("Memory allocate fail at file: Json.cpp"));
    }
}

}  // namespace
