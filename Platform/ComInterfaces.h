// The base interfaces of COM as abstract classes: IUnknown (ComUnknown.h),
// IDispatch, IClassFactory and IRunnableObject.
//
// A COM interface pointer points at an object whose first word points at a
// table of functions, each taking the object first. An abstract class without
// data members, without a virtual destructor and without overloaded virtual
// functions has exactly that layout with this compiler: its slots follow the
// order of declaration, a derived interface's own methods follow its base's.
// So IUnknown fills slots 0-2 and IDispatch slots 3-6, and an interface
// derived from IDispatch starts at slot 7. Keep it so: never add a data
// member, a destructor or an overload here.
#pragma once

#include "Platform/ComTypes.h"
#include "Platform/ComUnknown.h"
#include "Platform/Variant.h"

// The COM calling convention is the platform's own on x86-64 Linux.
#define STDAPI extern "C" HRESULT

typedef int32_t BOOL;
struct ITypeInfo;
struct IBindCtx;

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// IID_IRunnableObject {00000126-0000-0000-C000-000000000046}.
inline constexpr IID IID_IRunnableObject = {0x00000126, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IDispatch : IUnknown {
    // slot 3
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    // slot 4
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // slot 5
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                    DISPID* rgDispId) = 0;
    // slot 6
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                             UINT* puArgErr) = 0;
};

// What a component library's DllGetClassObject hands out: the maker of the
// class's objects.
struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

// Optional interface of an object that must be put into its running state;
// OleRun calls Run when the object has it.
struct IRunnableObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRunningClass(CLSID* lpClsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Run(IBindCtx* pbc) = 0;
    virtual BOOL STDMETHODCALLTYPE IsRunning() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRunning(BOOL fLock, BOOL fLastUnlockCloses) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL fContained) = 0;
};

// The export every component library provides:
//   extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
typedef HRESULT (*DllGetClassObjectFunction)(REFCLSID rclsid, REFIID riid, void** ppv);
