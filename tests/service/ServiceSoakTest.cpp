// The soak run: for about two minutes (TOLVANEST_SOAK_SECONDS) many clients
// talk to the sanitizer build of the service over every port and both
// address families at once. They open sessions (far more than the 32 slots,
// so the oldest are evicted), call a component function, release sessions,
// and mix in malformed bodies, Hosts that are not localhost and origins that
// are not allowed. Afterwards a Suicide ends the service.
//
// Clean means: the service never crashes, every well-formed request gets a
// well-formed reply with the result its kind demands, the service ends with
// status 0 (a leak or sanitizer report would change that), and no adapter
// copy is left.
#include "tests/service/ServiceTestSupport.h"

#include "TolvanestUtil/Message.h"
#include "tests/support/HttpsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace service_test;

namespace {

constexpr int kClients = 12;
constexpr size_t kSessionsPerClient = 6;  // 72 at most: well above the 32 slots
constexpr size_t kFailuresKept = 20;

int soakSeconds()
{
    const char* setting = std::getenv("TOLVANEST_SOAK_SECONDS");
    const int seconds = setting ? std::atoi(setting) : 0;
    return seconds > 0 ? seconds : 120;
}

struct SoakRecord {
    std::atomic<uint64_t> wellFormed{0};
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> malformed{0};
    std::atomic<uint64_t> sessionsOpened{0};
    std::mutex lock;
    std::vector<std::string> failures;

    void fail(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (failures.size() < kFailuresKept)
            failures.push_back(what);
    }
};

// The bodies a careless or hostile page might send. None is a request the
// service can take; what it must do is stay up (a reply, if any, is HTTP).
std::string malformedRequest(std::mt19937& random, const std::string& host)
{
    switch (random() % 7) {
    case 0:  // not Base64 at all
        return formPost(host, kPageOrigin, "Parameter=%%%not*base64!!");
    case 1: {  // Base64 of bytes that are no JSON
        std::string bytes(1 + random() % 300, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        return formPost(host, kPageOrigin, "Parameter=" + tolvanest_test::base64Of(bytes));
    }
    case 2:  // JSON cut short
        return formPost(host, kPageOrigin,
                        "Parameter=" + tolvanest_test::base64Of("{\"FunctionName\":\"Echo\",\"minServer"));
    case 3: {  // more keys than a request map holds
        std::string json = "{";
        for (int i = 0; i < 300; ++i)
            json += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":\"v\"";
        json += "}";
        return formPost(host, kPageOrigin, "Parameter=" + tolvanest_test::base64Of(json));
    }
    case 4:  // a content type the form processor does not take
        return "POST / HTTP/1.1\r\nHost: " + host +
               "\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
               "Connection: close\r\n\r\nhello";
    case 5:  // no "Parameter" field
        return formPost(host, kPageOrigin, "Other=abc&parameter=xyz");
    default:  // a method the service does not serve, and a preflight it refuses
        return random() % 2 ? "DELETE / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"
                            : "OPTIONS / HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + kPageOrigin +
                                  "\r\nAccess-Control-Request-Method: post\r\nConnection: close\r\n\r\n";
    }
}

void runClient(int number, const ServiceUnderTest& service, HttpsClient& client,
               std::chrono::steady_clock::time_point end, SoakRecord& record)
{
    std::mt19937 random(static_cast<unsigned>(number * 7919 + 17));
    const size_t portIndex = static_cast<size_t>(number) % 3;
    const bool ipv6 = (number / 3) % 2 == 1;
    const int32_t port = service.ports()[portIndex];
    const std::string host = "localhost:" + std::to_string(port);
    const std::string where = std::string(ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    std::vector<std::string> sessions;

    // A well-formed request: a reply must come, 200, a JSON object of Base64
    // values whose "result" passes `check`.
    auto wellFormed = [&](const Members& members, const std::string& origin, const std::string& hostHeader,
                          const std::string& what, auto check) {
        ++record.wellFormed;
        const HttpsReply reply =
            client.exchange(ipv6, port, formPost(hostHeader, origin, "Parameter=" + parameterFieldOf(members)));
        std::map<std::string, std::string> values;
        if (!reply.replied || reply.status != 200 || !replyValues(reply, values)) {
            record.fail(where + " " + what + ": no well-formed reply (" + reply.error + ") " + reply.body);
            return values;
        }
        if (!check(values)) {
            record.fail(where + " " + what + ": unexpected reply " + reply.body);
            return values;
        }
        ++record.answered;
        return values;
    };

    while (std::chrono::steady_clock::now() < end) {
        const unsigned pick = random() % 100;
        if (pick < 30 || sessions.empty()) {
            auto values = wellFormed(
                {{"FunctionName", "Echo"}, {"minServerVersion", kServiceVersion}, {"PathID", kPathId}}, kPageOrigin,
                host, "Echo", [](auto& v) { return v["result"] == "0" && !v["SessionID"].empty(); });
            if (!values["SessionID"].empty()) {
                ++record.sessionsOpened;
                if (sessions.size() == kSessionsPerClient)
                    sessions.erase(sessions.begin());  // forgotten, left to eviction
                sessions.push_back(values["SessionID"]);
            }
        } else if (pick < 55) {
            // A component call. A session evicted meanwhile is opened again
            // under the same id, so the answer is the component's either way.
            const std::string id = sessions[random() % sessions.size()];
            const std::string page = std::to_string(random() % 1000);
            wellFormed({{"FunctionName", "QUERYCATYPE"},
                        {"SessionId", id},
                        {"minServerVersion", kServiceVersion},
                        {"PathID", kPathId},
                        {"bID", "soak"},
                        {"bPage", page}},
                       kPageOrigin, host, "QUERYCATYPE", [&](auto& v) {
                           return v["result"].find("QUERYCATYPE") != std::string::npos &&
                                  v["result"].find(page) != std::string::npos;
                       });
        } else if (pick < 65) {
            const size_t at = random() % sessions.size();
            wellFormed({{"FunctionName", "TolvanestRelease"}, {"SessionId", sessions[at]}}, kPageOrigin, host,
                       "TolvanestRelease", [](auto& v) { return v.find("result") == v.end(); });
            sessions.erase(sessions.begin() + static_cast<long>(at));
        } else if (pick < 75) {
            wellFormed({{"FunctionName", "Echo"}, {"minServerVersion", kServiceVersion}, {"PathID", kPathId}},
                       kPageOrigin,
                       random() % 2 ? "evil.example:" + std::to_string(port) : "LOCALHOST:" + std::to_string(port),
                       "bad Host", [](auto& v) { return v["result"] == "61904" && v.size() == 1; });
        } else if (pick < 85) {
            wellFormed({{"FunctionName", "Echo"}, {"minServerVersion", kServiceVersion}, {"PathID", kPathId}},
                       random() % 2 ? "https://evil.example" : "https://localhost:9999", host, "foreign origin",
                       [](auto& v) { return v["result"] == "61012" && v.size() == 1; });
        } else {
            ++record.malformed;
            const HttpsReply reply = client.exchange(ipv6, port, malformedRequest(random, host));
            if (!reply.connected)
                record.fail(where + " malformed body: the service took no connection (" + reply.error + ")");
        }
    }
}

TEST(ServiceSoak, ManyClientsOverEveryPortAndFamily)
{
    ServiceUnderTest service;
    ASSERT_TRUE(service.startServing()) << service.outputText();
    ASSERT_EQ(countOf(service.logText(), "launch state: Success"), 6u);

    HttpsClient client(service.caFile());
    SoakRecord record;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(soakSeconds());
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back(runClient, i, std::cref(service), std::ref(client), end, std::ref(record));
    for (std::thread& thread : clients)
        thread.join();

    for (const std::string& failure : record.failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(record.answered.load(), record.wellFormed.load());
    EXPECT_GT(record.sessionsOpened.load(), 32u);
    EXPECT_GT(record.malformed.load(), 0u);
    EXPECT_TRUE(service.running()) << service.outputText();

    const std::string log = service.logText();
    EXPECT_GT(countOf(log, "Tolvanest slot is full, release the oldest one"), 0u) << "no session was evicted";

    // The clients have stopped: a Suicide releases what is left.
    ASSERT_TRUE(sendIPCMsgByWindow(kChannel, kInstructionSuicide));
    const ExitState state = service.waitForExit(120);
    EXPECT_TRUE(state.exited) << "the service did not end";
    EXPECT_EQ(state.signal, 0);
    EXPECT_EQ(state.code, 0) << service.outputText();
    EXPECT_EQ(service.outputText().find("Sanitizer"), std::string::npos) << service.outputText();
    EXPECT_EQ(service.adapterCopies(), std::vector<std::string>{});

    std::printf("soak: %llu well-formed requests answered, %llu malformed sent, %llu sessions opened\n",
                static_cast<unsigned long long>(record.answered.load()),
                static_cast<unsigned long long>(record.malformed.load()),
                static_cast<unsigned long long>(record.sessionsOpened.load()));
}

}  // namespace
