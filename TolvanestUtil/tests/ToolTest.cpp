// Text and conversion utilities as the service and the adapter build them:
// heap texts and bounded copies, conversions, numbers and their per-thread
// error word, replace-all, splitting, Base64, unescaping, hex, versions,
// the one-key JSON lookup, and each of them when memory runs out.
#include "TolvanestUtil/Tool.h"

#include "Platform/WideText.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"
#include "tests/support/FaultInjection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using log_test::FrontLogTest;

namespace {

using Freed = HeapTextFree;
using Text = HeapText;
using WideText = std::unique_ptr<char16_t, Freed>;

// Maps a null result to the marker "(null)" so the tables can compare a missing result with
// EXPECT_EQ. The HeapText passed in keeps ownership and frees the text.
std::string str(const Text& text) { return text ? std::string(text.get()) : std::string("(null)"); }

// The pieces of splitString, freeing them and the array.
std::vector<std::string> takePieces(char** pieces)
{
    // splitString returns a null-terminated array of heap pieces. Each piece is copied out, then
    // every piece and the array are released with free.
    std::vector<std::string> out;
    // A null array gives an empty vector. Callers that must tell it apart from an array holding
    // only its terminator test for null first, as the sweep's pieces lambda does.
    if (!pieces)
        return out;
    // The loop ends at the first null entry, so pieces after a null are never read or freed.
    for (size_t i = 0; pieces[i]; ++i) {
        out.push_back(pieces[i]);
        free(pieces[i]);
    }
    // The array is freed last, because the pieces were read through it.
    free(pieces);
    return out;
}

using ToolTest = FrontLogTest;

// ---- allocation and copies ------------------------------------------------------

TEST_F(ToolTest, AllocZeroed)
{
    // Logging is switched on so that loggedTexts can show that neither refused size wrote a line.
    enableLogging();
    EXPECT_EQ(allocZeroed(0), nullptr);
    // A request of 2^31 bytes is refused with null, the same as size 0.
    EXPECT_EQ(allocZeroed(size_t(1) << 31), nullptr);
    EXPECT_TRUE(loggedTexts().empty());  // no log line for either
    // An odd size of 33 bytes, checked byte by byte.
    Text block(allocZeroed(33));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(block.get()[i], '\0');
}

// Small blocks are taken from malloc and filled here, large ones from calloc:
// either way a block that held other bytes before (freed just now, or filled
// by the sanitizer's allocator) comes back all zero, on both sides of the
// boundary.
TEST_F(ToolTest, AllocZeroedFillsReusedBlocks)
{
    // The sizes sit on both sides of 1024 and reach well past it, so both the malloc path and the
    // calloc path are exercised. Each block is filled with 0xA5 and freed just before, so
    // allocZeroed may be handed that same dirty block.
    for (size_t size : {size_t(1), size_t(24), size_t(1023), size_t(1024), size_t(1025), size_t(3088), size_t(9000)}) {
        SCOPED_TRACE(size);
        void* used = std::malloc(size);
        ASSERT_NE(used, nullptr);
        std::memset(used, 0xA5, size);
        std::free(used);
        Text block(allocZeroed(size));
        ASSERT_NE(block, nullptr);
        // The non-zero bytes are counted rather than stopping at the first one, so each size
        // reports a single failure.
        size_t nonZero = 0;
        for (size_t i = 0; i < size; ++i)
            nonZero += block.get()[i] != '\0';
        EXPECT_EQ(nonZero, 0u);
    }
}

TEST_F(ToolTest, FailedAllocationIsLoggedAndGivesNull)
{
    enableLogging();
    // A heap failure is armed before each call. Each call then has to give null and log its
    // report.
    fault_test::injectFailure(fault_test::FaultSite::Heap, 0);
    EXPECT_EQ(allocZeroed(16), nullptr);
    // A copy that cannot be made is reported twice: by the allocation, then by the copy.
    fault_test::injectFailure(fault_test::FaultSite::Heap, 0);
    EXPECT_EQ(dupString("copy me"), nullptr);
    fault_test::clearFailures();
    auto texts = loggedTexts();
    ASSERT_EQ(texts.size(), 6u);
    for (size_t i = 0; i < texts.size(); i += 2) {
        EXPECT_EQ(texts[i], "[T][Error] Memory allocate fail at file: Tool.cpp") << i;
        EXPECT_EQ(texts[i + 1].rfind("[T][Error] Memory allocate fail at line: ", 0), 0u) << texts[i + 1];
    }
    // Equal line texts show that both reports came from the same source line inside allocZeroed.
    EXPECT_EQ(texts[1], texts[3]);  // both from allocZeroed
    EXPECT_NE(texts[3], texts[5]);  // then from dupString
}

TEST_F(ToolTest, Duplicates)
{
    enableLogging();
    // Between this null and the null given to dupWideString below, only one warning line appears
    // in the log.
    EXPECT_EQ(dupString(nullptr), nullptr);
    EXPECT_EQ(str(Text(dupString("copy me"))), "copy me");
    EXPECT_EQ(str(Text(dupString(""))), "");
    // The copy must keep a non-ASCII UTF-16 unit intact.
    WideText wide(dupWideString(u"wide \u4E2D"));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide.get()), u"wide \u4E2D");
    EXPECT_EQ(dupWideString(nullptr), nullptr);
    auto texts = loggedTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("[T][Warning] Parameter input is null at Tool.cpp ", 0), 0u) << texts[0];
}

TEST(CopyBounded, Table)
{
    const struct {
        const char* text;
        size_t capacity;
        const char* buffer;  // the buffer of 8 bytes afterwards, '#' where untouched
        // The comparison covers all 8 bytes, so bytes past the terminator are checked too.
        size_t compare;
    } cases[] = {
        {"abcdef", 4, "abc\0####", 8}, {"ab", 4, "ab\0\0####", 8},  // terminator copied and [n - 1] zeroed
        {"abc", 4, "abc\0####", 8},    {"", 4, "\0##\0####", 8},
        {"abcdef", 1, "\0#######", 8}, {"abcdef", 0, "########", 8},  // nothing written before the buffer either
        {nullptr, 4, "########", 8},
    };
    for (const auto& c : cases) {
        // Writing starts at storage + 1, so storage[0] stays a guard byte that catches any write
        // before the buffer. For {"", 4}, only byte 0 and byte 3 change, which leaves "\0##\0".
        // For capacity 0, nothing changes.
        char storage[10];
        memset(storage, '#', sizeof storage);
        copyBounded(storage + 1, c.capacity, c.text);
        EXPECT_EQ(std::string(storage + 1, c.compare), std::string(c.buffer, c.compare))
            << (c.text ? c.text : "(null)") << " into " << c.capacity;
        EXPECT_EQ(storage[0], '#');
    }
}

TEST(CopyBounded, WipeFreeAndWideForms)
{
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    // The test never frees the text it passes in, so the call takes it over. With capacity 4, only
    // "sec" and a terminator fit.
    copyBoundedWipeFree(buffer, 4, dupString("secret"));
    EXPECT_STREQ(buffer, "sec");
    // A null text leaves the previous contents unchanged.
    copyBoundedWipeFree(buffer, 4, nullptr);
    EXPECT_STREQ(buffer, "sec");
    // With capacity 0, the text is still freed but the buffer is untouched.
    copyBoundedWipeFree(buffer, 0, dupString("x"));  // freed, nothing written
    EXPECT_STREQ(buffer, "sec");

    char16_t wide[6];
    for (auto& c : wide)
        c = u'#';
    // The wide form truncates the same way: capacity 4 keeps three units and a terminator.
    copyBoundedWide(wide, 4, u"abcdef");
    EXPECT_EQ(std::u16string(wide), u"abc");
    copyBoundedWide(wide, 4, nullptr);
    EXPECT_EQ(std::u16string(wide), u"abc");
    copyBoundedWide(wide, 0, u"zz");
    EXPECT_EQ(std::u16string(wide), u"abc");
    // The owning wide form gets a capacity large enough for the whole copy.
    copyBoundedWideFree(wide, 6, dupWideString(u"xy"));
    EXPECT_EQ(std::u16string(wide), u"xy");
    copyBoundedWideFree(wide, 6, nullptr);
    EXPECT_EQ(std::u16string(wide), u"xy");
}

TEST(CopyBounded, AppendWideStopsAt511Characters)
{
    // The field gets one extra slot filled with '#', which shows whether anything was written past
    // the field. Slot 0 is cleared so that the first append starts from an empty text.
    std::vector<char16_t> buffer(kWideFieldSize + 1, u'#');
    buffer[0] = u'\0';
    appendWideBounded(buffer.data(), u"first ");
    // A null append is ignored, so "second" follows "first " directly.
    appendWideBounded(buffer.data(), nullptr);
    appendWideBounded(buffer.data(), u"second");
    EXPECT_EQ(std::u16string(buffer.data()), u"first second");
    std::u16string longText(600, u'x');
    appendWideBounded(buffer.data(), longText.c_str());
    // "first second" is 12 units, so only 511 - 12 = 499 of the 600 'x' fit. The terminator then
    // lands in slot 511.
    EXPECT_EQ(std::u16string(buffer.data()), u"first second" + std::u16string(511 - 12, u'x'));
    EXPECT_EQ(buffer[511], u'\0');
    EXPECT_EQ(buffer[512], u'#');
    // Once the text is full, later appends add nothing.
    appendWideBounded(buffer.data(), u"more");
    EXPECT_EQ(std::u16string(buffer.data()).size(), 511u);
}

TEST(Texts, SubStringLowerStartsWith)
{
    // The end index is exclusive: (1, 3) gives the characters at 1 and 2, "el". An empty range (3,
    // 3) or a reversed one (4, 2) gives null, while an end past the text is clipped.
    EXPECT_EQ(str(Text(getSubString("hello", 1, 3))), "el");
    EXPECT_EQ(str(Text(getSubString("hello", 0, 5))), "hello");
    EXPECT_EQ(getSubString("hello", 3, 3), nullptr);
    EXPECT_EQ(getSubString("hello", 4, 2), nullptr);
    EXPECT_EQ(getSubString(nullptr, 0, 2), nullptr);
    EXPECT_EQ(str(Text(getSubString("hi", 0, 10))), "hi");  // never past the text

    // Only ASCII letters are lowered. The two UTF-8 bytes of the accented letter come through
    // unchanged.
    EXPECT_EQ(str(Text(copyToLower("MiXeD-Case \xC3\x89"))), "mixed-case \xC3\x89");
    EXPECT_EQ(copyToLower(nullptr), nullptr);

    const struct {
        const char* prefix;
        const char* text;
        bool expected;
    } cases[] = {
        {"http", "https://x", true}, {"https://x", "http", false}, {"", "x", true},   {nullptr, "x", true},
        {nullptr, nullptr, true},    {"x", nullptr, false},        {"X", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startsWith(c.prefix, c.text), c.expected)
            << (c.prefix ? c.prefix : "(null)") << " / " << (c.text ? c.text : "(null)");
}

TEST(Texts, PadLeftToSixteen)
{
    // The result is always 16 characters. A shorter text is padded with spaces on the left, and a
    // longer one keeps its last 16: the 20-letter text loses its first 4 letters, "abcd".
    EXPECT_EQ(str(Text(padLeft("abc"))), std::string(13, ' ') + "abc");
    EXPECT_EQ(str(Text(padLeft("abcdefghijklmnopqrst"))), "efghijklmnopqrst");
    EXPECT_EQ(str(Text(padLeft("0123456789ABCDEF"))), "0123456789ABCDEF");
    EXPECT_EQ(str(Text(padLeft(""))), std::string(16, ' '));
    EXPECT_EQ(padLeft(nullptr), nullptr);
}

// ---- conversions ------------------------------------------------------------------

TEST(Conversions, BstrToUtf8)
{
    // The input holds a 2-byte, a 3-byte and a 4-byte UTF-8 character, the last built from a
    // surrogate pair.
    BSTR text = SysAllocString(u"h\u00E9 \u4E2D\U0001F600");
    EXPECT_EQ(str(Text(bstrToUtf8(text))), "h\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80");
    SysFreeString(text);
    BSTR empty = SysAllocString(u"");
    // An empty BSTR gives null, not an empty text.
    EXPECT_EQ(bstrToUtf8(empty), nullptr);
    SysFreeString(empty);
    EXPECT_EQ(bstrToUtf8(nullptr), nullptr);
    // A lone high surrogate comes out as U+FFFD (EF BF BD) instead of failing the conversion.
    char16_t lone[] = {u'a', char16_t(0xD800), 0};
    EXPECT_EQ(str(Text(bstrToUtf8(lone))), "a\xEF\xBF\xBD");
}

TEST(Conversions, Utf8ToBstr)
{
    _bstr_t text = utf8ToBstr("h\xC3\xA9 \xE4\xB8\xAD");
    ASSERT_FALSE(!text);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(text)), u"h\u00E9 \u4E2D");
    // The length counts UTF-16 units: h, é, the space and 中 make 4.
    EXPECT_EQ(text.length(), 4u);

    // Null and empty input both give a non-null empty BSTR, unlike bstrToUtf8, which gives null
    // for empty input.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        _bstr_t value = utf8ToBstr(empty);
        EXPECT_FALSE(!value);  // an empty string, not a null one
        EXPECT_EQ(value.length(), 0u);
    }

    // A failed conversion gives a null _bstr_t without throwing. A failed BSTR allocation, below,
    // surfaces as _com_error with E_OUTOFMEMORY.
    fault_test::injectComConversionFailure(0);
    _bstr_t failed = utf8ToBstr("x");
    fault_test::clearFailures();
    EXPECT_TRUE(!failed);

    fault_test::injectComAllocationFailure(0);
    try {
        utf8ToBstr("x");
        ADD_FAILURE() << "no COM error";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_OUTOFMEMORY);
    }
    fault_test::clearFailures();
}

TEST(Numbers, TextToInt)
{
    // With digitsOnly set, a '+' sign, a leading space and trailing letters are all refused.
    // Without it they are accepted, and "12abc" reads as 12. "0510" is read as decimal 510.
    // Overflow in either direction gives 0 and kConvertNotANumber, but INT32_MIN itself is
    // accepted.
    const struct {
        const char* text;
        bool digitsOnly;
        int32_t value;
        int32_t error;
    } cases[] = {
        {"-12", true, -12, 0},
        {"+5", true, 0, kConvertNotANumber},
        {"+5", false, 5, 0},
        {"12abc", false, 12, 0},
        {"12abc", true, 0, kConvertNotANumber},
        {" 7", false, 7, 0},
        {" 7", true, 0, kConvertNotANumber},
        {"0510", true, 510, 0},
        {"2147483647", true, 2147483647, 0},
        {"2147483648", true, 0, kConvertNotANumber},
        {"-2147483648", true, INT32_MIN, 0},
        {"-2147483649", false, 0, kConvertNotANumber},
        {"99999999999999999999", false, 0, kConvertNotANumber},
        {"", true, 0, kConvertNotANumber},
        {"", false, 0, kConvertNotANumber},
        {"-", true, 0, kConvertNotANumber},
        {"1-2", true, 0, kConvertNotANumber},
        {"abc", false, 0, kConvertNotANumber},
        {nullptr, true, 0, kConvertNullText},
    };
    for (const auto& c : cases) {
        // The error word is seeded with a stray value before each call, which proves that every
        // call writes it, including 0 on success.
        lastConvertError = 12345;
        EXPECT_EQ(textToInt(c.text, c.digitsOnly), c.value) << (c.text ? c.text : "(null)") << c.digitsOnly;
        EXPECT_EQ(lastConvertError, c.error) << (c.text ? c.text : "(null)") << c.digitsOnly;
        // lastConvertFailed reports whether the word is non-zero.
        EXPECT_EQ(lastConvertFailed(), c.error != 0);
    }
}

TEST(Numbers, HexTextToInt)
{
    // The hex reader accepts an optional "0x", leading spaces, a minus sign ("-10" is -16) and
    // trailing junk ("12zz" gives 0x12). "80000000" is over INT32_MAX and is refused.
    const struct {
        const char* text;
        int32_t value;
        int32_t error;
    } cases[] = {
        {"ff", 255, 0},
        {"0x1F", 31, 0},
        {"  1a", 26, 0},
        {"7FFFFFFF", INT32_MAX, 0},
        {"80000000", 0, kConvertNotANumber},
        {"-10", -16, 0},
        {"12zz", 0x12, 0},
        {"zz", 0, kConvertNotANumber},
        {"   ", 0, kConvertNotANumber},
        {"", 0, kConvertNotANumber},
        {nullptr, 0, kConvertNullText},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexTextToInt(c.text), c.value) << (c.text ? c.text : "(null)");
        // There is no reseed here, because every case names its expected word, and 0 shows that a
        // success clears the previous error.
        EXPECT_EQ(lastConvertError, c.error) << (c.text ? c.text : "(null)");
    }
}

TEST(Numbers, ErrorWordIsPerThread)
{
    // The main thread leaves a failure in its word. The other thread's success must not clear it,
    // and the other thread must not see it.
    textToInt("bad", false);
    ASSERT_TRUE(lastConvertFailed());
    bool otherThreadFailed = true;
    std::thread other([&] {
        textToInt("7", false);
        otherThreadFailed = lastConvertFailed();
    });
    other.join();
    EXPECT_FALSE(otherThreadFailed);
    EXPECT_TRUE(lastConvertFailed());
}

TEST(ReplaceAll, Table)
{
    // The case {"aaa", "aa"} gives "ba" because scanning resumes after each match, so the leftover
    // 'a' is never matched. A null or empty replacement deletes the match. A null or empty pattern
    // returns an unchanged copy, and a null input gives null.
    const struct {
        const char* input;
        const char* pattern;
        const char* replacement;
        const char* expected;  // null: null result
    } cases[] = {
        {"a.b.c", ".", ",", "a,b,c"},
        {"a.b.c", ".", nullptr, "abc"},
        {"a.b.c", ".", "", "abc"},
        {"VellacorTolvanestMain.exe", ".exe", "", "VellacorTolvanestMain"},
        {"aaa", "aa", "b", "ba"},  // left to right, no overlap
        {"xAx", "a", "b", "xAx"},  // case-sensitive
        {"ab", "ab", "longer text", "longer text"},
        {"abab", "b", "==", "a==a=="},
        {"none here", "zz", "y", "none here"},
        {"", "x", "y", ""},
        {"keep", "", "y", "keep"},  // an empty pattern replaces nothing
        {"keep", nullptr, "y", "keep"},
        {nullptr, "x", "y", nullptr},
    };
    for (const auto& c : cases) {
        Text result(replaceAll(c.input, c.pattern, c.replacement));
        if (!c.expected)
            EXPECT_EQ(result, nullptr);
        else
            EXPECT_EQ(str(result), c.expected) << (c.input ? c.input : "(null)");
    }
}

TEST(ReplaceAll, WideForm)
{
    // Both ".exe" occurrences are removed, leaving only the stem.
    WideText removed(replaceAllWide(u"Vellacor\u4E2D.exe.exe", u".exe", u""));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(std::u16string(removed.get()), u"Vellacor\u4E2D");
    WideText nullReplacement(replaceAllWide(u"a==FileName==b", u"==FileName==", nullptr));
    ASSERT_NE(nullReplacement, nullptr);
    EXPECT_EQ(std::u16string(nullReplacement.get()), u"ab");
    // A result that is empty is still a non-null text.
    WideText emptyResult(replaceAllWide(u"x", u"x", u""));
    ASSERT_NE(emptyResult, nullptr);
    EXPECT_EQ(std::u16string(emptyResult.get()), u"");
    EXPECT_EQ(replaceAllWide(nullptr, u"x", u"y"), nullptr);
}

TEST(Split, SplitString)
{
    using V = std::vector<std::string>;
    // A trailing delimiter gives a trailing empty piece, and a lone delimiter gives two empty
    // pieces.
    EXPECT_EQ(takePieces(splitString("1,2,", ",")), (V{"1", "2", ""}));
    EXPECT_EQ(takePieces(splitString(",", ",")), (V{"", ""}));
    // A multi-character delimiter is consumed whole, so the single ':' inside "b:c" survives.
    EXPECT_EQ(takePieces(splitString("a::b:c", "::")), (V{"a", "b:c"}));
    EXPECT_EQ(takePieces(splitString("whole", ",")), (V{"whole"}));
    // The two adjacent slashes give an empty piece between them.
    EXPECT_EQ(takePieces(splitString("https://host/a", "/")), (V{"https:", "", "host", "a"}));
    // Empty input, null input, and an empty or null delimiter all give a non-null array holding
    // only its terminator. By contrast, "whole" with no delimiter in it gives one piece.
    for (auto* pieces :
         {splitString("", ","), splitString(nullptr, ","), splitString("a,b", ""), splitString("a,b", nullptr)}) {
        ASSERT_NE(pieces, nullptr);
        EXPECT_EQ(pieces[0], nullptr);
        // There are no pieces to free, so only the array is released.
        free(pieces);
    }
}

TEST(Split, SplitStringToVector)
{
    // The vector form appends and keeps what the list already held. It drops the trailing empty
    // piece of "1,2," but keeps the inner one of "a,,b". Unlike splitString, an empty delimiter
    // adds "x" whole, while empty or null input adds nothing.
    std::vector<std::string> list = {"kept"};
    splitStringToVector("1,2,", ",", list);
    splitStringToVector("a,,b", ",", list);
    splitStringToVector("", ",", list);
    splitStringToVector("x", "", list);
    splitStringToVector(nullptr, ",", list);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "1", "2", "a", "", "b", "x"}));
}

// ---- encodings ------------------------------------------------------------------------

TEST(Base64, Encode)
{
    // These cases use the standard alphabet with '=' padding. One byte gives two characters plus
    // "==", and two bytes give three characters plus "=".
    const struct {
        std::string bytes;
        const char* encoded;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00\x01", 4), "//4AAQ=="},
    };
    for (const auto& c : cases) {
        char out[32];
        // The return value counts the terminator: "Zg==" is 4 characters and gives 5. A 32-byte
        // buffer holds the longest case, 8 characters plus 1.
        int written = base64EncodeBytes(out, reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_STREQ(out, c.encoded);
        EXPECT_EQ(written, static_cast<int>(strlen(c.encoded)) + 1);
    }
    EXPECT_EQ(str(Text(base64Encode("foobar"))), "Zm9vYmFy");
    // Empty input gives an empty but non-null text.
    EXPECT_EQ(str(Text(base64Encode(""))), "");
    EXPECT_EQ(base64Encode(nullptr), nullptr);
}

TEST(Base64, UrlDecode)
{
    // Only upper-case escapes are read: "%3D", "%2F" and "%2B" stand for '=', '/' and '+'.
    // Decoding stops at the first '=', space, cut-short escape or character outside the alphabet.
    // A final group of 2 or 3 characters gives 1 or 2 bytes.
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm8=", "fo"},
        {"Zm8%3D", "fo"},        // "%3D" is '='
        {"Zm9v%3DYmFy", "foo"},  // decoding stops at the first '='
        {"Zm9v=YmFy", "foo"},
        {"Pz8%2F", "??\x3F"},
        {"Pz8/", "??\x3F"},
        {"-_8%2B", ""},  // '-' is outside the alphabet: nothing
        {"Zg", "f"},
        {"Zm9", "fo"},
        {"Zm9vY", "foo"},  // a single final character gives nothing
        {"Zm9v YmFy", "foo"},
        {"Zm8%2b", "fo"},   // escapes in lower case are not read
        {"Zm9v%2", "foo"},  // nor an escape cut short
        {"%2F%2B%2F%2B", "\xFF\xEF\xFE"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Text decoded(urlBase64Decode(c.text));
        // Every case gives a non-null text, even when nothing is decoded.
        ASSERT_NE(decoded, nullptr) << c.text;
        EXPECT_EQ(str(decoded), c.decoded) << c.text;
    }
    // The escaped and the raw spellings must decode to the same bytes.
    EXPECT_EQ(str(Text(urlBase64Decode("%2B%2F8%3D"))), str(Text(urlBase64Decode("+/8="))));
    EXPECT_EQ(urlBase64Decode(nullptr), nullptr);
}

TEST(Unescape, OnlyTheListedEscapesStepByStep)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"(a\r\nb\tc)", "a\r\nb\tc"},
        {R"(\u000f\u000e\u001b)", "\x0f\x0e\x1b"},
        {R"(\u000F\u0041)", R"(\u000F\u0041)"},  // other spellings stay
        {R"(say \"hi\")", "say \"hi\""},
        {R"(\\ \/ \b \f)", R"(\\ \/ \b \f)"},
        {R"(\\n)", "\\\n"},     // an escaped backslash is not protected
        {R"(\\\")", "\\\\\""},  // ... and the last backslash still escapes
        {R"(\\u001b\\t)",
         "\\\x1b"
         "\\\t"},
        {R"(\u \u00 \u000)", R"(\u \u00 \u000)"},  // cut short
        {R"(\u000\"x\)", "\\u000\"x\\"},           // a backslash at the end stays
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(Text(unescapeJsonText(c.text))), c.expected) << c.text;
    EXPECT_EQ(unescapeJsonText(nullptr), nullptr);
    // The value (a PIN, say) is decoded in one block of the text's size: what
    // the decoding leaves free at its end holds none of it.
    const char* pin = R"(\"1234\")";
    Text decoded(unescapeJsonText(pin));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::string(decoded.get(), strlen(pin) + 1), std::string("\"1234\"") + std::string(3, '\0'));
}

TEST(Hex, DecodeAndEncode)
{
    using Bytes = std::unique_ptr<unsigned char, Freed>;
    // Digits are accepted in either case. The 4 decoded bytes are followed by a zero, which is
    // checked at index 4.
    Bytes decoded(hexDecode("4a4B00ff"));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.get()), 5), std::string("JK\0\xFF\0", 5));
    Bytes odd(hexDecode("414"));  // the odd last digit is ignored
    EXPECT_EQ(std::string(reinterpret_cast<char*>(odd.get()), 2), std::string("A\0", 2));
    // "zz" gives 0x00 and "1g" gives 0x10, since 'g' counts as 0.
    Bytes bad(hexDecode("zz1g"));  // other characters count as 0
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bad.get()), 3), std::string("\x00\x10\x00", 3));
    Bytes empty(hexDecode(""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty.get()[0], 0);
    EXPECT_EQ(hexDecode(nullptr), nullptr);

    // Byte i is i * 4 + 3, so the first bytes are 3, 7, 11 and 15 ("03070B0F") and the last are
    // 243, 247, 251 and 255 ("F3F7FBFF"). The encoder reads a fixed 64 bytes, giving 128
    // characters.
    unsigned char digest[64];
    for (int i = 0; i < 64; ++i)
        digest[i] = static_cast<unsigned char>(i * 4 + 3);
    Text encoded(hexEncodeUpper(digest));
    ASSERT_NE(encoded, nullptr);
    ASSERT_EQ(strlen(encoded.get()), 128u);
    EXPECT_EQ(std::string(encoded.get()).substr(0, 8), "03070B0F");
    EXPECT_EQ(std::string(encoded.get()).substr(120), "F3F7FBFF");
    // Decoding the upper-case text must give back the original 64 bytes.
    Bytes back(hexDecode(encoded.get()));
    EXPECT_EQ(memcmp(back.get(), digest, 64), 0);
    EXPECT_EQ(hexEncodeUpper(nullptr), nullptr);
}

// ---- versions ---------------------------------------------------------------------------

TEST(Versions, CompareTable)
{
    // Pieces are split at '.' or ',', with spaces around them ignored, and compared as numbers:
    // "0510" equals "510", and "2" is below "10". Equal prefixes with different counts give 3. A
    // piece that is not a number switches to text mode, which gives 2 if the pieces differ and 0
    // if they match. An empty piece gives kVersionEmptyPiece, and a null gives kVersionFailure.
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.0.23.0510", "1.0.23.0510", 0},
        {"1.0.23.0510", "1.0.24.0", -1},
        {"1.0.24.0", "1.0.23.0510", 1},
        {"1.0.23.0510", "1.0.23", 3},
        {"1.0.a", "1.0.b", 2},
        {"1.0.a", "1.0.a", 0},
        {"1.0.1", "1.0.b", 2},
        {"1..0", "1.2.0", kVersionEmptyPiece},
        {".1.0", "1.2.0", kVersionEmptyPiece},
        {"1.0.", "1.2.0", kVersionEmptyPiece},
        {"1.0.23.0510", "1,0,23,510", 0},
        {" 1 . 0 ", "1.0", 0},
        {"", "", 0},
        {"", "1", 3},
        {"2", "10", -1},
        {"-1", "0", -1},
        {nullptr, "1", kVersionFailure},
        {"1", nullptr, kVersionFailure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersion(c.a, c.b), c.expected) << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

TEST_F(ToolTest, VersionTextPiecesAreLogged)
{
    enableLogging();
    // Text mode logs a warning header, then the two pieces that differ.
    EXPECT_EQ(compareVersion("1.0.a", "1.0.b"), 2);
    EXPECT_EQ(loggedTexts(),
              (std::vector<std::string>{"[T][Warning] Version check: String compare mode",
                                        "[T][Warning]  - Version A: a", "[T][Warning]  - Version B: b"}));
}

// ---- one key of a JSON text ---------------------------------------------------------

TEST(JsonLookup, Table)
{
    // Keys match without regard to case, and only at key positions. The first of two duplicate
    // keys wins. Escaped quotes are unescaped and numbers come back as text. An empty value, a
    // missing key, or empty or incomplete JSON gives null.
    const struct {
        const char* json;
        const char* key;
        const char* expected;  // null: null result
    } cases[] = {
        {R"({"From":"VellacorMonitor","To":"x"})", "from", "VellacorMonitor"},
        {R"({"From":"VellacorMonitor","To":"x"})", "TO", "x"},
        {R"({"a":"From","From":"second"})", "from", "second"},  // keys only at key places
        {R"({"Message":"say \"hi\""})", "message", "say \"hi\""},
        {R"({"TimeValue":123})", "timevalue", "123"},
        {R"({From: bare})", "from", "bare"},  // non-strict
        {R"({"First":"1","First":"2"})", "first", "1"},
        {R"({"Empty":""})", "empty", nullptr},
        {R"({"a":"b"})", "missing", nullptr},
        {R"({})", "a", nullptr},
        {R"({"a":)", "a", nullptr},  // incomplete
        {"", "a", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(Text(getJsonValueByKey(c.json, c.key))), c.expected ? c.expected : "(null)")
            << c.json << " / " << c.key;
    EXPECT_EQ(getJsonValueByKey(nullptr, "a"), nullptr);
    EXPECT_EQ(getJsonValueByKey("{\"a\":\"b\"}", nullptr), nullptr);

    // More than 64 tokens: the text is refused.
    std::string many = "{";
    // Counting the object and each key and value as one token, 40 pairs make 1 + 80 = 81 tokens.
    // That is enough for even the first key to be refused.
    for (int i = 0; i < 40; ++i)
        many += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":\"v\"";
    many += "}";
    EXPECT_EQ(getJsonValueByKey(many.c_str(), "k0"), nullptr);
}

// ---- when memory runs out ---------------------------------------------------------------

// Each heap text operation swept with each of its allocations failing in turn:
// it gives its whole result or its failure result (null, or 61001 for a
// version comparison), never a part, and leaves nothing behind.
TEST(ToolMemorySweep, HeapTextsAreWholeOrNone)
{
    // The lambdas turn each result type into a string, so one table can hold every operation and
    // the owned results are freed.
    auto text = [](char* result) { return str(Text(result)); };
    auto wide = [](char16_t* result) {
        WideText owned(result);
        // Wide results are converted to UTF-8 so that they compare against plain strings.
        return owned ? platform::utf8Of(owned.get()) : std::string("(null)");
    };
    auto pieces = [](char** result) {
        if (!result)
            return std::string("(null)");
        std::string joined;
        for (const std::string& piece : takePieces(result))
            joined += "[" + piece + "]";
        return joined;
    };
    unsigned char digest[64];
    // Bytes 0 to 63 make the encoded text start "00010203".
    for (int i = 0; i < 64; ++i)
        digest[i] = static_cast<unsigned char>(i);
    const struct {
        const char* name;
        std::function<std::string()> call;
        std::string whole;
        std::string failed;
    } cases[] = {
        {"dupString", [&] { return text(dupString("copy me")); }, "copy me", "(null)"},
        {"dupWideString", [&] { return wide(dupWideString(u"wide")); }, "wide", "(null)"},
        {"getSubString", [&] { return text(getSubString("hello", 1, 4)); }, "ell", "(null)"},
        {"copyToLower", [&] { return text(copyToLower("MiXeD")); }, "mixed", "(null)"},
        {"padLeft", [&] { return text(padLeft("abc")); }, std::string(13, ' ') + "abc", "(null)"},
        {"replaceAll", [&] { return text(replaceAll("a.b.c", ".", "::")); }, "a::b::c", "(null)"},
        {"replaceAllWide", [&] { return wide(replaceAllWide(u"Main.exe", u".exe", u"")); }, "Main", "(null)"},
        {"splitString", [&] { return pieces(splitString("1,2,", ",")); }, "[1][2][]", "(null)"},
        {"base64Encode", [&] { return text(base64Encode("foobar")); }, "Zm9vYmFy", "(null)"},
        {"urlBase64Decode", [&] { return text(urlBase64Decode("Zm9v%3D")); }, "foo", "(null)"},
        {"unescapeJsonText", [&] { return text(unescapeJsonText(R"(a\nb)")); }, "a\nb", "(null)"},
        {"hexDecode", [&] { return text(reinterpret_cast<char*>(hexDecode("4a4B"))); }, "JK", "(null)"},
        {"hexEncodeUpper", [&] { return text(hexEncodeUpper(digest)).substr(0, 8); }, "00010203", "(null)"},
        {"compareVersion", [&] { return std::to_string(compareVersion("1.0.23.0510", "1,0,23,510")); }, "0", "61001"},
        {"getJsonValueByKey", [&] { return text(getJsonValueByKey(R"({"From":"say \"hi\""})", "from")); }, "say \"hi\"",
         "(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For each run, injectedFailures decides whether the armed failure was actually hit. A run
        // whose failure point lies past the call's last allocation must therefore give the whole
        // result.
        const long failedRuns = fault_test::sweepFailures(fault_test::FaultSite::Heap, [&](long after) {
            std::string result = c.call();
            bool failed = fault_test::injectedFailures(fault_test::FaultSite::Heap) > 0;
            EXPECT_EQ(result, failed ? c.failed : c.whole) << "after " << after;
        });
        // At least one run must have hit an allocation, which shows that each operation really
        // allocates.
        EXPECT_GT(failedRuns, 0);
    }
    // Checked once, after every run, so any partial block left behind by any failed call shows up.
    EXPECT_FALSE(fault_test::heapLeaked());
}

}  // namespace
