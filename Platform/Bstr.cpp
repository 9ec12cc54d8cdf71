// COM strings: the BSTR allocator, `_bstr_t` and `_com_error` (see Bstr.h).
//
// Each block carries, before the 32-bit byte length, the live counter of the
// copy of this layer that allocated it, so a string freed by another library
// (a component's answer freed by the adapter) leaves every count right.
#include "Platform/Bstr.h"

#include "Platform/TestHooks.h"
#include "Platform/WideText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The number of blocks this copy of the layer has allocated and not yet freed; liveBstrCount reads
// it.
std::atomic<long> liveBstrs{0};

// Sits right before the text, so a BSTR points at the text and headerOf steps back to find the
// length and the counter.
struct BstrHeader {
    std::atomic<long>* owner;
    uint32_t reserved;
    uint32_t byteLength;
};
// 16 bytes holds only where the pointer takes 8; then the 32-bit length ends right where the text
// begins.
static_assert(sizeof(BstrHeader) == 16, "the byte length must sit right before the text");

// Largest byte length a block can carry with its header and terminator.
constexpr uint32_t kMaxByteLength = 0xFFFFFFFFu - sizeof(BstrHeader) - 4;

// Valid only for BSTRs made by allocateBstr, which all have a header.
BstrHeader* headerOf(BSTR bstr)
{
    return reinterpret_cast<BstrHeader*>(reinterpret_cast<char*>(bstr) - sizeof(BstrHeader));
}

// A block of `byteLength` bytes, filled from `bytes` or with zeros, followed
// by two zero bytes (plus one more for an odd length, so the unit after the
// last whole one is zero).
BSTR allocateBstr(const void* bytes, uint32_t byteLength)
{
    // Keeps the whole block below 4 GiB: at the limit, 16 + (0xFFFFFFFF - 20) + 4 is exactly
    // 0xFFFFFFFF.
    if (byteLength > kMaxByteLength)
        return nullptr;
    size_t total = sizeof(BstrHeader) + size_t(byteLength) + 4;
    // A test hook can make this allocation fail as if malloc had returned null.
    if (platform::injectedFailure(platform::FaultSite::ComMemory, total))
        return nullptr;
    char* block = static_cast<char*>(std::malloc(total));
    if (!block)
        return nullptr;
    // The header is built in the malloc'd block and names this copy's counter as its owner.
    auto* header = new (block) BstrHeader{&liveBstrs, 0, byteLength};
    char* text = block + sizeof(BstrHeader);
    if (bytes)
        std::memcpy(text, bytes, byteLength);
    else
        std::memset(text, 0, byteLength);
    // Four zero bytes follow the text, so a reader of 16-bit units finds a zero unit after the
    // last whole one; with byteLength 3, bytes 3 to 6 are zero and the unit at bytes 4-5 ends the
    // string.
    std::memset(text + byteLength, 0, 4);
    header->owner->fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<BSTR>(text);
}

}  // namespace

// ---- the Sys* calls ---------------------------------------------------------

BSTR SysAllocString(const OLECHAR* psz)
{
    // A null text gives a null BSTR, not an empty one.
    if (!psz)
        return nullptr;
    size_t units = platform::wideLength(psz);
    // The bound is checked before doubling, so units * 2 fits in 32 bits.
    if (units > kMaxByteLength / 2)
        return nullptr;
    return allocateBstr(psz, uint32_t(units * 2));
}

BSTR SysAllocStringLen(const OLECHAR* psz, UINT len)
{
    // A null psz is allowed and gives len zero units.
    if (len > kMaxByteLength / 2)
        return nullptr;
    return allocateBstr(psz, len * 2);
}

BSTR SysAllocStringByteLen(const char* psz, UINT len) { return allocateBstr(psz, len); }

// An odd byte length is rounded down to whole units; a null BSTR has length 0.
UINT SysStringLen(BSTR bstr) { return bstr ? headerOf(bstr)->byteLength / 2 : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? headerOf(bstr)->byteLength : 0; }

void SysFreeString(BSTR bstr)
{
    if (!bstr)
        return;
    BstrHeader* header = headerOf(bstr);
    // The count goes down on the counter named in the header, which may belong to another copy of
    // this layer.
    header->owner->fetch_sub(1, std::memory_order_relaxed);
    // The header is destroyed and the whole block returned to free, since malloc made it.
    header->~BstrHeader();
    std::free(header);
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr)
        return 0;
    // A null psz frees the old string and leaves null; if the allocation fails, the old string
    // stays and 0 is returned.
    BSTR fresh = nullptr;
    if (psz) {
        fresh = SysAllocString(psz);
        if (!fresh)
            return 0;
    }
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return 1;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (!pbstr)
        return 0;
    // On failure *pbstr still holds the old string.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh)
        return 0;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return 1;
}

namespace platform {

long liveBstrCount() { return liveBstrs.load(); }

// A null source gives a null copy and S_OK; only allocation failure returns an error.
HRESULT copyBstr(BSTR source, BSTR* copy)
{
    BSTR made = nullptr;
    if (source) {
        // Copying by bytes keeps an odd byte length exactly.
        made = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
        if (!made)
            return E_OUTOFMEMORY;
    }
    *copy = made;
    return S_OK;
}

}  // namespace platform

// ---- the COM error ----------------------------------------------------------

const char* _com_error::ErrorMessage() const noexcept
{
    // Known HRESULTs get a fixed text; any other code is written into message_, which lives in
    // this object and is rewritten on each call.
    const char* text = nullptr;
    switch (hr_) {
    case S_OK:
        text = "The operation completed successfully.";
        break;
    case S_FALSE:
        text = "Incorrect function.";
        break;
    case E_NOTIMPL:
        text = "Not implemented";
        break;
    case E_NOINTERFACE:
        text = "No such interface supported";
        break;
    case E_POINTER:
        text = "Invalid pointer";
        break;
    case E_ABORT:
        text = "Operation aborted";
        break;
    case E_FAIL:
        text = "Unspecified error";
        break;
    case E_UNEXPECTED:
        text = "Catastrophic failure";
        break;
    case E_ACCESSDENIED:
        text = "Access is denied.";
        break;
    case E_OUTOFMEMORY:
        text = "Not enough memory resources are available to complete this operation.";
        break;
    case E_INVALIDARG:
        text = "The parameter is incorrect.";
        break;
    case CLASS_E_NOAGGREGATION:
        text = "Class does not support aggregation";
        break;
    case CLASS_E_CLASSNOTAVAILABLE:
        text = "ClassFactory cannot supply requested class";
        break;
    case REGDB_E_CLASSNOTREG:
        text = "Class not registered";
        break;
    case REGDB_E_READREGDB:
        text = "Could not read key from registry";
        break;
    case CO_E_NOTINITIALIZED:
        text = "CoInitialize has not been called.";
        break;
    case CO_E_DLLNOTFOUND:
        text = "DLL for class not found";
        break;
    case CO_E_ERRORINDLL:
        text = "Error in the DLL";
        break;
    case CO_E_CLASSSTRING:
        text = "Invalid class string";
        break;
    case RPC_E_CHANGED_MODE:
        text = "Cannot change thread mode after it is set.";
        break;
    case DISP_E_TYPEMISMATCH:
        text = "Type mismatch.";
        break;
    case DISP_E_BADVARTYPE:
        text = "Bad variable type.";
        break;
    case DISP_E_OVERFLOW:
        text = "Out of present range.";
        break;
    case DISP_E_BADINDEX:
        text = "Invalid index.";
        break;
    case DISP_E_ARRAYISLOCKED:
        text = "Memory is locked.";
        break;
    case DISP_E_MEMBERNOTFOUND:
        text = "Member not found.";
        break;
    case DISP_E_UNKNOWNNAME:
        text = "Unknown name.";
        break;
    default:
        break;
    }
    if (text)
        return text;
    // Formats the code as "Unknown error 0x" with eight hex digits.
    std::snprintf(message_, sizeof message_, "Unknown error 0x%08X", unsigned(hr_));
    return message_;
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

// The interface and IID are ignored; only the HRESULT is thrown.
void _com_issue_errorex(HRESULT hr, IUnknown*, REFIID) { throw _com_error(hr); }

// ---- `_bstr_t` ----------------------------------------------------------------

namespace {

// A BSTR holding the UTF-16 form of a UTF-8 text; raises the COM error.
BSTR bstrFromUtf8(const char* utf8)
{
    if (!utf8)
        return nullptr;
    // A test hook can make the conversion throw as if the text were refused.
    if (platform::injectedFailure(platform::FaultSite::ComConversion))
        _com_issue_error(E_INVALIDARG);
    // Malformed UTF-8 is taken with U+FFFD in place of each bad part, as the
    // system's own conversions do.
    std::u16string wide = platform::utf16Of(utf8);
    // Failure to allocate throws, so callers never see a null for a non-null text.
    BSTR bstr = SysAllocStringLen(wide.data(), UINT(wide.size()));
    if (!bstr)
        _com_issue_error(E_OUTOFMEMORY);
    return bstr;
}

BSTR bstrFromUtf16(const char16_t* text)
{
    if (!text)
        return nullptr;
    BSTR bstr = SysAllocString(text);
    if (!bstr)
        _com_issue_error(E_OUTOFMEMORY);
    return bstr;
}

// A null BSTR copies to null; only allocation failure throws.
BSTR bstrCopy(BSTR bstr)
{
    BSTR copy = nullptr;
    if (FAILED(platform::copyBstr(bstr, &copy)))
        _com_issue_error(E_OUTOFMEMORY);
    return copy;
}

}  // namespace

_bstr_t::Data* _bstr_t::newData(BSTR bstr)
{
    // newData owns bstr from here on: if the holder cannot be made, the string is freed before
    // throwing, so nothing leaks.
    Data* data = new (std::nothrow) Data{bstr, {1}};
    if (!data) {
        SysFreeString(bstr);
        _com_issue_error(E_OUTOFMEMORY);
    }
    return data;
}

void _bstr_t::release() noexcept
{
    // The holder that drops the last reference frees both the string and the holder; acq_rel
    // orders earlier uses before the free.
    if (data_ && data_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        SysFreeString(data_->bstr);
        delete data_;
    }
    data_ = nullptr;
}

_bstr_t::_bstr_t(const _bstr_t& other) noexcept : data_(other.data_)
{
    // A relaxed increment is enough, since the copied object already holds a reference.
    if (data_)
        data_->refs.fetch_add(1, std::memory_order_relaxed);
}

// The source is left empty, with no reference taken or dropped.
_bstr_t::_bstr_t(_bstr_t&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

_bstr_t::_bstr_t(const char* utf8)
{
    if (utf8)
        data_ = newData(bstrFromUtf8(utf8));
}

_bstr_t::_bstr_t(const char16_t* text)
{
    if (text)
        data_ = newData(bstrFromUtf16(text));
}

// With fCopy the given BSTR is copied and stays the caller's; without it, the BSTR's ownership
// passes to this object.
_bstr_t::_bstr_t(BSTR bstr, bool fCopy)
{
    if (fCopy) {
        if (bstr)
            data_ = newData(bstrCopy(bstr));
    } else if (bstr) {
        data_ = newData(bstr);
    }
}

_bstr_t::~_bstr_t() { release(); }

_bstr_t& _bstr_t::operator=(const _bstr_t& other) noexcept
{
    // Sharing the same holder changes nothing; otherwise the other's reference is taken before
    // this one's is dropped.
    if (data_ != other.data_) {
        if (other.data_)
            other.data_->refs.fetch_add(1, std::memory_order_relaxed);
        release();
        data_ = other.data_;
    }
    return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& other) noexcept
{
    // A self-move would otherwise release the holder it then takes.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

_bstr_t& _bstr_t::operator=(const char* utf8)
{
    // The new string is built first, so a throw leaves *this unchanged.
    _bstr_t fresh(utf8);
    return *this = std::move(fresh);
}

_bstr_t& _bstr_t::operator=(const char16_t* text)
{
    _bstr_t fresh(text);
    return *this = std::move(fresh);
}

_bstr_t& _bstr_t::operator+=(const _bstr_t& other)
{
    // The joined string is built first, so a throw leaves *this unchanged.
    _bstr_t joined = *this + other;
    return *this = std::move(joined);
}

_bstr_t _bstr_t::operator+(const _bstr_t& other) const
{
    BSTR left = data_ ? data_->bstr : nullptr;
    BSTR right = other.data_ ? other.data_->bstr : nullptr;
    // Odd byte lengths are rounded down to whole units, so a 5-byte left part adds 4 bytes.
    uint64_t leftBytes = SysStringByteLen(left) & ~1u;
    uint64_t rightBytes = SysStringByteLen(right) & ~1u;
    // The 64-bit sum cannot wrap; above kMaxByteLength the join fails.
    if (leftBytes + rightBytes > kMaxByteLength)
        _com_issue_error(E_OUTOFMEMORY);
    // A null source gives a zero-filled block, which the copies below then fill.
    BSTR joined = SysAllocStringByteLen(nullptr, UINT(leftBytes + rightBytes));
    if (!joined)
        _com_issue_error(E_OUTOFMEMORY);
    if (leftBytes)
        std::memcpy(joined, left, leftBytes);
    if (rightBytes)
        std::memcpy(reinterpret_cast<char*>(joined) + leftBytes, right, rightBytes);
    // The new object takes ownership of joined without copying it.
    return _bstr_t(joined, false);
}

BSTR _bstr_t::copy(bool fCopy) const
{
    BSTR held = data_ ? data_->bstr : nullptr;
    // Without fCopy the BSTR returned still belongs to this object and must not be freed by the
    // caller.
    return fCopy ? bstrCopy(held) : held;
}

void _bstr_t::Attach(BSTR bstr)
{
    // The new holder is made before the old is released, so a throw leaves the old string in
    // place; bstr is owned from here on either way.
    Data* fresh = newData(bstr);
    release();
    data_ = fresh;
}

BSTR _bstr_t::Detach()
{
    if (!data_)
        return nullptr;
    // As the sole holder, the string is taken out and its empty holder freed; when shared, the
    // caller gets a copy and the other holders keep theirs.
    if (data_->refs.load(std::memory_order_acquire) == 1) {
        BSTR held = std::exchange(data_->bstr, nullptr);
        release();
        return held;
    }
    BSTR copy = bstrCopy(data_->bstr);
    release();
    return copy;
}

BSTR* _bstr_t::GetAddress()
{
    // Drops the current string and installs an empty holder, whose slot the caller then fills.
    Attach(nullptr);
    return &data_->bstr;
}

BSTR& _bstr_t::GetBSTR()
{
    // An empty object gets a holder with a null string, so the reference returned has somewhere to
    // live.
    if (!data_)
        data_ = newData(nullptr);
    return data_->bstr;
}

bool _bstr_t::operator==(const _bstr_t& other) const noexcept
{
    BSTR a = data_ ? data_->bstr : nullptr;
    BSTR b = other.data_ ? other.data_->bstr : nullptr;
    // The same pointer, or both null, counts as equal.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    UINT bytes = SysStringByteLen(a);
    // Equal only with equal byte lengths and equal bytes.
    return bytes == SysStringByteLen(b) && std::memcmp(a, b, bytes) == 0;
}
