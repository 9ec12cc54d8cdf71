// The COM runtime: apartments, class creation through the registry file,
// OleRun and GUID texts (see ComRuntime.h).
#include "Platform/ComRuntime.h"

#include "Platform/AsciiText.h"
#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// ---- apartments ---------------------------------------------------------------

struct Apartment {
    unsigned entered = 0;
    DWORD model = 0;
};
thread_local Apartment apartment;

// ---- GUID texts -----------------------------------------------------------------

// `digits` hex digits at text[pos], most significant first.
bool readHex(std::string_view text, size_t pos, size_t digits, uint64_t& value)
{
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        int v = platform::hexDigitValue(text[pos + i]);
        if (v < 0)
            return false;
        value = (value << 4) | unsigned(v);
    }
    return true;
}

// ---- the registry file ------------------------------------------------------------

// Reads the registry file when it is safe to trust; an HRESULT otherwise.
// Whoever may write this file chooses the code the programs load, so it is
// read only when protected as settings are (Platform/FileSystem.h).
HRESULT readRegistryFile(const std::string& path, std::string& contents)
{
    constexpr size_t kMaxRegistryBytes = 1024 * 1024;
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    if (platform::readProtectedFile(path, kMaxRegistryBytes, contents))
        return S_OK;
    return errno == ENOENT || errno == ENOTDIR ? REGDB_E_CLASSNOTREG : REGDB_E_READREGDB;
}

// The library registered for `clsid` (as written in the file), or an HRESULT.
HRESULT findRegisteredLibrary(REFCLSID clsid, std::string& library)
{
    std::string contents;
    HRESULT hr = readRegistryFile(platform::comRegistryPath(), contents);
    if (FAILED(hr))
        return hr;
    std::string_view rest = contents;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = platform::trimBlanks(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        GUID key;
        if (!platform::parseGuid(std::string(platform::trimBlanks(line.substr(0, equals))).c_str(), key))
            continue;
        if (!IsEqualGUID(key, clsid))
            continue;
        library = std::string(platform::trimBlanks(line.substr(equals + 1)));
        return S_OK;
    }
    return REGDB_E_CLASSNOTREG;
}

// Loaded component libraries by native path. They stay loaded for good: the
// strings and arrays a component hands out point back into its library. Only
// this table of their class-factory entries goes with the module that holds it.
std::mutex librariesLock;
std::map<std::string, DllGetClassObjectFunction>& loadedLibraries()
{
    static std::map<std::string, DllGetClassObjectFunction> libraries;
    return libraries;
}

HRESULT classFactoryEntry(const std::string& registered, DllGetClassObjectFunction& entry)
{
    std::string native;
    // A native path is taken as it stands: toNativePath would turn a '\\' in
    // one of its names into a separator.
    if (!registered.empty() && registered.front() == '/')
        native = registered;
    else if (!platform::toNativePath(registered, native))
        return CO_E_DLLNOTFOUND;
    // A relative path would depend on the current folder.
    if (native.empty() || native.front() != '/')
        return CO_E_DLLNOTFOUND;

    std::lock_guard<std::mutex> guard(librariesLock);
    auto& libraries = loadedLibraries();
    auto found = libraries.find(native);
    if (found != libraries.end()) {
        entry = found->second;
        return S_OK;
    }
    // Loaded already (by another module of the process: each session's copy of
    // the adapter has a table of its own): found by name, the file untouched.
    void* handle = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) {
        struct stat st;
        if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return CO_E_DLLNOTFOUND;
        handle = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle)
        return CO_E_DLLNOTFOUND;
    auto loaded = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(handle, "DllGetClassObject"));
    if (!loaded) {
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    libraries.emplace(native, loaded);
    entry = loaded;
    return S_OK;
}

HRESULT guidFromWide(LPCOLESTR lpsz, GUID* out, HRESULT malformed)
{
    if (!lpsz || !out)
        return E_INVALIDARG;
    std::string narrow;
    for (size_t i = 0; lpsz[i]; ++i) {
        if (lpsz[i] > 0x7F || i > 64)
            return malformed;
        narrow.push_back(char(lpsz[i]));
    }
    return platform::parseGuid(narrow.c_str(), *out) ? S_OK : malformed;
}

}  // namespace

// ---- apartments ---------------------------------------------------------------

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD dwCoInit)
{
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (apartment.entered > 0) {
        if (apartment.model != model)
            return RPC_E_CHANGED_MODE;
        ++apartment.entered;
        return S_FALSE;
    }
    apartment.model = model;
    apartment.entered = 1;
    return S_OK;
}

void CoUninitialize()
{
    if (apartment.entered > 0)
        --apartment.entered;
}

// ---- creation -----------------------------------------------------------------

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (apartment.entered == 0)
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;

    std::string library;
    HRESULT hr = findRegisteredLibrary(rclsid, library);
    if (FAILED(hr))
        return hr;
    DllGetClassObjectFunction entry = nullptr;
    hr = classFactoryEntry(library, entry);
    if (FAILED(hr))
        return hr;

    IClassFactory* factory = nullptr;
    hr = entry(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    if (!factory)
        return CO_E_ERRORINDLL;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

HRESULT OleRun(IUnknown* pUnknown)
{
    if (!pUnknown)
        return E_INVALIDARG;
    IRunnableObject* runnable = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) || !runnable)
        return S_OK;
    HRESULT hr = runnable->Run(nullptr);
    runnable->Release();
    return hr;
}

// ---- GUID texts -----------------------------------------------------------------

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) { return guidFromWide(lpsz, pclsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) { return guidFromWide(lpsz, lpiid, E_INVALIDARG); }

namespace platform {

bool parseGuid(const char* text, GUID& out)
{
    if (!text)
        return false;
    std::string_view s(text);
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
        return false;
    uint64_t v1, v2, v3, v4, v5;
    if (!readHex(s, 1, 8, v1) || !readHex(s, 10, 4, v2) || !readHex(s, 15, 4, v3) || !readHex(s, 20, 4, v4) ||
        !readHex(s, 25, 12, v5))
        return false;
    GUID guid;
    guid.Data1 = uint32_t(v1);
    guid.Data2 = uint16_t(v2);
    guid.Data3 = uint16_t(v3);
    guid.Data4[0] = uint8_t(v4 >> 8);
    guid.Data4[1] = uint8_t(v4);
    for (int i = 0; i < 6; ++i)
        guid.Data4[2 + i] = uint8_t(v5 >> (8 * (5 - i)));
    out = guid;
    return true;
}

std::string guidToText(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string comRegistryPath()
{
    const char* configured = std::getenv("TOLVANEST_COM_REGISTRY");
    std::string windowsShaped;
    if (configured && *configured) {
        if (configured[0] == '/')
            return configured;  // native, taken as it stands (see classFactoryEntry)
        windowsShaped = configured;
    } else {
        std::string folder = programFolder();
        if (folder.empty())
            return std::string();
        windowsShaped = folder + "\\ComRegistry.ini";
    }
    std::string native;
    if (!toNativePath(windowsShaped, native) || native.empty() || native.front() != '/')
        return std::string();
    return native;
}

}  // namespace platform
