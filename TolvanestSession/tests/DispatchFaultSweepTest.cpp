// The dispatcher with each of the service's own heap allocations failing in
// turn (the test seams' allocation hook; the adapter copy keeps seams of its
// own and is not reached). Every request gets the reply it gets with memory,
// a reply that reads as a failure, or no reply at all: never one that carries
// the answer's result but lost part of the reply. An opening that failed
// keeps no session, and nothing is left allocated.
#include "TolvanestSession/tests/SessionTestSupport.h"

#include "tests/support/FaultInjection.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace session_test {
namespace {

using fault_test::FaultSite;

struct SweepCase {
    const char* name;
    Fields open;                  // opens the session the request works on; empty: no session
    std::vector<Fields> arrange;  // further requests before each run
    Fields request;
    const char* origin = kPageOrigin;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) { *out << sweep.name; }

// A generated SessionID reads "<id>".
Reply normalized(Reply reply)
{
    auto id = reply.find("SessionID");
    if (id != reply.end() && isGeneratedId(id->second))
        id->second = "<id>";
    return reply;
}

class DispatchSweepTest : public SessionTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    // Before each run, with nothing armed: the case's session open, its
    // arranging requests sent, the request parsed.
    TolvanestJson* arrange(const SweepCase& c)
    {
        if (c.open.empty()) {
            releaseAllSessions();
        } else if (liveSessions() == 0) {
            EXPECT_EQ(dispatch(c.open).reply.count("result"), 1u) << "the session opens";
        }
        for (const Fields& request : c.arrange)
            dispatch(request);
        return parseJsonMap(flatJson(c.request).c_str());
    }
};

TEST_P(DispatchSweepTest, EveryFailedAllocationEndsInTheAnswerAFailureOrNoReply)
{
    const SweepCase& c = GetParam();
    enableLogging("TolvanestSession");  // the parameter display and the log lines allocate too

    TolvanestJson* request = arrange(c);
    ASSERT_NE(request, nullptr);
    TolvanestJson* answer = dispatchRequest(request, c.origin);
    freeJsonMap(request);
    ASSERT_NE(answer, nullptr);
    const Reply expected = normalized(replyOf(answer));
    freeJsonMap(answer);
    const int sessionsAfter = liveSessions();

    const long failedRuns = fault_test::sweepFailures(
        FaultSite::Heap,
        [&](long after) {
            TolvanestJson* reply = dispatchRequest(request, c.origin);
            const bool failed = fault_test::injectedFailures(FaultSite::Heap) > 0;
            freeJsonMap(request);
            request = nullptr;
            const Reply got = reply ? normalized(replyOf(reply)) : Reply{};
            freeJsonMap(reply);
            if (!failed) {
                EXPECT_TRUE(reply) << "after " << after;
                EXPECT_EQ(got, expected) << "after " << after;
                return;
            }
            const bool answered = reply && got == expected;
            const std::string shown = reply ? flatJson({got.begin(), got.end()}) : "no reply";
            if (reply && !answered) {
                // What a page reads as the answer: the expected result.
                const bool looksAnswered =
                    got.count("result") && expected.count("result") && got.at("result") == expected.at("result");
                EXPECT_FALSE(looksAnswered) << "after " << after << ": a failure reported as the answer: " << shown;
            }
            if (c.open.empty() && !answered) {
                EXPECT_EQ(liveSessions(), 0)
                    << "after " << after << ": a failed opening kept its session (" << shown << ")";
            }
            if (answered) {
                EXPECT_EQ(liveSessions(), sessionsAfter) << "after " << after;
            }
        },
        [&] {
            request = arrange(c);
            ASSERT_NE(request, nullptr);
        });
    freeJsonMap(request);
    EXPECT_GT(failedRuns, 0);
    releaseAllSessions();
    EXPECT_FALSE(fault_test::heapLeaked());
}

const Fields kOpenS = opening("Echo", {{"SessionId", "S"}});

const SweepCase kSweeps[] = {
    {"OpeningWithAGeneratedId", {}, {}, opening("Echo")},
    {"OpeningWithThePagesId", {}, {}, opening("TolvanestEcho", {{"SessionId", "page-1"}, {"TolvanestMode", "1"}})},
    {"OpeningWithAComponentCall", {}, {}, opening("CAPICertGetSerialNumber", {{"strCert", "c"}, {"iFlags", "1"}})},
    {"OpeningRefusedForItsVersion", {}, {}, opening("Echo", {{"minServerVersion", "9.0.0.0"}})},
    {"OpeningFromAnOriginOffTheList", {}, {}, opening("Echo"), kForeignOrigin},
    {"EchoOnAnOpenSession", kOpenS, {}, {{"FunctionName", "Echo"}, {"SessionId", "S"}}},
    {"ComponentCallOnAnOpenSession",
     kOpenS,
     {},
     {{"FunctionName", "CAPICertGetSerialNumber"}, {"SessionId", "S"}, {"strCert", "cert"}, {"iFlags", "7"}}},
    {"StoringAValue",
     kOpenS,
     {},
     {{"FunctionName", "setTolvanestValue"},
      {"SessionId", "S"},
      {"channel", "c"},
      {"domain_list", "page.example"},
      {"value", "kept"}}},
    {"ReadingAValue",
     kOpenS,
     {{{"FunctionName", "setTolvanestValue"},
       {"SessionId", "S"},
       {"channel", "c"},
       {"domain_list", "page.example"},
       {"value", "kept"}}},
     {{"FunctionName", "getTolvanestValue"}, {"SessionId", "S"}, {"channel", "c"}}},
    {"ReleasingASession", kOpenS, {}, {{"FunctionName", "TolvanestRelease"}, {"SessionId", "S"}}},
};

INSTANTIATE_TEST_SUITE_P(Session, DispatchSweepTest, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
}  // namespace session_test
