// SAFEARRAY: the one-dimensional, self-describing array of OLE Automation
// (a component answers lists with it), and the SafeArray* calls on it.
//
// Arrays hold elements of one VARTYPE; arrays of BSTR, VARIANT and interfaces
// own their elements, and SafeArrayDestroy releases them. Only one dimension
// is supported: a request for another count of dimensions fails.
//
// Element transfer follows OLE Automation: SafeArrayPutElement takes the BSTR
// itself (VT_BSTR), the interface pointer itself (VT_UNKNOWN, VT_DISPATCH) or
// a pointer to the value (every other type) and stores a copy;
// SafeArrayGetElement writes a copy into the storage `pv` points at, which
// the caller then owns (frees the string, clears the VARIANT, releases the
// interface).
#pragma once

#include "Platform/ComTypes.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

// fFeatures: what the elements are.
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

// A new array of `vt` elements (zero-filled / VT_EMPTY); null when the type is
// not supported, cDims is not 1 or memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Releases the elements and the array; DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// Deep copy into *ppsaOut (null on failure).
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Bounds of dimension nDim (1); DISP_E_BADINDEX for another dimension. An
// empty array has an upper bound one below its lower bound.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

// Element at rgIndices[0]; DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);

HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

namespace platform {
// SAFEARRAYs allocated by this copy of the layer and not yet destroyed.
long liveSafeArrayCount();
}  // namespace platform
