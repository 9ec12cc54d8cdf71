// VARIANT and SAFEARRAY: deep copies, clearing, type changes, bounds and
// element transfer, locks, injected failures. Every test ends with no string
// or array of this layer left alive.
#include "Platform/Bstr.h"
#include "Platform/SafeArray.h"
#include "Platform/Variant.h"
#include "tests/support/FaultInjection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fixture records the live counts of strings and arrays before each test and compares them
// afterwards, so any leak or extra free in a test changes the count. Pending injected failures are
// cleared first so that none carries over into the next test.
class VariantTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bstrs_ = platform::liveBstrCount();
        arrays_ = platform::liveSafeArrayCount();
    }
    void TearDown() override
    {
        fault_test::clearFailures();
        EXPECT_EQ(platform::liveBstrCount(), bstrs_);
        EXPECT_EQ(platform::liveSafeArrayCount(), arrays_);
    }
    long bstrs_ = 0;
    long arrays_ = 0;
};

// The copy takes SysStringLen code units, so it is bounded by the stored length, not by a
// terminator.
std::u16string text(BSTR bstr) { return std::u16string(bstr, SysStringLen(bstr)); }

// The caller owns the new string and must release it with VariantClear.
VARIANT bstrVariant(const char16_t* value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(value);
    return v;
}

// Only lVal is set, which also serves 4-byte integer types such as VT_INT passed as vt.
VARIANT longVariant(LONG value, VARTYPE vt = VT_I4)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.lVal = value;
    return v;
}

// A vector of VARIANTs: a string, a long and an empty VARIANT.
SAFEARRAY* mixedArray()
{
    // Indexes run 0..2, and element 2 is never written, so it stays VT_EMPTY.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    VARIANT s = bstrVariant(u"str");
    VARIANT n = longVariant(5);
    LONG i = 0;
    // The array stores a copy of s, so s is cleared afterwards. n holds no allocation and needs no
    // clearing. The return values are not checked.
    SafeArrayPutElement(array, &i, &s);
    i = 1;
    SafeArrayPutElement(array, &i, &n);
    VariantClear(&s);
    return array;
}

TEST_F(VariantTest, InitAndClear)
{
    VARIANT v = bstrVariant(u"x");
    // A cleared VARIANT becomes VT_EMPTY. Clearing it again is harmless, and a null pointer gives
    // E_INVALIDARG.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&v), S_OK) << "clearing an empty VARIANT is fine";
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);

    VARIANT bad;
    VariantInit(&bad);
    // 0x0FFF is not a valid VARTYPE, so clearing reports DISP_E_BADVARTYPE.
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);

    // A null string and a null array are valid contents.
    VARIANT nullString;
    VariantInit(&nullString);
    nullString.vt = VT_BSTR;
    EXPECT_EQ(VariantClear(&nullString), S_OK);
    VARIANT nullArray;
    VariantInit(&nullArray);
    nullArray.vt = VT_ARRAY | VT_VARIANT;
    EXPECT_EQ(VariantClear(&nullArray), S_OK);

    // By-reference values own nothing.
    LONG target = 3;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_I4;
    byRef.byref = &target;
    EXPECT_EQ(VariantClear(&byRef), S_OK);
}

TEST_F(VariantTest, CopyIsDeep)
{
    VARIANT source = bstrVariant(u"deep");
    VARIANT copy = longVariant(1);
    // The copy's previous long is replaced by a string with a pointer of its own.
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(text(copy.bstrVal), u"deep");
    VariantClear(&source);
    // The copy stays readable after the source is freed, which shows the string was duplicated.
    EXPECT_EQ(text(copy.bstrVal), u"deep");
    VariantClear(&copy);

    VARIANT arrayHolder;
    VariantInit(&arrayHolder);
    arrayHolder.vt = VT_ARRAY | VT_VARIANT;
    arrayHolder.parray = mixedArray();
    VARIANT arrayCopy;
    VariantInit(&arrayCopy);
    ASSERT_EQ(VariantCopy(&arrayCopy, &arrayHolder), S_OK);
    // The array is duplicated together with its elements. The string element is still readable
    // after the source array is cleared, and the element fetched from it must be cleared in turn.
    EXPECT_NE(arrayCopy.parray, arrayHolder.parray);
    VariantClear(&arrayHolder);
    VARIANT element;
    LONG index = 0;
    ASSERT_EQ(SafeArrayGetElement(arrayCopy.parray, &index, &element), S_OK);
    EXPECT_EQ(text(element.bstrVal), u"str");
    VariantClear(&element);
    VariantClear(&arrayCopy);

    VARIANT self = bstrVariant(u"same");
    // Copying a VARIANT onto itself succeeds and keeps the string intact.
    EXPECT_EQ(VariantCopy(&self, &self), S_OK);
    EXPECT_EQ(text(self.bstrVal), u"same");
    VariantClear(&self);
}

TEST_F(VariantTest, FailedCopyLeavesDestinationEmpty)
{
    VARIANT source = bstrVariant(u"text");
    VARIANT dest = bstrVariant(u"old");
    // With 0, the copy's string allocation fails. dest's old string is still released, which the
    // leak count in TearDown confirms, and dest ends up VT_EMPTY.
    fault_test::injectComAllocationFailure(0);
    EXPECT_EQ(VariantCopy(&dest, &source), E_OUTOFMEMORY);
    EXPECT_EQ(dest.vt, VT_EMPTY);
    VariantClear(&source);

    VARIANT arrayHolder;
    VariantInit(&arrayHolder);
    arrayHolder.vt = VT_ARRAY | VT_VARIANT;
    arrayHolder.parray = mixedArray();
    // The array copy itself succeeds, its string element does not.
    fault_test::injectComAllocationFailure(2);
    EXPECT_EQ(VariantCopy(&dest, &arrayHolder), E_OUTOFMEMORY);
    EXPECT_EQ(dest.vt, VT_EMPTY);
    VariantClear(&arrayHolder);

    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0FFF;
    // dest is empty at this point, and a source of unknown type fails with DISP_E_BADVARTYPE.
    EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
}

TEST_F(VariantTest, ChangeTypeTable)
{
    struct Case {
        const char* what;
        VARIANT source;
        VARTYPE to;
        USHORT flags;
        HRESULT expected;
        std::u16string asText;  // for VT_BSTR results
        LONG asLong;            // for integer results
    };
    VARIANT boolTrue;
    VariantInit(&boolTrue);
    boolTrue.vt = VT_BOOL;
    boolTrue.boolVal = VARIANT_TRUE;
    VARIANT empty;
    VariantInit(&empty);
    VARIANT big;
    VariantInit(&big);
    big.vt = VT_I8;
    big.llVal = 5000000000LL;

    // Without flags, true becomes "-1"; with VARIANT_ALPHABOOL it becomes "True". Empty becomes
    // "", and spaces around digits are accepted. 5000000000 and -1 do not fit VT_I4 and VT_UI1, so
    // both overflow. Any non-zero I4 becomes VARIANT_TRUE. VT_VARIANT is not a valid target, and
    // this layer does not convert to VT_R8.
    Case cases[] = {
        {"I4 to text", longVariant(-42), VT_BSTR, 0, S_OK, u"-42", 0},
        {"INT to text", longVariant(7, VT_INT), VT_BSTR, 0, S_OK, u"7", 0},
        {"I4 minimum to text", longVariant(INT32_MIN), VT_BSTR, 0, S_OK, u"-2147483648", 0},
        {"bool to text", boolTrue, VT_BSTR, 0, S_OK, u"-1", 0},
        {"bool to text, alpha", boolTrue, VT_BSTR, VARIANT_ALPHABOOL, S_OK, u"True", 0},
        {"empty to text", empty, VT_BSTR, 0, S_OK, u"", 0},
        {"text to I4", bstrVariant(u" 123 "), VT_I4, 0, S_OK, u"", 123},
        {"text to I4, negative", bstrVariant(u"-5"), VT_I4, 0, S_OK, u"", -5},
        {"text to I4, not a number", bstrVariant(u"12a"), VT_I4, 0, DISP_E_TYPEMISMATCH, u"", 0},
        {"text to I4, empty", bstrVariant(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, u"", 0},
        {"text to I4, too big", bstrVariant(u"2147483648"), VT_I4, 0, DISP_E_OVERFLOW, u"", 0},
        {"text to I4, huge", bstrVariant(u"99999999999999999999999"), VT_I4, 0, DISP_E_OVERFLOW, u"", 0},
        {"I8 to I4, too big", big, VT_I4, 0, DISP_E_OVERFLOW, u"", 0},
        {"I4 to UI1, negative", longVariant(-1), VT_UI1, 0, DISP_E_OVERFLOW, u"", 0},
        {"I4 to bool", longVariant(9), VT_BOOL, 0, S_OK, u"", VARIANT_TRUE},
        {"text to bool", bstrVariant(u"false"), VT_BOOL, 0, S_OK, u"", VARIANT_FALSE},
        {"I4 to VARIANT", longVariant(1), VT_VARIANT, 0, DISP_E_BADVARTYPE, u"", 0},
        {"I4 to R8", longVariant(1), VT_R8, 0, DISP_E_TYPEMISMATCH, u"", 0},
    };
    // The cases are not const because each source is cleared once used.
    for (Case& c : cases) {
        VARIANT result;
        VariantInit(&result);
        HRESULT hr = VariantChangeType(&result, &c.source, c.flags, c.to);
        EXPECT_EQ(hr, c.expected) << c.what;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(result.vt, c.to) << c.what;
            if (c.to == VT_BSTR)
                EXPECT_EQ(text(result.bstrVal), c.asText) << c.what;
            else if (c.to == VT_BOOL)
                EXPECT_EQ(result.boolVal, VARIANT_BOOL(c.asLong)) << c.what;
            else
                EXPECT_EQ(result.lVal, c.asLong) << c.what;
        } else {
            EXPECT_EQ(result.vt, VT_EMPTY) << c.what << ": a failed change leaves the target alone";
        }
        VariantClear(&result);
        VariantClear(&c.source);
    }
}

TEST_F(VariantTest, ChangeTypeInPlaceAndFailures)
{
    // Source and target are the same VARIANT: 61011 becomes the string "61011". A failed change to
    // VT_UNKNOWN leaves that string in place.
    VARIANT v = longVariant(61011);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(text(v.bstrVal), u"61011");
    // Failing in place leaves the value as it was.
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(v.vt, VT_BSTR);
    VariantClear(&v);

    VARIANT n = longVariant(3);
    VARIANT out;
    VariantInit(&out);
    // An injected conversion failure shows as DISP_E_TYPEMISMATCH and an injected allocation
    // failure as E_OUTOFMEMORY. In both cases out stays empty.
    fault_test::injectComConversionFailure(0);
    EXPECT_EQ(VariantChangeType(&out, &n, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(out.vt, VT_EMPTY);
    fault_test::injectComAllocationFailure(0);
    EXPECT_EQ(VariantChangeType(&out, &n, 0, VT_BSTR), E_OUTOFMEMORY);
    EXPECT_EQ(out.vt, VT_EMPTY);

    // Arrays are not converted.
    VARIANT arrayHolder;
    VariantInit(&arrayHolder);
    arrayHolder.vt = VT_ARRAY | VT_VARIANT;
    arrayHolder.parray = mixedArray();
    // Arrays have no conversion to text.
    EXPECT_EQ(VariantChangeType(&out, &arrayHolder, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    VariantClear(&arrayHolder);
}

TEST_F(VariantTest, WrapperOwnsItsValue)
{
    {
        // Copying the wrapper duplicates the string. Attaching with false takes over raw and
        // empties it, and Detach hands the value back to the caller to clear. GetAddress frees b's
        // string and returns the emptied VARIANT. A null _bstr_t gives VT_BSTR holding a null
        // pointer.
        _variant_t a("text");
        _variant_t b = a;
        EXPECT_NE(b.bstrVal, a.bstrVal);
        _variant_t c(LONG(12));
        c.ChangeType(VT_BSTR);
        EXPECT_EQ(text(c.bstrVal), u"12");
        VARIANT raw = bstrVariant(u"attached");
        _variant_t attached(raw, false);
        EXPECT_EQ(raw.vt, VT_EMPTY);
        VARIANT detached = attached.Detach();
        EXPECT_EQ(text(detached.bstrVal), u"attached");
        VariantClear(&detached);
        VARIANT* out = b.GetAddress();
        EXPECT_EQ(out->vt, VT_EMPTY);
        _variant_t nullString(_bstr_t{});
        EXPECT_EQ(nullString.vt, VT_BSTR);
        EXPECT_EQ(nullString.bstrVal, nullptr);
    }
    // Outside the scope, the wrapper reports injected failures by throwing _com_error, from
    // ChangeType and from the copy constructor.
    _variant_t n(LONG(5));
    fault_test::injectComConversionFailure(0);
    EXPECT_THROW(n.ChangeType(VT_BSTR), _com_error);
    _variant_t source("x");
    fault_test::injectComAllocationFailure(0);
    EXPECT_THROW({ _variant_t copy(source); }, _com_error);
}

// ---- SAFEARRAY ----------------------------------------------------------------

TEST_F(VariantTest, ArrayBoundsAndShape)
{
    // With lower bound 5 and 3 elements, the upper bound is 5+3-1 = 7. Dimensions are numbered
    // from 1, so 0 and 2 are bad indexes.
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 5, 3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 7);
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(array, 0, &upper), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &lower), E_INVALIDARG);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);

    // With 0 elements from 0, the upper bound is 0+0-1 = -1, and no index is valid.
    SAFEARRAY* none = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(SafeArrayGetUBound(none, 1, &upper), S_OK);
    EXPECT_EQ(upper, -1) << "an empty array ends one below its start";
    LONG index = 0;
    VARIANT element;
    EXPECT_EQ(SafeArrayGetElement(none, &index, &element), DISP_E_BADINDEX);
    SafeArrayDestroy(none);

    // Creation refuses two dimensions and the VT_EMPTY element type. Lower bound INT32_MAX with 2
    // elements gives an upper bound of INT32_MAX+1, which does not fit in a LONG. Destroying null
    // is accepted.
    SAFEARRAYBOUND two[2] = {{1, 0}, {1, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, two), nullptr) << "one dimension only";
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, INT32_MAX, 2), nullptr) << "upper bound beyond a LONG";
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST_F(VariantTest, ElementsOutsideTheBoundsAreRefused)
{
    // With lower bound -1 and 2 elements, only -1 and 0 are valid. The stored values are -1*10+3 =
    // -7 and 0*10+3 = 3.
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, -1, 2);
    LONG value = 9;
    for (LONG index : {-2, 1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX) << index;
        EXPECT_EQ(SafeArrayGetElement(array, &index, &value), DISP_E_BADINDEX) << index;
    }
    for (LONG index : {-1, 0}) {
        LONG put = index * 10 + 3, got = 0;
        EXPECT_EQ(SafeArrayPutElement(array, &index, &put), S_OK);
        EXPECT_EQ(SafeArrayGetElement(array, &index, &got), S_OK);
        EXPECT_EQ(got, put);
    }
    // A null index or a null value pointer gives E_INVALIDARG.
    EXPECT_EQ(SafeArrayPutElement(array, nullptr, &value), E_INVALIDARG);
    LONG index = 0;
    EXPECT_EQ(SafeArrayPutElement(array, &index, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(array, &index, nullptr), E_INVALIDARG);
    SafeArrayDestroy(array);
}

TEST_F(VariantTest, StringAndVariantElementsAreCopies)
{
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    BSTR given = SysAllocString(u"given");
    LONG index = 0;
    // For a VT_BSTR array the string itself is passed, not its address, and the array copies it.
    ASSERT_EQ(SafeArrayPutElement(strings, &index, given), S_OK);
    SysFreeString(given);  // the array keeps its own copy
    BSTR fetched = nullptr;
    ASSERT_EQ(SafeArrayGetElement(strings, &index, &fetched), S_OK);
    EXPECT_EQ(text(fetched), u"given");
    SysFreeString(fetched);
    index = 1;
    // A null string is stored as null and read back as null.
    EXPECT_EQ(SafeArrayPutElement(strings, &index, nullptr), S_OK) << "a null string is a valid element";
    ASSERT_EQ(SafeArrayGetElement(strings, &index, &fetched), S_OK);
    EXPECT_EQ(fetched, nullptr);
    SafeArrayDestroy(strings);

    SAFEARRAY* variants = mixedArray();
    VARIANT element;
    for (LONG i = 0; i < 3; ++i) {
        ASSERT_EQ(SafeArrayGetElement(variants, &i, &element), S_OK);
        VARTYPE expected[] = {VT_BSTR, VT_I4, VT_EMPTY};
        EXPECT_EQ(element.vt, expected[i]);
        VariantClear(&element);
    }
    // Replacing an element releases the previous one.
    VARIANT replacement = bstrVariant(u"new");
    index = 0;
    // Putting "new" over element 0 frees the old "str", which the leak count in TearDown confirms.
    ASSERT_EQ(SafeArrayPutElement(variants, &index, &replacement), S_OK);
    VariantClear(&replacement);

    // Fetching a string element needs an allocation. When that fails, the result is E_OUTOFMEMORY
    // and element is left VT_EMPTY.
    fault_test::injectComAllocationFailure(0);
    EXPECT_EQ(SafeArrayGetElement(variants, &index, &element), E_OUTOFMEMORY);
    EXPECT_EQ(element.vt, VT_EMPTY);
    SafeArrayDestroy(variants);
}

TEST_F(VariantTest, LockedArrayIsNotDestroyed)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
    void* data = nullptr;
    // AccessData locks the array and returns its data pointer. While it is locked, neither
    // SafeArrayDestroy nor VariantClear frees it, and the holder keeps its type.
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(data, array->pvData);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_BSTR;
    holder.parray = array;
    EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(holder.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
    // After UnaccessData the lock count is back to zero, so one more unlock gives E_UNEXPECTED.
    // The following clear then frees the array.
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
    EXPECT_EQ(VariantClear(&holder), S_OK);
}

TEST_F(VariantTest, InjectedFailuresDuringCreation)
{
    // Whether the first or the second allocation fails, creation returns null, and the leak count
    // shows nothing was left behind.
    for (long after : {0L, 1L}) {
        fault_test::injectComAllocationFailure(after);
        EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 4), nullptr) << after;
    }
    SAFEARRAY* source = mixedArray();
    SAFEARRAY* copy = nullptr;
    fault_test::injectComAllocationFailure(0);
    // A failed copy leaves the output pointer null.
    EXPECT_EQ(SafeArrayCopy(source, &copy), E_OUTOFMEMORY);
    EXPECT_EQ(copy, nullptr);
    SafeArrayDestroy(source);
}

}  // namespace
