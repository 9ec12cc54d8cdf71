// The adapter's entry points with its code linked in: both exports, the
// initialisation and its failures (component creation at each stage, the
// function map and index table not allocated), dispatch by index and by name,
// the built-in functions, release and re-initialisation, and the guard that
// keeps every exception inside the library.
//
// Dispatch is tested on a table of 127 test functions standing at the
// component functions' indexes (0 "TolvanestProperty_propput_HashAlgorithm",
// 39 "CAPIPureSign", 69 "CAPISign", the others "TestFunction_<i>").
#include "AdapterProject/AdapterProject.h"

#include "AdapterProject/AdapterConversions.h"
#include "AdapterProject/AdapterState.h"
#include "AdapterProject/ComponentCall.h"
#include "AdapterProject/tests/AdapterTestSupport.h"
#include "Platform/Bstr.h"
#include "Platform/SafeArray.h"
#include "QelLog/tests/LogTestSupport.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/OriginAllowList.h"
#include "TolvanestUtil/Tool.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/TextOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using adapter_test::AdapterEnvironment;
using adapter_test::kAllowedOrigin;
using adapter_test::kRefusedOrigin;
using adapter_test::requestMap;

using fault_test::FaultSite;

namespace {

// ---- the test functions ------------------------------------------------------------------

std::array<std::string, kComponentFunctionCount> testNames()
{
    std::array<std::string, kComponentFunctionCount> names;
    for (int i = 0; i < kComponentFunctionCount; ++i)
        names[i] = "TestFunction_" + std::to_string(i);
    // The three fixed names sit at the indexes the dispatch cases use, so index and name can agree
    // or disagree on purpose; every other slot keeps its "TestFunction_<i>" name.
    names[0] = "TolvanestProperty_propput_HashAlgorithm";
    names[39] = "CAPIPureSign";
    names[69] = "CAPISign";
    return names;
}
const std::array<std::string, kComponentFunctionCount> kTestNames = testNames();

// The names of the test functions run, in order.
std::vector<std::string> ran;

// Each instantiation records its own name in `ran` and answers "ran <name>". A test can then check
// both which handler ran and what the export returned, e.g. testFunction<39> answers "ran
// CAPIPureSign". The request map is ignored.
template <size_t I>
void testFunction(const TolvanestJson*)
{
    ran.push_back(kTestNames[I]);
    // The answer goes through setAdapterResult, so it is the same text the export hands back
    // (call() checks that pointer).
    setAdapterResult(dupString(("ran " + kTestNames[I]).c_str()));
}

template <size_t... I>
constexpr std::array<AdapterFunction, sizeof...(I)> makeHandlers(std::index_sequence<I...>)
{
    return {&testFunction<I>...};
}
// Built at compile time with kComponentFunctionCount entries, one for each component index.
constexpr auto kHandlers = makeHandlers(std::make_index_sequence<kComponentFunctionCount>{});

// Passed to buildFunctionMap as its registration step; registers handler i under name i in index
// order, so the registration order matches the index table the dispatch tests check.
void registerTestFunctions()
{
    for (int i = 0; i < kComponentFunctionCount; ++i)
        registerAdapterFunction(kHandlers[i], kTestNames[i].c_str());
}

// Functions that fail with an exception, after arming the key check, holding
// a PIN and leaving a partial answer.
_bstr_t observedPin;
// The steps run in a fixed order: arm the key check, read the PIN, copy it out, leave a partial
// answer, then throw. The scopes are therefore live while the exception unwinds. observedPin lets
// the test read the PIN's characters after the catch. The partial answer lets the test see that
// the 61011 answer replaces it.
template <typename Raise>
void failingFunction(const TolvanestJson* map, Raise raise)
{
    JsonKeyCheckScope check;
    SecretBstr pin(getJsonBstr(map, "strPin"));
    observedPin = pin.text();
    setAdapterResult(dupString("partial"));
    raise();
}
// Raises a standard library exception.
void throwStandard(const TolvanestJson* map)
{
    failingFunction(map, [] { throw std::runtime_error("boom"); });
}
// _com_issue_error raises a _com_error, so this covers the COM error type.
void throwComError(const TolvanestJson* map)
{
    failingFunction(map, [] { _com_issue_error(E_UNEXPECTED); });
}
// Throws an int, a type with no exception base, so the guard's catch-all path is exercised.
void throwAnything(const TolvanestJson* map)
{
    failingFunction(map, [] { throw 42; });
}

// ---- fixture ------------------------------------------------------------------------------------

class AdapterEntryTest : public log_test::EngineTest {
protected:
    // The environment is built on the engine's `inst`, whose temp directory also holds the
    // settings file written in SetUp.
    AdapterEntryTest() : env_(inst) {}

    void SetUp() override
    {
        // Both resets come before the settings are written, so each test starts from an
        // uninitialised copy with the log front end off.
        resetAdapter();
        resetFrontEnd();
        writeSettings(inst.temp() + "/VellacorTolvanest.ini", settingsText("5", "adapter.log"));
        // Leftover fault injections from a failed test could otherwise break initialisation here.
        fault_test::clearFailures();
        ran.clear();
        // Baselines for TearDown: any BSTR or SAFEARRAY still alive beyond these counts at the end
        // is reported as left behind.
        bstrs_ = platform::liveBstrCount();
        arrays_ = platform::liveSafeArrayCount();
    }

    void TearDown() override
    {
        // Failures are cleared first, so the release in resetAdapter runs without injected faults.
        fault_test::clearFailures();
        // observedPin holds a BSTR of its own and must be emptied before the live count is
        // compared.
        observedPin = _bstr_t();
        resetAdapter();
        resetFrontEnd();
        // A key check scope left armed would leak into the next test's calls.
        EXPECT_FALSE(jsonKeyCheckActive.load());
        EXPECT_EQ(platform::liveBstrCount(), bstrs_) << "BSTRs left";
        EXPECT_EQ(platform::liveSafeArrayCount(), arrays_) << "SAFEARRAYs left";
    }

    // This copy back to its loaded state.
    static void resetAdapter()
    {
        // Release keeps the component object (see the release test). The pointer is therefore
        // dropped by hand, so the next initialisation creates a fresh object.
        Tolvanest_Release(nullptr);
        componentInterface = nullptr;
        // Clears the last answer, so it is not counted as a live allocation or mistaken for a new
        // answer.
        setAdapterResult(nullptr);
    }
    static void resetFrontEnd()
    {
        logFrontState.logEnabled.store(false);
        // Zeroes the whole prefix buffer, not just its first byte, so nothing of an earlier prefix
        // can show up.
        std::memset(logFrontState.prefix, 0, sizeof logFrontState.prefix);
    }

    // Maps a null answer to "<null>", so it cannot be confused with the empty answer the exports
    // give for missing arguments.
    static std::string text(const char* answer) { return answer ? std::string(answer) : std::string("<null>"); }

    // callJsonMapMethod with the map of `json` and the function name.
    std::string call(const std::string& json, const char* name)
    {
        auto map = requestMap(json);
        EXPECT_TRUE(map) << json;
        // The export returns the adapter's own result buffer, which the next check confirms by
        // pointer, not by text.
        char* answer = callJsonMapMethod(map.get(), name);
        EXPECT_EQ(answer, adapterResult) << "the answer is the adapter's result text";
        return text(answer);
    }
    std::string callByIndex(int index, const char* name)
    {
        // The index is sent as a JSON string, e.g. index -1 gives {"TolvanestFunctionIndex":
        // "-1"}.
        return call("{\"TolvanestFunctionIndex\": \"" + std::to_string(index) + "\"}", name);
    }

    // The initialised copy with the test functions in place of the component functions.
    void installTestFunctions()
    {
        // The first call initialises the copy with the real component functions. buildFunctionMap
        // then replaces them with the test handlers.
        ASSERT_EQ(callByIndex(-1, "Tolvanest_GetVersion"), "1,1,20,1105");
        ASSERT_TRUE(adapterInitialised);
        ASSERT_TRUE(buildFunctionMap(registerTestFunctions));
        ASSERT_EQ(componentFunctionCount, kComponentFunctionCount);
        // The three built-ins are counted on top of the component functions, e.g. 127 + 3 = 130
        // entries.
        ASSERT_EQ(adapterMap->count, uint32_t(kComponentFunctionCount + 3));
        // Moves the mark past the initialisation's log lines, so only the test's own calls are
        // searched.
        logMark_ = logLines().size();
    }

    // Text parts of the lines logged since the last mark (or the start).
    std::string logged()
    {
        auto lines = logLines();
        std::string all;
        // Starts at the mark, so anything logged before markLog or installTestFunctions is
        // ignored.
        for (size_t i = logMark_; i < lines.size(); ++i)
            all += log_test::textOf(lines[i]) + "\n";
        return all;
    }
    void markLog() { logMark_ = logLines().size(); }
    // A substring match over all text since the mark, so a piece can sit anywhere inside a line.
    bool loggedLine(const std::string& piece) { return logged().find(piece) != std::string::npos; }

    AdapterEnvironment env_;

private:
    long bstrs_ = 0;
    long arrays_ = 0;
    size_t logMark_ = 0;
};

// ---- built-in functions -----------------------------------------------------------------------

TEST_F(AdapterEntryTest, BuiltInsAnswerByIndexWhateverTheName)
{
    // Built-ins are chosen by index alone. Index -1 answers the version under any name, and -2
    // runs the unlock check even when named "Tolvanest_GetVersion". Index -3 releases, leaving the
    // copy uninitialised.
    EXPECT_EQ(callByIndex(-1, "anything at all"), "1,1,20,1105");
    EXPECT_EQ(call(std::string("{\"TolvanestFunctionIndex\": \"-2\", \"url\": \"") + kAllowedOrigin + "\"}",
                   "Tolvanest_GetVersion"),
              "0");
    EXPECT_EQ(callByIndex(-3, "x"), "");
    EXPECT_FALSE(adapterInitialised);
}

TEST_F(AdapterEntryTest, BuiltInsAnswerByName)
{
    // The index 500 falls outside every table, so the name decides, and the name is matched
    // without regard to case.
    EXPECT_EQ(call("{\"a\": \"1\", \"TolvanestFunctionIndex\": \"500\"}", "TOLVANEST_GETVERSION"), "1,1,20,1105");
    // With no index given, the name "Tolvanest_Unlock" is found among the built-ins.
    EXPECT_EQ(call(std::string("{\"url\": \"") + kAllowedOrigin + "\"}", "Tolvanest_Unlock"), "0");
}

struct UnlockCase {
    const char* name;
    std::string request;
    const char* expected;
};

TEST_F(AdapterEntryTest, UnlockAnswersZeroOnlyForAnAllowedOrigin)
{
    // Only an exact allowed origin passes, the explicit default port included. A different scheme,
    // an added path, an empty value, "null" or a missing url all get 61012.
    const UnlockCase cases[] = {
        {"allowed", std::string("\"url\": \"") + kAllowedOrigin + "\"", "0"},
        {"allowed, explicit default port", std::string("\"url\": \"") + kAllowedOrigin + ":443\"", "0"},
        {"refused", std::string("\"url\": \"") + kRefusedOrigin + "\"", "61012"},
        {"other scheme", "\"url\": \"http://pages.example\"", "61012"},
        {"with a path", std::string("\"url\": \"") + kAllowedOrigin + "/page\"", "61012"},
        {"empty", "\"url\": \"\"", "61012"},
        {"null origin", "\"url\": \"null\"", "61012"},
        {"missing", "\"a\": \"b\"", "61012"},
        // Base64 of "https://pages.example", decoded before it is checked.
        {"flagged", "\"url\": \"aHR0cHM6Ly9wYWdlcy5leGFtcGxl\", \"url_TolvanestBase64Flag\": \"true\"", "0"},
    };
    // Index -2 is always sent, so every case reaches the unlock check by index.
    for (const UnlockCase& c : cases)
        EXPECT_EQ(call("{\"TolvanestFunctionIndex\": \"-2\", " + c.request + "}", "Tolvanest_Unlock"), c.expected)
            << c.name;
}

namespace {
// The list file is looked at once a second at most; this clock moves on a
// second after each change of the file.
int64_t allowListNowNs = 0;
// Returns the fixed time the test sets, so the list's re-read follows the test's steps and not the
// wall clock.
int64_t allowListClock() { return allowListNowNs; }
}  // namespace

TEST_F(AdapterEntryTest, UnlockRefusesEveryOriginWithoutAUsableList)
{
    // Swaps in the test clock; setting it back to nullptr at the end returns to the default clock.
    setOriginAllowListClock(allowListClock);
    // Adds 1,000,000,000 ns, one second, so the next unlock reads the list file again.
    const auto aSecondLater = [] { allowListNowNs += 1000000000; };
    const std::string request =
        std::string("{\"TolvanestFunctionIndex\": \"-2\", \"url\": \"") + kAllowedOrigin + "\"}";
    // A list holding only a comment line is empty, so even the allowed origin is refused.
    env_.writeAllowList("# nothing allowed\n");
    aSecondLater();
    EXPECT_EQ(call(request, "Tolvanest_Unlock"), "61012");
    EXPECT_TRUE(loggedLine("Allowed origin list empty, every origin is refused: ")) << logged();

    // Mode 0666 lets others write the file, and the list is not taken even though it names the
    // allowed origin.
    env_.writeAllowList(std::string(kAllowedOrigin) + "\n", 0666);
    aSecondLater();
    EXPECT_EQ(call(request, "Tolvanest_Unlock"), "61012") << "a list others may write is not taken";

    // With the file gone, the list is unusable, which logs a different line from the empty case.
    unlink(env_.allowListPath().c_str());
    aSecondLater();
    EXPECT_EQ(call(request, "Tolvanest_Unlock"), "61012");
    EXPECT_TRUE(loggedLine("Allowed origin list unusable, every origin is refused: ")) << logged();
    setOriginAllowListClock(nullptr);
}

TEST_F(AdapterEntryTest, ReleaseReturnsToUninitialisedAndTheNextCallInitialisesAgain)
{
    ASSERT_EQ(callByIndex(-1, "v"), "1,1,20,1105");
    ASSERT_TRUE(adapterInitialised);
    // Holding `first` keeps the old object alive, so a different pointer after re-initialisation
    // can only mean a newly created object.
    IVellacorCAPIATLPtr first = componentInterface;
    ASSERT_TRUE(first);

    markLog();
    // Release by index -3 clears the map, the index table and the count. Only the component
    // pointer survives.
    EXPECT_EQ(callByIndex(-3, "Tolvanest_Release"), "");
    EXPECT_FALSE(adapterInitialised);
    EXPECT_EQ(adapterMap, nullptr);
    EXPECT_EQ(adapterIndexTable, nullptr);
    EXPECT_EQ(componentFunctionCount, 0);
    EXPECT_TRUE(componentInterface) << "the component stays until the next initialisation";
    EXPECT_TRUE(loggedLine("TolvanestRelease"));

    markLog();
    // Any call re-initialises, and that logs the adapter name again.
    EXPECT_EQ(callByIndex(-1, "v"), "1,1,20,1105");
    EXPECT_TRUE(adapterInitialised);
    EXPECT_TRUE(loggedLine("Init adapter: VellacorCAPIATLAdapter")) << logged();
    EXPECT_TRUE(componentInterface);
    EXPECT_NE(componentInterface.GetInterfacePtr(), first.GetInterfacePtr()) << "a new component object";
}

TEST_F(AdapterEntryTest, InitialisationLogsItsSteps)
{
    EXPECT_EQ(callByIndex(-1, "v"), "1,1,20,1105");
    const std::string log = logged();
    // The log writes the tab of the two counts as "\t".
    const std::string components = "\\tComponent api: " + std::to_string(componentFunctionCount);
    for (const std::string& piece :
         {std::string("Init adapter: VellacorCAPIATLAdapter"), std::string("Adatper compile date: "),
          std::string("Adatper compile time: "), std::string("Success enable:"), components,
          std::string("\\tSystem api: 3"), std::string("Enable adapter func: Tolvanest_GetVersion"),
          std::string("FunctionIndex: -1")})
        EXPECT_NE(log.find(piece), std::string::npos) << piece << "\n" << log;
    // The map holds exactly three entries beyond the component functions: the built-ins.
    EXPECT_EQ(adapterMap->count - uint32_t(componentFunctionCount), 3u);
    // Each call logs its arrival and the build of the library.
    markLog();
    // A second call logs its arrival and the build date again, even though the copy is already
    // initialised.
    callByIndex(-1, "v");
    EXPECT_TRUE(loggedLine("Into json map adapter: VellacorCAPIATLAdapter"));
    EXPECT_TRUE(loggedLine("Adatper compile date: "));
}

TEST_F(AdapterEntryTest, UnloadingReleasesWhatTheCopyHolds)
{
    ASSERT_EQ(callByIndex(-1, "v"), "1,1,20,1105");
    // Confirms that logging created the mutex, so its release below proves something.
    ASSERT_NE(qelLogState.mutex.load(), nullptr) << "logging took the log mutex";
    // Frees everything the copy holds (answer, map, index table, count, flag and log mutex), as
    // done when the library is unloaded.
    releaseAdapterState();
    EXPECT_EQ(adapterResult, nullptr);
    EXPECT_EQ(adapterMap, nullptr);
    EXPECT_EQ(adapterIndexTable, nullptr);
    EXPECT_EQ(componentFunctionCount, 0);
    EXPECT_FALSE(adapterInitialised);
    EXPECT_EQ(qelLogState.mutex.load(), nullptr);
}

// ---- component creation ---------------------------------------------------------------------

TEST_F(AdapterEntryTest, ACreationFailureAtEachStageAnswers61905AndTheNextCallTriesAgain)
{
    // Each stage makes one step of component creation fail: creation, running, interface query, or
    // a registry without the class.
    struct Stage {
        const char* name;
        std::function<void()> arrange;
    };
    const Stage stages[] = {
        {"CoCreateInstance", [this] { env_.failCreation("create"); }},
        {"OleRun", [this] { env_.failCreation("run"); }},
        {"QueryInterface", [this] { env_.failCreation("query"); }},
        {"class not registered", [this] { env_.writeRegistry("# nothing registered\n"); }},
    };
    for (const Stage& stage : stages) {
        // Each stage starts uninitialised and without a component, so the failure hits a fresh
        // initialisation.
        resetAdapter();
        stage.arrange();
        markLog();
        // Creation fails before dispatch, so even the version built-in answers 61905. The unlock
        // and a component name answer the same.
        EXPECT_EQ(callByIndex(-1, "Tolvanest_GetVersion"), "61905") << stage.name;
        EXPECT_EQ(call(std::string("{\"TolvanestFunctionIndex\": \"-2\", \"url\": \"") + kAllowedOrigin + "\"}",
                       "Tolvanest_Unlock"),
                  "61905")
            << stage.name << ": the handshake sees the failure";
        EXPECT_EQ(call("{\"a\": \"b\"}", "CAPIPureSign"), "61905") << stage.name;
        EXPECT_FALSE(adapterInitialised) << stage.name;
        EXPECT_FALSE(componentInterface) << stage.name;
        EXPECT_TRUE(loggedLine("Component init error!")) << stage.name;

        // Clearing the failure key and restoring the registry entry lets the retry below create
        // the component.
        env_.failCreation("");
        env_.writeRegistry("{7D98FA21-EB22-41CB-AA15-F659C1B5956B}=" STANDIN_COMPONENT_LIBRARY "\n");
        // A failed initialisation leaves nothing set, so the next call tries the whole creation
        // again and succeeds.
        EXPECT_EQ(callByIndex(-1, "Tolvanest_GetVersion"), "1,1,20,1105") << stage.name;
        EXPECT_TRUE(adapterInitialised) << stage.name;
        EXPECT_TRUE(componentInterface) << stage.name;
    }
}

// ---- the function map and the index table not allocated ---------------------------------

TEST_F(AdapterEntryTest, WithoutAFunctionMapTheBuiltInsStillAnswerAndTheNextCallTriesAgain)
{
    // Fails only an allocation the size of AdapterMap, which is the function map. The version
    // built-in still answers by index -1, but the copy stays uninitialised.
    fault_test::failWhen(FaultSite::Heap, [](size_t size) { return size == sizeof(AdapterMap); });
    EXPECT_EQ(callByIndex(-1, "v"), "1,1,20,1105");
    EXPECT_FALSE(adapterInitialised);
    EXPECT_EQ(adapterMap, nullptr);
    // With no map, index 5 is out of range and the name cannot be looked up, so the answer is
    // 61005.
    EXPECT_EQ(callByIndex(5, "CAPIPureSign"), "61005") << "every component index is out of range";
    EXPECT_TRUE(loggedLine("Parameter inputTolvanestJson is null at")) << logged();
    // Without a map even a built-in's name is not found, as built-ins are then reachable only by
    // index.
    EXPECT_EQ(call("{\"a\": \"b\"}", "Tolvanest_GetVersion"), "61005") << "no map to search by name";

    fault_test::clearFailures();
    // Once the fault is cleared, the next call initialises in full.
    EXPECT_EQ(call("{\"a\": \"b\"}", "Tolvanest_GetVersion"), "1,1,20,1105");
    EXPECT_TRUE(adapterInitialised);
}

TEST_F(AdapterEntryTest, WithoutAnIndexTableTheCopyStaysUninitialisedAndTriesAgain)
{
    // The table is the only allocation of whole entries.
    fault_test::failWhen(FaultSite::Heap, [](size_t size) { return size % sizeof(AdapterFunctionEntry) == 0; });
    // The version still answers by index, but without the table the count stays 0 and the flag
    // false.
    EXPECT_EQ(callByIndex(-1, "v"), "1,1,20,1105");
    EXPECT_FALSE(adapterInitialised);
    EXPECT_EQ(adapterIndexTable, nullptr);
    EXPECT_EQ(componentFunctionCount, 0);

    fault_test::clearFailures();
    // With the fault cleared, the table is allocated and the copy becomes initialised.
    EXPECT_EQ(callByIndex(-1, "v"), "1,1,20,1105");
    EXPECT_TRUE(adapterInitialised);
    EXPECT_NE(adapterIndexTable, nullptr);
}

TEST_F(AdapterEntryTest, AnUnsortedMapNeverRunsAFunctionUnderAnotherName)
{
    ASSERT_EQ(callByIndex(-1, "v"), "1,1,20,1105");
    // Fails the one allocation of a full entry array during the rebuild, so buildFunctionMap
    // returns false while a map still exists.
    fault_test::failWhen(FaultSite::Heap,
                         [](size_t size) { return size == sizeof(AdapterFunctionEntry) * kComponentFunctionCount; });
    ASSERT_FALSE(buildFunctionMap(registerTestFunctions));
    fault_test::clearFailures();
    ASSERT_NE(adapterMap, nullptr);
    for (const std::string& name : kTestNames) {
        auto map = requestMap("{\"a\": \"b\"}");
        // Cleared before each call, so the answer checked is this call's own.
        setAdapterResult(nullptr);
        dispatchAdapterFunction(map.get(), name.c_str());
        const std::string answer = text(adapterResult);
        // In such a map a name may not be found, giving 61005. When a handler does run, it must be
        // the one registered under that name.
        EXPECT_TRUE(answer == "ran " + name || answer == "61005") << name << " answered " << answer;
    }
}

// ---- dispatch by index and by name ---------------------------------------------------------

struct DispatchCase {
    const char* name;
    // The name comes from the second field; only the members listed here go into the map.
    const char* request;   // the map's members besides none
    const char* function;  // FunctionName
    const char* ran;       // the test function expected to run, or null
    // False exactly when "FunctionIndex mode: Fail" must be logged, meaning the index did not
    // decide.
    bool byIndex;          // found by index (no "FunctionIndex mode: Fail")
    // Whether "FunctionIndex: Out of range" must be logged.
    bool outOfRange;
};

TEST_F(AdapterEntryTest, DispatchByIndexThenByName)
{
    installTestFunctions();
    // Index 127 is one past the last component index, and -4 is below the built-ins; both log out
    // of range and fall back to the name. 99999999999 does the same. Index 3 holds TestFunction_3,
    // so "tolvanest_getversion" mismatches and the name search finds the built-in, running no test
    // function.
    const DispatchCase cases[] = {
        {"index and name agree", "\"TolvanestFunctionIndex\": \"39\"", "CAPIPureSign", "CAPIPureSign", true, false},
        {"names compare without case", "\"TolvanestFunctionIndex\": \"39\"", "capipuresign", "CAPIPureSign", true,
         false},
        {"index of another name: by name", "\"TolvanestFunctionIndex\": \"39\"", "CAPISign", "CAPISign", false, false},
        {"no index is index 0", "\"a\": \"b\"", "TolvanestProperty_propput_HashAlgorithm",
         "TolvanestProperty_propput_HashAlgorithm", true, false},
        {"no index, another name", "\"a\": \"b\"", "CAPISign", "CAPISign", false, false},
        {"index 126", "\"TolvanestFunctionIndex\": \"126\"", "TestFunction_126", "TestFunction_126", true, false},
        {"index 127 is out of range", "\"TolvanestFunctionIndex\": \"127\"", "capisign", "CAPISign", false, true},
        {"index -4 is out of range", "\"TolvanestFunctionIndex\": \"-4\"", "CAPIPureSign", "CAPIPureSign", false, true},
        {"huge index", "\"TolvanestFunctionIndex\": \"99999999999\"", "CAPISign", "CAPISign", false, true},
        {"index not a number", "\"TolvanestFunctionIndex\": \"x\"", "CAPISign", "CAPISign", false, false},
        {"built-in by name", "\"TolvanestFunctionIndex\": \"3\"", "tolvanest_getversion", nullptr, false, false},
    };
    for (const DispatchCase& c : cases) {
        ran.clear();
        // Each case gets its own log window and run list.
        markLog();
        const std::string answer = call(std::string("{") + c.request + "}", c.function);
        if (c.ran) {
            EXPECT_EQ(answer, std::string("ran ") + c.ran) << c.name;
            EXPECT_EQ(ran, std::vector<std::string>{c.ran}) << c.name;
        } else {
            EXPECT_EQ(answer, "1,1,20,1105") << c.name;
            EXPECT_TRUE(ran.empty()) << c.name;
        }
        // A successful index lookup must log no fallback line; every other case must log one.
        EXPECT_EQ(loggedLine("FunctionIndex mode: Fail"), !c.byIndex) << c.name << "\n" << logged();
        EXPECT_EQ(loggedLine("FunctionIndex: Out of range"), c.outOfRange) << c.name;
    }
}

TEST_F(AdapterEntryTest, AMismatchedIndexLogsBothNames)
{
    installTestFunctions();
    // No index means index 0, whose name differs from CAPISign. Both names are logged, and the
    // name search runs CAPISign.
    EXPECT_EQ(call("{\"a\": \"b\"}", "CAPISign"), "ran CAPISign");
    const std::string log = logged();
    for (const char* piece :
         {"FunctionIndex: 0", "TolvanestFunctionIndex is not match with adapter", "FunctionName from web: CAPISign",
          "FunctionName in adapter: TolvanestProperty_propput_HashAlgorithm", "FunctionIndex mode: Fail",
          "Function search name mode: CAPISign"})
        EXPECT_NE(log.find(piece), std::string::npos) << piece << "\n" << log;
}

TEST_F(AdapterEntryTest, UnknownNamesAnswer61005)
{
    installTestFunctions();
    // A 600-character name and names differing from a real one by a missing or extra letter are
    // refused, so only whole names match.
    const std::string longName(600, 'N');
    for (const std::string& name : {std::string("NoSuchFunction"), std::string(""), longName,
                                    std::string("CAPIPureSig"), std::string("CAPIPureSignX")}) {
        markLog();
        // Index 39's name does not match any of these, and the name search finds none, so each
        // answers 61005.
        EXPECT_EQ(call("{\"TolvanestFunctionIndex\": \"39\"}", name.c_str()), "61005") << name.size();
        EXPECT_TRUE(loggedLine("Function name does not match: ")) << name.size();
    }
    EXPECT_TRUE(ran.empty());
}

// ---- the exports' arguments and results ---------------------------------------------------

TEST_F(AdapterEntryTest, MissingArgumentsAnswerTheEmptyTextWithoutInitialising)
{
    auto map = requestMap("{\"TolvanestFunctionIndex\": \"-1\"}");
    // A null map or name answers the empty text before any initialisation is attempted, as the
    // flag and component checks below show.
    EXPECT_EQ(text(callJsonMapMethod(nullptr, "Tolvanest_GetVersion")), "");
    EXPECT_EQ(text(callJsonMapMethod(map.get(), nullptr)), "");
    EXPECT_EQ(text(callJsonMapMethod(nullptr, nullptr)), "");
    EXPECT_EQ(text(callMethod(nullptr)), "");
    EXPECT_FALSE(adapterInitialised);
    EXPECT_FALSE(componentInterface);
}

// What an export was not given is answered and named in the log (of a copy
// whose log is set up; before its first initialisation it has none).
TEST_F(AdapterEntryTest, WhatAnExportWasNotGivenIsLogged)
{
    // Initialises first, so the copy's log exists and the missing arguments can be logged.
    ASSERT_EQ(callByIndex(-1, "v"), "1,1,20,1105");
    auto map = requestMap("{\"TolvanestFunctionIndex\": \"-1\"}");
    struct NotGivenCase {
        const char* name;
        std::function<char*()> call;
        const char* expected;
        // Must appear in this order, checked with tolvanest_test::inOrder.
        std::vector<std::string> logged;  // in this order
    };
    const NotGivenCase cases[] = {
        {"no request text",
         [] { return callMethod(nullptr); },
         "",
         {"Into adapter: VellacorCAPIATLAdapter",
          "Adatper compile date: ", "Adatper compile time: ", "Parameter JSONObj is null at AdapterProject.cpp "}},
        {"a request text that does not parse",
         [] { return callMethod("{\"FunctionName\": \"Tolvanest_GetVersion\""); },
         "",
         {"Into adapter: VellacorCAPIATLAdapter", "Memory allocate fail at file: AdapterProject.cpp",
          "Memory allocate fail at line: "}},
        {"no FunctionName in the request text",
         [] { return callMethod("{\"a\": \"1\"}"); },
         "61005",
         {"Into adapter: VellacorCAPIATLAdapter", "= DISPLAY PARAMETER", "] a: 1", "Function name is null"}},
        {"no map",
         [] { return callJsonMapMethod(nullptr, "Tolvanest_GetVersion"); },
         "",
         {"Into json map adapter: VellacorCAPIATLAdapter", "Parameter JsonMap is null at AdapterProject.cpp "}},
        {"no function name",
         [&map] { return callJsonMapMethod(map.get(), nullptr); },
         "",
         {"Into json map adapter: VellacorCAPIATLAdapter", "Parameter FunctionName is null at AdapterProject.cpp "}},
    };
    for (const NotGivenCase& c : cases) {
        markLog();
        EXPECT_EQ(text(c.call()), c.expected) << c.name;
        const std::string log = logged();
        EXPECT_TRUE(tolvanest_test::inOrder(log, c.logged)) << c.name << "\n" << log;
        // No "] FunctionIndex: " line means none of these requests reached dispatch.
        EXPECT_EQ(log.find("] FunctionIndex: "), std::string::npos) << c.name << ": nothing was dispatched";
    }
}

TEST_F(AdapterEntryTest, CallMethodParsesTheRequestText)
{
    struct TextCase {
        const char* request;
        const char* expected;
    };
    // Broken JSON, "{}" and "" answer the empty text, while a map without a function name answers
    // 61005. The key "functionname" is matched without regard to case.
    const TextCase cases[] = {
        {"{\"FunctionName\": \"Tolvanest_GetVersion\"", ""},
        {"{\"FunctionName\": \"Tolvanest_GetVersion\"]", ""},
        {"{}", ""},
        {"", ""},
        {"{\"a\": \"1\"}", "61005"},
        {"{\"FunctionName\": \"Tolvanest_GetVersion\", \"TolvanestFunctionIndex\": \"-1\"}", "1,1,20,1105"},
        {"{\"functionname\": \"TOLVANEST_GETVERSION\"}", "1,1,20,1105"},
        {"{\"FunctionName\": \"NoSuchFunction\"}", "61005"},
        // "VG9sdmFuZXN0X0dldFZlcnNpb24=" is Base64 of "Tolvanest_GetVersion", its '=' URL-escaped.
        {"{\"FunctionName\": \"VG9sdmFuZXN0X0dldFZlcnNpb24%3D\", \"FunctionName_TolvanestBase64Flag\": \"true\"}",
         "1,1,20,1105"},
    };
    for (const TextCase& c : cases) {
        char* answer = callMethod(c.request);
        // Both exports return the adapter's result buffer itself.
        EXPECT_EQ(answer, adapterResult);
        EXPECT_EQ(text(answer), c.expected) << c.request;
    }
}

TEST_F(AdapterEntryTest, CallMethodWithoutFunctionNameDoesNotInitialise)
{
    // A request text without FunctionName is answered 61005 before the component is created.
    EXPECT_EQ(text(callMethod("{\"TolvanestFunctionIndex\": \"-1\"}")), "61005");
    EXPECT_FALSE(adapterInitialised);
    EXPECT_FALSE(componentInterface);
}

TEST_F(AdapterEntryTest, EachCallReplacesTheLastAnswer)
{
    const std::string first = callByIndex(-1, "v");
    // Kept only as a pointer; the second call replaces that answer.
    char* held = adapterResult;
    EXPECT_EQ(first, "1,1,20,1105");
    const std::string second = call(
        std::string("{\"TolvanestFunctionIndex\": \"-2\", \"url\": \"") + kRefusedOrigin + "\"}", "Tolvanest_Unlock");
    EXPECT_EQ(second, "61012");
    // The new answer is a fresh result, not null.
    EXPECT_NE(adapterResult, nullptr);
    (void)held;  // freed by the second call; ASan reports any later use
}

// ---- no exception leaves an export ------------------------------------------------------------

TEST_F(AdapterEntryTest, ExceptionsAnswer61011AfterEveryScopeCleanedUp)
{
    installTestFunctions();
    registerAdapterFunction(throwStandard, "ThrowStandard");
    registerAdapterFunction(throwComError, "ThrowComError");
    registerAdapterFunction(throwAnything, "ThrowAnything");
    // Sorts the map again after the three registrations, so the name search reads a sorted map
    // with the new names in it.
    sortAdapterMap(adapterMap);

    for (const char* name : {"ThrowStandard", "ThrowComError", "ThrowAnything"}) {
        markLog();
        // AdapterJsonKeyCheck "true" is sent with the PIN, so the key check scope and the PIN are
        // both live when the exception is thrown.
        EXPECT_EQ(call("{\"strPin\": \"123456\", \"AdapterJsonKeyCheck\": \"true\"}", name), "61011") << name;
        // The exception left the scope armed, so this shows its unwinding disarmed the check.
        EXPECT_FALSE(jsonKeyCheckActive.load()) << name;
        // The six characters of "123456" must all read zero by the time the answer arrives.
        ASSERT_EQ(observedPin.length(), 6u) << name;
        for (UINT i = 0; i < observedPin.length(); ++i)
            EXPECT_EQ(static_cast<const char16_t*>(observedPin)[i], u'\0') << name << ": the PIN was wiped";
        EXPECT_TRUE(loggedLine("Catch adapter exception: ")) << name;
        // Emptied before the next call so its BSTR does not count as left behind.
        observedPin = _bstr_t();

        // Through the request text too: the parsed map is released.
        const std::string request = std::string("{\"FunctionName\": \"") + name + "\", \"strPin\": \"0000\"}";
        // The request-text export parses its own map, which must also be released on the exception
        // path, e.g. the four-digit PIN here.
        EXPECT_EQ(text(callMethod(request.c_str())), "61011") << name;
        observedPin = _bstr_t();
    }
    // The copy keeps working.
    EXPECT_EQ(callByIndex(39, "CAPIPureSign"), "ran CAPIPureSign");
}

TEST_F(AdapterEntryTest, AnExceptionWhileAParameterIsConvertedIsCaughtToo)
{
    installTestFunctions();
    registerAdapterFunction(throwStandard, "ReadsAPin");
    sortAdapterMap(adapterMap);
    // Makes a COM conversion fail, so the exception is raised while the PIN parameter is read,
    // before throwStandard's own throw. It is still answered 61011.
    fault_test::injectComConversionFailure(0);
    EXPECT_EQ(call("{\"strPin\": \"1\"}", "ReadsAPin"), "61011");
    // Cleared right away, so the release in TearDown is not affected.
    fault_test::clearFailures();
}

}  // namespace
