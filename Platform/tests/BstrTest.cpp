// COM strings: null against empty, lengths, embedded zeros, the ReAlloc
// calls, `_bstr_t` sharing and ownership, `_com_error`, injected allocation
// failures. Every test ends with no string of this layer left alive.
#include "Platform/Bstr.h"

#include "tests/support/FaultInjection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each test is checked against the live BSTR count taken before it, so a leak or a double free
// anywhere in the test fails it.
class BstrTest : public ::testing::Test {
protected:
    void SetUp() override { startCount_ = platform::liveBstrCount(); }
    void TearDown() override
    {
        // Failures injected but not consumed are cleared first so they cannot hit the next test.
        fault_test::clearFailures();
        EXPECT_EQ(platform::liveBstrCount(), startCount_) << "a BSTR was leaked or freed twice";
    }
    long startCount_ = 0;
};

// Built from SysStringLen rather than up to the first zero, so embedded zeros are kept.
std::u16string contents(BSTR bstr) { return std::u16string(bstr, SysStringLen(bstr)); }

TEST_F(BstrTest, NullAndEmptyStayApart)
{
    // A null source gives a null BSTR, while an empty source gives a valid zero-length string with
    // its terminator.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(SysStringByteLen(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(empty);
    SysFreeString(nullptr);

    // A length of 0 with no source still gives an empty string, not null.
    BSTR emptyByLength = SysAllocStringLen(nullptr, 0);
    ASSERT_NE(emptyByLength, nullptr);
    EXPECT_EQ(SysStringLen(emptyByLength), 0u);
    SysFreeString(emptyByLength);
}

TEST_F(BstrTest, LengthPrefixSitsBeforeTheText)
{
    BSTR text = SysAllocString(u"h\u00e9llo");
    ASSERT_NE(text, nullptr);
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
    EXPECT_EQ(prefix, 10u);
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(SysStringByteLen(text), 10u);
    EXPECT_EQ(text[5], u'\0');
    SysFreeString(text);
}

TEST_F(BstrTest, EmbeddedZerosCountInTheLength)
{
    const char16_t source[] = {u'a', 0, u'b', 0, 0};
    // Four units are copied from the five-unit source, so the length counts the zeros at positions
    // 1 and 3, and a terminator follows at position 4.
    BSTR text = SysAllocStringLen(source, 4);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 4u);
    EXPECT_EQ(contents(text), std::u16string(source, 4));
    EXPECT_EQ(text[4], u'\0');

    // A copy through _bstr_t keeps them too.
    _bstr_t copy(text, true);
    EXPECT_EQ(copy.length(), 4u);
    EXPECT_EQ(std::memcmp(static_cast<const char16_t*>(copy), source, 8), 0);
    SysFreeString(text);
}

TEST_F(BstrTest, LengthWithoutSourceIsZeroFilled)
{
    BSTR text = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(contents(text), std::u16string(3, u'\0'));
    SysFreeString(text);
}

TEST_F(BstrTest, ByteLengthKeepsAnOddCount)
{
    BSTR bytes = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    // Three bytes give a unit length of 1 (3 / 2 rounded down) while the byte length keeps 3.
    EXPECT_EQ(SysStringLen(bytes), 1u);
    EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
    // Terminated after the odd byte as well.
    EXPECT_EQ(reinterpret_cast<char*>(bytes)[3], '\0');
    // bytes[2] covers bytes 4 and 5, so a whole UTF-16 terminator follows too.
    EXPECT_EQ(bytes[2], u'\0');
    SysFreeString(bytes);
}

TEST_F(BstrTest, TooLongIsRefused)
{
    // 0x80000000 units would be 2^32 bytes, more than the 32-bit prefix holds; the largest byte
    // count is refused as well.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST_F(BstrTest, ReAllocReplacesOrKeeps)
{
    BSTR text = SysAllocString(u"old");
    ASSERT_EQ(SysReAllocString(&text, u"newer"), 1);
    EXPECT_EQ(contents(text), u"newer");
    ASSERT_EQ(SysReAllocStringLen(&text, u"abcdef", 2), 1);
    EXPECT_EQ(contents(text), u"ab");

    // The argument 0 makes the very next allocation fail, as the failed ReAlloc below shows.
    fault_test::injectComAllocationFailure(0);
    EXPECT_EQ(SysReAllocString(&text, u"lost"), 0);
    EXPECT_EQ(contents(text), u"ab") << "a failed ReAlloc keeps the old string";

    // A null source frees the string and leaves null, so nothing is left for TearDown to count. A
    // null slot is refused with 0.
    ASSERT_EQ(SysReAllocString(&text, nullptr), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
}

TEST_F(BstrTest, InjectedAllocationFailureGivesNull)
{
    // With (1, 1) the first allocation succeeds, the second fails and the third succeeds again.
    fault_test::injectComAllocationFailure(1, 1);
    BSTR first = SysAllocString(u"a");
    BSTR second = SysAllocString(u"b");
    BSTR third = SysAllocString(u"c");
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    SysFreeString(first);
    SysFreeString(third);
}

TEST_F(BstrTest, LiveCountFollowsAllocations)
{
    BSTR a = SysAllocString(u"a");
    BSTR b = SysAllocStringByteLen(nullptr, 4);
    EXPECT_EQ(platform::liveBstrCount(), startCount_ + 2);
    SysFreeString(a);
    SysFreeString(b);
    EXPECT_EQ(platform::liveBstrCount(), startCount_);
}

// ---- _bstr_t ------------------------------------------------------------------

TEST_F(BstrTest, WrapperNullEmptyAndText)
{
    _bstr_t none;
    EXPECT_TRUE(!none);
    EXPECT_EQ(static_cast<const char16_t*>(none), nullptr);
    EXPECT_EQ(none.length(), 0u);

    _bstr_t fromNullUtf8(static_cast<const char*>(nullptr));
    EXPECT_TRUE(!fromNullUtf8);
    _bstr_t fromNullWide(static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(!fromNullWide);

    _bstr_t empty("");
    EXPECT_FALSE(!empty);
    EXPECT_EQ(empty.length(), 0u);

    // A null wrapper and an empty one compare unequal, while two null wrappers compare equal.
    EXPECT_NE(none, empty);
    EXPECT_EQ(none, _bstr_t());
}

TEST_F(BstrTest, WrapperConvertsUtf8)
{
    struct Case {
        const char* utf8;
        std::u16string wide;
    };
    // "a\xFF" and "b" are separate literals so the hex escape ends at FF instead of taking b as
    // another digit; the invalid byte comes out as U+FFFD.
    const Case cases[] = {
        {"plain", u"plain"},
        {"\xC3\xA9", u"\u00e9"},                        // two bytes, one unit
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4e2d\u6587"},  // three bytes each
        {"\xF0\x9F\x98\x80", u"\U0001F600"},            // a surrogate pair
        {"a\xFF"
         "b",
         u"a\uFFFD"
         "b"},  // malformed byte replaced
    };
    for (const Case& c : cases) {
        _bstr_t text(c.utf8);
        EXPECT_EQ(std::u16string(text, text.length()), c.wide) << c.utf8;
    }
}

TEST_F(BstrTest, CopiesShareOneString)
{
    _bstr_t original(u"shared");
    long before = platform::liveBstrCount();
    _bstr_t copy = original;
    _bstr_t assigned;
    assigned = copy;
    // Copy construction and copy assignment add no live string; all three wrappers hold the same
    // BSTR.
    EXPECT_EQ(platform::liveBstrCount(), before) << "copies share, they do not allocate";
    EXPECT_EQ(static_cast<BSTR>(copy), static_cast<BSTR>(original));
    EXPECT_EQ(static_cast<BSTR>(assigned), static_cast<BSTR>(original));

    // Assigning new text to one holder gives it its own string and leaves the shared one with the
    // others.
    original = u"changed";
    EXPECT_EQ(std::u16string(copy, copy.length()), u"shared");
    EXPECT_EQ(std::u16string(original, original.length()), u"changed");

    _bstr_t moved = std::move(copy);
    EXPECT_TRUE(!copy);
    EXPECT_EQ(std::u16string(moved, moved.length()), u"shared");

    assigned = assigned;  // self-assignment keeps the string
    EXPECT_EQ(std::u16string(assigned, assigned.length()), u"shared");
}

TEST_F(BstrTest, TakingAndGivingOwnership)
{
    // Attach without copying: the wrapper frees the string.
    BSTR raw = SysAllocString(u"owned");
    {
        // Attached without a copy, raw is freed when owner leaves its scope; otherwise TearDown's
        // count would fail.
        _bstr_t owner(raw, false);
        EXPECT_EQ(static_cast<BSTR>(owner), raw);
    }

    // Copying constructor leaves the caller's string with the caller.
    BSTR mine = SysAllocString(u"mine");
    {
        _bstr_t copy(mine, true);
        EXPECT_NE(static_cast<BSTR>(copy), mine);
    }
    EXPECT_EQ(contents(mine), u"mine");

    // Attach replaces; Detach gives the string back.
    _bstr_t holder("first");
    // Attach frees the string that "first" produced. Detach then leaves holder null and gives
    // ownership of mine back to the caller.
    holder.Attach(mine);
    EXPECT_EQ(static_cast<BSTR>(holder), mine);
    BSTR back = holder.Detach();
    EXPECT_EQ(back, mine);
    EXPECT_TRUE(!holder);
    SysFreeString(back);

    // Detach of a shared string hands out a copy, the other holder keeps its own.
    _bstr_t a("shared");
    _bstr_t b = a;
    // Because b shares the string, Detach hands out a separate copy and b's string stays alive.
    BSTR detached = a.Detach();
    EXPECT_NE(detached, static_cast<BSTR>(b));
    EXPECT_EQ(contents(detached), u"shared");
    EXPECT_EQ(std::u16string(b, b.length()), u"shared");
    SysFreeString(detached);

    // copy() gives a new string the caller frees; copy(false) the held one.
    BSTR duplicate = b.copy();
    EXPECT_NE(duplicate, static_cast<BSTR>(b));
    SysFreeString(duplicate);
    // copy(false) returns the held string itself, which the caller must not free; a null wrapper
    // copies to null.
    EXPECT_EQ(b.copy(false), static_cast<BSTR>(b));
    EXPECT_EQ(_bstr_t().copy(), nullptr);
}

TEST_F(BstrTest, GetAddressServesAsOutArgument)
{
    _bstr_t result("previous");
    // GetAddress frees the previous string and hands out a slot holding null. A string stored
    // through it becomes the wrapper's own and is freed with it.
    BSTR* slot = result.GetAddress();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    *slot = SysAllocString(u"answer");
    EXPECT_EQ(std::u16string(result, result.length()), u"answer");

    _bstr_t fresh;
    // GetBSTR on a null wrapper returns a reference to its null slot; assigning through it sets
    // the wrapper's string.
    BSTR& held = fresh.GetBSTR();
    EXPECT_EQ(held, nullptr);
    held = SysAllocString(u"x");
    EXPECT_EQ(fresh.length(), 1u);
}

TEST_F(BstrTest, AppendingTreatsNullAsEmpty)
{
    _bstr_t text;
    text += _bstr_t("a");
    text += _bstr_t();
    text += _bstr_t(";");
    EXPECT_EQ(std::u16string(text, text.length()), u"a;");

    _bstr_t nothing;
    nothing += _bstr_t();
    EXPECT_FALSE(!nothing) << "an appended string is never null";
    EXPECT_EQ(nothing.length(), 0u);

    _bstr_t joined = _bstr_t("x") + _bstr_t(u"\u00e9");
    EXPECT_EQ(std::u16string(joined, joined.length()), u"x\u00e9");
}

TEST_F(BstrTest, AllocationFailureRaisesOutOfMemory)
{
    struct Case {
        const char* what;
        void (*run)();
    };
    // Each case arms the failure only after its setup, so the allocation inside the step under
    // test is the one that fails.
    const Case cases[] = {
        {"from UTF-8",
         [] {
             fault_test::injectComAllocationFailure(0);
             _bstr_t text("abc");
         }},
        {"from UTF-16",
         [] {
             fault_test::injectComAllocationFailure(0);
             _bstr_t text(u"abc");
         }},
        {"copy of a BSTR",
         [] {
             _bstr_t source("abc");
             fault_test::injectComAllocationFailure(0);
             _bstr_t copy(static_cast<BSTR>(source), true);
         }},
        {"append",
         [] {
             _bstr_t a("abc");
             fault_test::injectComAllocationFailure(0);
             // Appending even an empty string allocates a new string, so the armed failure hits
             // here.
             a += _bstr_t();
         }},
        {"copy()",
         [] {
             _bstr_t a("abc");
             fault_test::injectComAllocationFailure(0);
             BSTR leaked = a.copy();
             // Freed in case copy() returns without raising, so the live count stays right.
             SysFreeString(leaked);
         }},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what << ": no error raised";
        } catch (const _com_error& error) {
            EXPECT_EQ(error.Error(), E_OUTOFMEMORY) << c.what;
        }
        // Cleared after every case so an injection a case did not consume cannot fail the next
        // one.
        fault_test::clearFailures();
    }
}

TEST_F(BstrTest, ConversionFailureRaises)
{
    fault_test::injectComConversionFailure(0);
    EXPECT_THROW(_bstr_t("abc"), _com_error);
    // Text needing no conversion is unaffected.
    fault_test::injectComConversionFailure(0);
    EXPECT_NO_THROW(_bstr_t(u"abc"));
}

TEST_F(BstrTest, ComErrorTexts)
{
    EXPECT_STREQ(_com_error(E_FAIL).ErrorMessage(), "Unspecified error");
    EXPECT_STREQ(_com_error(E_POINTER).ErrorMessage(), "Invalid pointer");
    // A code with no known text is shown as "Unknown error" followed by its value in eight hex
    // digits.
    EXPECT_STREQ(_com_error(HRESULT(0x80041234)).ErrorMessage(), "Unknown error 0x80041234");
    try {
        // _com_issue_errorex raises the code as a _com_error, whose Error() returns it unchanged.
        _com_issue_errorex(E_OUTOFMEMORY, nullptr, IID_IUnknown);
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_OUTOFMEMORY);
    }
}

}  // namespace
