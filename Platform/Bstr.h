// COM strings: BSTR, the length-prefixed UTF-16 block that crosses the
// component interface, with the Sys* calls, the reference-counted wrapper
// `_bstr_t` and the COM error `_com_error` that wrapper raises.
//
// A BSTR points at its first UTF-16 unit; the 32-bit byte length sits right
// before it and a zero unit right after the last one. A null BSTR and a BSTR
// of length 0 are different values: the null pointer stands for "no string".
// Embedded zero units are part of the string (its length says where it ends).
#pragma once

#include "Platform/ComTypes.h"

#include <atomic>

// ---- the Sys* calls ---------------------------------------------------------
// Allocation failures give a null BSTR (or FALSE for the ReAlloc calls).

// Copy of a zero-terminated string; null in gives null out.
BSTR SysAllocString(const OLECHAR* psz);
// A string of `len` units copied from `psz`, or zero-filled when `psz` is null.
BSTR SysAllocStringLen(const OLECHAR* psz, UINT len);
// A string of `len` bytes copied from `psz` (zero-filled when null); an odd
// byte length is kept, SysStringLen then rounds down.
BSTR SysAllocStringByteLen(const char* psz, UINT len);
// Units / bytes of the string, without the terminator; 0 for null.
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
// Frees the string; null is allowed.
void SysFreeString(BSTR bstr);
// Replace *pbstr with a copy of `psz` (null gives null) / of `len` units.
// TRUE (1) on success; on failure *pbstr is left unchanged and 0 returned.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);

namespace platform {
// BSTRs allocated by this copy of the layer and not yet freed (a string
// allocated by one copy and freed by another leaves the first copy's count).
long liveBstrCount();

// *copy becomes a new string with the bytes of `source` (a null source gives
// a null copy); E_OUTOFMEMORY (*copy left as it was) when it cannot be allocated.
HRESULT copyBstr(BSTR source, BSTR* copy);
}  // namespace platform

// ---- the COM error ----------------------------------------------------------
struct IUnknown;

class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : hr_(hr) {}
    _com_error(const _com_error&) noexcept = default;
    _com_error& operator=(const _com_error&) noexcept = default;
    ~_com_error() = default;

    HRESULT Error() const noexcept { return hr_; }
    // Text of the code, e.g. "Unspecified error" or "Unknown error 0x80041234".
    const char* ErrorMessage() const noexcept;

private:
    HRESULT hr_;
    mutable char message_[64] = {};
};

// Raise the COM error for a failed HRESULT. The ex form takes the interface
// and its IID as callers of a component pass them; our components attach no
// error objects, so the error carries the HRESULT alone.
[[noreturn]] void _com_issue_error(HRESULT hr);
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);

// ---- `_bstr_t` ----------------------------------------------------------------
// A shared, reference-counted BSTR. Copies of a `_bstr_t` share one string;
// allocation failures raise `_com_error`(E_OUTOFMEMORY). A default-constructed
// `_bstr_t` holds the null string.
class _bstr_t {
public:
    _bstr_t() noexcept = default;
    _bstr_t(const _bstr_t& other) noexcept;
    _bstr_t(_bstr_t&& other) noexcept;
    // From UTF-8 text; null gives the null string. Malformed UTF-8 becomes
    // U+FFFD (see WideText.h).
    _bstr_t(const char* utf8);
    // Copy of a zero-terminated UTF-16 string; null gives the null string.
    _bstr_t(const char16_t* text);
    // Take a BSTR: a copy (fCopy true) or the string itself (fCopy false,
    // the `_bstr_t` then frees it).
    _bstr_t(BSTR bstr, bool fCopy);
    ~_bstr_t();

    _bstr_t& operator=(const _bstr_t& other) noexcept;
    _bstr_t& operator=(_bstr_t&& other) noexcept;
    _bstr_t& operator=(const char* utf8);
    _bstr_t& operator=(const char16_t* text);

    // Appending; the null string appends as empty. The result is never null.
    _bstr_t& operator+=(const _bstr_t& other);
    _bstr_t operator+(const _bstr_t& other) const;

    // The string held (null for the null string). It stays owned by the
    // `_bstr_t`; write into it only while no other copy shares it.
    operator const char16_t*() const noexcept { return data_ ? data_->bstr : nullptr; }
    operator char16_t*() const noexcept { return data_ ? data_->bstr : nullptr; }

    // True for the null string.
    bool operator!() const noexcept { return data_ == nullptr || data_->bstr == nullptr; }

    // Units of the string (0 for null).
    UINT length() const noexcept { return SysStringLen(data_ ? data_->bstr : nullptr); }

    // A new BSTR the caller frees (fCopy true), or the held string itself.
    BSTR copy(bool fCopy = true) const;

    // Take ownership of `bstr` without copying; the previous string is released.
    void Attach(BSTR bstr);
    // Give the held string to the caller (who frees it) and become null. When
    // the string is shared with other copies, the caller gets a copy of it.
    BSTR Detach();
    // Release the held string and hand out the address of a null BSTR slot,
    // for an [out] argument that this `_bstr_t` then owns.
    BSTR* GetAddress();
    // The held BSTR slot itself (null string: an empty slot created for it).
    BSTR& GetBSTR();

    // Contents equal (unit by unit, same length); the null string equals only
    // the null string.
    bool operator==(const _bstr_t& other) const noexcept;
    bool operator!=(const _bstr_t& other) const noexcept { return !(*this == other); }

private:
    struct Data {
        BSTR bstr;
        std::atomic<long> refs;
    };
    static Data* newData(BSTR bstr);
    void release() noexcept;
    Data* data_ = nullptr;
};
