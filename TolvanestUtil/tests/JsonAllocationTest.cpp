// The JSON map when memory runs out. The test program is linked with --wrap
// for dupString, so the copy setJsonValue makes can be made to fail; a value
// that could not be stored never leaves the old one in its place.
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {
// Calls that still succeed before the next one fails; -1: none fails.
int dupStringLeft = -1;
}  // namespace

extern "C" char* __real__Z9dupStringPKc(const char* text);
extern "C" char* __wrap__Z9dupStringPKc(const char* text)
{
    if (dupStringLeft >= 0 && dupStringLeft-- == 0)
        return nullptr;
    return __real__Z9dupStringPKc(text);
}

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
    MapPtr map(static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson))));
    setJsonResult(map.get(), 0);
    ASSERT_EQ(lookup(map.get(), "result"), "0");

    // The failure code cannot be stored: the earlier success must not remain.
    dupStringLeft = 0;
    EXPECT_EQ(setJsonValue(map.get(), "result", "61009"), 0);
    dupStringLeft = -1;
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
