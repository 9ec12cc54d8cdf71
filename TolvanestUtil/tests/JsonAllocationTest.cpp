// The JSON map when memory runs out: the copy setJsonValue makes is failed
// through the test seams' allocation hook; a value that could not be stored
// never leaves the old one in its place.
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/FaultInjection.h"

using fault_test::FaultSite;

namespace {

struct MapDeleter {
    void operator()(TolvanestJson* map) const { freeJsonMap(map); }
};
using MapPtr = std::unique_ptr<TolvanestJson, MapDeleter>;

std::string lookup(const TolvanestJson* map, const char* key)
{
    char* value = BinarySearchTolvanestJsonMap(map, 0, map->count - 1, key);
    std::string text = value ? value : "(null)";
    std::free(value);
    return text;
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

}  // namespace
