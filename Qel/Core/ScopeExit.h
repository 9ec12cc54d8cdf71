// A guard that runs a callable when it leaves its scope, on every path out
// (normal return, exception), unless it was dismissed first.
#pragma once

#include <type_traits>
#include <utility>

namespace Qel::Core {

template <typename Callable>
class ScopeExit {
public:
    explicit ScopeExit(Callable callable) noexcept(std::is_nothrow_move_constructible_v<Callable>)
        : callable_(std::move(callable))
    {
    }

    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit(ScopeExit&&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;

    virtual ~ScopeExit()
    {
        if (active_) {
            callable_();
        }
    }

    // The callable will not run.
    void dismiss() noexcept { active_ = false; }

private:
    Callable callable_;
    bool active_ = true;
};

}  // namespace Qel::Core
