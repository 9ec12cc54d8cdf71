// The user's locale under its Windows name (see LocaleName.h).
#include "TolvanestUtil/LocaleName.h"

#include "Platform/AsciiText.h"
#include "Platform/UserLocale.h"

namespace {

constexpr char kTraditionalChinese[] = "chinese (traditional)_taiwan.950";
constexpr char kSimplifiedChinese[] = "chinese (simplified)_china.936";
constexpr char kJapanese[] = "japanese_japan.932";
constexpr char kEnglish[] = "english_united states.1252";

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && platform::equalNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string windowsLocaleNameOf(std::string_view posixLocale)
{
    // The language ends at the first '_', '.' or '@' (npos keeps the whole text), and the
    // territory runs from after '_' to the next '.' or '@': "zh_HK.UTF-8" gives "zh" and "HK".
    std::string_view language = posixLocale.substr(0, posixLocale.find_first_of("_.@"));
    std::string_view territory;
    if (language.size() < posixLocale.size() && posixLocale[language.size()] == '_') {
        territory = posixLocale.substr(language.size() + 1);
        territory = territory.substr(0, territory.find_first_of(".@"));
    }
    if (platform::equalNoCase(language, "zh")) {
        for (std::string_view traditional : {"TW", "HK", "MO"}) {
            if (platform::equalNoCase(territory, traditional))
                return kTraditionalChinese;
        }
        // The empty territory makes a bare "zh" or "zh.UTF-8" simplified; zh with any other
        // territory, such as zh_US, falls through to the lower-cased text.
        for (std::string_view simplified : {"", "CN", "SG"}) {
            if (platform::equalNoCase(territory, simplified))
                return kSimplifiedChinese;
        }
    } else if (startsWithNoCase(posixLocale, "ja")) {
        return kJapanese;
    } else if (startsWithNoCase(posixLocale, "en")) {
        return kEnglish;
    }
    // Only A-Z change, so "de_DE.UTF-8" gives "de_de.utf-8".
    std::string lower(posixLocale);
    for (char& c : lower)
        c = platform::asciiLower(c);
    return lower;
}

std::string userWindowsLocaleName() { return windowsLocaleNameOf(platform::userLocaleFromEnvironment()); }
