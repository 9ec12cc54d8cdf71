// The adapter's conversions: request values read as integers, COM strings and
// string VARIANTs, and component answers (strings, VARIANTs, arrays of
// VARIANTs, numbers) turned into result texts, with injected COM failures.
// Every case ends with the COM layer's live counts back where they were.
#include "AdapterProject/AdapterConversions.h"

#include "AdapterProject/AdapterState.h"
#include "AdapterProject/tests/AdapterTestSupport.h"
#include "Platform/Bstr.h"
#include "Platform/SafeArray.h"
#include "Platform/WideText.h"
#include "tests/support/FaultInjection.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using adapter_test::requestMap;
using fault_test::FaultSite;

namespace {

// The conversions hand back char buffers that the tests release with free, so Text owns each
// result and frees it even when an assertion ends the test early.
struct TextFree {
    void operator()(char* text) const { free(text); }
};
using Text = std::unique_ptr<char, TextFree>;

// Maps a null text to "<null>" so that one EXPECT_EQ can compare a null result with a null
// expectation and print either one readably.
std::string orNull(const char* text) { return text ? std::string(text) : std::string("<null>"); }

// A test whose COM strings and arrays are all released at its end.
class ConversionTest : public ::testing::Test {
protected:
    // Clears leftover injected failures before taking the baseline, so the live BSTR and SAFEARRAY
    // counts recorded here come from a clean COM layer.
    void SetUp() override
    {
        fault_test::clearFailures();
        bstrs_ = platform::liveBstrCount();
        arrays_ = platform::liveSafeArrayCount();
    }
    void TearDown() override
    {
        // Clearing failures and disarming the key check here keeps a test that left either one set
        // from changing the next test; only then are the live counts compared with the baseline.
        fault_test::clearFailures();
        jsonKeyCheckActive.store(false);
        EXPECT_EQ(platform::liveBstrCount(), bstrs_) << "BSTRs left";
        EXPECT_EQ(platform::liveSafeArrayCount(), arrays_) << "SAFEARRAYs left";
    }

    // Live BSTRs at SetUp; TearDown and the allocation sweep both expect the count to return to
    // this value.
    long bstrs_ = 0;
    long arrays_ = 0;
};

// ---- getJsonInt ---------------------------------------------------------------------

struct IntCase {
    // Raw JSON text, so both quoted strings and bare literals such as true and 12 are exercised.
    const char* json;  // the value as written in the request
    int32_t expected;
};

TEST_F(ConversionTest, GetJsonIntReadsBooleansDecimalsAndClampsToTheLimits)
{
    // Traced rules: only the word true, in any case, gives 1, so "truex" gives 0. Leading blanks
    // are skipped, but the sign must touch the digits, so "- 5" gives 0. Reading stops at the
    // first non-digit, so "12abc" gives 12 and "3.9" gives 3. Anything past the limits clamps, so
    // "2147483648" gives INT32_MAX and "-2147483649" gives INT32_MIN.
    const IntCase cases[] = {
        {"\"true\"", 1},
        {"\"TRUE\"", 1},
        {"\"tRuE\"", 1},
        {"true", 1},
        {"\"false\"", 0},
        {"\"FALSE\"", 0},
        {"\"12\"", 12},
        {"12", 12},
        {"\"12abc\"", 12},
        {"\"  -42\"", -42},
        {"\"\\t 5\"", 5},
        {"\"+7\"", 7},
        {"\"-0\"", 0},
        {"\"abc\"", 0},
        {"\"\"", 0},
        {"\"- 5\"", 0},
        {"\"truex\"", 0},
        {"\"2147483647\"", INT32_MAX},
        {"\"2147483648\"", INT32_MAX},
        {"\"12345678901\"", INT32_MAX},
        {"\"-2147483648\"", INT32_MIN},
        {"\"-2147483649\"", INT32_MIN},
        {"\"-12345678901\"", INT32_MIN},
        {"\"99999999999999999999999999\"", INT32_MAX},
        {"\"007\"", 7},
        {"\"3.9\"", 3},
    };
    for (const IntCase& c : cases) {
        // Each case becomes a one-key object {"n": ...}, so the value is the only thing that
        // varies.
        auto map = requestMap(std::string("{\"n\": ") + c.json + "}");
        ASSERT_TRUE(map) << c.json;
        EXPECT_EQ(getJsonInt(map.get(), "n"), c.expected) << c.json;
        // Looking up "N" must find "n", so key matching ignores case.
        EXPECT_EQ(getJsonInt(map.get(), "N"), c.expected) << "keys without regard to case: " << c.json;
    }
}

TEST_F(ConversionTest, GetJsonIntGivesZeroForMissingKeysAndNullArguments)
{
    // A missing key, a null map and a null key all give 0 instead of raising.
    auto map = requestMap("{\"a\": \"5\"}");
    EXPECT_EQ(getJsonInt(map.get(), "b"), 0);
    EXPECT_EQ(getJsonInt(nullptr, "a"), 0);
    EXPECT_EQ(getJsonInt(map.get(), nullptr), 0);
}

TEST_F(ConversionTest, GetJsonIntDecodesAFlaggedValueFirst)
{
    // "MTIz" is Base64 of "123"; "*" stands for "\" under the plain flag, which
    // leaves no digits.
    auto map = requestMap(
        "{\"n\": \"MTIz\", \"n_TolvanestBase64Flag\": \"true\", \"m\": \"*9\", \"m_TolvanestFlag\": \"TRUE\"}");
    // With the Base64 flag set to "true", "MTIz" is decoded before parsing, which gives 123.
    EXPECT_EQ(getJsonInt(map.get(), "n"), 123);
    EXPECT_EQ(getJsonInt(map.get(), "m"), 0);
}

TEST_F(ConversionTest, AMissingKeyCountsOnlyWhileTheCheckIsArmed)
{
    auto map = requestMap("{\"a\": \"5\"}");
    {
        // Constructing the scope arms the global check; until then a missing key returns 0 without
        // recording anything.
        JsonKeyCheckScope check;
        EXPECT_EQ(getJsonInt(map.get(), "a"), 5);
        EXPECT_EQ(check.error(), 0);
        EXPECT_EQ(getJsonInt(map.get(), "iHashalg"), 0);
        // A lookup of an absent key records kResultMissingParameter and still returns 0, so the
        // caller sees the miss only through the scope.
        EXPECT_EQ(check.error(), kResultMissingParameter);
        EXPECT_TRUE(jsonKeyCheckActive.load());
    }
    // Leaving the scope disarms the check, and a new scope reports 0 again, so misses never carry
    // over from one request to the next.
    EXPECT_FALSE(jsonKeyCheckActive.load());
    JsonKeyCheckScope again;  // a new scope starts from 0
    EXPECT_EQ(again.error(), 0);
    // disarm() turns the check off before the scope ends.
    again.disarm();
    EXPECT_FALSE(jsonKeyCheckActive.load());
}

TEST_F(ConversionTest, TheKeyCheckIsDisarmedWhenAnExceptionLeavesTheScope)
{
    try {
        JsonKeyCheckScope check;
        // The destructor runs during unwinding, so an exception thrown mid-request cannot leave
        // the check armed.
        throw _com_error(E_FAIL);
    } catch (const _com_error&) {
    }
    EXPECT_FALSE(jsonKeyCheckActive.load());
}

// ---- getJsonBstr and getJsonVariantText -------------------------------------------

TEST_F(ConversionTest, GetJsonBstrKeepsMissingEmptyAndNonAsciiApart)
{
    // The é value is two UTF-8 bytes and the emoji is four, so the tests below can tell bytes from
    // UTF-16 units.
    auto map =
        requestMap("{\"empty\": \"\", \"e\": \"\xC3\xA9\", \"face\": \"\xF0\x9F\x98\x80\", \"mixed\": \"a\xC3\xA9z\"}");
    ASSERT_TRUE(map);

    _bstr_t missing = getJsonBstr(map.get(), "absent");
    // Null and empty results stay distinct: a missing key gives a null BSTR, while "" gives an
    // allocated zero-length one.
    EXPECT_TRUE(!missing) << "a missing key gives the null string";

    _bstr_t empty = getJsonBstr(map.get(), "empty");
    EXPECT_FALSE(!empty) << "an empty value gives an empty, not a null, string";
    EXPECT_EQ(empty.length(), 0u);

    _bstr_t accented = getJsonBstr(map.get(), "e");
    ASSERT_EQ(accented.length(), 1u) << "two UTF-8 bytes are one character";
    EXPECT_EQ(static_cast<const char16_t*>(accented)[0], u'\u00E9');

    _bstr_t face = getJsonBstr(map.get(), "face");
    // U+1F600 lies outside the BMP, so the four UTF-8 bytes become a surrogate pair of two UTF-16
    // units.
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(face), face.length()), u"\U0001F600");

    _bstr_t mixed = getJsonBstr(map.get(), "mixed");
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(mixed), mixed.length()), u"a\u00E9z");

    EXPECT_TRUE(!getJsonBstr(nullptr, "e"));
    EXPECT_TRUE(!getJsonBstr(map.get(), nullptr));
}

TEST_F(ConversionTest, GetJsonBstrRaisesWhenTheValueCannotBeConverted)
{
    auto map = requestMap("{\"s\": \"text\"}");
    // Both a failed UTF-8 conversion and a failed allocation surface as _com_error, never as a
    // null string the caller might take for a missing key.
    fault_test::injectComConversionFailure(0);
    EXPECT_THROW(getJsonBstr(map.get(), "s"), _com_error);
    fault_test::injectComAllocationFailure(0);
    EXPECT_THROW(getJsonBstr(map.get(), "s"), _com_error);
}

TEST_F(ConversionTest, GetJsonVariantTextConvertsFromUtf8)
{
    auto map = requestMap("{\"strPemTitle\": \"CERTIFICATE \xC3\x9C\xE2\x82\xAC\"}");
    _variant_t title = getJsonVariantText(map.get(), "strPemTitle");
    ASSERT_EQ(title.vt, VT_BSTR);
    ASSERT_NE(title.bstrVal, nullptr);
    // The two-byte Ü and the three-byte euro sign each become one UTF-16 unit.
    EXPECT_EQ(std::u16string(title.bstrVal, SysStringLen(title.bstrVal)), u"CERTIFICATE \u00DC\u20AC");

    _variant_t missing = getJsonVariantText(map.get(), "absent");
    // A missing key still gives a VT_BSTR, with a null bstrVal rather than VT_EMPTY.
    EXPECT_EQ(missing.vt, VT_BSTR);
    EXPECT_EQ(missing.bstrVal, nullptr);

    fault_test::injectComConversionFailure(0);
    EXPECT_THROW(getJsonVariantText(map.get(), "strPemTitle"), _com_error);
}

// ---- numbers and strings as texts ------------------------------------------------------

TEST_F(ConversionTest, NumbersBecomeDecimalTexts)
{
    // INT32_MIN, whose text is "-2147483648", checks that the negative limit converts without
    // overflow.
    const int32_t values[] = {0, 61016, -7, INT32_MAX, INT32_MIN};
    for (int32_t value : values) {
        // The two functions must give the same decimal text for every value.
        Text result(intToResultText(value));
        Text exact(intToText(value));
        ASSERT_TRUE(result && exact);
        EXPECT_EQ(std::string(result.get()), std::to_string(value));
        EXPECT_EQ(std::string(exact.get()), std::to_string(value));
    }
}

TEST_F(ConversionTest, BstrToUtf8NonEmptyGivesNullForNullAndEmpty)
{
    // Null and empty strings both give a null pointer. A non-empty string is UTF-8 encoded, for
    // example ë as two bytes and 中 as three.
    EXPECT_EQ(bstrToUtf8NonEmpty(_bstr_t()), nullptr);
    EXPECT_EQ(bstrToUtf8NonEmpty(_bstr_t(u"")), nullptr);
    Text text(bstrToUtf8NonEmpty(_bstr_t(u"Zo\u00EB \u4E2D")));
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), "Zo\xC3\xAB \xE4\xB8\xAD");
}

// ---- variantToUtf8 ---------------------------------------------------------------------------

// VARIANT builders; each hands its value over to the conversion.
VARIANT boolVariant(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT stringVariant(const char16_t* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // A null text leaves bstrVal null, so arrays can hold a null string next to an empty one.
    v.bstrVal = text ? SysAllocString(text) : nullptr;
    return v;
}

// The type parameter lets the same lVal be tagged VT_INT or VT_I2, to test element types the
// conversion does or does not accept.
VARIANT longVariant(LONG value, VARTYPE type = VT_I4)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    v.lVal = value;
    return v;
}

// An array of VARIANTs (lower bound `lower`) holding the given elements.
VARIANT variantArray(std::vector<VARIANT> elements, LONG lower = 0)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, lower, ULONG(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
        LONG index = lower + LONG(i);
        // SafeArrayPutElement copies the VARIANT, so the source is cleared afterwards. Otherwise
        // every string element would leave one BSTR alive and TearDown's count would fail.
        SafeArrayPutElement(array, &index, &elements[i]);
        VariantClear(&elements[i]);
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = array;
    return v;
}

VARIANT stringArray(const std::vector<const char16_t*>& texts)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, ULONG(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        LONG index = LONG(i);
        BSTR text = SysAllocString(texts[i]);
        // The array keeps its own copy of the BSTR, so the local one is freed right away.
        SafeArrayPutElement(array, &index, text);
        SysFreeString(text);
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = array;
    return v;
}

struct ShapeCase {
    const char* name;
    std::function<VARIANT()> make;
    // Null means the conversion should return no text at all.
    const char* expected;  // null: no text
};

TEST_F(ConversionTest, VariantToUtf8OfEveryShape)
{
    // Traced results: an array gives each element followed by ';', so {"abc", 5, empty} gives
    // "abc;5;;". Booleans, VT_I2 and nested arrays inside an array give empty fields. A lone
    // string, a lone number, VT_EMPTY and an empty array give null; a lone boolean gives "1" or
    // "0".
    const ShapeCase cases[] = {
        {"VT_BOOL true", [] { return boolVariant(true); }, "1"},
        {"VT_BOOL false", [] { return boolVariant(false); }, "0"},
        {"a single string", [] { return stringVariant(u"alone"); }, nullptr},
        {"a single VT_I4", [] { return longVariant(5); }, nullptr},
        {"VT_EMPTY",
         [] {
             VARIANT v;
             VariantInit(&v);
             return v;
         },
         nullptr},
        {"string, 5, empty",
         [] {
             VARIANT empty;
             VariantInit(&empty);
             return variantArray({stringVariant(u"abc"), longVariant(5), empty});
         },
         "abc;5;;"},
        {"VT_INT and a negative VT_I4",
         [] {
             return variantArray({longVariant(-12, VT_INT), longVariant(-3)});
         },
         "-12;-3;"},
        {"a null and an empty string",
         [] {
             return variantArray({stringVariant(nullptr), stringVariant(u"")});
         },
         ";;"},
        {"non-ASCII strings",
         [] {
             return variantArray({stringVariant(u"\u00C5sa"), stringVariant(u"\u6F22")});
         },
         "\xC3\x85sa;\xE6\xBC\xA2;"},
        {"other element types",
         [] {
             return variantArray({boolVariant(true), longVariant(1, VT_I2)});
         },
         ";;"},
        {"lower bound 3",
         [] {
             return variantArray({stringVariant(u"x"), longVariant(9)}, 3);
         },
         "x;9;"},
        {"nested array",
         [] {
             return variantArray({variantArray({stringVariant(u"inner")}), stringVariant(u"o")});
         },
         ";o;"},
        {"no elements", [] { return variantArray({}); }, nullptr},
    };
    for (const ShapeCase& c : cases) {
        // The VARIANT is handed over by value and never cleared here, so TearDown's counts balance
        // only if variantToUtf8 releases it.
        Text text(variantToUtf8(c.make()));
        EXPECT_EQ(orNull(text.get()), orNull(c.expected)) << c.name;
    }
}

TEST_F(ConversionTest, AnArrayOfStringsWritesTheErrorLineOncePerIndex)
{
    // stdout is captured because an array of plain BSTRs is rejected with a printed line rather
    // than an exception.
    testing::internal::CaptureStdout();
    Text text(variantToUtf8(stringArray({u"a", u"b", u"c"})));
    const std::string written = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.get(), nullptr);
    // 8 is VT_BSTR, and the line is printed once for each of the three elements, while the result
    // stays null.
    const std::string line = "Error!! value->vt & ~VT_ARRAY = 8\n";
    EXPECT_EQ(written, line + line + line);
}

TEST_F(ConversionTest, VariantToBstrGivesTheEmptyStringForOtherTypes)
{
    // A lone string gives an allocated empty BSTR rather than its own text, while a boolean still
    // gives "1".
    _bstr_t text = variantToBstr(stringVariant(u"plain"));
    EXPECT_FALSE(!text);
    EXPECT_EQ(text.length(), 0u);
    _bstr_t yes = variantToBstr(boolVariant(true));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(yes)), u"1");
}

TEST_F(ConversionTest, AnArrayWhoseBoundsCannotBeReadRaises)
{
    VARIANT broken;
    VariantInit(&broken);
    broken.vt = VT_ARRAY | VT_VARIANT;
    // With a null parray the bounds cannot be read, and that failure becomes a _com_error.
    broken.parray = nullptr;
    EXPECT_THROW(variantToUtf8(broken), _com_error);
}

// Every allocation of the conversion failing in turn: the conversion raises
// (or, past the last allocation, succeeds), and nothing is left behind.
TEST_F(ConversionTest, InjectedAllocationFailuresRaiseAndReleaseEverything)
{
    VARIANT array;
    auto makeArray = [&] { array = variantArray({stringVariant(u"abc"), longVariant(5), stringVariant(u"\u00E9")}); };
    // The ASSERT_TRUE ends only this lambda call, so for that run the count checks below it are
    // skipped.
    auto convert = [&](long after) {
        try {
            Text text(variantToUtf8(array));
            ASSERT_TRUE(text) << "after " << after;
            EXPECT_STREQ(text.get(), "abc;5;\xC3\xA9;");
        } catch (const _com_error& error) {
            EXPECT_EQ(error.Error(), E_OUTOFMEMORY) << "after " << after;
        }
        EXPECT_EQ(platform::liveBstrCount(), bstrs_) << "after " << after;
        EXPECT_EQ(platform::liveSafeArrayCount(), arrays_) << "after " << after;
    };
    // The sweep rebuilds the array with makeArray before each run, then fails each COM allocation
    // in turn. Each run must either raise E_OUTOFMEMORY or give the full text, and in both cases
    // leave the counts at baseline.
    const long failedRuns = fault_test::sweepFailures(FaultSite::ComMemory, convert, makeArray);
    EXPECT_GT(failedRuns, 0) << "the conversion allocates";
    // At least one failing run shows the conversion allocates, and fewer than 64 shows the sweep
    // reaches a run that succeeds.
    EXPECT_LT(failedRuns, 64);
}

TEST_F(ConversionTest, AFailingNumberConversionRaises)
{
    VARIANT array = variantArray({stringVariant(u"abc"), longVariant(5)});
    // Turning 5 into text goes through the COM conversion, so a failure injected there raises
    // instead of producing a partial text.
    fault_test::injectComConversionFailure(0);
    EXPECT_THROW(variantToUtf8(array), _com_error);
}

// ---- secrets --------------------------------------------------------------------------------

TEST_F(ConversionTest, SecretStringsAreWipedOnEveryWayOut)
{
    _bstr_t pin(u"123456");
    // Copying a _bstr_t shares the same buffer, so seen can watch what happens to the characters
    // after pin lets go.
    _bstr_t seen = pin;  // shares the string
    {
        // The secret keeps the string alive after pin is reset, and on leaving the scope it
        // overwrites every character with zero. The length stays 6.
        SecretBstr secret(pin);
        pin = _bstr_t();
        EXPECT_EQ(std::u16string(secret.get()), u"123456");
    }
    ASSERT_EQ(seen.length(), 6u);
    for (UINT i = 0; i < seen.length(); ++i)
        EXPECT_EQ(static_cast<const char16_t*>(seen)[i], u'\0');

    _bstr_t password(u"secret");
    _bstr_t kept = password;
    try {
        // The wipe also runs during exception unwinding, so a failing call cannot leave a password
        // readable in memory.
        SecretBstr secret(password);
        password = _bstr_t();
        throw _com_error(E_FAIL);
    } catch (const _com_error&) {
    }
    for (UINT i = 0; i < kept.length(); ++i)
        EXPECT_EQ(static_cast<const char16_t*>(kept)[i], u'\0');

    SecretBstr none;
    // A default SecretBstr holds a null string, and both release() and wipeBstr must accept null
    // without failing.
    none.release();  // a null string is nothing to wipe
    EXPECT_EQ(none.get(), nullptr);
    wipeBstr(_bstr_t());
}

}  // namespace
