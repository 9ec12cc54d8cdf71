// The front end's test bed (see FrontEndFixture.h) and the recording
// dispatcher that stands in for the session core.
#include "Tolvanest/tests/FrontEndFixture.h"

#include "Tolvanest/HttpsFrontEnd.h"
#include "Tolvanest/Key.h"
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace tolvanest_test;

namespace {

// Guards `calls`: the dispatcher appends and the test reads or clears, each under this lock, and
// dispatchCalls hands back a copy taken under it.
std::mutex callsLock;
std::vector<frontend_test::DispatchCall> calls;

// Linear scan for the first entry with this key and a non-null value; a key whose value is null
// reads the same as a missing key, an empty string.
std::string entryValue(const TolvanestJson* map, const char* key)
{
    for (int32_t i = 0; i < map->count; ++i)
        if (map->entries[i].key && strcmp(map->entries[i].key, key) == 0 && map->entries[i].value)
            return map->entries[i].value;
    return std::string();
}

// The recording dispatcher. Its reply echoes what it was given; on demand it
// takes its time ("StallMs") or sends no reply ("NoReply").
TolvanestJson* recordingDispatcher(TolvanestJson* requestMap, const char* origin)
{
    frontend_test::DispatchCall call;
    // Null values are recorded as "" and a null origin as "<null>", so a test can tell a missing
    // origin from an empty one.
    for (int32_t i = 0; i < requestMap->count; ++i)
        call.request[requestMap->entries[i].key] = requestMap->entries[i].value ? requestMap->entries[i].value : "";
    call.origin = origin ? origin : "<null>";
    {
        std::lock_guard<std::mutex> hold(callsLock);
        // The call is recorded before any stall, so a test can see it while the reply is still
        // pending.
        calls.push_back(call);
    }
    // "250" sleeps 250 ms; a non-numeric value gives atoi's 0, so no wait.
    const std::string stall = entryValue(requestMap, "StallMs");
    if (!stall.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(stall.c_str())));
    // Any non-empty "NoReply" value yields no reply map, though the call was already recorded.
    if (!entryValue(requestMap, "NoReply").empty())
        return nullptr;
    // The reply echoes the origin and FunctionName with result 0, so a test can match it to its
    // request.
    TolvanestJson* reply = newJsonMap();
    setJsonValue(reply, "Origin", call.origin.c_str());
    setJsonValue(reply, "FunctionName", entryValue(requestMap, "FunctionName").c_str());
    setJsonResult(reply, 0);
    return reply;
}

}  // namespace

namespace frontend_test {

std::vector<DispatchCall> dispatchCalls()
{
    std::lock_guard<std::mutex> hold(callsLock);
    return calls;
}

void clearDispatchCalls()
{
    std::lock_guard<std::mutex> hold(callsLock);
    calls.clear();
}

namespace {

// Set in SetUp and deleted in TearDown; installation(), dataFolder() and logText() dereference it,
// so they work only in between.
TestInstallation* shared = nullptr;

// Built once per process: the installation, credentials, logging at level 5.
class SharedInstallation : public ::testing::Environment {
public:
    void SetUp() override
    {
        shared = new TestInstallation();
        ASSERT_TRUE(installTlsCredentials(dataFolder())) << "the credential script failed";
        fs::create_directories(dataFolder() + "/Tempfile");
        fs::create_directories(shared->drive() + "/log");
        // The settings file sets level 5 and names the log file that logText later reads back.
        ASSERT_TRUE(TestInstallation::writeFile(shared->temp() + "/VellacorTolvanest.ini",
                                                "[VellacorTolvanest]\r\nLog File=C:\\log\\frontend.log\r\n"
                                                "Log Level=5\r\n"));
        setPortProbeDataFolder(u"C:\\ProgramData\\VellacorTolvanestMain");
        setRequestDispatcher(recordingDispatcher);
        ASSERT_TRUE(setLog("VellacorTolvanest"));
    }
    void TearDown() override
    {
        setRequestDispatcher(nullptr);
        setPortProbeDataFolder(nullptr);
        delete shared;
        shared = nullptr;
    }
};

// Registering at static initialisation lets gtest run SetUp once before the first test and
// TearDown after the last.
const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new SharedInstallation);

}  // namespace

TestInstallation& installation() { return *shared; }

std::string dataFolder() { return shared->programData() + "/VellacorTolvanestMain"; }

std::string caFile() { return dataFolder() + "/tls/ca-cert.pem"; }

std::string logText()
{
    std::string text;
    std::error_code ignored;
    // With the error_code overload, a missing log folder gives an empty text instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(shared->drive() + "/log", ignored))
        text += TestInstallation::readFile(entry.path().string());
    return text;
}

void FrontEndTest::SetUp()
{
    clearDispatchCalls();
    unsetenv("TOLVANEST_OSVERSION");
    unsetenv("TOLVANEST_MAX_BODY_BYTES");
    unsetenv("TOLVANEST_REQUEST_DEADLINE_SECONDS");
}

void FrontEndTest::TearDown()
{
    stop();
    unsetenv("TOLVANEST_OSVERSION");
    unsetenv("TOLVANEST_MAX_BODY_BYTES");
    unsetenv("TOLVANEST_REQUEST_DEADLINE_SECONDS");
    unsetenv("TOLVANEST_PORTS");
}

int FrontEndTest::start()
{
    // Stopping first lets a test call start twice: the old daemons go before new ports are chosen.
    stop();
    ports_ = freeLoopbackPorts(3);
    setenv("TOLVANEST_PORTS", portsSetting(ports_).c_str(), 1);
    int32_t ports[3] = {};
    // Either failure returns 0 with no daemon running and running_ left at 0.
    if (!readServicePorts(ports))
        return 0;
    TlsCredentials credentials;
    if (!loadTlsCredentials(u"C:\\ProgramData\\VellacorTolvanestMain", credentials))
        return 0;
    running_ = startHttpsDaemons(ports, credentials, daemons_);
    // The credentials are released whether or not any daemon started.
    releaseTlsCredentials(credentials);
    return running_;
}

void FrontEndTest::stop()
{
    stopHttpsDaemons(daemons_);
    running_ = 0;
}

std::string FrontEndTest::url(int index) const
{
    // at() throws when start has not run or the index is past the third port.
    return "https://127.0.0.1:" + std::to_string(ports_.at(static_cast<size_t>(index))) + "/";
}

std::string FrontEndTest::parameterOf(const std::vector<std::pair<std::string, std::string>>& members)
{
    return base64Of(jsonObject(members));
}

HttpReply FrontEndTest::post(const std::vector<std::pair<std::string, std::string>>& members,
                             const std::vector<std::string>& extra)
{
    // The request object travels Base64-encoded in the form field "Parameter"; extra arguments go
    // before the URL, and curl checks the server against caFile.
    std::vector<std::string> arguments = {"--data-urlencode", "Parameter=" + parameterOf(members)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(url());
    return curlRequest(caFile(), arguments);
}

}  // namespace frontend_test
