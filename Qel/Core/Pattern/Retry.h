// Retrying an operation that may fail for a while (a file still held by
// someone else): a delay policy says how often to try again and how long to
// wait in between; retry() runs the attempts. The waiting is passed in, so the
// crash handler can wait without touching the heap and tests need not wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "Qel/Core/ScopeExit.h"

namespace Qel::Core::Pattern {

namespace Detail {

// Retries: how many attempts may follow the first; delay(): the wait before each.
template <int64_t Retries, int64_t DelaySeconds>
class DelayPolicy {
public:
    virtual ~DelayPolicy() = default;
    virtual std::chrono::seconds delay() const = 0;
};

}  // namespace Detail

// The same wait before every retry.
template <int64_t Retries, int64_t DelaySeconds>
class Linear : public Detail::DelayPolicy<Retries, DelaySeconds> {
    static_assert(Retries >= 0 && DelaySeconds >= 0);

public:
    std::chrono::seconds delay() const override { return std::chrono::seconds(DelaySeconds); }

    int64_t remaining() const noexcept { return remaining_; }
    bool exhausted() const noexcept { return remaining_ <= 0; }
    // One retry is used up.
    void lower() noexcept { --remaining_; }

private:
    int64_t remaining_ = Retries;
};

// Runs attempt() until it returns true. After a failure, while the policy has
// retries left, waits policy.delay() through sleep(std::chrono::seconds) and
// tries again; the retry is counted as used even when sleep throws. Returns
// false when the last allowed attempt failed. Allocates nothing itself.
template <typename Policy, typename Attempt, typename Sleep>
bool retry(Policy& policy, Attempt&& attempt, Sleep&& sleep)
{
    for (;;) {
        if (attempt()) {
            return true;
        }
        if (policy.exhausted()) {
            return false;
        }
        ScopeExit lowerRetries([&policy]() noexcept { policy.lower(); });
        sleep(policy.delay());
    }
}

// As retry(), but running out of retries throws "Retry timeout".
template <typename Policy, typename Attempt, typename Sleep>
void retryOrThrow(Policy& policy, Attempt&& attempt, Sleep&& sleep)
{
    if (!retry(policy, std::forward<Attempt>(attempt), std::forward<Sleep>(sleep))) {
        throw std::runtime_error("Retry timeout");
    }
}

}  // namespace Qel::Core::Pattern
