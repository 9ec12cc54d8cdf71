// The domain allow-list: the wildcard matcher against a table and against a
// regular-expression oracle on small harmless inputs, the origin form check,
// building the pattern list from a domain list, and the caps and inputs that
// would make a backtracking matcher crash or stall.
#include "TolvanestUtil/checkURL.h"

#include "TolvanestUtil/tests/FrontLogFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>

namespace {

// ---- the wildcard matcher ---------------------------------------------------------------

struct MatchCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(WildcardMatch, Table)
{
    const MatchCase cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "EXAMPLE.Com", true},
        {"EXAMPLE.COM", "example.com", true},
        {"example.com", "example.co", false},
        {"example.com", "xexample.com", false},
        {"*", "", true},
        {"*", "anything.at.all", true},
        {"**", "a", true},
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "x.y.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "badexample.com", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"a*a", "a", false},  // head and tail may not overlap
        {"a*a", "aa", true},
        {"*ab*ab*", "abab", true},
        {"*ab*ab*", "aba", false},
        {"*aab", "aaab", true},  // the segment search must not skip a start
        {"*abcabd*", "abcabcabd", true},
        {"ex*le.*", "example.org", true},
        {"exampl?.com", "exampe.com", false},  // '?' is a plain character
        {"exampl?.com", "exampl?.com", true},
        {"[a-z]*.com", "x.com", false},  // so are brackets
        {"a+b.com", "aab.com", false},
        {"(", "(", true},
        {"\\S", "S", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(wildcardMatchNoCase(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// The wildcard as a regular expression read it ('*' a run of non-blank
// characters, everything else literal), on inputs small enough for it.
bool oracle(const std::string& pattern, const std::string& text)
{
    std::string expression;
    for (char c : pattern)
        expression += (c == '*') ? std::string("\\S*") : (c == '.' ? std::string("\\.") : std::string(1, c));
    return std::regex_match(text, std::regex(expression, std::regex::ECMAScript | std::regex::icase));
}

TEST(WildcardMatch, AgreesWithRegularExpressionsOnSmallInputs)
{
    std::mt19937 random(20230510);
    const std::string patternAlphabet = "aAb.*";
    const std::string textAlphabet = "abB.";
    for (int round = 0; round < 4000; ++round) {
        std::string pattern, text;
        for (int i = random() % 8; i > 0; --i)
            pattern += patternAlphabet[random() % patternAlphabet.size()];
        for (int i = random() % 10; i > 0; --i)
            text += textAlphabet[random() % textAlphabet.size()];
        ASSERT_EQ(wildcardMatchNoCase(pattern, text), oracle(pattern, text)) << pattern << " ~ " << text;
    }
}

// Inputs that drive a backtracking engine into exponential work or deep
// recursion. The matcher's work is bounded by construction (one pass per
// segment); these only have to come back with the right answer.
TEST(WildcardMatch, PathologicalInputsAreAnswered)
{
    const std::string host(kMaxUnlockHostLength, 'a');

    std::string manyStars;
    while (manyStars.size() + 2 <= kMaxDomainListLength)
        manyStars += "*a";
    EXPECT_TRUE(wildcardMatchNoCase(manyStars.substr(0, 2 * kMaxUnlockHostLength), host));
    EXPECT_FALSE(wildcardMatchNoCase(manyStars + "b", host));
    EXPECT_FALSE(wildcardMatchNoCase(manyStars, host)) << "more segments than the host has characters";

    std::string onlyStars(kMaxDomainListLength, '*');
    EXPECT_TRUE(wildcardMatchNoCase(onlyStars, host));

    // Long segments that almost match everywhere.
    std::string nearMiss = "*" + std::string(200, 'a') + "b*";
    EXPECT_FALSE(wildcardMatchNoCase(nearMiss, host));
    EXPECT_TRUE(wildcardMatchNoCase(nearMiss, host + "b"));
}

// ---- the origin form ---------------------------------------------------------------------

struct FormCase {
    const char* url;
    bool accepted;
};

TEST(OriginForm, Table)
{
    const FormCase cases[] = {
        {"http://example.com", true},
        {"https://example.com", true},
        {"HTTPS://Example.COM", true},
        {"https://a-b.example.com", true},
        {"https://example.com/", true},
        {"https://example.com:8443", true},
        {"https://example.com/:8443", true},
        {"http://127.0.0.1:56489", true},
        {"http://localhost", true},
        {"https://1", true},
        {"ftp://example.com", false},
        {"https:/example.com", false},
        {"example.com", false},
        {"https://", false},
        {"https://example.com:", false},
        {"https://example.com:80/", false},
        {"https://example.com/path", false},
        {"https://example.com//", false},
        {"https://user@example.com", false},
        {"https://user:pw@example.com", false},
        {"http://[::1]:56489", false},
        {"https://-example.com", false},
        {"https://example-.com", false},
        {"https://example..com", false},
        {"https://example.com.", false},
        {"https://.example.com", false},
        {"https://exa mple.com", false},
        {"https://example.com ", false},
        {"https://ex_ample.com", false},
        {"https://exämple.com", false},
        {"null", false},
        {"", false},
    };
    for (const FormCase& c : cases)
        EXPECT_EQ(isUnlockOriginForm(c.url), c.accepted) << c.url;
}

TEST(OriginForm, LabelAndHostLengths)
{
    const std::string label63(63, 'a');
    EXPECT_TRUE(isUnlockOriginForm("https://" + label63 + ".com"));
    EXPECT_FALSE(isUnlockOriginForm("https://" + label63 + "a.com"));

    // Hosts of 253 characters pass, 254 do not.
    std::string host;
    while (host.size() + 64 <= kMaxUnlockHostLength)
        host += label63 + ".";
    host += std::string(kMaxUnlockHostLength - host.size(), 'b');
    ASSERT_EQ(host.size(), kMaxUnlockHostLength);
    EXPECT_TRUE(isUnlockOriginForm("https://" + host + ":1"));
    EXPECT_FALSE(unlockHostTooLong(("https://" + host + ":1").c_str()));
    EXPECT_FALSE(isUnlockOriginForm("https://" + host + "b"));
    EXPECT_TRUE(unlockHostTooLong(("https://" + host + "b").c_str()));

    // The cap looks at the host however the rest is formed.
    EXPECT_TRUE(unlockHostTooLong(std::string(300, 'x').c_str()));
    EXPECT_FALSE(unlockHostTooLong(("https://a.com/" + std::string(300, 'x')).c_str()));
    EXPECT_FALSE(unlockHostTooLong(nullptr));
}

TEST(OriginForm, HostText)
{
    EXPECT_EQ(unlockHostOf("https://example.com"), "example.com");
    EXPECT_EQ(unlockHostOf("HTTP://Example.com:80"), "Example.com");
    EXPECT_EQ(unlockHostOf("HtTpS://example.com/:80"), "example.com/");
    EXPECT_EQ(unlockHostOf("http://example.com/"), "example.com/");
}

// ---- the pattern list and the check --------------------------------------------------------

class UnlockListTest : public log_test::FrontLogTest {
protected:
    void SetUp() override { enableLogging(); }
    void TearDown() override { clearUnlockURL(); }

    bool allowed(const char* list, const char* origin)
    {
        setUnlockURL(list);
        return checkUnlockDomain(origin);
    }
    bool logged(const std::string& piece)
    {
        auto texts = loggedTexts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(piece) != std::string::npos; });
    }
};

TEST_F(UnlockListTest, ListIsSplitTrimmedAndDotsBecomeStars)
{
    setUnlockURL(" a.com ;\t.b.com\r\n;;c. ; . ;\v\f");
    EXPECT_EQ(unlockPatternList.patterns, (std::vector<std::string>{"a.com", "*.b.com", "c.*", "*.*"}));
    EXPECT_TRUE(logged("Enable url check list"));
    EXPECT_TRUE(logged("Url check list: *.b.com"));

    setUnlockURL("");
    EXPECT_TRUE(unlockPatternList.patterns.empty());
    setUnlockURL("a.com");
    setUnlockURL(nullptr);
    EXPECT_TRUE(unlockPatternList.patterns.empty());
    setUnlockURL(" ; \t ");
    EXPECT_TRUE(unlockPatternList.patterns.empty());
}

struct AllowCase {
    const char* list;
    const char* origin;
    bool allowed;
};

TEST_F(UnlockListTest, OriginsAgainstLists)
{
    const AllowCase cases[] = {
        // "*." + D and "." + D: every sub-domain of D, any depth, port, scheme; not D.
        {"*.example.com", "https://a.example.com", true},
        {"*.example.com", "http://x.y.example.com:8080", true},
        {"*.example.com", "https://example.com", false},
        {"*.example.com", "https://badexample.com", false},
        {".example.com", "https://a.example.com", true},
        {".example.com", "http://x.y.example.com/", true},
        {".example.com", "http://x.y.example.com:8080/", false},  // port before the slash: no URL
        {".example.com", "https://example.com", false},
        // D alone: D in any letter case, with or without '/', no sub-domain.
        {"example.com", "https://example.com", true},
        {"example.com", "HTTPS://EXAMPLE.COM", true},
        {"Example.Com", "http://example.com/", true},
        {"example.com", "https://example.com:443", true},
        {"example.com", "https://a.example.com", false},
        {"example.com/", "https://example.com", true},
        {"example.com/", "https://example.com/", true},
        // A list entry with a port never matches.
        {"example.com:443", "https://example.com:443", false},
        // Origins that are no URL of the accepted form.
        {"*", "https://example.com/path", false},
        {"*", "https://user@example.com", false},
        {"*", "http://[::1]:56489", false},
        {"*", "null", false},
        // "*" allows every origin of the accepted form; an empty list none.
        {"*", "http://anything.example:1", true},
        {"*", "https://127.0.0.1", true},
        {"", "https://example.com", false},
        // Several pieces; a trailing dot becomes a star.
        {"a.com; b.com", "https://b.com", true},
        {"a.com;\tb.com", "https://c.com", false},
        {"example.", "https://example.org", true},
        {"127.0.0.1", "http://127.0.0.1:56489", true},
        {"127.0.0.1", "http://127.0.0.10", false},
        // Characters other than '*' are literal; an unbalanced parenthesis is
        // just a character that no host holds.
        {"exampl?.com", "https://examp.com", false},
        {"(", "https://example.com", false},
        {"(;example.com", "https://example.com", true},
        {"ex(ample.com", "https://example.com", false},
    };
    for (const AllowCase& c : cases)
        EXPECT_EQ(allowed(c.list, c.origin), c.allowed) << "list \"" << c.list << "\", origin " << c.origin;
}

TEST_F(UnlockListTest, RefusalsAreLogged)
{
    EXPECT_FALSE(allowed("*", "https://example.com/path"));
    EXPECT_TRUE(logged("Input domain is not url"));
    EXPECT_FALSE(checkUnlockDomain(nullptr));
    EXPECT_TRUE(logged("Parameter domain is null at"));
    EXPECT_TRUE(allowed("*", "https://example.com"));
    EXPECT_TRUE(logged("Unlock original domain input: https://example.com"));
}

TEST_F(UnlockListTest, TooLongInputsAreRefused)
{
    std::string list(kMaxDomainListLength, '*');
    setUnlockURL(list.c_str());
    EXPECT_EQ(unlockPatternList.patterns.size(), 1u) << "a list of exactly 4 KiB is taken";

    list += "*";
    setUnlockURL(list.c_str());
    EXPECT_TRUE(unlockPatternList.patterns.empty());
    EXPECT_TRUE(logged("setUnlockURL exception: Domain list too long"));

    setUnlockURL("*");
    std::string origin = "https://" + std::string(kMaxUnlockHostLength + 1, 'a');
    EXPECT_FALSE(checkUnlockDomain(origin.c_str()));
    EXPECT_TRUE(logged("Input domain is too long"));
}

TEST_F(UnlockListTest, PathologicalListsAreAnswered)
{
    // A full list of many-star pieces against the longest host.
    std::string host;
    for (int i = 0; i < 3; ++i)
        host += std::string(63, 'a') + ".";
    host += std::string(kMaxUnlockHostLength - host.size(), 'a');
    const std::string origin = "https://" + host;

    std::string list;
    while (list.size() + 40 <= kMaxDomainListLength)
        list += "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b;";
    EXPECT_FALSE(allowed(list.c_str(), origin.c_str()));
    list.back() = '*';
    EXPECT_FALSE(allowed(list.c_str(), origin.c_str()));

    std::string matching;
    while (matching.size() + 2 <= kMaxDomainListLength)
        matching += "a*";
    matching.resize(2 * 200);
    EXPECT_TRUE(allowed(matching.c_str(), origin.c_str()));
}

}  // namespace
