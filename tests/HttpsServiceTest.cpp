// The service behind its HTTPS front end, end to end with curl: sessions on
// the installed adapter and the stand-in component, the reply's JSON of
// Base64 values, the origin allow-list, a component call that takes longer
// than the connection timeout (and a request that waits for the session lock
// behind it), and a clean shut-down of the host.
#include "tests/support/ServiceHostFixture.h"

#include <gtest/gtest.h>

#include <future>

using namespace tolvanest_test;

namespace {

constexpr char kPage[] = "https://page.example";

std::map<std::string, std::string> replyValues(const HttpReply& reply)
{
    std::map<std::string, std::string> values;
    EXPECT_TRUE(parseReplyBody(reply.body, values)) << reply.body;
    return values;
}

std::string header(const HttpReply& reply, const std::string& name)
{
    auto found = reply.headers.find(name);
    return found == reply.headers.end() ? std::string("<absent>") : found->second;
}

void expectCleanStop(ServiceHost& service)
{
    EXPECT_EQ(service.stop(), 0) << service.stderrText();
    EXPECT_EQ(service.stderrText().find("Sanitizer"), std::string::npos) << service.stderrText();
}

}  // namespace

TEST(HttpsServiceTest, SessionFromEchoToComponentCallToRelease)
{
    ServiceHost service({kPage});
    ASSERT_EQ(service.running(), 6) << service.stderrText();

    HttpReply echo = service.post(withAdapter({{"FunctionName", "TolvanestEcho"}}), kPage);
    ASSERT_EQ(echo.curlExit, 0) << echo.curlError;
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(header(echo, "access-control-allow-origin"), kPage);
    EXPECT_EQ(header(echo, "x-xss-protection"), "1; mode=block");
    std::map<std::string, std::string> opened = replyValues(echo);
    EXPECT_EQ(opened["result"], "0");
    EXPECT_EQ(opened["ServerVersion"], "1.0.23.0510");
    EXPECT_FALSE(opened["LibVersion"].empty());
    const std::string session = opened["SessionID"];
    ASSERT_EQ(session.size(), 12u) << echo.body;
    EXPECT_EQ(session.substr(8), "_SID");

    // The same session from the other daemons, over IPv4 and IPv6.
    for (int port = 0; port < 3; ++port) {
        SCOPED_TRACE(port);
        HttpReply call = service.post({{"FunctionName", "CAPIDecrypt"},
                                       {"SessionId", session},
                                       {"strCipher", "cipher text/+="},
                                       {"Flags", "1"},
                                       {"iKeyUsage", "2"}},
                                      kPage, port);
        ASSERT_EQ(call.curlExit, 0) << call.curlError;
        EXPECT_EQ(replyValues(call),
                  (std::map<std::string, std::string>{{"result", "CAPIDecrypt(cipher text/+=,1,2)"}}));
        const std::string port6 = std::to_string(service.ports()[static_cast<size_t>(port)]);
        HttpReply six = curlRequest(
            service.caFile(),
            {"--resolve", "localhost:" + port6 + ":::1", "-H", std::string("Origin: ") + kPage, "--data-urlencode",
             "Parameter=" + base64Of(jsonObject({{"FunctionName", "TolvanestEcho"}, {"SessionId", session}})),
             "https://localhost:" + port6 + "/"});
        ASSERT_EQ(six.curlExit, 0) << six.curlError;
        EXPECT_EQ(replyValues(six)["result"], "0");
    }

    HttpReply release = service.post({{"FunctionName", "TolvanestRelease"}, {"SessionId", session}}, kPage);
    ASSERT_EQ(release.curlExit, 0) << release.curlError;
    EXPECT_EQ(release.body, "{}");
    EXPECT_NE(service.logText().find("Release session index: "), std::string::npos);
    expectCleanStop(service);
}

// An origin that is not on the allow-list opens no session.
TEST(HttpsServiceTest, OriginOffTheAllowListIsRefused)
{
    ServiceHost service({kPage});
    ASSERT_EQ(service.running(), 6) << service.stderrText();
    HttpReply refused = service.post(withAdapter({{"FunctionName", "TolvanestEcho"}}), "https://other.example");
    ASSERT_EQ(refused.curlExit, 0) << refused.curlError;
    EXPECT_EQ(replyValues(refused), (std::map<std::string, std::string>{{"result", "61012"}}));
    EXPECT_EQ(header(refused, "access-control-allow-origin"), "https://other.example");
    EXPECT_EQ(service.logText().find("Session index: "), std::string::npos);

    // The Host check comes before anything else: no session work at all.
    HttpReply host = curlRequest(
        service.caFile(),
        {"-H", "Host: evil.example:443", "-H", std::string("Origin: ") + kPage, "--data-urlencode",
         "Parameter=" +
             base64Of(jsonObject(withAdapter({{"FunctionName", "TolvanestEcho"}, {"SessionId", "HOSTFAIL_SID"}}))),
         service.url()});
    ASSERT_EQ(host.curlExit, 0) << host.curlError;
    EXPECT_EQ(replyValues(host), (std::map<std::string, std::string>{{"result", "61904"}}));
    EXPECT_EQ(service.logText().find("HOSTFAIL_SID"), std::string::npos);
    expectCleanStop(service);
}

// A component call that stalls 20 s (longer than the 15 s connection
// timeout) still gets its reply, and so does a request on another daemon that
// waits for the session lock behind it the whole time.
TEST(HttpsServiceTest, StalledComponentCallStillReplies)
{
    ServiceHost service({kPage});
    ASSERT_EQ(service.running(), 6) << service.stderrText();
    HttpReply echo = service.post(withAdapter({{"FunctionName", "TolvanestEcho"}}), kPage);
    ASSERT_EQ(echo.curlExit, 0) << echo.curlError;
    const std::string session = replyValues(echo)["SessionID"];
    ASSERT_FALSE(session.empty());

    auto stalled = std::async(std::launch::async, [&] {
        return service.post({{"FunctionName", "CAPIDecrypt"},
                             {"SessionId", session},
                             {"strCipher", "STALL 20000"},
                             {"Flags", "0"},
                             {"iKeyUsage", "0"}},
                            kPage, 0, 180);
    });
    // Give the stalled call time to take the lock, then queue behind it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    HttpReply waiting = service.post({{"FunctionName", "CAPIDecrypt"},
                                      {"SessionId", session},
                                      {"strCipher", "after"},
                                      {"Flags", "0"},
                                      {"iKeyUsage", "0"}},
                                     kPage, 1, 180);
    HttpReply slow = stalled.get();
    ASSERT_EQ(slow.curlExit, 0) << slow.curlError;
    EXPECT_EQ(replyValues(slow), (std::map<std::string, std::string>{{"result", "CAPIDecrypt(STALL 20000,0,0)"}}));
    ASSERT_EQ(waiting.curlExit, 0) << waiting.curlError;
    EXPECT_EQ(replyValues(waiting), (std::map<std::string, std::string>{{"result", "CAPIDecrypt(after,0,0)"}}));
    expectCleanStop(service);
}

// Both credential pairs serve the whole road of a request.
TEST(HttpsServiceTest, EitherKeyTypeServesRequests)
{
    for (const char* profile : {"10.0.22621", "5.1.2600 x86"}) {
        SCOPED_TRACE(profile);
        ServiceHost service({kPage}, {std::string("TOLVANEST_OSVERSION=") + profile});
        ASSERT_EQ(service.running(), 6) << service.stderrText();
        HttpReply echo = service.post(withAdapter({{"FunctionName", "TolvanestEcho"}}), kPage);
        ASSERT_EQ(echo.curlExit, 0) << echo.curlError;
        EXPECT_EQ(replyValues(echo)["result"], "0");
        EXPECT_NE(
            service.logText().find(std::string("TLS credentials: ") + (profile[0] == '5' ? "RSA-4096" : "EC P-384")),
            std::string::npos);
        expectCleanStop(service);
    }
}
