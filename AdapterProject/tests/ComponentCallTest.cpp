// The call pattern with the adapter's code linked in and a component object
// of the test's own: answers when the component succeeds without writing its
// out value, a missing component, and secrets that must leave no copy behind
// in freed memory on any way out of a function (every free() of the process
// is watched while the call runs, BSTRs included, since SysFreeString frees
// with free()).
#include "AdapterProject/AdapterProject.h"
#include "AdapterProject/AdapterState.h"
#include "AdapterProject/ComponentCall.h"
#include "AdapterProject/tests/ComponentTestSupport.h"
#include "AdapterProject/tests/FakeComponent.h"
#include "Platform/Bstr.h"
#include "Platform/SafeArray.h"
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonKeyCheck.h"
#include "TolvanestUtil/Log.h"
#include "tests/support/FaultInjection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (its header is not installed here).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#else
#include <malloc.h>
#endif

using namespace component_test;

// ---- watching freed memory ---------------------------------------------------------------

namespace {

// Byte patterns that must not be found in a block when it is freed.
constexpr int kNeedleRoom = 8;
struct Needle {
    unsigned char bytes[256];
    size_t length;
};
Needle needles[kNeedleRoom];
std::atomic<int> needleCount{0};
std::atomic<bool> watching{false};
std::atomic<int> blocksWithSecrets{0};

bool holds(const unsigned char* block, size_t size, const Needle& needle)
{
    if (needle.length == 0 || size < needle.length)
        return false;
    for (size_t i = 0; i + needle.length <= size; ++i)
        if (block[i] == needle.bytes[0] && std::memcmp(block + i, needle.bytes, needle.length) == 0)
            return true;
    return false;
}

void inspectFreedBlock(const void* block, size_t size)
{
    if (!watching.load(std::memory_order_relaxed) || !block)
        return;
    const auto* bytes = static_cast<const unsigned char*>(block);
    int count = needleCount.load();
    for (int i = 0; i < count; ++i)
        if (holds(bytes, size, needles[i]))
            blocksWithSecrets.fetch_add(1);
}

#if defined(__SANITIZE_ADDRESS__)
void onMalloc(const volatile void*, size_t) {}
void onFree(const volatile void* block)
{
    if (watching.load(std::memory_order_relaxed) && block)
        inspectFreedBlock(const_cast<const void*>(block),
                          __sanitizer_get_allocated_size(const_cast<const void*>(block)));
}
bool installFreeWatch()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}
#else
bool installFreeWatch() { return true; }
#endif

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// Without the sanitizer's allocator hooks, this program's free() looks at
// every block before the C library frees it (libraries bind to it too).
extern "C" void __libc_free(void*);
extern "C" void free(void* block)
{
    if (block && watching.load(std::memory_order_relaxed))
        inspectFreedBlock(block, malloc_usable_size(block));
    __libc_free(block);
}
#endif

namespace {

// Watches for the UTF-8 and the UTF-16 form of each text while it lives.
class SecretWatch {
public:
    explicit SecretWatch(const std::vector<std::string>& secrets)
    {
        int n = 0;
        for (const std::string& secret : secrets) {
            Needle& narrow = needles[n++];
            narrow.length = secret.size();
            std::memcpy(narrow.bytes, secret.data(), secret.size());
            Needle& wide = needles[n++];  // the secrets here are ASCII
            wide.length = secret.size() * 2;
            for (size_t i = 0; i < secret.size(); ++i) {
                wide.bytes[2 * i] = static_cast<unsigned char>(secret[i]);
                wide.bytes[2 * i + 1] = 0;
            }
        }
        needleCount = n;
        blocksWithSecrets = 0;
        watching = true;
    }
    ~SecretWatch() { stop(); }
    int stop()
    {
        watching = false;
        return blocksWithSecrets.load();
    }
};

// ---- the fixture: the function map built, our component in place --------------------------

class ComponentCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(buildFunctionMap(registerComponentFunctions));
        adapterInitialised = true;
        componentInterface = static_cast<IVellacorCAPIATL*>(&component);
    }
    void TearDown() override
    {
        Tolvanest_Release(nullptr);
        componentInterface = nullptr;
        setAdapterResult(nullptr);
        fault_test::clearFailures();
        disableLogging();
        EXPECT_EQ(component.references, 0);
    }

    // Logging of this module on, everything into C:\logs.
    void enableLog()
    {
        std::filesystem::create_directories(installation.drive() + "/logs");
        tolvanest_test::TestInstallation::writeFile(installation.windows() + "/VellacorTolvanest.ini",
                                                    "[VellacorTolvanest]\r\nLog File=C:\\logs\\adapter.log\r\n"
                                                    "Log Level=5\r\n");
        ASSERT_TRUE(setLog("VellacorCAPIATLAdapter"));
    }
    std::string logText()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(installation.drive() + "/logs"))
            text += tolvanest_test::TestInstallation::readFile(entry.path().string());
        return text;
    }

    // callJsonMapMethod with the map of the members; the map is made before
    // and freed after `during` runs around the call.
    template <class During>
    std::string call(const Members& members, const std::string& name, During during)
    {
        TolvanestJson* map = parseJsonMap(jsonText(members).c_str());
        EXPECT_NE(map, nullptr);
        std::string answer;
        during([&] {
            const char* text = callJsonMapMethod(map, name.c_str());
            answer = text ? text : "<null>";
        });
        freeJsonMap(map);
        return answer;
    }
    std::string call(const Members& members, const std::string& name)
    {
        return call(members, name, [](auto run) { run(); });
    }

    tolvanest_test::TestInstallation installation;
    FakeComponent component;
};

Members selection(const FunctionRow& row)
{
    return {{"FunctionName", row.name}, {"TolvanestFunctionIndex", std::to_string(row.index)}};
}

}  // namespace

// The code's rows name the slots the functions are described with.
TEST(ComponentTable, RowsNameTheirSlots)
{
    for (const FunctionRow& row : functionRows()) {
        const ComponentFunction& code = kComponentFunctions[row.index];
        EXPECT_EQ(code.index, row.index);
        EXPECT_STREQ(code.name, row.name.c_str());
        EXPECT_EQ(code.slot, row.slot) << row.name;
    }
}

// A component that reports success without writing its out value: the
// empty text for a text or VARIANT answer, "0" for a number, "0" for none.
TEST_F(ComponentCall, SuccessWithoutAnOutValue)
{
    component.mode = FakeComponent::Mode::SucceedWithoutOut;
    const std::pair<const char*, const char*> cases[] = {
        {"CAPICertGetSubject", ""}, {"GetHashAlgorithm", ""}, {"CAPIPureSign", "0"}, {"GetproviderType", "0"},
        {"CAPIGetCertSubject", ""}, {"CAPIGetCertsEx", ""},   {"SetCodePage", "0"},  {"PutHashAlgorithm", "0"}};
    for (const auto& [name, expected] : cases) {
        const FunctionRow& row = rowNamed(name);
        EXPECT_EQ(call(selection(row), name), expected) << name;
        EXPECT_EQ(component.lastSlot, row.slot) << name;
    }
    EXPECT_EQ(platform::liveBstrCount(), 0);
    EXPECT_EQ(platform::liveSafeArrayCount(), 0);
}

// With an answer: each kind's text, and nothing left allocated.
TEST_F(ComponentCall, AnswersByKind)
{
    const std::pair<const char*, const char*> cases[] = {{"CAPICertGetSubject", "fake answer"},
                                                         {"CAPIPureSign", "4711"},
                                                         {"CAPIGetCertSubject", "fake;5;"},
                                                         {"SetCodePage", "0"}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(call(selection(rowNamed(name)), name), expected) << name;
    component.mode = FakeComponent::Mode::Fail;
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(call(selection(rowNamed(name)), name), "61011") << name;
    EXPECT_EQ(platform::liveBstrCount(), 0);
    EXPECT_EQ(platform::liveSafeArrayCount(), 0);
}

// No component held: "61011" without a call, the parameters released.
TEST_F(ComponentCall, NoComponent)
{
    componentInterface = nullptr;
    Members members = selection(rowNamed("CAPISign"));
    members.emplace_back("strData", "data");
    members.emplace_back("strPin", "1234");
    EXPECT_EQ(call(members, "CAPISign"), "61011");
    EXPECT_EQ(component.calls, 0);
    EXPECT_EQ(platform::liveBstrCount(), 0);
}

// A failure while the parameters are read (a text that cannot be converted):
// "61011", the component is not called, and the check is switched off again.
TEST_F(ComponentCall, FailureWhileReading)
{
    const FunctionRow& row = rowNamed("CAPICertGetSubject");
    Members members = selection(row);
    members.emplace_back("strCert", "cert");
    members.emplace_back("iFlags", "1");
    fault_test::injectComConversionFailure(0, 1);
    EXPECT_EQ(call(members, row.name), "61011");
    EXPECT_EQ(component.calls, 0);
    EXPECT_FALSE(jsonKeyCheckActive.load());
    EXPECT_EQ(call(members, row.name), "fake answer");
}

// The VARIANT answer is copied and converted inside the guarded section: a
// copy that fails answers "61011", and the returned VARIANT is still cleared.
TEST_F(ComponentCall, FailingCopyOfAVariantAnswer)
{
    enableLog();
    component.afterAnswer = [] { fault_test::injectComAllocationFailure(0, -1); };
    EXPECT_EQ(call(selection(rowNamed("CAPIGetCertsEx")), "CAPIGetCertsEx"), "61011");
    fault_test::clearFailures();
    component.afterAnswer = nullptr;
    EXPECT_EQ(platform::liveSafeArrayCount(), 0);
    EXPECT_EQ(platform::liveBstrCount(), 0);
    EXPECT_EQ(call(selection(rowNamed("CAPIGetCertsEx")), "CAPIGetCertsEx"), "fake;5;");
    // Caught by the function itself, after the call had finished.
    std::string log = logText();
    size_t finish = log.find("Finish component func: CAPIGetCertsEx");
    size_t caught = log.find("Catch component exception", finish);
    EXPECT_NE(finish, std::string::npos) << log;
    EXPECT_NE(caught, std::string::npos) << log;
    EXPECT_NE(log.find("[Safe Line] Safe in ComponentAPI_CAPIGetCertsEx at ", caught), std::string::npos) << log;
}

// The runner's entry line and, when the component fails, its "[Safe Line]"
// name the function as "ComponentAPI_" + its registered name, as whole lines.
TEST_F(ComponentCall, EntryAndSafeLinesNameTheFunction)
{
    enableLog();
    component.mode = FakeComponent::Mode::Fail;
    const char* const names[] = {"TolvanestProperty_propget_HashAlgorithm", "CAPISign", "QUERYCATYPE"};
    for (const char* name : names)
        EXPECT_EQ(call(selection(rowNamed(name)), name), "61011") << name;
    const std::string log = logText();
    for (const std::string name : names) {
        const std::regex into("\\] Into adapter function: ComponentAPI_" + name + "\r\n");
        const std::regex safe("\\[Safe Line\\] Safe in ComponentAPI_" + name +
                              " at [0-9]+ lines in ComponentCall\\.cpp\r\n");
        EXPECT_TRUE(std::regex_search(log, into)) << name << "\n" << log;
        EXPECT_TRUE(std::regex_search(log, safe)) << name << "\n" << log;
    }
}

// Functions without parameters leave the key check alone: they neither arm
// nor reset it. Functions with parameters reset the error and disarm.
TEST_F(ComponentCall, KeyCheckStateAcrossFunctions)
{
    jsonKeyError = 12345;
    EXPECT_EQ(call(selection(rowNamed("GetErrorCode")), "GetErrorCode"), "4711");
    EXPECT_EQ(jsonKeyError.load(), 12345);
    EXPECT_FALSE(jsonKeyCheckActive.load());

    Members members = selection(rowNamed("CAPICertGetSubject"));
    members.emplace_back("strCert", "c");
    members.emplace_back("iFlags", "1");
    EXPECT_EQ(call(members, "CAPICertGetSubject"), "fake answer");
    EXPECT_EQ(jsonKeyError.load(), 0);
    EXPECT_FALSE(jsonKeyCheckActive.load());

    // "GetVersion" reads with the check off: its missing "flag" is not counted.
    jsonKeyError = 12345;
    EXPECT_EQ(call(selection(rowNamed("GetVersion")), "GetVersion"), "fake answer");
    EXPECT_EQ(jsonKeyError.load(), 12345);
}

// ---- secrets ---------------------------------------------------------------------------------

namespace {

enum class WayOut { Answered, ComponentFails, Refused, RefusedUndecodable, NoComponent, ReadFails };

const char* wayName(WayOut way)
{
    switch (way) {
    case WayOut::Answered:
        return "answered";
    case WayOut::ComponentFails:
        return "component fails";
    case WayOut::Refused:
        return "refused (61016)";
    case WayOut::RefusedUndecodable:
        return "refused (61016), a value that cannot be decrypted";
    case WayOut::NoComponent:
        return "no component";
    case WayOut::ReadFails:
        return "reading fails";
    }
    return "";
}

// A secret value long enough that no copy of it fits a string's inner buffer.
std::string secretFor(const FunctionRow& row, size_t position)
{
    return "Secret-" + row.keys[position].key + "-" + std::to_string(row.index) + "-Qx7Zp3Lm";
}

std::u16string asUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

// Every function with a secret parameter (the five PIN functions among them),
// on every way out: no block freed during the call holds the secret, neither
// as UTF-8 (the looked-up and decoded texts) nor as UTF-16 (the BSTR and the
// conversion's working copy); and where the component is called it got it.
TEST_F(ComponentCall, SecretsLeaveNoCopyInFreedMemory)
{
    ASSERT_TRUE(installFreeWatch());
    enableLog();  // log lines are made and freed during the calls too
    int functions = 0;
    for (const FunctionRow& row : functionRows()) {
        std::vector<size_t> secretPositions;
        for (size_t p = 0; p < row.keys.size(); ++p)
            if (isSecretKey(row.keys[p].key))
                secretPositions.push_back(p);
        if (secretPositions.empty())
            continue;
        ++functions;

        for (WayOut way : {WayOut::Answered, WayOut::ComponentFails, WayOut::Refused, WayOut::RefusedUndecodable,
                           WayOut::NoComponent, WayOut::ReadFails}) {
            SCOPED_TRACE(row.name + std::string(", ") + wayName(way));
            Members members = selection(row);
            std::vector<std::string> secrets;
            std::vector<std::u16string> wideSecrets;
            bool leftOut = false;
            int conversionsToLastSecret = 0;  // text conversions up to the last secret's, included
            for (size_t p = 0; p < row.keys.size(); ++p) {
                const RowKey& key = row.keys[p];
                if (isSecretKey(key.key)) {
                    secrets.push_back(secretFor(row, p));
                    members.emplace_back(key.key, secrets.back());
                    continue;
                }
                if (way == WayOut::Refused && !leftOut) {
                    leftOut = true;  // the first other key is missing
                    continue;
                }
                if (way == WayOut::RefusedUndecodable && !leftOut) {
                    leftOut = true;  // the first other key cannot be decrypted (no share secret)
                    members.emplace_back(key.key, "21f84cfd266cb13b1558925cd010e9bd");
                    members.emplace_back(key.key + "_TolvanestEncryptFlag", "true");
                    continue;
                }
                members.emplace_back(key.key, sweepValue(row, p));
            }
            for (size_t p = 0; p <= secretPositions.back(); ++p)
                if (row.keys[p].kind != "int")
                    ++conversionsToLastSecret;
            if (way == WayOut::Refused || way == WayOut::RefusedUndecodable) {
                ASSERT_TRUE(leftOut);
                members.emplace_back("AdapterJsonKeyCheck", "true");
            }
            for (const std::string& secret : secrets)
                wideSecrets.push_back(asUtf16(secret));
            for (size_t i = 0; i < wideSecrets.size(); ++i)
                component.watch(int(i), wideSecrets[i].c_str());

            component.mode = way == WayOut::ComponentFails ? FakeComponent::Mode::Fail : FakeComponent::Mode::Answer;
            componentInterface = way == WayOut::NoComponent ? nullptr : static_cast<IVellacorCAPIATL*>(&component);
            component.calls = 0;

            int leaks = 0;
            std::string answer = call(members, row.name, [&](auto run) {
                SecretWatch watch(secrets);
                if (way == WayOut::ReadFails)  // the conversion of the last secret fails
                    fault_test::injectComConversionFailure(conversionsToLastSecret - 1, 1);
                run();
                fault_test::clearFailures();
                leaks = watch.stop();
            });
            EXPECT_EQ(leaks, 0) << "blocks freed with a secret in them";

            switch (way) {
            case WayOut::Answered:
                EXPECT_NE(answer, "61011");
                EXPECT_NE(answer, "61016");
                break;
            case WayOut::ComponentFails:
            case WayOut::NoComponent:
            case WayOut::ReadFails:
                EXPECT_EQ(answer, "61011");
                break;
            case WayOut::Refused:
            case WayOut::RefusedUndecodable:
                EXPECT_EQ(answer, "61016");
                break;
            }
            bool called = way == WayOut::Answered || way == WayOut::ComponentFails;
            EXPECT_EQ(component.calls, called ? 1 : 0);
            for (size_t i = 0; i < secrets.size(); ++i) {
                EXPECT_EQ(component.seen[i], called) << secrets[i];
                component.watch(int(i), nullptr);
            }
            EXPECT_EQ(platform::liveBstrCount(), 0);
        }
    }
    // PINs, passwords, raw keys and PFX contents: 22 functions carry one.
    EXPECT_EQ(functions, 22);
    std::string log = logText();
    EXPECT_NE(log.find("Into adapter function: ComponentAPI_CAPISign"), std::string::npos);
    EXPECT_EQ(log.find("Secret-"), std::string::npos);
}
