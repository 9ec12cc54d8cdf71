// Many daemon threads dispatching at once, against the delivered adapter
// library and the stand-in component: sessions opened, used, shared by id,
// released and evicted from several threads must give every thread a sound
// reply and leave the table consistent. Also run under ThreadSanitizer
// (scripts/extra-tests.sh).
#include "TolvanestSession/tests/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace session_test {
namespace {

// Six threads run eight rounds each against one session table. In each round a thread opens a
// session under its own id, calls through it, calls through the "common" session opened before the
// threads start, opens a session with a generated id, is refused "common" from the second origin,
// then releases its own id and force-releases the generated one. A thread holds at most its own id
// and its generated id at once, so 6 × 2 + "common" = 13 sessions are open at most. After the
// joins, only "common" may remain, and each slot's id, age entry and module must agree on whether
// it is taken.
constexpr int kThreads = 6;
constexpr int kRounds = 8;

TEST_F(SessionTest, ConcurrentDispatchKeepsEveryReplyAndTheTableSound)
{
    // One session every thread uses by id, opened first.
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "common"}})).reply["result"], "0");

    // Threads report a failed check by adding to this counter, and six threads write it at once,
    // hence the atomic. The main thread judges the total only after every thread has joined.
    std::atomic<int> failures{0};
    auto expect = [&](bool ok) {
        if (!ok)
            failures.fetch_add(1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is captured by value because it changes while the threads run. The
        // counter and the lambda are captured by reference, which holds only because every thread
        // is joined before they go out of scope.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // The id is unique per thread and round, for example t = 2 and round = 5 give
                // "thread-2-round-5", so no two threads ever open the same named session.
                const std::string id = "thread-" + std::to_string(t) + "-round-" + std::to_string(round);
                const std::string cert = "cert-" + std::to_string(t) + "-" + std::to_string(round);

                Dispatched opened = dispatchFields(opening("Echo", {{"SessionId", id}}), kPageOrigin);
                // A session opened under a caller-given id answers "0" and must not hand back a
                // "SessionID" entry.
                expect(opened.replied && opened.reply["result"] == "0" && opened.reply.count("SessionID") == 0);

                Dispatched call = dispatchFields({{"FunctionName", "CAPICertGetSerialNumber"},
                                                  {"SessionId", id},
                                                  {"strCert", cert},
                                                  {"iFlags", "1"},
                                                  {"minServerVersion", "1.0.23.0510"}},
                                                 kPageOrigin);
                // The reply echoes the certificate text and the flags, for example
                // "CAPICertGetSerialNumber(cert-2-5,1)". A reply that came from another thread's
                // call would carry another certificate.
                expect(call.replied && call.reply["result"] == "CAPICertGetSerialNumber(" + cert + ",1)");

                Dispatched shared = dispatchFields({{"FunctionName", "CAPICertGetSerialNumber"},
                                                    {"SessionId", "common"},
                                                    {"strCert", cert},
                                                    {"iFlags", "2"},
                                                    {"minServerVersion", "1.0.23.0510"}},
                                                   kPageOrigin);
                // All six threads call through the one shared session at once. Flag 2 separates
                // these replies from the per-thread calls.
                expect(shared.replied && shared.reply["result"] == "CAPICertGetSerialNumber(" + cert + ",2)");

                Dispatched generated = dispatchFields(opening("Echo"), kPageOrigin);
                // With no SessionId, the reply must carry an id of eight digits or capital letters
                // followed by "_SID".
                expect(generated.replied && isGeneratedId(generated.reply["SessionID"]));

                Dispatched foreign = dispatchFields({{"FunctionName", "Echo"}, {"SessionId", "common"}}, kOtherOrigin);
                // The second origin is on the allow-list but did not open "common", so it gets
                // only result 61012 and no other entry.
                expect(foreign.replied && foreign.reply == Reply{{"result", "61012"}});

                Dispatched released =
                    dispatchFields({{"FunctionName", "TolvanestRelease"}, {"SessionId", id}}, kPageOrigin);
                // A release answers with an empty map.
                expect(released.replied && released.reply.empty());
                // The force-release reply is not checked. It is sent only when the open replied,
                // because only then is there an id to release.
                if (generated.replied)
                    dispatchFields(
                        {{"FunctionName", "TolvanestForceRelease"}, {"SessionId", generated.reply["SessionID"]}},
                        kPageOrigin);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    // Never more than 13 sessions were open at once: nothing was evicted.
    EXPECT_EQ(liveSessions(), 1);
    EXPECT_NE(slotOf("common"), -1);
    // The lock is taken here directly, after liveSessions and slotOf have already run. Those
    // helpers lock the same std::mutex, and calling them while it is held would deadlock.
    std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
    for (int i = 0; i < kSessionSlotCount; ++i) {
        // A slot counts as taken by the same rule liveSessions uses: its id is non-null and
        // non-empty.
        const bool taken = sessionTable.slots[i].id && sessionTable.slots[i].id[0];
        // The age entry is -1 exactly for free slots, and the module is non-null exactly for taken
        // ones.
        EXPECT_EQ(taken, sessionTable.SessionAgeTable[i] != -1) << i;
        EXPECT_EQ(taken, sessionTable.slots[i].module != nullptr) << i;
    }
}

}  // namespace
}  // namespace session_test
