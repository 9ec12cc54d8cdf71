// One-dimensional SAFEARRAYs (see SafeArray.h).
//
// Like a BSTR, each array block carries the live counter of the copy of this
// layer that made it, and its element type, in a header before the SAFEARRAY.
#include "Platform/SafeArray.h"

#include "Platform/Bstr.h"
#include "Platform/ComUnknown.h"
#include "Platform/TestHooks.h"
#include "Platform/Variant.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<long> liveArrays{0};

struct ArrayHeader {
    std::atomic<long>* owner;
    VARTYPE vt;
};

struct ArrayBlock {
    ArrayHeader header;
    SAFEARRAY array;
};

ArrayBlock* blockOf(SAFEARRAY* psa)
{
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) - offsetof(ArrayBlock, array));
}

// Size of one element of type `vt` and the features flag it needs; 0 when
// arrays of that type are not supported.
ULONG elementSize(VARTYPE vt, USHORT& features)
{
    features = FADF_HAVEVARTYPE;
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
        return 8;
    case VT_BSTR:
        features |= FADF_BSTR;
        return sizeof(BSTR);
    case VT_UNKNOWN:
        features |= FADF_UNKNOWN;
        return sizeof(IUnknown*);
    case VT_DISPATCH:
        features |= FADF_DISPATCH;
        return sizeof(IDispatch*);
    case VT_VARIANT:
        features |= FADF_VARIANT;
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// Address of the element at `index`, or null outside the bounds.
char* elementAt(SAFEARRAY* psa, LONG index)
{
    int64_t offset = int64_t(index) - psa->rgsabound[0].lLbound;
    if (offset < 0 || offset >= int64_t(psa->rgsabound[0].cElements))
        return nullptr;
    return static_cast<char*>(psa->pvData) + offset * psa->cbElements;
}

// Releases what one element owns and zeroes it.
void clearElement(VARTYPE vt, char* element)
{
    switch (vt) {
    case VT_BSTR: {
        BSTR* slot = reinterpret_cast<BSTR*>(element);
        SysFreeString(*slot);
        *slot = nullptr;
        break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown** slot = reinterpret_cast<IUnknown**>(element);
        if (*slot)
            (*slot)->Release();
        *slot = nullptr;
        break;
    }
    case VT_VARIANT:
        VariantClear(reinterpret_cast<VARIANT*>(element));
        break;
    default:
        break;
    }
}

// Stores a copy of the value given in the way SafeArrayPutElement takes it.
HRESULT storeElement(VARTYPE vt, ULONG size, char* element, void* pv)
{
    switch (vt) {
    case VT_BSTR: {
        BSTR copy = nullptr;
        HRESULT hr = platform::copyBstr(static_cast<BSTR>(pv), &copy);
        if (FAILED(hr))
            return hr;
        BSTR* slot = reinterpret_cast<BSTR*>(element);
        SysFreeString(*slot);
        *slot = copy;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* given = static_cast<IUnknown*>(pv);
        if (given)
            given->AddRef();
        IUnknown** slot = reinterpret_cast<IUnknown**>(element);
        if (*slot)
            (*slot)->Release();
        *slot = given;
        return S_OK;
    }
    case VT_VARIANT:
        return VariantCopy(reinterpret_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
    default:
        std::memcpy(element, pv, size);
        return S_OK;
    }
}

// Writes a copy of an element into caller storage, as SafeArrayGetElement gives it.
HRESULT fetchElement(VARTYPE vt, ULONG size, const char* element, void* pv)
{
    switch (vt) {
    case VT_BSTR: {
        return platform::copyBstr(*reinterpret_cast<const BSTR*>(element), static_cast<BSTR*>(pv));
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* held = *reinterpret_cast<IUnknown* const*>(element);
        if (held)
            held->AddRef();
        *static_cast<IUnknown**>(pv) = held;
        return S_OK;
    }
    case VT_VARIANT: {
        VARIANT* out = static_cast<VARIANT*>(pv);
        VariantInit(out);
        return VariantCopy(out, reinterpret_cast<const VARIANT*>(element));
    }
    default:
        std::memcpy(pv, element, size);
        return S_OK;
    }
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (cDims != 1 || !rgsabound)
        return nullptr;
    USHORT features;
    ULONG size = elementSize(vt, features);
    if (size == 0)
        return nullptr;
    ULONG count = rgsabound[0].cElements;
    LONG lower = rgsabound[0].lLbound;
    // The upper bound must be a LONG too.
    if (count > 0 && int64_t(lower) + int64_t(count) - 1 > INT32_MAX)
        return nullptr;
    if (platform::injectedFailure(platform::FaultSite::ComMemory, sizeof(ArrayBlock)))
        return nullptr;
    auto* block = static_cast<ArrayBlock*>(std::malloc(sizeof(ArrayBlock)));
    if (!block)
        return nullptr;
    void* data = nullptr;
    if (count > 0) {
        if (platform::injectedFailure(platform::FaultSite::ComMemory, size_t(count) * size)) {
            std::free(block);
            return nullptr;
        }
        data = std::calloc(count, size);
        if (!data) {
            std::free(block);
            return nullptr;
        }
    }
    new (&block->header) ArrayHeader{&liveArrays, vt};
    SAFEARRAY& array = block->array;
    array.cDims = 1;
    array.fFeatures = features;
    array.cbElements = size;
    array.cLocks = 0;
    array.pvData = data;
    array.rgsabound[0] = {count, lower};
    // calloc leaves every element zero: VT_EMPTY, null strings, null interfaces.
    liveArrays.fetch_add(1, std::memory_order_relaxed);
    return &array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    ArrayBlock* block = blockOf(psa);
    VARTYPE vt = block->header.vt;
    char* data = static_cast<char*>(psa->pvData);
    for (ULONG i = 0; data && i < psa->rgsabound[0].cElements; ++i)
        clearElement(vt, data + size_t(i) * psa->cbElements);
    std::free(psa->pvData);
    block->header.owner->fetch_sub(1, std::memory_order_relaxed);
    block->header.~ArrayHeader();
    std::free(block);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    VARTYPE vt = blockOf(psa)->header.vt;
    SAFEARRAY* copy = SafeArrayCreate(vt, 1, psa->rgsabound);
    if (!copy)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        size_t offset = size_t(i) * psa->cbElements;
        HRESULT hr = fetchElement(vt, psa->cbElements, static_cast<char*>(psa->pvData) + offset,
                                  static_cast<char*>(copy->pvData) + offset);
        if (FAILED(hr)) {
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = blockOf(psa)->header.vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    // An empty array at INT32_MIN would have its upper bound below any LONG;
    // it wraps as it does on Windows.
    *plUbound = LONG(int64_t(psa->rgsabound[0].lLbound) + int64_t(psa->rgsabound[0].cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices || !pv)
        return E_INVALIDARG;
    char* element = elementAt(psa, rgIndices[0]);
    if (!element)
        return DISP_E_BADINDEX;
    return fetchElement(blockOf(psa)->header.vt, psa->cbElements, element, pv);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices)
        return E_INVALIDARG;
    VARTYPE vt = blockOf(psa)->header.vt;
    // Null is a valid BSTR and interface; every other type needs a value.
    if (!pv && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH)
        return E_INVALIDARG;
    char* element = elementAt(psa, rgIndices[0]);
    if (!element)
        return DISP_E_BADINDEX;
    return storeElement(vt, psa->cbElements, element, pv);
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

namespace platform {
long liveSafeArrayCount() { return liveArrays.load(); }
}  // namespace platform
