// The JSON map as the adapter library builds it: the missing-key error that
// the component functions arm while they read their parameters, and the
// lookup, decoding and display it shares with the service.
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonKeyCheck.h"

#include "TolvanestUtil/tests/JsonTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using json_test::LogCapture;
using json_test::MapPtr;
using json_test::pageEncrypt;
using json_test::parse;
using json_test::take;

namespace {

// Arms the check as a component function does, and disarms it afterwards.
class JsonAdapterKeyCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        jsonKeyError = 0;
        jsonKeyCheckActive = true;
    }
    void TearDown() override
    {
        jsonKeyCheckActive = false;
        jsonKeyError = 0;
    }

    MapPtr request = parse(R"({"strData":"abc","iFlags":"0","strPin":"1234","AdapterJsonKeyCheck":"true"})");
};

TEST_F(JsonAdapterKeyCheckTest, MissingParameterSetsTheError)
{
    LogCapture log;
    EXPECT_EQ(take(getJsonString(request.get(), "strData")), "abc");
    EXPECT_EQ(jsonKeyError, 0);
    EXPECT_EQ(getJsonString(request.get(), "iHashalg"), nullptr);
    EXPECT_EQ(jsonKeyError, kJsonKeyNotFound);
    EXPECT_EQ(log.messages("[Warning] "), std::vector<std::string>{"Json map key not found: iHashalg"});
    // A later key that is found does not clear it; the component function does.
    EXPECT_EQ(take(getJsonString(request.get(), "iFlags")), "0");
    EXPECT_EQ(jsonKeyError, kJsonKeyNotFound);
}

TEST_F(JsonAdapterKeyCheckTest, ProductAndWatcherKeysNeverCount)
{
    for (const char* key : {"TolvanestFunctionIndex", "xTolvanest", "topuidetect", "topuialldetect", "mytopuiX"}) {
        EXPECT_EQ(getJsonString(request.get(), key), nullptr) << key;
        EXPECT_FALSE(getJsonBool(request.get(), key)) << key;
    }
    EXPECT_EQ(jsonKeyError, 0);
    // The product word counts only as written.
    EXPECT_EQ(getJsonString(request.get(), "tolvanestmode"), nullptr);
    EXPECT_EQ(jsonKeyError, kJsonKeyNotFound);
}

TEST_F(JsonAdapterKeyCheckTest, FlagLookupsAndTheDisplayNeverCount)
{
    // Reading a present key looks for its four flags and the display looks for
    // every key's Hide flag: none of that is a missing parameter.
    MapPtr flagged = parse(R"({"Tolvanest_share_secret":"0123456789ABCDEF0123456789ABCDEF",)"
                           R"("p":")" +
                           pageEncrypt("C:\\x", "0123456789ABCDEF0123456789ABCDEF") +
                           R"(","p_TolvanestEncryptFlag":"true","q":"a*b","q_TolvanestFlag":"true"})");
    ASSERT_NE(flagged, nullptr);
    EXPECT_EQ(take(getJsonString(flagged.get(), "p")), "C:\\x");
    EXPECT_EQ(take(getJsonString(flagged.get(), "q")), "a\\b");
    displayJsonParameters(flagged.get());
    displayJsonParameters(request.get());
    EXPECT_EQ(jsonKeyError, 0);
}

// A value that cannot be decoded is no parameter: under the armed check it
// counts as a missing key, whichever getter or flag met it; keys of the
// system's own vocabulary are excepted as for missing keys.
TEST_F(JsonAdapterKeyCheckTest, UndecodableValueCountsAsMissing)
{
    const std::string secret = "0123456789ABCDEF0123456789ABCDEF";
    const std::string cipher = pageEncrypt("1234", secret);
    struct Case {
        const char* name;
        std::string members;  // without braces
        const char* key;
        bool counts;
    };
    const Case cases[] = {
        {"wrong share secret",
         R"("Tolvanest_share_secret":"FEDCBA9876543210FEDCBA9876543210","strData":")" + cipher +
             R"(","strData_TolvanestEncryptFlag":"true")",
         "strData", true},
        {"short share secret",
         R"("Tolvanest_share_secret":"0123456789","strData":")" + cipher + R"(","strData_TolvanestEncryptFlag":"true")",
         "strData", true},
        {"no share secret", R"("strData":")" + cipher + R"(","strData_TolvanestEncryptFlag":"true")", "strData", true},
        {"not hex",
         R"("Tolvanest_share_secret":")" + secret + R"(","iFlags":"zz","iFlags_TolvanestEncryptFlag":"true")", "iFlags",
         true},
        {"product word in the key",
         R"("Tolvanest_share_secret":"0123456789","TolvanestMode":")" + cipher +
             R"(","TolvanestMode_TolvanestEncryptFlag":"true")",
         "TolvanestMode", false},
        {"watcher switch",
         R"("Tolvanest_share_secret":"0123456789","topuidetect":")" + cipher +
             R"(","topuidetect_TolvanestEncryptFlag":"true")",
         "topuidetect", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = parse("{" + c.members + "}");
        ASSERT_NE(map, nullptr);
        jsonKeyError = 0;
        {
            LogCapture log;
            EXPECT_EQ(getJsonString(map.get(), c.key), nullptr);
            EXPECT_EQ(jsonKeyError, c.counts ? kJsonKeyNotFound : 0);
            EXPECT_EQ(log.contains(std::string("Json map key not found: ") + c.key), c.counts);
        }
        jsonKeyError = 0;
        char* stored = BinarySearchTolvanestJsonMap(map.get(), 0, map->count - 1, c.key);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(decodeJsonValue(map.get(), c.key, stored), nullptr);
        std::free(stored);
        EXPECT_EQ(jsonKeyError, c.counts ? kJsonKeyNotFound : 0);
    }
    // Decoded under the right secret, the same value is found.
    jsonKeyError = 0;
    MapPtr good = parse(R"({"Tolvanest_share_secret":")" + secret + R"(","strData":")" + cipher +
                        R"(","strData_TolvanestEncryptFlag":"true"})");
    EXPECT_EQ(take(getJsonString(good.get(), "strData")), "1234");
    EXPECT_EQ(jsonKeyError, 0);
}

TEST_F(JsonAdapterKeyCheckTest, AnEmptyMapCountsEveryParameter)
{
    TolvanestJson* empty = static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson)));
    EXPECT_EQ(BinarySearchTolvanestJsonMap(empty, 0, -1, "strData"), nullptr);
    EXPECT_EQ(jsonKeyError, kJsonKeyNotFound);
    freeJsonMap(empty);
}

TEST(JsonAdapterKeyCheck, DisarmedMissIsNoError)
{
    jsonKeyError = 0;
    MapPtr request = parse(R"({"a":"1","b":"00","b_TolvanestEncryptFlag":"true"})");
    LogCapture log;
    EXPECT_EQ(getJsonString(request.get(), "flag"), nullptr);
    EXPECT_EQ(getJsonString(request.get(), "b"), nullptr);  // cannot be decoded
    EXPECT_FALSE(getJsonBool(request.get(), "AdapterJsonKeyCheck"));
    EXPECT_EQ(jsonKeyError, 0);
    EXPECT_FALSE(log.contains("Json map key not found"));
}

TEST(JsonAdapterMap, ReadsTheServiceRequestAlike)
{
    MapPtr request = parse(R"({"FunctionName":"capipuresign","functionname":"CAPIPureSign",)"
                           R"("strPath":"C:*dir","strPath_TolvanestFlag":"True","iFlags":7})");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(take(getJsonString(request.get(), "FUNCTIONNAME")), "CAPIPureSign");
    EXPECT_EQ(take(getJsonString(request.get(), "strPath")), "C:\\dir");
    EXPECT_EQ(take(getJsonString(request.get(), "iFlags")), "7");

    LogCapture log;
    displayJsonParameters(request.get());
    auto lines = log.messages();
    ASSERT_EQ(lines.size(), 7u);
    // Duplicates stand in the order the lookup sees them: the last in the text first.
    EXPECT_EQ(lines[1], "functionname: CAPIPureSign");
    EXPECT_EQ(lines[2], "FunctionName: capipuresign");
    EXPECT_EQ(lines[5], "strPath_TolvanestFlag: ****");
}

}  // namespace
