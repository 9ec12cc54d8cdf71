// VARIANT calls and `_variant_t` (see Variant.h).
#include "Platform/Variant.h"

#include "Platform/ComUnknown.h"
#include "Platform/SafeArray.h"
#include "Platform/TestHooks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Element types a VARIANT may hold directly or as an array.
bool isKnownBaseType(VARTYPE base)
{
    // isValidType accepts these base types, but convert handles only the integer types, VT_BOOL,
    // VT_BSTR and VT_EMPTY. VariantChangeType therefore answers DISP_E_TYPEMISMATCH for the
    // others, for example VT_R8.
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// A type is valid when it carries no flag beyond VT_ARRAY and VT_BYREF and has a listed base. For
// example, VT_BYREF|VT_I4 (0x4003) passes, while 0x8003 or a plain VT_VARIANT fail.
bool isValidType(VARTYPE vt)
{
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF))
        return false;
    VARTYPE base = vt & VT_TYPEMASK;
    if (!isKnownBaseType(base))
        return false;
    // A VARIANT holds a VARIANT only by reference or as array elements.
    if (base == VT_VARIANT && !(vt & (VT_ARRAY | VT_BYREF)))
        return false;
    if ((vt & VT_ARRAY) && (base == VT_EMPTY || base == VT_NULL))
        return false;
    if ((vt & VT_BYREF) && (base == VT_EMPTY || base == VT_NULL))
        return false;
    return true;
}

// The value of an integer-like VARIANT, widened; false for other types.
bool integerValue(const VARIANT& v, int64_t& value, bool& isUnsignedHuge)
{
    // For a VT_UI8 above INT64_MAX, such as 2^63, `value` is clamped to INT64_MAX and
    // isUnsignedHuge is set. Callers use the flag rather than the clamped number.
    isUnsignedHuge = false;
    switch (v.vt) {
    case VT_EMPTY:
        value = 0;
        return true;
    case VT_I1:
        // cVal is a plain char, so the cast to signed char makes 0xFF read as -1 whether char is
        // signed or not.
        value = static_cast<signed char>(v.cVal);
        return true;
    case VT_UI1:
        value = v.bVal;
        return true;
    case VT_I2:
        value = v.iVal;
        return true;
    case VT_UI2:
        value = v.uiVal;
        return true;
    case VT_I4:
        value = v.lVal;
        return true;
    case VT_UI4:
        value = v.ulVal;
        return true;
    case VT_INT:
        value = v.intVal;
        return true;
    case VT_UINT:
        value = v.uintVal;
        return true;
    case VT_I8:
        value = v.llVal;
        return true;
    case VT_UI8:
        if (v.ullVal > uint64_t(INT64_MAX)) {
            isUnsignedHuge = true;
            value = INT64_MAX;
        } else {
            value = int64_t(v.ullVal);
        }
        return true;
    case VT_BOOL:
        // A nonzero boolVal widens to -1, so without VARIANT_ALPHABOOL a true value converts to
        // the text "-1".
        value = v.boolVal ? -1 : 0;
        return true;
    default:
        return false;
    }
}

// Only A to Z in `text` are folded, so `ascii` must already be lower-case to match.
bool equalsNoCase(const std::u16string& text, const char* ascii)
{
    size_t n = std::strlen(ascii);
    if (text.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(ascii[i]))
            return false;
    }
    return true;
}

// Decimal text (blanks around allowed, optional sign) of a BSTR.
HRESULT parseInteger(BSTR text, int64_t& value, bool forBool)
{
    std::u16string s(text ? text : u"", SysStringLen(text));
    size_t begin = 0, end = s.size();
    // Only spaces and tabs are trimmed. The text " 42\t" parses as 42.
    while (begin < end && (s[begin] == u' ' || s[begin] == u'\t'))
        ++begin;
    while (end > begin && (s[end - 1] == u' ' || s[end - 1] == u'\t'))
        --end;
    s = s.substr(begin, end - begin);
    if (forBool) {
        if (equalsNoCase(s, "true")) {
            value = -1;
            return S_OK;
        }
        if (equalsNoCase(s, "false")) {
            value = 0;
            return S_OK;
        }
    }
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
        negative = s[i++] == u'-';
    // Text that is empty or is only a sign, such as "" or "-", is no number.
    if (i == s.size())
        return DISP_E_TYPEMISMATCH;
    uint64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9')
            return DISP_E_TYPEMISMATCH;
        unsigned digit = unsigned(s[i] - u'0');
        // This keeps magnitude*10+digit at or below 2^63. That is why "-9223372036854775808"
        // parses, while "9223372036854775808" passes this loop and is then rejected by the
        // positive-range check below.
        if (magnitude > (uint64_t(INT64_MAX) + 1 - digit) / 10)
            return DISP_E_OVERFLOW;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative && magnitude > uint64_t(INT64_MAX))
        return DISP_E_OVERFLOW;
    // The unsigned subtraction wraps, so a magnitude of 2^63 becomes INT64_MIN.
    value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return S_OK;
}

HRESULT bstrFromAscii(const char* text, BSTR& out)
{
    // Each byte is widened to one UTF-16 unit. This is correct only for ASCII, which is all that
    // callers here pass.
    std::u16string wide(text, text + std::strlen(text));
    out = SysAllocStringLen(wide.data(), UINT(wide.size()));
    return out ? S_OK : E_OUTOFMEMORY;
}

// Stores `value` as type `vt` in `out`, or DISP_E_OVERFLOW.
HRESULT storeInteger(int64_t value, bool unsignedHuge, VARTYPE vt, VARIANT& out)
{
    // A huge unsigned value fails every bounded range.
    auto fits = [&](int64_t lo, int64_t hi) { return !unsignedHuge && value >= lo && value <= hi; };
    VariantInit(&out);
    switch (vt) {
    case VT_I1:
        if (!fits(SCHAR_MIN, SCHAR_MAX))
            return DISP_E_OVERFLOW;
        out.cVal = char(value);
        break;
    case VT_UI1:
        if (!fits(0, UCHAR_MAX))
            return DISP_E_OVERFLOW;
        out.bVal = BYTE(value);
        break;
    case VT_I2:
        if (!fits(SHRT_MIN, SHRT_MAX))
            return DISP_E_OVERFLOW;
        out.iVal = SHORT(value);
        break;
    case VT_UI2:
        if (!fits(0, USHRT_MAX))
            return DISP_E_OVERFLOW;
        out.uiVal = USHORT(value);
        break;
    case VT_I4:
    case VT_INT:
        if (!fits(INT32_MIN, INT32_MAX))
            return DISP_E_OVERFLOW;
        out.lVal = LONG(value);
        break;
    case VT_UI4:
    case VT_UINT:
        if (!fits(0, UINT32_MAX))
            return DISP_E_OVERFLOW;
        out.ulVal = ULONG(value);
        break;
    case VT_I8:
        if (unsignedHuge)
            return DISP_E_OVERFLOW;
        out.llVal = value;
        break;
    case VT_UI8:
        if (!unsignedHuge && value < 0)
            return DISP_E_OVERFLOW;
        // unsignedHuge arises only from a VT_UI8 source. VariantChangeType copies such a source
        // instead of converting it when the target is VT_UI8.
        out.ullVal = unsignedHuge ? uint64_t(INT64_MAX) + 1 : uint64_t(value);
        break;
    case VT_BOOL:
        out.boolVal = (value != 0 || unsignedHuge) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    // vt is set only on success, so after DISP_E_OVERFLOW `out` is still the VT_EMPTY set by
    // VariantInit.
    out.vt = vt;
    return S_OK;
}

// Converts into a fresh VARIANT `out` (left VT_EMPTY on failure); `src` is
// of another type than `vt` (equal types are copied, not converted).
HRESULT convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out)
{
    // A VT_EMPTY target gives VT_EMPTY whatever the source holds. A VT_BSTR target takes decimal
    // text; a huge VT_UI8 is printed from ullVal so that no digits are lost to the clamp.
    VariantInit(&out);
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_BSTR) {
        BSTR text = nullptr;
        HRESULT hr;
        if (src.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)) {
            hr = bstrFromAscii(src.boolVal ? "True" : "False", text);
        } else if (src.vt == VT_EMPTY) {
            hr = bstrFromAscii("", text);
        } else {
            int64_t value;
            bool huge;
            if (!integerValue(src, value, huge))
                return DISP_E_TYPEMISMATCH;
            char digits[32];
            if (huge)
                std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(src.ullVal));
            else
                std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
            hr = bstrFromAscii(digits, text);
        }
        if (FAILED(hr))
            return hr;
        out.vt = VT_BSTR;
        out.bstrVal = text;
        return S_OK;
    }
    int64_t value;
    bool huge = false;
    // A string source is parsed as a decimal. "true" and "false" in any case are accepted only
    // when the target is VT_BOOL.
    if (src.vt == VT_BSTR) {
        HRESULT hr = parseInteger(src.bstrVal, value, vt == VT_BOOL);
        if (FAILED(hr))
            return hr;
    } else if (!integerValue(src, value, huge)) {
        return DISP_E_TYPEMISMATCH;
    }
    return storeInteger(value, huge, vt, out);
}

}  // namespace

// The whole struct, reserved words and union included, is zeroed. Anything the VARIANT owned is
// not released.
void VariantInit(VARIANT* pvarg)
{
    if (!pvarg)
        return;
    std::memset(static_cast<void*>(pvarg), 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

// VT_BYREF values own nothing, so only their type is reset. When SafeArrayDestroy fails, the
// VARIANT keeps its value.
HRESULT VariantClear(VARIANT* pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    VARTYPE vt = pvarg->vt;
    if (!isValidType(vt))
        return DISP_E_BADVARTYPE;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr))
                return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

// `src` is validated before `dest` is cleared, so a bad source type leaves `dest` untouched.
// `copy` starts as a shallow copy whose owned parts are then replaced, and `dest` is assigned only
// once every step has succeeded.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    if (!isValidType(src->vt))
        return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr))
        return hr;
    VARIANT copy = *src;
    VARTYPE vt = src->vt;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            copy.parray = nullptr;
            if (src->parray) {
                hr = SafeArrayCopy(src->parray, &copy.parray);
                if (FAILED(hr))
                    return hr;
            }
        } else if (vt == VT_BSTR) {
            hr = platform::copyBstr(src->bstrVal, &copy.bstrVal);
            if (FAILED(hr))
                return hr;
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (copy.punkVal)
                copy.punkVal->AddRef();
        }
    }
    *dest = copy;
    return S_OK;
}

// The test hook can force DISP_E_TYPEMISMATCH before any work is done. Arrays and by-reference
// values are only ever copied to the very same type.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT wFlags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!isValidType(src->vt) || !isValidType(vt) || (vt & VT_BYREF))
        return DISP_E_BADVARTYPE;
    if (platform::injectedFailure(platform::FaultSite::ComConversion))
        return DISP_E_TYPEMISMATCH;
    if (src->vt == vt) {
        if (dest == src)
            return S_OK;
        return VariantCopy(dest, src);
    }
    if ((src->vt & (VT_ARRAY | VT_BYREF)) || (vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    VARIANT converted;
    // Converting into a temporary first lets `dest` be `src`. The source is read completely before
    // `dest` is cleared, and the new value is released if the clear fails.
    HRESULT hr = convert(*src, wFlags, vt, converted);
    if (FAILED(hr))
        return hr;
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&converted);
        return hr;
    }
    *dest = converted;
    return S_OK;
}

// ---- `_variant_t` -------------------------------------------------------------

namespace {
// A failed HRESULT leaves through _com_issue_error, which this file relies on to raise
// `_com_error`.
void check(HRESULT hr)
{
    if (FAILED(hr))
        _com_issue_error(hr);
}
}  // namespace

_variant_t::_variant_t(const _variant_t& other) : _variant_t(static_cast<const VARIANT&>(other)) {}

// The move constructor takes the bits as they are and empties `other`, so its destructor releases
// nothing that this object now owns.
_variant_t::_variant_t(_variant_t&& other) noexcept : VARIANT(other) { VariantInit(&other); }

_variant_t::_variant_t(const VARIANT& src)
{
    // VariantCopy clears its destination first, so the memory must hold VT_EMPTY and not stray
    // bits.
    VariantInit(this);
    check(VariantCopy(this, &src));
}

_variant_t::_variant_t(VARIANT& src, bool fCopy)
{
    VariantInit(this);
    if (fCopy) {
        check(VariantCopy(this, &src));
    } else {
        // The union is taken over as it is. `src` is then emptied so that one owner remains.
        static_cast<VARIANT&>(*this) = src;
        VariantInit(&src);
    }
}

// Only VT_I4, VT_INT, VT_BOOL and VT_ERROR are accepted. Any other vtSrc raises E_INVALIDARG.
_variant_t::_variant_t(LONG value, VARTYPE vtSrc)
{
    VariantInit(this);
    if (vtSrc == VT_I4 || vtSrc == VT_INT) {
        vt = vtSrc;
        lVal = value;
    } else if (vtSrc == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (vtSrc == VT_ERROR) {
        vt = VT_ERROR;
        scode = value;
    } else {
        _com_issue_error(E_INVALIDARG);
    }
}

_variant_t::_variant_t(bool value)
{
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

_variant_t::_variant_t(const _bstr_t& value)
{
    VariantInit(this);
    BSTR copy = value.copy();
    vt = VT_BSTR;
    bstrVal = copy;
}

_variant_t::_variant_t(const char16_t* value) : _variant_t(_bstr_t(value)) {}

_variant_t::_variant_t(const char* utf8) : _variant_t(_bstr_t(utf8)) {}

// The result of VariantClear is ignored here because a destructor cannot throw it.
_variant_t::~_variant_t() { VariantClear(this); }

// Copy assignment goes through the VARIANT overload, so it gets that overload's copy-first order.
_variant_t& _variant_t::operator=(const _variant_t& other) { return *this = static_cast<const VARIANT&>(other); }

_variant_t& _variant_t::operator=(_variant_t&& other) noexcept
{
    if (this != &other) {
        // The current value is released before the bits of `other` are taken over.
        VariantClear(this);
        static_cast<VARIANT&>(*this) = other;
        VariantInit(&other);
    }
    return *this;
}

_variant_t& _variant_t::operator=(const VARIANT& other)
{
    if (this != &other) {
        // Copy first, so a failed copy leaves this value as it was.
        VARIANT copy;
        VariantInit(&copy);
        check(VariantCopy(&copy, &other));
        VariantClear(this);
        static_cast<VARIANT&>(*this) = copy;
    }
    return *this;
}

void _variant_t::Clear() { check(VariantClear(this)); }

void _variant_t::Attach(VARIANT& src)
{
    // Clear may throw, in which case `src` is left as it was.
    Clear();
    static_cast<VARIANT&>(*this) = src;
    VariantInit(&src);
}

VARIANT _variant_t::Detach() noexcept
{
    VARIANT out = *this;
    // Emptying this object without clearing it leaves ownership with the returned copy.
    VariantInit(this);
    return out;
}

VARIANT* _variant_t::GetAddress()
{
    // The old value is released so the callee can write into this VARIANT without leaking it.
    Clear();
    return this;
}

void _variant_t::ChangeType(VARTYPE type, const _variant_t* src)
{
    // The flags are 0, so a VT_BOOL converted to VT_BSTR becomes "-1" or "0".
    check(VariantChangeType(this, src ? src : this, 0, type));
}
