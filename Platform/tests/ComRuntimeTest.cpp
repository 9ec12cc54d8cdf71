// The COM runtime: GUID texts, apartments, OleRun, and CoCreateInstance
// through a registry file with each way it can fail.
#include "Platform/Bstr.h"
#include "Platform/Com.h"

#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

using tolvanest_test::TestInstallation;

namespace {

// Served by the test component library (TestComponentLibrary.cpp).
constexpr CLSID kTestClsid = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
// The same class as kTestClsid in the text form the registry file uses; every registry line below
// is built from it, so the two must name the same class or creation finds nothing registered.
const char* const kTestClsidText = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// ---- GUID texts -------------------------------------------------------------------

TEST(GuidText, ParseTable)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // Rejected forms, in order: no braces, no closing brace, an extra digit, a missing hyphen made
    // up for by an extra digit, a non-hex character, a blank in place of a digit, the empty string
    // and a null pointer; upper- and lower-case hex are both accepted.
    const Case cases[] = {
        {"{7D98FA21-EB22-41CB-AA15-F659C1B5956B}", true},
        {"{7d98fa21-eb22-41cb-aa15-f659c1b5956b}", true},
        {"7D98FA21-EB22-41CB-AA15-F659C1B5956B", false},
        {"{7D98FA21-EB22-41CB-AA15-F659C1B5956B", false},
        {"{7D98FA21-EB22-41CB-AA15-F659C1B5956BA}", false},
        {"{7D98FA21EB22-41CB-AA15-F659C1B5956B0}", false},
        {"{7D98FA2G-EB22-41CB-AA15-F659C1B5956B}", false},
        {"{7D98FA21-EB22-41CB-AA15-F659C1B5956 }", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        GUID guid;
        EXPECT_EQ(platform::parseGuid(c.text, guid), c.valid) << (c.text ? c.text : "(null)");
    }

    GUID parsed;
    // Lower-case input parses to the same value as the upper-case text, whose groups appear in the
    // struct below as Data1, Data2, Data3 and the eight Data4 bytes.
    ASSERT_TRUE(platform::parseGuid("{7d98fa21-eb22-41cb-aa15-f659c1b5956b}", parsed));
    const GUID expected = {0x7D98FA21, 0xEB22, 0x41CB, {0xAA, 0x15, 0xF6, 0x59, 0xC1, 0xB5, 0x95, 0x6B}};
    EXPECT_TRUE(IsEqualGUID(parsed, expected));
    // guidToText writes upper-case hex, so parsing and printing again normalises the case of the
    // input.
    EXPECT_EQ(platform::guidToText(parsed), "{7D98FA21-EB22-41CB-AA15-F659C1B5956B}");

    CLSID clsid;
    // The wide-string entry points: a non-ASCII character in place of a hex digit gives
    // CO_E_CLASSSTRING, while a null string or text that is no GUID at all gives E_INVALIDARG.
    EXPECT_EQ(CLSIDFromString(u"{7D98FA21-EB22-41CB-AA15-F659C1B5956B}", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, expected));
    EXPECT_EQ(CLSIDFromString(u"{7D98FA21-EB22-41CB-AA15-F659C1B5956\u00e9}", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), E_INVALIDARG);
    IID iid;
    EXPECT_EQ(IIDFromString(u"{00000000-0000-0000-C000-000000000046}", &iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, IID_IUnknown));
    EXPECT_EQ(IIDFromString(u"nonsense", &iid), E_INVALIDARG);
}

// ---- apartments and OleRun --------------------------------------------------------------

TEST(ComApartment, InitialiseCountsAndKeepsItsModel)
{
    // A fresh thread, because COM apartment state is kept per thread; the thread starts
    // uninitialised and its state ends with it.
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        // A second initialise with the same model answers S_FALSE and still counts, so it needs
        // its own CoUninitialize.
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        // Asking for another model while initialised fails without adding to the count, so the two
        // CoUninitialize calls below are enough to leave.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // Left: a new model may be chosen.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
        CoUninitialize();  // one too many does no harm
    }).join();
}

TEST(ComApartment, CreationNeedsAnApartmentOnTheCallingThread)
{
    std::thread([] {
        // A non-null sentinel, so the check below proves the failing call wrote null into the out
        // slot.
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        // A null out slot gives E_POINTER even with no apartment on this thread, so that check is
        // made before the apartment check.
        EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    }).join();
}

// An object with or without IRunnableObject whose Run answers `runResult`.
// (It is an IRunnableObject in layout; whether it admits to it is `runnable`.)
class FakeObject final : public IRunnableObject {
public:
    FakeObject(bool runnable, HRESULT runResult) : runnable_(runnable), runResult_(runResult) {}
    // Clears the out slot first, so a refused interface leaves null; on success it adds a
    // reference, which the reference counts checked in the tests rely on.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown))
            *ppv = static_cast<IUnknown*>(this);
        else if (runnable_ && IsEqualIID(riid, IID_IRunnableObject))
            *ppv = static_cast<IRunnableObject*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // The count starts at 1 for the creator's reference and nothing is ever freed, since every
    // FakeObject lives on a test's stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetRunningClass(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override
    {
        ++runs;
        return runResult_;
    }
    BOOL STDMETHODCALLTYPE IsRunning() override { return runs > 0; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

    std::atomic<ULONG> references{1};
    int runs = 0;

private:
    bool runnable_;
    HRESULT runResult_;
};

// OleRun on an object without IRunnableObject succeeds without calling Run; on a runnable one it
// calls Run once and passes its result back unchanged.
TEST(ComOleRun, RunsRunnableObjectsOnly)
{
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);

    FakeObject plain(false, E_FAIL);
    EXPECT_EQ(OleRun(static_cast<IRunnableObject*>(&plain)), S_OK);
    EXPECT_EQ(plain.runs, 0);

    FakeObject failing(true, E_FAIL);
    EXPECT_EQ(OleRun(static_cast<IRunnableObject*>(&failing)), E_FAIL);
    EXPECT_EQ(failing.runs, 1);
    EXPECT_EQ(failing.references, 1u) << "OleRun gives back the reference it took";
}

// ---- creation through the registry file ---------------------------------------------------

class ComCreationTest : public ::testing::Test {
protected:
    // The variable points the runtime at this test's own registry file (the default is checked
    // below); each test runs inside an apartment, and the live BSTR count is noted so TearDown can
    // check nothing leaked.
    void SetUp() override
    {
        registry_ = installation_.root() + "/ComRegistry.ini";
        setenv("TOLVANEST_COM_REGISTRY", registry_.c_str(), 1);
        CoInitialize(nullptr);
        bstrs_ = platform::liveBstrCount();
    }
    void TearDown() override
    {
        CoUninitialize();
        unsetenv("TOLVANEST_COM_REGISTRY");
        EXPECT_EQ(platform::liveBstrCount(), bstrs_);
    }

    // Rewrites the file and sets its mode; 0600 is the default because group- or world-writable
    // files are refused. An ASSERT here ends only this helper, not the calling test.
    void writeRegistry(const std::string& contents, mode_t mode = 0600)
    {
        ASSERT_TRUE(TestInstallation::writeFile(registry_, contents));
        ASSERT_EQ(chmod(registry_.c_str(), mode), 0);
    }

    // Creates the test class and returns the HRESULT; a created object is released at once, and a
    // failure must leave null in the slot preset to a non-null sentinel.
    HRESULT create(DWORD context = CLSCTX_ALL)
    {
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        HRESULT hr = CoCreateInstance(kTestClsid, nullptr, context, IID_IUnknown, reinterpret_cast<void**>(&object));
        if (SUCCEEDED(hr)) {
            EXPECT_NE(object, nullptr);
            if (object)
                object->Release();
        } else {
            EXPECT_EQ(object, nullptr) << "a failed creation hands out null";
        }
        return hr;
    }

    TestInstallation installation_;
    std::string registry_;
    long bstrs_ = 0;
};

TEST_F(ComCreationTest, RegistryCasesTable)
{
    const std::string component = TEST_COMPONENT_LIBRARY;
    const std::string line = std::string(kTestClsidText) + "=" + component + "\n";
    struct Case {
        const char* what;
        std::string contents;
        HRESULT expected;
    };
    // Only the first line for a class counts, so the later line naming a missing library is
    // ignored; Z: followed by the library's absolute path in backslashes reaches the same file;
    // lines without a class text or without '=' are skipped; a relative path, another drive, a
    // missing file or a file that is no library give CO_E_DLLNOTFOUND; a library without
    // DllGetClassObject gives CO_E_ERRORINDLL.
    const Case cases[] = {
        {"registered", line, S_OK},
        {"comments, blanks, lower case, spaces around",
         "; the test class\n# another comment\n\n  {0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0} = " + component + "  \r\n",
         S_OK},
        {"first line for a CLSID counts", line + std::string(kTestClsidText) + "=/nonexistent.so\n", S_OK},
        {"Windows-shaped path",
         std::string(kTestClsidText) + "=Z:" +
             [&] {
                 std::string windows = component;
                 for (char& c : windows)
                     if (c == '/')
                         c = '\\';
                 return windows;
             }() +
             "\n",
         S_OK},
        {"unknown CLSID", "{7D98FA21-EB22-41CB-AA15-F659C1B5956B}=" + component + "\n", REGDB_E_CLASSNOTREG},
        {"malformed lines only", "garbage\n" + std::string(kTestClsidText) + "\n=" + component + "\n",
         REGDB_E_CLASSNOTREG},
        {"missing library", std::string(kTestClsidText) + "=" + installation_.root() + "/missing.so\n",
         CO_E_DLLNOTFOUND},
        {"not a library", std::string(kTestClsidText) + "=" + registry_ + "\n", CO_E_DLLNOTFOUND},
        {"relative path", std::string(kTestClsidText) + "=TestComponent.so\n", CO_E_DLLNOTFOUND},
        {"other drive", std::string(kTestClsidText) + "=D:\\TestComponent.so\n", CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", std::string(kTestClsidText) + "=" + NO_FACTORY_LIBRARY + "\n", CO_E_ERRORINDLL},
    };
    for (const Case& c : cases) {
        writeRegistry(c.contents);
        EXPECT_EQ(create(), c.expected) << c.what;
    }

    // A library registered for a class it does not serve.
    const CLSID other = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};
    // The library loads, but it does not serve this class, which comes back as
    // CLASS_E_CLASSNOTAVAILABLE with null handed out.
    writeRegistry("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}=" + component + "\n");
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ComCreationTest, UnsafeOrMissingRegistryFileIsNotRead)
{
    const std::string line = std::string(kTestClsidText) + "=" + TEST_COMPONENT_LIBRARY + "\n";
    // Modes 0620 and 0602 make the file group- or world-writable and it is refused with
    // REGDB_E_READREGDB; 0644, readable by others, is accepted.
    writeRegistry(line, 0620);
    EXPECT_EQ(create(), REGDB_E_READREGDB) << "group-writable";
    writeRegistry(line, 0602);
    EXPECT_EQ(create(), REGDB_E_READREGDB) << "world-writable";
    writeRegistry(line, 0644);
    EXPECT_EQ(create(), S_OK) << "readable by others is fine";

    if (geteuid() == 0) {
        // Only root can give the file away; the new owner id differs from root's 0, so the file
        // belongs to another user.
        ASSERT_EQ(chown(registry_.c_str(), 65534, 65534), 0);
        EXPECT_EQ(create(), REGDB_E_READREGDB) << "owned by another user";
    } else {
        // A file of root's is trusted; one of another user cannot be made here.
        SUCCEED();
    }

    ASSERT_EQ(unlink(registry_.c_str()), 0);
    // A missing file means nothing is registered rather than a read error, whereas a folder at
    // that path is a read error.
    EXPECT_EQ(create(), REGDB_E_CLASSNOTREG) << "no registry file";
    ASSERT_EQ(mkdir(registry_.c_str(), 0700), 0);
    EXPECT_EQ(create(), REGDB_E_READREGDB) << "a folder";
    rmdir(registry_.c_str());
}

TEST_F(ComCreationTest, OnlyInProcessContextsAndNoAggregation)
{
    writeRegistry(std::string(kTestClsidText) + "=" + TEST_COMPONENT_LIBRARY + "\n");
    // With only out-of-process contexts asked for, the in-process registration does not count and
    // the class is reported as not registered.
    EXPECT_EQ(create(CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(create(CLSCTX_INPROC_SERVER), S_OK);

    FakeObject outer(false, S_OK);
    IUnknown* object = nullptr;
    // An outer object for aggregation is refused, and asking for IDispatch, which the test
    // component does not give, fails with E_NOINTERFACE; both leave null in the slot.
    EXPECT_EQ(CoCreateInstance(kTestClsid, static_cast<IRunnableObject*>(&outer), CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    IDispatch* dispatch = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
              E_NOINTERFACE);
    EXPECT_EQ(dispatch, nullptr);
}

TEST_F(ComCreationTest, DefaultRegistryIsInTheProgramFolder)
{
    unsetenv("TOLVANEST_COM_REGISTRY");
    char exe[4096];
    // readlink does not end the name with a NUL, so its returned length builds the string and one
    // byte is kept spare.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string folder(exe, size_t(n));
    folder.resize(folder.rfind('/'));
    EXPECT_EQ(platform::comRegistryPath(), folder + "/ComRegistry.ini");

    // A Windows path in the variable is mapped: C: becomes the installation's drive folder and
    // backslashes become slashes.
    setenv("TOLVANEST_COM_REGISTRY", "C:\\registry\\ComRegistry.ini", 1);
    EXPECT_EQ(platform::comRegistryPath(), installation_.drive() + "/registry/ComRegistry.ini");
}

TEST(ComPtr, HoldsOneReference)
{
    FakeObject object(false, S_OK);
    IUnknown* raw = static_cast<IRunnableObject*>(&object);
    {
        _com_ptr_t<IUnknown> first(raw);
        EXPECT_EQ(object.references, 2u);
        // Taking the raw pointer added one (2); a copy adds one (3), a move only hands the
        // reference on (still 3), and assigning nullptr releases it (2).
        _com_ptr_t<IUnknown> second = first;
        EXPECT_EQ(object.references, 3u);
        _com_ptr_t<IUnknown> third = std::move(second);
        EXPECT_EQ(object.references, 3u);
        third = nullptr;
        EXPECT_EQ(object.references, 2u);
        IUnknown** slot = &first;  // releases, then serves as an [out] slot
        EXPECT_EQ(object.references, 1u);
        EXPECT_EQ(*slot, nullptr);
        // Fills the slot as an [out] parameter would, with a reference of its own; Detach hands it
        // back without releasing, so the Release below balances this AddRef.
        raw->AddRef();
        *slot = raw;
        EXPECT_EQ(first.Detach(), raw);
        raw->Release();
        _com_ptr_t<IUnknown> empty;
        // The arrow operator on an empty pointer throws _com_error instead of calling through
        // null.
        EXPECT_THROW(empty->AddRef(), _com_error);
    }
    EXPECT_EQ(object.references, 1u);
}

}  // namespace
