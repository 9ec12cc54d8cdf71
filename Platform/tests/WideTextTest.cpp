// Wide text: UTF-8/UTF-16 with replacement of malformed input, the code-page
// calls with their size query, Big5, and the compare helpers.
#include "Platform/WideText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, ConvertsAndReplacesMalformedParts)
{
    const Utf8Case& c = GetParam();
    // The output string starts with unrelated text, so every row also shows that the call replaces
    // what the string held before instead of appending to it.
    std::u16string out = u"old";
    // Malformed rows expect false while the output still holds the converted text with its
    // replacement characters, so the return value and the output are checked separately.
    EXPECT_EQ(platform::utf8ToUtf16(c.utf8, out), c.valid);
    EXPECT_EQ(out, c.utf16);
}

// In the malformed rows a bad sequence gives one U+FFFD per byte (two, three, three and four),
// while a valid lead followed by too few continuation bytes gives a single U+FFFD for the whole
// cut-off prefix, at the end of the input or before ASCII. EmbeddedZero is built with an explicit
// length of 3 so the zero byte counts as a character and not as an end.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16,
    ::testing::Values(Utf8Case{"Empty", "", u"", true}, Utf8Case{"Ascii", "abc", u"abc", true},
                      Utf8Case{"TwoThreeFourBytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"\u00E9\u4E2D\U0001F600",
                               true},
                      Utf8Case{"EmbeddedZero", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
                      Utf8Case{"OverlongTwoByte", "\xC0\xAF", u"\uFFFD\uFFFD", false},
                      Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
                      Utf8Case{"CutOffAtEnd", "a\xE4\xB8", u"a\uFFFD", false},
                      Utf8Case{"CutOffBeforeAscii", "\xE4\xB8z", u"\uFFFDz", false},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
                      Utf8Case{"AboveMaximum", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
                      Utf8Case{"StrayContinuation", "\x80x", u"\uFFFDx", false},
                      Utf8Case{"InvalidByte", "\xFF\xFE", u"\uFFFD\uFFFD", false},
                      Utf8Case{"LargestCharacter", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The same output string is reused across the calls, so each expectation also shows that the
// earlier result was replaced.
TEST(Utf16ToUtf8, PairsAndUnpairedSurrogates)
{
    std::string out;
    EXPECT_TRUE(platform::utf16ToUtf8(u"\u00E9\U0001F600", out));
    EXPECT_EQ(out, "\xC3\xA9\xF0\x9F\x98\x80");

    // A high surrogate followed by an ordinary character cannot pair, so it becomes one U+FFFD and
    // the call reports false.
    const std::u16string loneHigh = {u'a', char16_t(0xD83D), u'b'};
    EXPECT_FALSE(platform::utf16ToUtf8(loneHigh, out));
    EXPECT_EQ(out,
              "a\xEF\xBF\xBD"
              "b");

    // Low before high is not a pair, so each half becomes its own U+FFFD: two replacements, six
    // bytes.
    const std::u16string reversed = {char16_t(0xDE00), char16_t(0xD83D)};
    EXPECT_FALSE(platform::utf16ToUtf8(reversed, out));
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");

    // A high surrogate with nothing after it also ends up as a single replacement.
    const std::u16string highAtEnd = {char16_t(0xD83D)};
    EXPECT_FALSE(platform::utf16ToUtf8(highAtEnd, out));
    EXPECT_EQ(out, "\xEF\xBF\xBD");
}

TEST(CodePageCalls, AskTheSizeThenConvert)
{
    const char* text = "h\xC3\xA9llo";
    // A length of -1 converts up to and including the terminator, and a null buffer with size 0
    // only asks how many UTF-16 units are needed.
    int needed = platform::narrowToWide(platform::kCodePageUtf8, text, -1, nullptr, 0);
    ASSERT_EQ(needed, 6);  // five characters and the terminator
    std::vector<char16_t> wide(needed);
    ASSERT_EQ(platform::narrowToWide(platform::kCodePageUtf8, text, -1, wide.data(), needed), 6);
    EXPECT_EQ(std::u16string(wide.data()), u"h\u00E9llo");

    // The byte count covers h (1), the two-byte character (2), llo (3) and the terminator (1): 7.
    int bytes = platform::wideToNarrow(platform::kCodePageUtf8, wide.data(), -1, nullptr, 0);
    ASSERT_EQ(bytes, 7);
    std::vector<char> narrow(bytes);
    ASSERT_EQ(platform::wideToNarrow(platform::kCodePageUtf8, wide.data(), -1, narrow.data(), bytes), 7);
    EXPECT_STREQ(narrow.data(), text);
}

TEST(CodePageCalls, ExplicitLengthHasNoTerminator)
{
    // The buffer is filled with 'x' so it shows what the call wrote: with an explicit length of 2
    // only "ab" is converted, the count is 2 and out[2] keeps its 'x'.
    char16_t out[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(platform::narrowToWide(platform::kCodePageUtf8, "abc", 2, out, 8), 2);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'b');
    EXPECT_EQ(out[2], u'x');
}

TEST(CodePageCalls, Failures)
{
    char16_t wide[4];
    char narrow[4];
    // errno is cleared so that the ENOBUFS checked next must come from this call.
    errno = 0;
    // "abcdef" with its terminator needs 7 units, but the buffer holds 4, so the call returns 0.
    EXPECT_EQ(platform::narrowToWide(platform::kCodePageUtf8, "abcdef", -1, wide, 4), 0);
    EXPECT_EQ(errno, ENOBUFS);
    EXPECT_EQ(platform::narrowToWide(platform::kCodePageUtf8, nullptr, -1, wide, 4), 0);
    EXPECT_EQ(errno, EINVAL);
    // A length of 0, and any length below -1, also returns 0; errno is not checked for these.
    EXPECT_EQ(platform::narrowToWide(platform::kCodePageUtf8, "abc", 0, wide, 4), 0);
    EXPECT_EQ(platform::narrowToWide(platform::kCodePageUtf8, "abc", -2, wide, 4), 0);
    // A code page the module does not convert fails with ENOSYS.
    EXPECT_EQ(platform::narrowToWide(1252, "abc", -1, wide, 4), 0);
    EXPECT_EQ(errno, ENOSYS);
    // This one character takes three UTF-8 bytes plus the terminator, four in all, so a three-byte
    // buffer is too small.
    EXPECT_EQ(platform::wideToNarrow(platform::kCodePageUtf8, u"\u4E2D", -1, narrow, 3), 0);
    EXPECT_EQ(errno, ENOBUFS);
}

TEST(CodePageCalls, Big5BothWays)
{
    const char* big5 = "\xA4\xA4\xA4\xE5 ok";  // "中文 ok"
    char16_t wide[16] = {};
    // 6 counts the two Chinese characters, the space, 'o', 'k' and the terminator, although the
    // input has four bytes for the two characters.
    ASSERT_EQ(platform::narrowToWide(platform::kCodePageBig5, big5, -1, wide, 16), 6);
    EXPECT_EQ(std::u16string(wide), u"\u4E2D\u6587 ok");

    char narrow[16] = {};
    // 8 bytes: two for each Chinese character, three for " ok" and one for the terminator.
    ASSERT_EQ(platform::wideToNarrow(platform::kCodePageBig5, wide, -1, narrow, 16), 8);
    EXPECT_STREQ(narrow, big5);

    // A character Big5 lacks and an unpaired surrogate become '?'.
    const char16_t gaps[] = {u'a', 0xD83D, 0xDE00, u'b', 0xDC00, 0};
    // The surrogate pair is one character and becomes a single '?', and the lone low surrogate
    // another, so a, ?, b, ? and the terminator make 5 bytes.
    ASSERT_EQ(platform::wideToNarrow(platform::kCodePageBig5, gaps, -1, narrow, 16), 5);
    EXPECT_STREQ(narrow, "a?b?");
    // A lead surrogate before a non-surrogate and one at the very end.
    const char16_t leads[] = {0xD800, u'c', 0xDBFF, 0};
    // A lead surrogate followed by 'c' does not swallow the 'c': it becomes '?' and 'c' is kept,
    // which gives 4 bytes with the terminator.
    ASSERT_EQ(platform::wideToNarrow(platform::kCodePageBig5, leads, -1, narrow, 16), 4);
    EXPECT_STREQ(narrow, "?c?");

    // A lead byte without its second byte becomes U+FFFD.
    ASSERT_EQ(platform::narrowToWide(platform::kCodePageBig5, "x\xA4", -1, wide, 16), 3);
    // The call above returned 3: 'x', one U+FFFD for the lone lead byte, and the terminator.
    EXPECT_EQ(std::u16string(wide), u"x\uFFFD");
}

TEST(WideHelpers, LengthAndCompare)
{
    // A null pointer has length 0 and does not fault.
    EXPECT_EQ(platform::wideLength(nullptr), 0u);
    EXPECT_EQ(platform::wideLength(u""), 0u);
    EXPECT_EQ(platform::wideLength(u"abc"), 3u);

    EXPECT_EQ(platform::wideCompare(u"abc", u"abc"), 0);
    EXPECT_LT(platform::wideCompare(u"abc", u"abd"), 0);
    EXPECT_GT(platform::wideCompare(u"abcd", u"abc"), 0);
    // Code units compare by value, and uppercase ASCII letters have lower values than lowercase
    // ones.
    EXPECT_LT(platform::wideCompare(u"ABC", u"abc"), 0);
    // Null sorts before the empty string, and two nulls are equal.
    EXPECT_LT(platform::wideCompare(nullptr, u""), 0);
    EXPECT_EQ(platform::wideCompare(nullptr, nullptr), 0);
    EXPECT_GT(platform::wideCompare(u"\uFFFF", u"a"), 0);  // compared unsigned

    EXPECT_EQ(platform::wideCompareNoCase(u"Qel.DLL", u"qel.dll"), 0);
    EXPECT_NE(platform::wideCompareNoCase(u"\u00C9", u"\u00E9"), 0);  // ASCII letters only
    // The no-case compare folds 'B' to 'b', so "a" sorts first here, although a plain compare
    // would put "B" first.
    EXPECT_LT(platform::wideCompareNoCase(u"a", u"B"), 0);
}

}  // namespace
