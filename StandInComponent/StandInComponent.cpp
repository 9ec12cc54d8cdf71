// The stand-in signing component: a COM class registered under the signing
// component's CLSID that answers every method of its interface in a fixed,
// checkable way, so tests see exactly which method the adapter reached and
// with which arguments.
//
// Answers (property rules first):
//   get_X / put_X   put stores the value on the object, get returns it
//                   (initially a null string or 0)
//   string result   "<method>(<arguments>)", arguments rendered and joined by ","
//   long result     the method's slot number
//   VARIANT result  an array (lower bound 0) of VARIANTs: the method name,
//                   then every argument as VT_BSTR or VT_I4
//   no result       S_OK
// Rendering: a string as its UTF-8 text, a null string as "<null>", a long in
// decimal, a VARIANT as the text of its string.
//
// On demand:
//   an argument "E_FAIL"            the method fails with E_FAIL, no output
//   TOLVANEST_STANDIN_FAIL          comma list of method names that always fail
//   TOLVANEST_STANDIN_FAIL_CREATE   "create", "run" or "query": creation fails at
//                                   CoCreateInstance, OleRun or QueryInterface
//   an argument "STALL <ms>"        sleeps that long before answering
//   an argument "WINDOW <title>"    shows a top-level window with that title
//                                   for 600 ms during the call
//   an argument "CRASH"             the process faults
//   TOLVANEST_STANDIN_JOURNAL       file that gets one line per method call:
//                                   slot, method and arguments, tab-separated
//                                   (JournalLine.h)
#include "StandInComponent/ComponentSlots.h"
#include "StandInComponent/JournalLine.h"

#include "Platform/Com.h"
#include "Platform/FileSystem.h"
#include "Platform/WideText.h"
#include "Platform/Window.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The identifiers this component is known by.
static constexpr CLSID kComponentClsid = {0x7D98FA21, 0xEB22, 0x41CB, {0xAA, 0x15, 0xF6, 0x59, 0xC1, 0xB5, 0x95, 0x6B}};
static constexpr IID kComponentIid = {0x1D0FB8A1, 0x241F, 0x41D4, {0xA2, 0x19, 0x7E, 0x7A, 0x0C, 0x94, 0xB7, 0xE7}};

// The interface as this component lays it out: IDispatch's seven slots, then
// the slot table in its order. (The class name is the interface's own, so
// that the sanitizer's dynamic type checks in callers accept our objects.)
#define STANDIN_DECLARE_SLOT(slot, method, kind, parameters, arguments) \
    virtual HRESULT STDMETHODCALLTYPE method parameters = 0;
struct IVellacorCAPIATL : IDispatch {
    STANDIN_SLOT_TABLE(STANDIN_DECLARE_SLOT)
};
#undef STANDIN_DECLARE_SLOT

// The table must run from slot 7 to slot 117 without a gap.
#define STANDIN_SLOT_NUMBER(slot, method, kind, parameters, arguments) slot,
static constexpr int kSlotNumbers[] = {STANDIN_SLOT_TABLE(STANDIN_SLOT_NUMBER)};
#undef STANDIN_SLOT_NUMBER
static constexpr bool slotsRunInOrder()
{
    for (size_t i = 0; i < sizeof kSlotNumbers / sizeof kSlotNumbers[0]; ++i)
        if (kSlotNumbers[i] != int(7 + i))
            return false;
    return sizeof kSlotNumbers / sizeof kSlotNumbers[0] == 111;
}
static_assert(slotsRunInOrder(), "the slot table must list slots 7 to 117 in order");

namespace {

// ---- rendering --------------------------------------------------------------------

std::optional<std::string> textOf(BSTR value)
{
    if (!value)
        return std::nullopt;
    return platform::utf8Of(std::u16string_view(value, SysStringLen(value)));
}

std::optional<std::string> textOf(const VARIANT& value)
{
    if (value.vt == VT_BSTR)
        return textOf(value.bstrVal);
    VARIANT asText;
    VariantInit(&asText);
    if (FAILED(VariantChangeType(&asText, &value, 0, VT_BSTR)))
        return std::nullopt;
    std::optional<std::string> text = textOf(asText.bstrVal);
    VariantClear(&asText);
    return text;
}

std::string render(BSTR value) { return textOf(value).value_or("<null>"); }
std::string render(LONG value) { return std::to_string(value); }
std::string render(const VARIANT& value) { return textOf(value).value_or("<null>"); }

// Puts an argument into the answer array of a VARIANT result.
HRESULT putArgument(SAFEARRAY* array, LONG index, BSTR value)
{
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_BSTR;
    element.bstrVal = value;  // borrowed: PutElement copies
    return SafeArrayPutElement(array, &index, &element);
}
HRESULT putArgument(SAFEARRAY* array, LONG index, LONG value)
{
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_I4;
    element.lVal = value;
    return SafeArrayPutElement(array, &index, &element);
}

HRESULT newBstr(const std::string& utf8, BSTR* out)
{
    std::u16string wide = platform::utf16Of(utf8);
    BSTR text = SysAllocStringLen(wide.data(), UINT(wide.size()));
    if (!text)
        return E_OUTOFMEMORY;
    *out = text;
    return S_OK;
}

// ---- the journal and the settings ---------------------------------------------------

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void writeJournal(int slot, const char* method, const std::vector<std::string>& arguments)
{
    std::string path = environment("TOLVANEST_STANDIN_JOURNAL");
    if (path.empty())
        return;
    std::string native;
    if (!platform::toNativePath(path, native))
        return;
    std::string line = standin::journalLine(slot, method, arguments) + "\n";
    int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return;
    // One write per line, so lines of concurrent calls stay whole.
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

bool listedIn(const std::string& list, std::string_view name)
{
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string_view entry(list.data() + start, end - start);
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        if (entry == name)
            return true;
        start = end + 1;
    }
    return false;
}

bool creationFailsAt(const char* stage) { return environment("TOLVANEST_STANDIN_FAIL_CREATE") == stage; }

// A real access fault (not a simulated one): a handler that returns lands on
// the fault again, as after an access violation.
[[noreturn]] void faultNow()
{
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    for (;;) {
        if (page != MAP_FAILED)
            *static_cast<volatile int*>(page) = 1;
        std::abort();
    }
}

// Runs the on-demand behaviours named by the rendered arguments (a long or a
// null string never renders as one); true when the call is to fail with E_FAIL.
bool actOnDemands(const std::vector<std::string>& arguments)
{
    bool fail = false;
    for (const std::string& text : arguments) {
        if (text == "CRASH")
            faultNow();
        if (text == "E_FAIL")
            fail = true;
        if (text.rfind("STALL ", 0) == 0) {
            long ms = std::strtol(text.c_str() + 6, nullptr, 10);
            if (ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms > 600000 ? 600000 : ms));
        }
        // A plain top-level window of this process, listed for every process
        // of the user (the service's top-window watcher among them).
        if (text.rfind("WINDOW ", 0) == 0)
            platform::showPlainWindow(text.substr(7), std::chrono::milliseconds(600));
    }
    return fail;
}

// ---- the component object -------------------------------------------------------------

class Component final : public IVellacorCAPIATL, public IRunnableObject {
public:
    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *ppvObject = static_cast<IVellacorCAPIATL*>(this);
        } else if (IsEqualIID(riid, kComponentIid)) {
            if (creationFailsAt("query"))
                return E_NOINTERFACE;
            *ppvObject = static_cast<IVellacorCAPIATL*>(this);
        } else if (IsEqualIID(riid, IID_IRunnableObject)) {
            *ppvObject = static_cast<IRunnableObject*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    // IDispatch: the component is only ever called through its slots.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    // IRunnableObject
    HRESULT STDMETHODCALLTYPE GetRunningClass(CLSID* lpClsid) override
    {
        if (!lpClsid)
            return E_INVALIDARG;
        *lpClsid = kComponentClsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override { return creationFailsAt("run") ? E_FAIL : S_OK; }
    BOOL STDMETHODCALLTYPE IsRunning() override { return 1; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

    // IVellacorCAPIATL: every slot goes to answer() with its number and name.
#define STANDIN_STRIP(...) __VA_ARGS__
#define STANDIN_IMPLEMENT_SLOT(slot, method, kind, parameters, arguments) \
    HRESULT STDMETHODCALLTYPE method parameters override { return answer(slot, #method, STANDIN_STRIP arguments); }
    STANDIN_SLOT_TABLE(STANDIN_IMPLEMENT_SLOT)
#undef STANDIN_IMPLEMENT_SLOT
#undef STANDIN_STRIP

private:
    // What a property holds: a string (null when never set or set to null)
    // or a long.
    struct Property {
        std::optional<std::u16string> text;
        LONG number = 0;
    };

    template <class Out, class... Args>
    HRESULT answer(int slot, const char* method, Out out, const Args&... args)
    {
        std::vector<std::string> rendered{render(args)...};
        writeJournal(slot, method, rendered);
        bool fail = actOnDemands(rendered);
        if (fail || listedIn(environment("TOLVANEST_STANDIN_FAIL"), method))
            return E_FAIL;

        std::string_view name(method);
        if (name.rfind("put_", 0) == 0 || name.rfind("get_", 0) == 0)
            return property(std::string(name.substr(4)), out, args...);
        return result(slot, method, rendered, out, args...);
    }

    // ---- properties
    template <class... Args>
    HRESULT property(const std::string& name, std::nullptr_t, const Args&... value)
    {
        if (sizeof...(Args) != 1)
            return E_NOTIMPL;
        std::lock_guard<std::mutex> guard(lock_);
        (store(properties_[name], value), ...);
        return S_OK;
    }
    HRESULT property(const std::string& name, BSTR* out)
    {
        if (!out)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        const Property& held = properties_[name];
        *out = nullptr;
        if (held.text) {
            *out = SysAllocStringLen(held.text->data(), UINT(held.text->size()));
            if (!*out)
                return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT property(const std::string& name, LONG* out)
    {
        if (!out)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *out = properties_[name].number;
        return S_OK;
    }
    template <class Out, class... Args>
    HRESULT property(const std::string&, Out, const Args&...)
    {
        return E_NOTIMPL;
    }
    static void store(Property& property, BSTR value)
    {
        if (value)
            property.text = std::u16string(value, SysStringLen(value));
        else
            property.text.reset();
    }
    static void store(Property& property, LONG value) { property.number = value; }

    // ---- other methods
    template <class... Args>
    HRESULT result(int, const char*, const std::vector<std::string>&, std::nullptr_t, const Args&...)
    {
        return S_OK;
    }
    template <class... Args>
    HRESULT result(int, const char* method, const std::vector<std::string>& rendered, BSTR* out, const Args&...)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::string text = std::string(method) + "(";
        for (size_t i = 0; i < rendered.size(); ++i)
            text += (i ? "," : "") + rendered[i];
        text += ")";
        return newBstr(text, out);
    }
    template <class... Args>
    HRESULT result(int slot, const char*, const std::vector<std::string>&, LONG* out, const Args&...)
    {
        if (!out)
            return E_POINTER;
        *out = slot;
        return S_OK;
    }
    template <class... Args>
    HRESULT result(int, const char* method, const std::vector<std::string>&, VARIANT* out, const Args&... args)
    {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(1 + sizeof...(Args)));
        if (!array)
            return E_OUTOFMEMORY;
        BSTR name = nullptr;
        HRESULT hr = newBstr(method, &name);
        if (SUCCEEDED(hr)) {
            hr = putArgument(array, 0, name);
            SysFreeString(name);
        }
        LONG index = 1;
        ((hr = SUCCEEDED(hr) ? putArgument(array, index++, args) : hr), ...);
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return hr;
        }
        out->vt = VT_ARRAY | VT_VARIANT;
        out->parray = array;
        return S_OK;
    }

    std::atomic<ULONG> references_{1};
    std::mutex lock_;
    std::map<std::string, Property> properties_;
};

// ---- the class factory ------------------------------------------------------------------

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppvObject = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory lives as long as the library.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        if (creationFailsAt("create"))
            return E_FAIL;
        Component* component = new (std::nothrow) Component;
        if (!component)
            return E_OUTOFMEMORY;
        HRESULT hr = component->QueryInterface(riid, ppvObject);
        component->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, kComponentClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, ppv);
}
