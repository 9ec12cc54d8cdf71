// The monitor's name of the user's locale: every mapping row, the variables in
// their order, and the process's own locale left alone.
#include "TolvanestUtil/LocaleName.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// Each row goes straight to windowsLocaleNameOf. The rows cover codeset suffixes, '@' modifiers
// and lower-case spellings. zh_HK and zh_MO land on the traditional line and zh_SG on the
// simplified one, but zh_US falls through to the default, so the mapping depends on the region as
// well as the language.
TEST(LocaleNameTest, PosixLocalesMapToTheWindowsNames)
{
    struct Case {
        const char* posix;
        const char* expected;
    };
    const Case cases[] = {
        {"zh_TW.UTF-8", "chinese (traditional)_taiwan.950"},
        {"zh_TW", "chinese (traditional)_taiwan.950"},
        {"zh_HK.Big5-HKSCS", "chinese (traditional)_taiwan.950"},
        {"zh_MO", "chinese (traditional)_taiwan.950"},
        {"zh_tw.utf8", "chinese (traditional)_taiwan.950"},
        {"zh_TW@radical", "chinese (traditional)_taiwan.950"},
        {"zh_CN.UTF-8", "chinese (simplified)_china.936"},
        {"zh_SG.GBK", "chinese (simplified)_china.936"},
        {"zh", "chinese (simplified)_china.936"},
        {"zh.UTF-8", "chinese (simplified)_china.936"},
        {"ja_JP.UTF-8", "japanese_japan.932"},
        {"ja", "japanese_japan.932"},
        {"en_US.UTF-8", "english_united states.1252"},
        {"en_GB", "english_united states.1252"},
        {"en", "english_united states.1252"},
        // Everything else passes on lower-cased and takes the default line.
        {"C", "c"},
        {"POSIX", "posix"},
        {"C.UTF-8", "c.utf-8"},
        {"de_DE.UTF-8", "de_de.utf-8"},
        {"zh_US.UTF-8", "zh_us.utf-8"},
        {"fr_FR@euro", "fr_fr@euro"},
        {"", ""},
    };
    // Streaming the input names the failing row, since all rows share one test.
    for (const Case& c : cases)
        EXPECT_EQ(windowsLocaleNameOf(c.posix), c.expected) << c.posix;
}

TEST(LocaleNameTest, UserLocaleComesFromTheFirstSetVariable)
{
    // One row per environment state; the three variables are read in LC_ALL, LC_MESSAGES, LANG
    // order. The first set, non-empty one decides the name and is mapped as in the test above, so
    // row one picks Japanese although both later variables are set.
    struct Case {
        const char* lcAll;  // nullptr: unset
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {"ja_JP.UTF-8", "zh_TW.UTF-8", "en_US.UTF-8", "japanese_japan.932"},
        {nullptr, "zh_TW.UTF-8", "en_US.UTF-8", "chinese (traditional)_taiwan.950"},
        {"", "zh_CN.UTF-8", "en_US.UTF-8", "chinese (simplified)_china.936"},  // empty counts as unset
        {nullptr, nullptr, "de_DE.UTF-8", "de_de.utf-8"},
        {nullptr, "", "", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    // Saved before any case runs and compared at the end, to show that working out the user's
    // locale never calls setlocale on the process.
    std::string before = setlocale(LC_ALL, nullptr);
    for (const Case& c : cases) {
        tolvanest_test::ScopedEnvironment environment;
        const std::pair<const char*, const char*> variables[] = {
            {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        // Every variable is set or unset explicitly in each case, so nothing from an earlier row
        // or the outer process decides the result. An empty string is set rather than unset, and
        // the rows show it is still skipped.
        for (const auto& [name, value] : variables) {
            if (value)
                environment.set(name, value);
            else
                environment.unset(name);
        }
        EXPECT_EQ(userWindowsLocaleName(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    EXPECT_EQ(setlocale(LC_ALL, nullptr), before);  // the process's locale is untouched
}

}  // namespace
