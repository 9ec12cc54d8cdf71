// The adapter's own conversions (see AdapterConversions.h).
#include "AdapterProject/AdapterConversions.h"

#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <strings.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decimal text as a 32-bit number, clamped to the nearest limit.
int32_t clampedDecimal(const char* text)
{
    while (isSpace(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > int64_t(INT32_MAX) + 1)
            magnitude = int64_t(INT32_MAX) + 1;  // stays out of range, no overflow
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}

// The UTF-8 text as a COM string; a text that cannot be converted raises the
// COM error rather than passing on a null string as if the key were missing.
_bstr_t convertedText(const char* text)
{
    _bstr_t converted = utf8ToBstr(text);
    if (!converted)
        _com_issue_error(DISP_E_TYPEMISMATCH);
    return converted;
}

void check(HRESULT hr)
{
    if (FAILED(hr))
        _com_issue_error(hr);
}

// Takes `variant` over into a `_variant_t`, so it is cleared on every path.
_variant_t takeOver(VARIANT& variant)
{
    _variant_t owner;
    owner.Attach(variant);
    return owner;
}

}  // namespace

int32_t getJsonInt(const TolvanestJson* map, const char* key)
{
    if (!map) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
        return 0;
    }
    if (!key) {
        LOG_NULL_PARAMETER("inputKey");
        return 0;
    }
    WipedHeapText value(getJsonString(map, key));
    if (!value)
        return 0;
    if (strcasecmp(value.get(), "true") == 0)
        return 1;
    if (strcasecmp(value.get(), "false") == 0)
        return 0;
    return clampedDecimal(value.get());
}

_bstr_t getJsonBstr(const TolvanestJson* map, const char* key)
{
    if (!map) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
        return _bstr_t();
    }
    if (!key) {
        LOG_NULL_PARAMETER("inputKey");
        return _bstr_t();
    }
    WipedHeapText value(getJsonString(map, key));
    if (!value)
        return _bstr_t();
    return convertedText(value.get());
}

_variant_t getJsonVariantText(const TolvanestJson* map, const char* key)
{
    _variant_t variant;
    variant.vt = VT_BSTR;
    variant.bstrVal = nullptr;
    if (!map) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
        return variant;
    }
    if (!key) {
        LOG_NULL_PARAMETER("inputKey");
        return variant;
    }
    WipedHeapText value(getJsonString(map, key));
    if (!value)
        return variant;
    variant.bstrVal = convertedText(value.get()).Detach();
    return variant;
}

char* bstrToUtf8NonEmpty(_bstr_t text)
{
    if (!text || text.length() == 0)
        return nullptr;
    return bstrToUtf8(static_cast<BSTR>(text));
}

char* intToResultText(int32_t value)
{
    char* text = allocZeroed(64);
    if (!text)
        return nullptr;
    snprintf(text, 64, "%d", value);
    return text;
}

char* intToText(int32_t value)
{
    char digits[16];
    int length = snprintf(digits, sizeof digits, "%d", value);
    char* text = allocZeroed(size_t(length) + 1);
    if (!text)
        return nullptr;
    memcpy(text, digits, size_t(length));
    return text;
}

char* variantToUtf8(VARIANT variant)
{
    _variant_t given = takeOver(variant);
    _variant_t copy(static_cast<const VARIANT&>(given));
    VARIANT handed = copy.Detach();
    _bstr_t text = variantToBstr(handed);
    return bstrToUtf8NonEmpty(text);
}

_bstr_t variantToBstr(VARIANT variant)
{
    // Taken over first: whatever fails below, the VARIANT is cleared.
    _variant_t given = takeOver(variant);
    _bstr_t result(u"");
    _variant_t copy(static_cast<const VARIANT&>(given));
    const VARTYPE type = copy.vt;

    if (type == VT_BOOL) {
        result = copy.boolVal != 0 ? "1" : "0";
        return result;
    }
    // A by-reference array only points at someone else's array slot; it is
    // never answered by the component and is read as "any other type".
    if (!(type & VT_ARRAY) || (type & VT_BYREF))
        return result;

    SAFEARRAY* array = copy.parray;
    LONG lower = 0;
    LONG upper = 0;
    check(SafeArrayGetLBound(array, 1, &lower));
    check(SafeArrayGetUBound(array, 1, &upper));
    const VARTYPE elementType = VARTYPE(type & ~VT_ARRAY);

    for (int64_t index = lower; index <= upper; ++index) {
        if (elementType != VT_VARIANT) {
            printf("Error!! value->vt & ~VT_ARRAY = %d\n", int(elementType));
            continue;
        }
        _variant_t element;
        LONG position = LONG(index);
        check(SafeArrayGetElement(array, &position, static_cast<VARIANT*>(&element)));
        switch (element.vt) {
        case VT_BSTR:
            result += _bstr_t(element.bstrVal, true);
            break;
        case VT_I4:
        case VT_INT: {
            _variant_t text;
            check(VariantChangeType(&text, &element, 0, VT_BSTR));
            result += _bstr_t(text.bstrVal, true);
            break;
        }
        default:
            break;
        }
        result += _bstr_t(";");
    }
    fflush(stdout);
    return result;
}
