// The delivered library as the service uses it: copies of the file loaded
// with dlopen, called only through their two exports. Each copy keeps its own
// state, unloading a copy really unloads it, and nothing but the two exports
// leaves the file.
#include "AdapterProject/tests/AdapterTestSupport.h"

#include "TolvanestUtil/Json.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using adapter_test::AdapterEnvironment;
using adapter_test::kAllowedOrigin;
using adapter_test::kRefusedOrigin;
using adapter_test::requestMap;
using tolvanest_test::TestInstallation;

namespace {

// Signatures the two exports are called through after dlsym resolves them; both hand back the
// answer as a char pointer held by the copy, which these tests only read and never free.
typedef char* (*CallMethodEntry)(const char*);
typedef char* (*CallJsonMapMethodEntry)(TolvanestJson*, const char*);

// The answer every initialised copy gives to Tolvanest_GetVersion (index -1); it is compared as
// text only.
const char kVersion[] = "1,1,20,1105";

// One loaded copy of the library and its two entry points.
class LoadedCopy {
public:
    // RTLD_NOW binds every import at dlopen, so a missing import fails here rather than at the
    // first call. RTLD_LOCAL keeps this copy's symbols out of the lookup for later loads. On
    // failure the handle stays null, ready() is false, and dlerror() still holds the reason for
    // the caller's message.
    explicit LoadedCopy(const std::string& path) : path_(path)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return;
        callMethod_ = reinterpret_cast<CallMethodEntry>(dlsym(handle_, "callMethod"));
        callJsonMapMethod_ = reinterpret_cast<CallJsonMapMethodEntry>(dlsym(handle_, "callJsonMapMethod"));
    }
    // Destruction unloads, so a copy made in a block or a loop body is gone when that scope ends;
    // after an explicit unload() this does nothing.
    ~LoadedCopy() { unload(); }
    // Copying is deleted because two owners would each dlclose the same handle.
    LoadedCopy(const LoadedCopy&) = delete;
    LoadedCopy& operator=(const LoadedCopy&) = delete;

    // Callers assert this before any call, since the call helpers below use the entry pointers
    // without checking them.
    bool ready() const { return handle_ && callMethod_ && callJsonMapMethod_; }
    void* handle() const { return handle_; }
    // Returns true when nothing is loaded, otherwise whether dlclose succeeded. The handle is
    // cleared either way, so neither a second unload nor the destructor closes it again.
    bool unload()
    {
        if (!handle_)
            return true;
        const bool closed = dlclose(handle_) == 0;
        handle_ = nullptr;
        return closed;
    }

    // The answer of callJsonMapMethod for the map of `json`, as the copy hands it out.
    const char* callRaw(const std::string& json, const char* name)
    {
        auto map = requestMap(json);
        EXPECT_TRUE(map) << json;
        return callJsonMapMethod_(map.get(), name);
    }
    std::string call(const std::string& json, const char* name) { return text(callRaw(json, name)); }
    // `members` must start with a comma, since it is appended after the index member. For example,
    // index -2 with `, "url": "x"` gives {"TolvanestFunctionIndex": "-2", "url": "x"}.
    std::string callByIndex(int index, const char* name, const std::string& members = "")
    {
        return call("{\"TolvanestFunctionIndex\": \"" + std::to_string(index) + "\"" + members + "}", name);
    }
    std::string callText(const char* request) { return text(callMethod_(request)); }
    char* callJsonMapMethod(TolvanestJson* map, const char* name) { return callJsonMapMethod_(map, name); }

    // A null answer becomes "<null>", so a test can tell it apart from an empty answer "".
    static std::string text(const char* answer) { return answer ? answer : "<null>"; }

private:
    std::string path_;
    void* handle_ = nullptr;
    CallMethodEntry callMethod_ = nullptr;
    CallJsonMapMethodEntry callJsonMapMethod_ = nullptr;
};

class AdapterLibraryTest : public ::testing::Test {
protected:
    // env_ is built from inst_, which works only because inst_ is declared first and so is
    // constructed first.
    AdapterLibraryTest() : env_(inst_) {}

    // A session's private copy of the installed library.
    std::string copyLibrary(int session)
    {
        const std::string folder = inst_.root() + "/Tempfile/Session_" + std::to_string(session);
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/VellacorCAPIATLAdapter.dll";
        std::filesystem::copy_file(ADAPTER_LIBRARY, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // A line of /proc/self/maps that contains the path means some segment of that file is still
    // mapped. The tests use this to see whether dlclose really removed a copy.
    static bool mapped(const std::string& path)
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find(path) != std::string::npos)
                return true;
        return false;
    }

    TestInstallation inst_;
    AdapterEnvironment env_;
};

// ---- what leaves the file ---------------------------------------------------------------

struct DynamicSymbols {
    std::set<std::string> defined;   // global or weak, defined in the file
    std::set<std::string> imported;  // undefined: bound to other libraries when loaded
    bool anyUnique = false;          // STB_GNU_UNIQUE: such a file could never be unloaded
    bool noDelete = false;           // DF_1_NODELETE
};

// The whole file is read into memory, then the section headers are walked. The SHT_DYNSYM table,
// with names from the string table its sh_link points to, gives the defined and imported names.
// The SHT_DYNAMIC table gives the flags. The file is read as 64-bit ELF, and a file shorter than
// an ELF header gives an empty result.
DynamicSymbols readDynamicSymbols(const std::string& path)
{
    DynamicSymbols out;
    // std::ios::ate opens the file at its end, so tellg gives the size the buffer needs.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(size_t(file.tellg()));
    file.seekg(0);
    file.read(bytes.data(), std::streamsize(bytes.size()));
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return out;
    const char* base = bytes.data();
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr& section = sections[i];
        if (section.sh_type == SHT_DYNSYM) {
            const char* names = base + sections[section.sh_link].sh_offset;
            const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + section.sh_offset);
            // Entry 0 of a dynamic symbol table is the null symbol, which is undefined and has
            // name 0. The st_name check keeps it out of `imported`.
            for (size_t k = 0; k < section.sh_size / sizeof(Elf64_Sym); ++k) {
                const unsigned bind = ELF64_ST_BIND(symbols[k].st_info);
                if (bind == STB_GNU_UNIQUE)
                    out.anyUnique = true;
                // Any symbol that is not undefined and not local counts as defined, so weak and
                // STB_GNU_UNIQUE symbols count as exported. An undefined named symbol is one the
                // loader must bind elsewhere.
                if (symbols[k].st_shndx != SHN_UNDEF && bind != STB_LOCAL)
                    out.defined.insert(names + symbols[k].st_name);
                else if (symbols[k].st_shndx == SHN_UNDEF && symbols[k].st_name != 0)
                    out.imported.insert(names + symbols[k].st_name);
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            const auto* entries = reinterpret_cast<const Elf64_Dyn*>(base + section.sh_offset);
            for (size_t k = 0; k < section.sh_size / sizeof(Elf64_Dyn); ++k)
                if (entries[k].d_tag == DT_FLAGS_1 && (entries[k].d_un.d_val & DF_1_NODELETE))
                    out.noDelete = true;
        }
    }
    return out;
}

// Both the file's dynamic table and a loaded copy are checked. No name the library uses inside,
// mangled or plain, may be found through dlsym on the copy's handle.
TEST_F(AdapterLibraryTest, OnlyTheTwoEntryPointsLeaveTheFile)
{
    const DynamicSymbols symbols = readDynamicSymbols(ADAPTER_LIBRARY);
    // The set must match exactly, so any extra defined symbol fails the test, including weak ones
    // from inline or template code.
    EXPECT_EQ(symbols.defined, (std::set<std::string>{"callMethod", "callJsonMapMethod"}));
    // Unique symbols and DF_1_NODELETE each keep a loaded object from being removed by dlclose,
    // which the unload tests below rely on.
    EXPECT_FALSE(symbols.anyUnique);
    EXPECT_FALSE(symbols.noDelete);

    LoadedCopy copy(copyLibrary(0));
    ASSERT_TRUE(copy.ready()) << dlerror();
    for (const char* internal :
         {"_Z11initAdapterv", "adapterResult", "componentInterface", "adapterMap", "_Z26registerComponentFunctionsv",
          "_Z12parseJsonMapPKc", "DllGetClassObject", "CoCreateInstance", "_Z6setLogPKc"})
        EXPECT_EQ(dlsym(copy.handle(), internal), nullptr) << internal;
}

// The destructors of the copy's static objects stay with the copy: the C
// library's list of them is one for the whole process, and the slots of an
// unloaded library are reused only when they come last, so with sessions
// loaded and unloaded in turn it would grow by every session for good (and
// every unload walks all of it).
TEST_F(AdapterLibraryTest, StaticDestructorsStayWithTheCopy)
{
    const DynamicSymbols symbols = readDynamicSymbols(ADAPTER_LIBRARY);
    // The non-empty check proves the table was actually read, so the absence checks that follow
    // cannot pass on a file that gave nothing.
    ASSERT_FALSE(symbols.imported.empty());
    // __cxa_atexit and atexit, with __cxa_thread_atexit_impl for thread_local objects, are how
    // destructors get onto the C library's process-wide list; none of them may be imported.
    EXPECT_EQ(symbols.imported.count("__cxa_atexit"), 0u);
    EXPECT_EQ(symbols.imported.count("atexit"), 0u);
    EXPECT_EQ(symbols.imported.count("__cxa_thread_atexit_impl"), 0u);

    // Copies loaded and unloaded in turn, each used (function statics are
    // made on first use): every one goes when unloaded.
    LoadedCopy first(copyLibrary(0));
    ASSERT_TRUE(first.ready()) << dlerror();
    // The first copy stays loaded through the loop, so every later copy is loaded and unloaded
    // while another copy is live.
    EXPECT_EQ(first.callByIndex(-2, "Tolvanest_Unlock", std::string(", \"url\": \"") + kAllowedOrigin + "\""), "0");
    for (int session = 1; session <= 3; ++session) {
        const std::string path = copyLibrary(session);
        LoadedCopy copy(path);
        ASSERT_TRUE(copy.ready()) << dlerror();
        EXPECT_EQ(copy.callByIndex(-2, "Tolvanest_Unlock", std::string(", \"url\": \"") + kAllowedOrigin + "\""), "0");
        // Index 20 reaches the component, so each copy has created its component and used its
        // function statics before it is unloaded.
        EXPECT_EQ(copy.callByIndex(20, "GetErrorCode"), "11");
        ASSERT_TRUE(copy.unload());
        // The check runs inside the loop, so a copy left mapped fails in its own session.
        EXPECT_FALSE(mapped(path));
    }
    // After three other copies have come and gone, the first still answers, so unloading them left
    // its state alone.
    EXPECT_EQ(first.callByIndex(-1, "Tolvanest_GetVersion"), kVersion);
}

// Each copy looks for the log settings when it starts: a settings file put in
// place while one copy runs is not seen by it, but by the next copy started.
TEST_F(AdapterLibraryTest, EachCopyLooksForTheLogSettingsWhenItStarts)
{
    // The folder where the test expects the output of the settings' C:\logs path to appear.
    const std::string logs = inst_.drive() + "/logs";
    const std::string unlock = std::string(", \"url\": \"") + kAllowedOrigin + "\"";
    LoadedCopy before(copyLibrary(0));
    ASSERT_TRUE(before.ready()) << dlerror();
    EXPECT_EQ(before.callByIndex(-2, "Tolvanest_Unlock", unlock), "0");
    // A copy started without a settings file writes no log, and here not even the folder exists.
    EXPECT_FALSE(std::filesystem::exists(logs));

    // The folder is created empty, so any file found in it later was written by a copy.
    std::filesystem::create_directories(logs);
    ASSERT_TRUE(TestInstallation::writeFile(inst_.temp() + "/VellacorTolvanest.ini",
                                            "[VellacorTolvanest]\nLog File=C:\\logs\\adapter.log\nLog Level=5\n"));
    // A call after the settings exist still writes nothing, because this copy looked for settings
    // only when it started.
    EXPECT_EQ(before.callByIndex(-1, "Tolvanest_GetVersion"), kVersion);
    EXPECT_TRUE(std::filesystem::is_empty(logs)) << "a running copy keeps its set-up";

    LoadedCopy after(copyLibrary(1));
    ASSERT_TRUE(after.ready()) << dlerror();
    EXPECT_EQ(after.callByIndex(-2, "Tolvanest_Unlock", unlock), "0");
    std::string written;
    // Every file in the folder is read, so the test does not depend on the exact file name the
    // copy writes.
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        written += TestInstallation::readFile(entry.path().string());
    EXPECT_NE(written.find("[VellacorCAPIATLAdapter][Normal] Init adapter: VellacorCAPIATLAdapter"), std::string::npos)
        << written;
}

// ---- the service's handshakes, and a component call ----------------------------------------

TEST_F(AdapterLibraryTest, AnswersTheHandshakesAndTheRelease)
{
    LoadedCopy copy(copyLibrary(0));
    ASSERT_TRUE(copy.ready()) << dlerror();
    // The extra AdapterJsonKeyCheck member is accepted alongside an allowed origin.
    const std::string allowed = std::string(", \"url\": \"") + kAllowedOrigin + "\", \"AdapterJsonKeyCheck\": \"true\"";
    const std::string refused = std::string(", \"url\": \"") + kRefusedOrigin + "\"";
    EXPECT_EQ(copy.callByIndex(-2, "Tolvanest_Unlock", allowed), "0");
    // An earlier successful unlock does not make a later unlock with a refused origin succeed.
    EXPECT_EQ(copy.callByIndex(-2, "Tolvanest_Unlock", refused), "61012");
    EXPECT_EQ(copy.callByIndex(-1, "Tolvanest_GetVersion"), kVersion);
    // Release answers an empty text, not a null pointer.
    EXPECT_EQ(copy.callByIndex(-3, "Tolvanest_Release"), "");

    // The request text.
    EXPECT_EQ(copy.callText("{\"FunctionName\": \"Tolvanest_GetVersion\", \"TolvanestFunctionIndex\": \"-1\"}"),
              kVersion);
    // Valid JSON naming no known function gives 61005. JSON that does not parse, a null request
    // and a null map all give "", which differs from that code.
    EXPECT_EQ(copy.callText("{\"a\": \"b\"}"), "61005");
    EXPECT_EQ(copy.callText("{\"a\": "), "");
    EXPECT_EQ(copy.callText(nullptr), "");
    EXPECT_EQ(LoadedCopy::text(copy.callJsonMapMethod(nullptr, "Tolvanest_GetVersion")), "");
    // An unknown name passed to callJsonMapMethod also gives 61005.
    EXPECT_EQ(copy.call("{\"a\": \"b\"}", "NoSuchFunction"), "61005");
}

TEST_F(AdapterLibraryTest, ReachesTheStandInComponent)
{
    LoadedCopy copy(copyLibrary(0));
    ASSERT_TRUE(copy.ready()) << dlerror();
    // GetErrorCode (index 20) answers the stand-in's slot number, 11.
    EXPECT_EQ(copy.callByIndex(20, "GetErrorCode"), "11");
    // The component's journal records each call as its slot number, a tab, then the method name.
    EXPECT_NE(env_.journal().find("11\tGetErrorCode"), std::string::npos) << env_.journal();

    // A creation failure switched on after initialisation changes nothing until Release. After
    // Release, each call must create the component again, fails at the "query" stage and answers
    // 61905, even GetVersion. Once the failure is switched off, the next call creates the
    // component and answers normally.
    env_.failCreation("query");
    EXPECT_EQ(copy.callByIndex(20, "GetErrorCode"), "11") << "an initialised copy creates nothing";
    EXPECT_EQ(copy.callByIndex(-3, "Tolvanest_Release"), "");
    EXPECT_EQ(copy.callByIndex(-1, "Tolvanest_GetVersion"), "61905");
    EXPECT_EQ(copy.callByIndex(20, "GetErrorCode"), "61905");
    env_.failCreation("");
    EXPECT_EQ(copy.callByIndex(20, "GetErrorCode"), "11");
}

// ---- copies ------------------------------------------------------------------------------------------

TEST_F(AdapterLibraryTest, TwoLoadedCopiesKeepSeparateState)
{
    LoadedCopy first(copyLibrary(0));
    LoadedCopy second(copyLibrary(1));
    ASSERT_TRUE(first.ready() && second.ready()) << dlerror();
    // Distinct handles show that dlopen loaded two objects, because the two paths differ.
    ASSERT_NE(first.handle(), second.handle());

    // Results: each copy frees only its own.
    const char* firstAnswer = first.callRaw("{\"TolvanestFunctionIndex\": \"-1\"}", "Tolvanest_GetVersion");
    ASSERT_STREQ(firstAnswer, kVersion);
    EXPECT_EQ(second.callByIndex(-2, "Tolvanest_Unlock", std::string(", \"url\": \"") + kRefusedOrigin + "\""),
              "61012");
    EXPECT_STREQ(firstAnswer, kVersion) << "the second copy's call left the first copy's answer alone";

    // Initialisation and component: releasing one copy leaves the other initialised.
    EXPECT_EQ(second.callByIndex(20, "GetErrorCode"), "11");
    // Failing creation now matters only to a copy that must create again. The second copy was
    // already initialised by its GetErrorCode call above.
    env_.failCreation("create");
    EXPECT_EQ(first.callByIndex(-3, "Tolvanest_Release"), "");
    EXPECT_EQ(first.callByIndex(-1, "Tolvanest_GetVersion"), "61905") << "the first copy creates again, and fails";
    EXPECT_EQ(second.callByIndex(-1, "Tolvanest_GetVersion"), kVersion) << "the second copy is still initialised";
    EXPECT_EQ(second.callByIndex(20, "GetErrorCode"), "11") << "with its own component";
    env_.failCreation("");
    // With failures off, the first copy creates its component again and answers.
    EXPECT_EQ(first.callByIndex(20, "GetErrorCode"), "11");
}

TEST_F(AdapterLibraryTest, UnloadingACopyReallyUnloadsIt)
{
    const std::string path = copyLibrary(0);
    {
        LoadedCopy copy(path);
        ASSERT_TRUE(copy.ready()) << dlerror();
        EXPECT_EQ(copy.callByIndex(20, "GetErrorCode"), "11");
        EXPECT_TRUE(mapped(path));
        ASSERT_TRUE(copy.unload());
    }
    // RTLD_NOLOAD returns a handle only when the object is already loaded and never loads it, so
    // null means dlclose really dropped the copy.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the copy stayed loaded";
    EXPECT_FALSE(mapped(path));

    // Loaded again, it starts uninitialised: its first call creates the component.
    env_.failCreation("create");
    LoadedCopy again(path);
    ASSERT_TRUE(again.ready()) << dlerror();
    EXPECT_EQ(again.callByIndex(-1, "Tolvanest_GetVersion"), "61905");
    env_.failCreation("");
    EXPECT_EQ(again.callByIndex(-1, "Tolvanest_GetVersion"), kVersion);
}

TEST_F(AdapterLibraryTest, ASessionsLifeOfLoadCallReleaseUnload)
{
    // Each session uses a fresh folder, follows unlock, version, a component call and release,
    // then unloads and deletes its file.
    for (int session = 0; session < 3; ++session) {
        const std::string path = copyLibrary(session);
        LoadedCopy copy(path);
        ASSERT_TRUE(copy.ready()) << dlerror();
        EXPECT_EQ(copy.callByIndex(-2, "Tolvanest_Unlock", std::string(", \"url\": \"") + kAllowedOrigin + "\""), "0");
        EXPECT_EQ(copy.callByIndex(-1, "Tolvanest_GetVersion"), kVersion);
        // Every CAPIPureSign parameter, numbers included, is passed as a JSON string.
        EXPECT_EQ(copy.callByIndex(39, "CAPIPureSign",
                                   ", \"strData\": \"d\", \"strSubject\": \"s\", \"iFlags\": \"1\", \"iHashalg\": "
                                   "\"2\", \"iKeyUsage\": \"3\""),
                  "30");
        EXPECT_EQ(copy.callByIndex(-3, "Tolvanest_Release"), "");
        ASSERT_TRUE(copy.unload());
        EXPECT_FALSE(mapped(path));
        // The file is removed only after unload and the map check have shown it is no longer in
        // use.
        std::filesystem::remove(path);
    }
}

}  // namespace
