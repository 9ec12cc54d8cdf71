// The one instance of a class, built on the first call of instance() (safe for
// concurrent first calls) and destroyed when the process exits. The class
// makes its constructor private and befriends its Singleton base.
#pragma once

namespace Qel::Core::Pattern {

template <typename Interface, typename Implementation = Interface>
class Singleton {
public:
    static Interface& instance()
    {
        static Implementation object;
        return object;
    }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

protected:
    Singleton() = default;
    virtual ~Singleton() = default;
};

}  // namespace Qel::Core::Pattern
