// The core helpers: the scope guard on every way out of a scope, the retry
// policy's attempts and waits, and the singleton under concurrent first use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Qel/Core/Pattern/Retry.h"
#include "Qel/Core/Pattern/Singleton.h"
#include "Qel/Core/ScopeExit.h"

namespace {

using Qel::Core::ScopeExit;
using Qel::Core::Pattern::Linear;
using Qel::Core::Pattern::retry;
using Qel::Core::Pattern::retryOrThrow;
using Qel::Core::Pattern::Singleton;
using std::chrono::seconds;

// ---- ScopeExit --------------------------------------------------------------

TEST(QelScopeExit, RunsOnNormalExit)
{
    int runs = 0;
    {
        ScopeExit guard([&runs] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
}

TEST(QelScopeExit, RunsWhenAnExceptionLeavesTheScope)
{
    int runs = 0;
    // The guard is destroyed during unwinding, before EXPECT_THROW catches the exception, so runs
    // is already 1.
    EXPECT_THROW(
        {
            ScopeExit guard([&runs] { ++runs; });
            throw std::runtime_error("boom");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 1);
}

TEST(QelScopeExit, DismissedGuardDoesNotRunOnAnyPath)
{
    int runs = 0;
    {
        ScopeExit guard([&runs] { ++runs; });
        guard.dismiss();
    }
    // runs has to stay 0 across both blocks, covering the normal exit and the exception path.
    EXPECT_THROW(
        {
            ScopeExit guard([&runs] { ++runs; });
            guard.dismiss();
            throw std::runtime_error("boom");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 0);
}

TEST(QelScopeExit, GuardsRunInReverseOrderOfCreation)
{
    std::vector<int> order;
    {
        ScopeExit first([&order] { order.push_back(1); });
        ScopeExit second([&order] { order.push_back(2); });
    }
    // Guards are destructed in reverse order, so second runs before first.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// ---- Retry policy -----------------------------------------------------------

struct RetryCase {
    const char* name;
    // Attempt k succeeds once k exceeds this count. With 1, the first attempt fails and the second
    // succeeds.
    int failuresBeforeSuccess;  // -1: never succeeds
    bool expectSuccess;
    int expectAttempts;
    int64_t expectRemaining;
};

// This makes gtest print the case's name instead of its raw bytes.
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class QelLinearRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(QelLinearRetry, CountsAttemptsAndWaitsTwoSecondsBetweenThem)
{
    const RetryCase& c = GetParam();
    Linear<2, 2> policy;
    int attempts = 0;
    std::vector<seconds> waits;
    bool ok = retry(
        policy,
        [&] {
            ++attempts;
            return c.failuresBeforeSuccess >= 0 && attempts > c.failuresBeforeSuccess;
        },
        [&](seconds s) { waits.push_back(s); });
    EXPECT_EQ(ok, c.expectSuccess);
    EXPECT_EQ(attempts, c.expectAttempts);
    EXPECT_EQ(policy.remaining(), c.expectRemaining);
    // Waits happen only between attempts, so n attempts bring n - 1 waits.
    ASSERT_EQ(waits.size(), static_cast<size_t>(c.expectAttempts - 1));
    for (seconds s : waits) {
        EXPECT_EQ(s, seconds(2));
    }
}

// remaining is 2 minus the retries used. SecondAttemptSucceeds uses one retry and leaves 1;
// NeverSucceeds uses both over three attempts and fails.
INSTANTIATE_TEST_SUITE_P(Cases, QelLinearRetry,
                         ::testing::Values(RetryCase{"FirstAttemptSucceeds", 0, true, 1, 2},
                                           RetryCase{"SecondAttemptSucceeds", 1, true, 2, 1},
                                           RetryCase{"ThirdAttemptSucceeds", 2, true, 3, 0},
                                           RetryCase{"NeverSucceeds", -1, false, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QelLinearRetryPolicy, DelayIsTheSameForEveryRetry)
{
    Linear<2, 2> twoByTwo;
    EXPECT_EQ(twoByTwo.delay(), seconds(2));
    EXPECT_EQ(twoByTwo.remaining(), 2);
    // The delay has to be the same when read through the DelayPolicy base.
    Qel::Core::Pattern::Detail::DelayPolicy<2, 2>& asBase = twoByTwo;
    EXPECT_EQ(asBase.delay(), seconds(2));

    // Four retries give five attempts in all. ++attempts never goes below zero, so every attempt
    // fails and four 7-second waits follow.
    Linear<4, 7> other;
    int attempts = 0;
    std::vector<seconds> waits;
    EXPECT_FALSE(retry(
        other, [&] { return ++attempts < 0; }, [&](seconds s) { waits.push_back(s); }));
    EXPECT_EQ(attempts, 5);
    EXPECT_EQ(waits, std::vector<seconds>(4, seconds(7)));
}

TEST(QelLinearRetryPolicy, RetryOrThrowReportsTimeoutAfterTheLastAttempt)
{
    Linear<2, 2> policy;
    int attempts = 0;
    try {
        // All three attempts fail, and the timeout is reported only after the third.
        retryOrThrow(
            policy, [&] { return ++attempts < 0; }, [](seconds) {});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Retry timeout");
    }
    EXPECT_EQ(attempts, 3);

    Linear<2, 2> fresh;
    // A first attempt that succeeds never waits, so the FAIL inside the wait is never reached.
    EXPECT_NO_THROW(retryOrThrow(
        fresh, [] { return true; }, [](seconds) { FAIL(); }));
}

TEST(QelLinearRetryPolicy, RetryIsUsedUpEvenWhenWaitingThrows)
{
    Linear<2, 2> policy;
    int attempts = 0;
    // The wait throws after the first failure. remaining already being 1 shows the retry is used
    // up before the wait, and no second attempt runs.
    EXPECT_THROW(retry(
                     policy, [&] { return ++attempts < 0; }, [](seconds) { throw std::runtime_error("interrupted"); }),
                 std::runtime_error);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(policy.remaining(), 1);
}

// ---- Singleton --------------------------------------------------------------

std::atomic<int> constructions{0};

class Counted : public Singleton<Counted, Counted> {
    // The friend declaration lets Singleton reach the private constructor.
    friend class Singleton<Counted, Counted>;

public:
    int value = 42;

private:
    Counted()
    {
        ++constructions;
        // Widen the window in which a second thread could construct again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

TEST(QelSingleton, ConcurrentFirstCallsBuildOneInstance)
{
    constexpr int kThreads = 8;
    // Threads spin on this flag so that all of them call instance() at nearly the same moment.
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // Each thread writes only its own slot, so the vector needs no lock.
            seen[i] = &Counted::instance();
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    // Despite the 20 ms window inside the constructor, there must be exactly one construction, and
    // every thread must have received the same address.
    EXPECT_EQ(constructions.load(), 1);
    for (Counted* p : seen) {
        EXPECT_EQ(p, &Counted::instance());
    }
    EXPECT_EQ(Counted::instance().value, 42);
}

}  // namespace
