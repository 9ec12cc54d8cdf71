// IUnknown, the interface every COM object answers: reference counting and
// asking for another interface. The values (VARIANT, SAFEARRAY) hold and
// release objects through it alone; the other interfaces, which take values
// as arguments, are in ComInterfaces.h, whose layout rules hold here too.
#pragma once

#include "Platform/ComTypes.h"

#define STDMETHODCALLTYPE

struct IUnknown {
    // slot 0
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    // slot 1
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    // slot 2
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
