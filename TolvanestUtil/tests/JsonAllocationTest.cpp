// The JSON map when memory runs out, through the test seams' allocation hook:
// a value that could not be stored never leaves the old one in its place, and
// the parser, the writer and the reply maps swept with each of their heap
// allocations failing in turn never hand out a partial map or text, never
// crash and leave nothing behind.
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonReply.h"
#include "TolvanestUtil/JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TolvanestUtil/tests/JsonTestSupport.h"
#include "tests/support/FaultInjection.h"

using fault_test::FaultSite;
using json_test::entriesOf;
using json_test::lookup;
using json_test::MapPtr;
using json_test::take;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

bool failureMet() { return fault_test::injectedFailures(FaultSite::Heap) > 0; }

// A map of the given entries, built with memory.
MapPtr mapOf(const Entries& entries)
{
    MapPtr map(newJsonMap());
    for (const auto& [key, value] : entries)
        setJsonValue(map.get(), key.c_str(), value == "(null)" ? nullptr : value.c_str());
    return map;
}

TEST(JsonMapMemory, ReplacedValueThatCannotBeCopiedLeavesNoStaleValue)
{
    MapPtr map(newJsonMap());
    setJsonResult(map.get(), 0);
    ASSERT_EQ(lookup(map.get(), "result"), "0");

    // The failure code cannot be stored: the earlier success must not remain.
    fault_test::injectFailure(FaultSite::Heap, 0);
    EXPECT_EQ(setJsonValue(map.get(), "result", "61009"), 0);
    EXPECT_EQ(fault_test::injectedFailures(FaultSite::Heap), 1);
    fault_test::clearFailures();
    ASSERT_EQ(map->count, 1);
    EXPECT_EQ(map->entries[0].value, nullptr);
    EXPECT_EQ(lookup(map.get(), "result"), "(null)");
    char* text = jsonMapToText(map.get());
    EXPECT_STREQ(text, "{}");
    std::free(text);

    // With memory the value is set again.
    setJsonResult(map.get(), 61009);
    EXPECT_EQ(lookup(map.get(), "result"), "61009");
}

// ---- sweeps --------------------------------------------------------------------------------

// A request with escapes, an empty value, a nested object and array, and a
// key given twice in two letter cases.
constexpr char kRequestText[] = R"({"FunctionName":"CAPISign","strPin":"12\u00343","path":"C:\\dir\\\"x\"","empty":"",)"
                                R"("nested":{"inner":"v"},"list":[1,2],"Key":"first","key":"second"})";

TEST(JsonMapSweep, ParsingGivesTheWholeMapOrNone)
{
    MapPtr reference(parseJsonMap(kRequestText));
    ASSERT_TRUE(reference);
    const Entries expected = entriesOf(reference.get());
    reference.reset();

    const long failedRuns = fault_test::sweepFailures(FaultSite::Heap, [&](long after) {
        MapPtr map(parseJsonMap(kRequestText));
        if (failureMet()) {
            EXPECT_EQ(map, nullptr) << "after " << after << ": a map though a copy failed";
            return;
        }
        ASSERT_TRUE(map) << "after " << after;
        EXPECT_EQ(entriesOf(map.get()), expected);
        EXPECT_STREQ(jsonMapSourceText(map.get()), kRequestText);
    });
    EXPECT_GT(failedRuns, static_cast<long>(expected.size()));
    EXPECT_FALSE(fault_test::heapLeaked());
}

// One change of the writer on the map {"a": "1", "result": "0"}: what the map
// holds when it went through, and when a copy failed.
struct WriterCase {
    const char* name;
    std::function<void(TolvanestJson*)> change;
    Entries done;
    Entries failed;
};

TEST(JsonMapSweep, SettingValuesAddsWholeEntriesAndLeavesNoStaleValue)
{
    const Entries base = {{"a", "1"}, {"result", "0"}};
    const WriterCase cases[] = {
        {"add",
         [](TolvanestJson* m) { setJsonValue(m, "SessionID", "ABC_SID"); },
         {{"a", "1"}, {"result", "0"}, {"SessionID", "ABC_SID"}},
         base},
        {"add without a value",
         [](TolvanestJson* m) { setJsonValue(m, "b", nullptr); },
         {{"a", "1"}, {"b", "(null)"}, {"result", "0"}},
         base},
        {"replace",
         [](TolvanestJson* m) { setJsonValue(m, "RESULT", "61009"); },
         {{"a", "1"}, {"result", "61009"}},
         {{"a", "1"}, {"result", "(null)"}}},
        {"result code",
         [](TolvanestJson* m) { setJsonResult(m, -7); },
         {{"a", "1"}, {"result", "-7"}},
         {{"a", "1"}, {"result", "(null)"}}},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map;
        const long failedRuns = fault_test::sweepFailures(
            FaultSite::Heap,
            [&](long after) {
                c.change(map.get());
                EXPECT_EQ(entriesOf(map.get()), failureMet() ? c.failed : c.done) << "after " << after;
            },
            [&] { map = mapOf(base); });
        EXPECT_GT(failedRuns, 0);
    }
    EXPECT_FALSE(fault_test::heapLeaked());
}

TEST(JsonMapSweep, TextFormsAreWholeOrNull)
{
    MapPtr map = mapOf({{"SessionID", "S\"1"}, {"result", "0"}, {"x", "(null)"}, {"text", "line\nbreak"}});
    const std::pair<const char*, char* (*)(const TolvanestJson*)> writers[] = {
        {"reply text", jsonMapToText},
        {"flat text", jsonMapToFlatText},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        const std::string expected = take(write(map.get()));
        const long failedRuns = fault_test::sweepFailures(FaultSite::Heap, [&](long after) {
            const std::string text = take(write(map.get()));
            EXPECT_EQ(text, failureMet() ? "(null)" : expected) << "after " << after;
        });
        EXPECT_GT(failedRuns, 0);
    }
    EXPECT_FALSE(fault_test::heapLeaked());
}

// One replacement of a reply map, and what the map holds when it went through.
struct ReplyCase {
    const char* name;
    std::function<void(TolvanestJson*&)> change;
    Entries done;
};

// The service's reply maps: the replacement holds exactly what it should, or
// there is no map at all (no reply is sent); never a reply that lost entries.
TEST(JsonMapSweep, ReplacedReplyMapsAreWholeOrNone)
{
    const Entries opened = {{"LibVersion", "1,1,20,1105"},
                            {"result", "0"},
                            {"ServerVersion", "1.0.23.0510"},
                            {"SessionID", "ABCDEFGH_SID"}};
    const ReplyCase cases[] = {
        {"code", [](TolvanestJson*& m) { RESET_RESPONSE_CODE(m, 61902); }, {{"result", "61902"}}},
        {"text", [](TolvanestJson*& m) { RESET_RESPONSE_TEXT(m, "stored value"); }, {{"result", "stored value"}}},
        {"without a key",
         [](TolvanestJson*& m) { DROP_RESPONSE_KEY(m, "sessionid"); },
         {{"LibVersion", "1,1,20,1105"}, {"result", "0"}, {"ServerVersion", "1.0.23.0510"}}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TolvanestJson* map = nullptr;
        const long failedRuns = fault_test::sweepFailures(
            FaultSite::Heap,
            [&](long after) {
                c.change(map);
                if (map)
                    EXPECT_EQ(entriesOf(map), c.done) << "after " << after;
                else
                    EXPECT_TRUE(failureMet()) << "after " << after << ": no map without a failure";
                freeJsonMap(map);
                map = nullptr;
            },
            [&] { map = mapOf(opened).release(); });
        freeJsonMap(map);
        EXPECT_GT(failedRuns, 0);
    }
    EXPECT_FALSE(fault_test::heapLeaked());
}

}  // namespace
