// VARIANT: the tagged value that crosses the component interface, with the
// OLE Automation calls on it (VariantInit, VariantClear, VariantCopy,
// VariantChangeType) and the owning wrapper `_variant_t`.
//
// A VARIANT owns what it holds: its string (VT_BSTR), its array (VT_ARRAY
// flag) or a reference on its interface (VT_UNKNOWN, VT_DISPATCH);
// VariantClear releases it. VT_BYREF values only point and own nothing.
//
// VARIANT and SAFEARRAY (SafeArray.h) are one data model in two files: a
// VARIANT may own an array and an array may own VARIANTs, so clearing or
// copying either calls the other.
#pragma once

#include "Platform/Bstr.h"
#include "Platform/ComTypes.h"

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// Flags of VariantChangeType: VARIANT_ALPHABOOL turns booleans into "True" /
// "False" instead of "-1" / "0".
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        char cVal;
        BYTE bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        VARIANT* pvarVal;
        void* byref;
        void* pvRecord[2];
    };
};
typedef VARIANT VARIANTARG;

#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_INT(v) ((v)->intVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_ARRAY(v) ((v)->parray)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)

// Sets the VARIANT to VT_EMPTY without looking at what it held.
void VariantInit(VARIANT* pvarg);
// Releases what the VARIANT holds and sets it to VT_EMPTY.
// E_INVALIDARG for null, DISP_E_BADVARTYPE for an unknown type (left as it
// is), DISP_E_ARRAYISLOCKED for a locked array (left as it is).
HRESULT VariantClear(VARIANT* pvarg);
// Clears `dest`, then makes it a deep copy of `src` (string and array copied,
// interface referenced). On failure `dest` is left VT_EMPTY.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts `src` to type `vt` into `dest` (which may be `src`). Conversions
// between the integer types, VT_BOOL, VT_BSTR (decimal text) and VT_EMPTY;
// DISP_E_TYPEMISMATCH for others, DISP_E_OVERFLOW when a value does not fit.
// On failure `dest` is left unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT wFlags, VARTYPE vt);

// ---- `_variant_t` -------------------------------------------------------------
// A VARIANT that clears itself. Failures of the copies and conversions raise
// `_com_error` with their HRESULT.
class _variant_t : public VARIANT {
public:
    _variant_t() noexcept { VariantInit(this); }
    _variant_t(const _variant_t& other);
    _variant_t(_variant_t&& other) noexcept;
    // A deep copy of `src`.
    _variant_t(const VARIANT& src);
    // Take over `src` (fCopy false; `src` is emptied) or copy it.
    _variant_t(VARIANT& src, bool fCopy);
    _variant_t(LONG value, VARTYPE vtSrc = VT_I4);
    _variant_t(bool value);
    // VT_BSTR: a copy of the string (null stays a null string).
    _variant_t(const _bstr_t& value);
    _variant_t(const char16_t* value);
    _variant_t(const char* utf8);
    ~_variant_t();

    _variant_t& operator=(const _variant_t& other);
    _variant_t& operator=(_variant_t&& other) noexcept;
    _variant_t& operator=(const VARIANT& other);

    // Release what is held (the VARIANT becomes VT_EMPTY).
    void Clear();
    // Take over `src` (emptied); the previous value is released.
    void Attach(VARIANT& src);
    // Give the value to the caller, who clears it; this becomes VT_EMPTY.
    VARIANT Detach() noexcept;
    // Clear and hand out this VARIANT for an [out] argument.
    VARIANT* GetAddress();
    // Convert in place (or from `src` into this) to `vt`.
    void ChangeType(VARTYPE vt, const _variant_t* src = nullptr);
};
