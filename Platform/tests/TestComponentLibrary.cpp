// A minimal component library for the COM runtime's tests: serves one class,
// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}, whose objects only know IUnknown.
#include "Platform/ComInterfaces.h"

#include <atomic>
#include <new>

namespace {

// This is the only class ID that DllGetClassObject serves.
constexpr CLSID kTestClsid = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

// An object starts with one reference, which belongs to its creator. QueryInterface hands out only
// IUnknown and adds a reference for the caller, and the last Release deletes the object.
class Plain final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown))
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The value returned by the atomic decrement is used, never a second read, so only one
        // releasing thread can see zero and delete.
        ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> references_{1};
};

// Factory is a single object of static storage, so AddRef and Release return fixed numbers and
// never delete it. For the same reason its QueryInterface adds no reference.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Aggregation is refused: a non-null outer object gives CLASS_E_NOAGGREGATION.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Plain* object = new (std::nothrow) Plain;
        if (!object)
            return E_OUTOFMEMORY;
        // The count goes 1 at creation, then 2 after a successful QueryInterface, then 1 after
        // Release, so the caller ends up with the only reference. If the query fails, the Release
        // drops the count to 0 and deletes the object.
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

// The entry point is exported with C linkage and default visibility so it can be found by name in
// the loaded library.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Any other class ID gives CLASS_E_CLASSNOTAVAILABLE, with *ppv already set to null.
    if (!IsEqualCLSID(rclsid, kTestClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, ppv);
}
