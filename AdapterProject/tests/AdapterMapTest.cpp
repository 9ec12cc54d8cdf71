// The function map: name order, registration and the search by name.
#include "TolvanestUtil/Adapter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Two distinct empty handlers, so a test can tell from the address which function an entry holds.
void first(const TolvanestJson*) {}
void second(const TolvanestJson*) {}

// A test with its own function map as the module's map.
class AdapterMapTest : public ::testing::Test {
protected:
    // The module-wide adapterMap is swapped for a fresh map and the old one is kept. TearDown
    // frees the test's map and restores the old one, so these tests neither see nor change the
    // library's own registrations.
    void SetUp() override
    {
        saved_ = std::exchange(adapterMap, newAdapterMap());
        ASSERT_NE(adapterMap, nullptr);
    }
    void TearDown() override { freeAdapterMap(std::exchange(adapterMap, saved_)); }

    // The whole map is searched, from 0 to count - 1. On an empty map that range is 0 to -1, which
    // must find nothing.
    AdapterFunction find(const char* name) const
    {
        return BinarySearchTolvanestAdapterMap(adapterMap, name, 0, int32_t(adapterMap->count) - 1);
    }

private:
    AdapterMap* saved_ = nullptr;
};

struct OrderCase {
    const char* a;
    const char* b;
    int32_t expected;
};

// Each byte is lower-cased and compared as a signed char. When one name is the start of the other,
// the shorter one comes first. In every case below the result is -1, 0 or 1. For example,
// "\xC3\xA9" against "a" compares 0xC3, which is -61 as signed, with 97, giving -1.
TEST(AdapterNameOrder, ComparesLowerCasedSignedBytesThenLength)
{
    const OrderCase cases[] = {
        {"a", "b", -1},
        {"B", "a", 1},
        {"CAPISign", "capisign", 0},
        {"", "", 0},
        {"", "a", -1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"_", "a", -1},         // '_' (95) before 'a' (97)
        {"Z", "_", 1},          // 'Z' compares as 'z' (122), after '_'
        {"\xC3\xA9", "a", -1},  // bytes above 127 are negative
        {"a", "\xC3\xA9", 1},
        {"ab", "ab\xC3\xA9", -1},  // the shorter first, whatever the longer one's next byte
        {"ab\xC3", "AB", 1},
        {"GetVersion", "GetVerifyRtnCert", 1},  // 's' after 'i'
    };
    for (const OrderCase& c : cases)
        EXPECT_EQ(compareAdapterName(c.a, c.b), c.expected) << c.a << " / " << c.b;
    // A null on either side gives 100, which is outside the -1, 0, 1 range.
    EXPECT_EQ(compareAdapterName(nullptr, "a"), 100);
    EXPECT_EQ(compareAdapterName("a", nullptr), 100);
}

// Duplicates are found with the same case-blind comparison, so "capipuresign" is refused and the
// first registration keeps its handler. A null name is dropped.
TEST_F(AdapterMapTest, RegistrationRefusesDuplicatesWithoutRegardToCase)
{
    registerAdapterFunction(first, "CAPIPureSign");
    registerAdapterFunction(second, "capipuresign");
    registerAdapterFunction(second, nullptr);
    ASSERT_EQ(adapterMap->count, 1u);
    EXPECT_STREQ(adapterMap->entries[0].name, "CAPIPureSign");
    EXPECT_EQ(adapterMap->entries[0].handler, &first);
}

// The duplicate check applies to the cut name. A 301-character name of 300 'x' followed by 'y'
// cuts to the same 127 'x' already stored.
TEST_F(AdapterMapTest, LongNamesAreCutTo127Characters)
{
    const std::string longName(300, 'x');
    registerAdapterFunction(first, longName.c_str());
    ASSERT_EQ(adapterMap->count, 1u);
    EXPECT_EQ(std::string(adapterMap->entries[0].name), std::string(127, 'x'));
    // The same name again is the same entry once cut.
    registerAdapterFunction(second, (longName + "y").c_str());
    EXPECT_EQ(adapterMap->count, 1u);
}

// kAdapterMapCapacity distinct names fill the map; after that, a further registration is ignored
// and the count stays the same.
TEST_F(AdapterMapTest, AFullMapRefusesMore)
{
    for (uint32_t i = 0; i < kAdapterMapCapacity; ++i)
        registerAdapterFunction(first, ("f" + std::to_string(i)).c_str());
    ASSERT_EQ(adapterMap->count, kAdapterMapCapacity);
    registerAdapterFunction(second, "one too many");
    EXPECT_EQ(adapterMap->count, kAdapterMapCapacity);
}

// This test does not use the fixture, so it swaps the module's map out by hand. With no map
// present, registration neither creates one nor fails loudly.
TEST(AdapterMapRegistration, NothingIsRegisteredWithoutAMap)
{
    AdapterMap* saved = std::exchange(adapterMap, nullptr);
    registerAdapterFunction(first, "x");  // logged, ignored
    EXPECT_EQ(adapterMap, nullptr);
    adapterMap = saved;
}

TEST_F(AdapterMapTest, SearchFindsEveryNameInAnyCaseAndNothingElse)
{
    const std::vector<std::string> names = {"TolvanestProperty_propput_HashAlgorithm",
                                            "CAPIPureSign",
                                            "CAPISign",
                                            "GetVersion",
                                            "Tolvanest_GetVersion",
                                            "Tolvanest_Release",
                                            "Tolvanest_Unlock",
                                            "acceptPKCS7",
                                            "acceptPKCS7Ex",
                                            "QUERYCATYPE",
                                            "createFolder",
                                            "ssInit"};
    for (const std::string& name : names)
        registerAdapterFunction(name == "CAPIPureSign" ? second : first, name.c_str());
    // The search is binary, so sortAdapterMap runs before any find. The strictly-less check also
    // shows that no two entries compare equal.
    sortAdapterMap(adapterMap);
    for (uint32_t i = 1; i < adapterMap->count; ++i)
        EXPECT_LT(compareAdapterName(adapterMap->entries[i - 1].name, adapterMap->entries[i].name), 0);

    for (const std::string& name : names) {
        EXPECT_NE(find(name.c_str()), nullptr) << name;
        std::string upper = name;
        // toupper gets an unsigned char because its argument must be representable as one.
        for (char& c : upper)
            c = char(toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(find(upper.c_str()), nullptr) << upper;
    }
    EXPECT_EQ(find("capipuresign"), &second);
    // The comparison counts length, so both a prefix and a longer name miss.
    EXPECT_EQ(find("acceptPKCS"), nullptr) << "a prefix is another name";
    EXPECT_EQ(find("acceptPKCS7Exx"), nullptr);
    EXPECT_EQ(find(""), nullptr);
    EXPECT_EQ(find("zzz"), nullptr);
    EXPECT_EQ(find("AAA"), nullptr);
    // A 600-character name is longer than any stored name, since stored names are at most 127
    // characters, so it cannot match.
    EXPECT_EQ(find(std::string(600, 'Q').c_str()), nullptr);
    EXPECT_EQ(find(nullptr), nullptr);
}

// The sort gives the name order whatever the names share: long common
// prefixes, names that are the start of others (within the first eight bytes
// and after them), bytes above 127 (negative), letters in either case. Every
// entry keeps its handler, and registration still refuses a name the sorted
// map holds.
TEST_F(AdapterMapTest, SortGivesTheNameOrder)
{
    const std::vector<std::string> names = {"TolvanestProperty_propput_KeySpec",
                                            "tolvanestproperty_propget_KeySpec",
                                            "TolvanestProperty_propput_",
                                            "Tolvanes",
                                            "Tolvane",
                                            "TolvanesX",
                                            "ab\x80",
                                            "ab",
                                            "ab\x80\x80",
                                            "ab\x7F",
                                            "AB\xC3\xA9",
                                            "ab_",
                                            "abZ",
                                            "\xC3\xA9t\xC3\xA9",
                                            "CAPIGetCertSubject",
                                            "CAPIGetCertsEx",
                                            "capiGetCert",
                                            "a",
                                            "_"};
    // handlerOf records which handler each name got, alternating by index. After sorting, each
    // entry can then be checked for having moved together with its handler.
    std::map<std::string, AdapterFunction> handlerOf;
    for (size_t i = 0; i < names.size(); ++i) {
        handlerOf[names[i]] = i % 2 ? &second : &first;
        registerAdapterFunction(handlerOf[names[i]], names[i].c_str());
    }
    ASSERT_EQ(adapterMap->count, names.size());
    sortAdapterMap(adapterMap);
    ASSERT_EQ(adapterMap->count, names.size());
    for (uint32_t i = 0; i < adapterMap->count; ++i) {
        const AdapterFunctionEntry& entry = adapterMap->entries[i];
        ASSERT_EQ(handlerOf.count(entry.name), 1u) << entry.name;
        EXPECT_EQ(entry.handler, handlerOf[entry.name]) << entry.name;
        if (i > 0) {
            EXPECT_LT(compareAdapterName(adapterMap->entries[i - 1].name, entry.name), 0)
                << adapterMap->entries[i - 1].name << " / " << entry.name;
        }
    }
    // Upper-case forms of names already present are still refused after sorting, so the count
    // stays unchanged.
    registerAdapterFunction(first, "TOLVANES");
    registerAdapterFunction(first, "CAPIGETCERTSEX");
    EXPECT_EQ(adapterMap->count, names.size());
    for (const std::string& name : names)
        EXPECT_EQ(find(name.c_str()), handlerOf[name]) << name;
}

TEST_F(AdapterMapTest, SearchOfAnEmptyOrSingleEntryMap)
{
    // On the empty map, find passes -1 as the last index; a null map gives null too.
    EXPECT_EQ(find("anything"), nullptr);
    EXPECT_EQ(BinarySearchTolvanestAdapterMap(nullptr, "x", 0, 0), nullptr);
    registerAdapterFunction(first, "only");
    // A single entry is found in any case, and names that order before or after it are not.
    EXPECT_EQ(find("ONLY"), &first);
    EXPECT_EQ(find("a"), nullptr);
    EXPECT_EQ(find("z"), nullptr);
}

}  // namespace
