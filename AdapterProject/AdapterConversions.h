// The adapter's own conversions: request-map values read as integers, COM
// strings and string VARIANTs; component answers (COM strings, VARIANTs,
// numbers) turned into the narrow UTF-8 result texts the adapter hands back.
// All text is converted as UTF-8.
//
// New texts are heap texts (free()); in practice they become the adapter's
// result (setAdapterResult). A failing COM allocation, VARIANT copy or
// conversion, or a failing array call raises `_com_error` with its HRESULT;
// whatever the operation had copied is released first.
#pragma once

#include "Platform/Com.h"

#include <cstdint>

struct TolvanestJson;

// The key's decoded value as a number: "true" (any case) 1, "false" 0, else a
// decimal (leading white space, optional sign, digits up to the first other
// character; no digits 0; out of range: the nearest 32-bit limit). A missing
// key, a value that cannot be decoded, or a null argument: 0.
int32_t getJsonInt(const TolvanestJson* map, const char* key);

// The key's decoded value as a COM string: the null string for a missing key
// (or one whose value cannot be decoded) and for a null argument, the empty
// string for an empty value. The intermediate texts are wiped before they
// are freed. A value that cannot be converted raises _com_error.
_bstr_t getJsonBstr(const TolvanestJson* map, const char* key);

// A text parameter passed as a VARIANT: VT_BSTR holding the key's decoded
// value converted from UTF-8, or a null string when the key is missing.
// Raises _com_error when the value cannot be converted.
_variant_t getJsonVariantText(const TolvanestJson* map, const char* key);

// New UTF-8 text of the string; null for the null or empty string and when
// the conversion fails.
char* bstrToUtf8NonEmpty(_bstr_t text);

// New 64-byte block holding the decimal text of the value ("%d"); null (with
// the allocation-failure report) when it cannot be allocated.
char* intToResultText(int32_t value);
// New text of exactly the decimal text's length; null when it cannot be allocated.
char* intToText(int32_t value);

// Takes the VARIANT over (it is cleared on every path, also when an error is
// raised) and gives the UTF-8 text of variantToBstr of it, or null when that
// string is empty.
char* variantToUtf8(VARIANT variant);

// Takes the VARIANT over (cleared on every path) and gives its text:
//   VT_BOOL                "1" or "0"
//   an array of VARIANTs   each element's text followed by ";": a string
//                          itself, VT_I4 / VT_INT in decimal, others nothing
//   an array of another    nothing; "Error!! value->vt & ~VT_ARRAY = %d\n"
//   element type           is written to the standard output once per index
//   anything else          the empty string
// A failing bound or element fetch raises _com_error.
_bstr_t variantToBstr(VARIANT variant);
