// The service's reply maps: a replacement frees the old map, puts in the new
// one and writes the two reset lines with the file and line that decided it;
// a reply losing a key is replaced by a copy without it.
#include "TolvanestUtil/JsonReply.h"

#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/tests/JsonTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using json_test::entriesOf;
using json_test::LogCapture;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> kResetLines = {"reset Tolvanest Json at file: Decider.cpp",
                                              "reset Tolvanest Json at line: 42"};

// A reply as the dispatcher has it before a failure: a new session's keys.
TolvanestJson* openedReply()
{
    TolvanestJson* map = newJsonMap();
    setJsonValue(map, "SessionID", "ABCD1234_SID");
    setJsonValue(map, "ServerVersion", "1.0.23.0510");
    setJsonValue(map, "LibVersion", "1,1,20,1105");
    return map;
}

TEST(JsonReply, CodeOrTextReplacesTheWholeMap)
{
    struct Case {
        const char* name;
        bool (*replace)(TolvanestJson*&);
        const char* result;
    };
    const Case cases[] = {
        {"code", [](TolvanestJson*& map) { return replaceResponseMapCode(map, 61203, "src/Decider.cpp", 42); },
         "61203"},
        {"text", [](TolvanestJson*& map) { return replaceResponseMapText(map, "61012", "src/Decider.cpp", 42); },
         "61012"},
        {"no text", [](TolvanestJson*& map) { return replaceResponseMapText(map, nullptr, "src/Decider.cpp", 42); },
         ""},
    };
    for (const Case& c : cases) {
        TolvanestJson* map = openedReply();
        LogCapture log;
        EXPECT_TRUE(c.replace(map)) << c.name;
        ASSERT_NE(map, nullptr) << c.name;
        EXPECT_EQ(entriesOf(map), (Entries{{"result", c.result}})) << c.name;
        EXPECT_EQ(log.messages(), kResetLines) << c.name;
        freeJsonMap(map);
    }
}

TEST(JsonReply, DroppingAKeyCopiesTheRest)
{
    TolvanestJson* map = openedReply();
    setJsonValue(map, "Empty", nullptr);
    LogCapture log;
    replaceResponseMapWithout(map, "sessionid", "Decider.cpp", 42);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(entriesOf(map),
              (Entries{{"Empty", "(null)"}, {"LibVersion", "1,1,20,1105"}, {"ServerVersion", "1.0.23.0510"}}));
    EXPECT_EQ(log.messages(), kResetLines);
    freeJsonMap(map);
}

TEST(JsonReply, NothingToDropLeavesTheMapAndTheLogAlone)
{
    TolvanestJson* map = newJsonMap();
    setJsonResult(map, 61203);
    TolvanestJson* before = map;
    LogCapture log;
    replaceResponseMapWithout(map, "SessionID", "Decider.cpp", 42);
    EXPECT_EQ(map, before);
    EXPECT_EQ(entriesOf(map), (Entries{{"result", "61203"}}));
    TolvanestJson* none = nullptr;
    replaceResponseMapWithout(none, "SessionID", "Decider.cpp", 42);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(log.text(), "");
    freeJsonMap(map);
}

}  // namespace
