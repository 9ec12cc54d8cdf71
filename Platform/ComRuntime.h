// The COM runtime: apartments (CoInitialize, CoUninitialize), creation of
// registered classes (CoCreateInstance), OleRun, and GUID texts.
//
// Classes are registered in a registry file: the file named by the
// environment variable TOLVANEST_COM_REGISTRY, or "ComRegistry.ini" in the
// program folder. Each line "{CLSID}=<library path>" registers one class; the
// path is absolute, Windows-shaped ("C:\...", mapped like every other path of
// the programs) or native ("/..."). Blank lines and lines starting with ';'
// or '#' are skipped; the first line naming a CLSID counts. The library
// exports DllGetClassObject, which hands out the class factory.
//
// Only a library named in the registry file is ever loaded, and the file is
// only read when it is owned by the current user or by root and not writable
// by group or others (platform::readProtectedFile). Loaded component libraries
// stay loaded until the process ends.
#pragma once

#include "Platform/ComInterfaces.h"
#include "Platform/ComTypes.h"

#include <string>

// Class contexts; only in-process servers exist here.
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Apartment models of CoInitializeEx.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

// Enter an apartment on the calling thread: S_OK the first time, S_FALSE when
// the thread already is in one of that model, RPC_E_CHANGED_MODE when it is in
// the other. Every successful call (S_FALSE too) is balanced by CoUninitialize.
HRESULT CoInitialize(void* pvReserved);
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
void CoUninitialize();

// Create an object of a registered class and ask it for `riid`.
//   E_POINTER            ppv null
//   CO_E_NOTINITIALIZED  the thread is in no apartment
//   REGDB_E_CLASSNOTREG  no in-process context asked for, no registry file,
//                        or the CLSID is not in it
//   REGDB_E_READREGDB    the registry file is unsafe (owner, permissions) or
//                        unreadable
//   CO_E_DLLNOTFOUND     the registered library cannot be loaded
//   CO_E_ERRORINDLL      the library has no DllGetClassObject
//   anything else        the failure of DllGetClassObject or of the factory
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);

// Put an object into its running state: calls IRunnableObject::Run when the
// object has that interface, else succeeds. E_INVALIDARG for null.
HRESULT OleRun(IUnknown* pUnknown);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case) to a
// GUID; CO_E_CLASSSTRING / E_INVALIDARG for a malformed text.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);

namespace platform {

// The same parse on narrow text; false when malformed.
bool parseGuid(const char* text, GUID& out);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string guidToText(const GUID& guid);

// The registry file CoCreateInstance reads (native path): TOLVANEST_COM_REGISTRY
// when set, else "ComRegistry.ini" in the program folder.
std::string comRegistryPath();

}  // namespace platform
