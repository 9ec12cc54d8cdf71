// `_com_ptr_t`: holds one reference on a COM interface and releases it when
// replaced or destroyed.
#pragma once

#include "Platform/Bstr.h"
#include "Platform/ComInterfaces.h"

#include <cstddef>
#include <memory>
#include <utility>

template <class Interface>
class _com_ptr_t {
public:
    _com_ptr_t() noexcept = default;
    _com_ptr_t(std::nullptr_t) noexcept {}
    // Holds `p`, taking a new reference (fAddRef) or the caller's.
    explicit _com_ptr_t(Interface* p, bool fAddRef = true) noexcept : p_(p)
    {
        if (p_ && fAddRef)
            p_->AddRef();
    }
    _com_ptr_t(const _com_ptr_t& other) noexcept : _com_ptr_t(other.p_, true) {}
    _com_ptr_t(_com_ptr_t&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~_com_ptr_t() { reset(nullptr); }

    _com_ptr_t& operator=(const _com_ptr_t& other) noexcept { return *this = other.p_; }
    _com_ptr_t& operator=(_com_ptr_t&& other) noexcept
    {
        if (this != std::addressof(other))
            reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    // Holds `p` with a new reference.
    _com_ptr_t& operator=(Interface* p) noexcept
    {
        if (p)
            p->AddRef();
        reset(p);
        return *this;
    }
    _com_ptr_t& operator=(std::nullptr_t) noexcept
    {
        reset(nullptr);
        return *this;
    }

    // Take over the caller's reference on `p`.
    void Attach(Interface* p) noexcept { reset(p); }
    // Give the reference to the caller and hold nothing.
    Interface* Detach() noexcept { return std::exchange(p_, nullptr); }
    // Drop the reference (nothing held: no-op).
    void Release() noexcept { reset(nullptr); }

    Interface* GetInterfacePtr() const noexcept { return p_; }
    operator Interface*() const noexcept { return p_; }
    // Raises _com_error(E_POINTER) when nothing is held.
    Interface* operator->() const
    {
        if (!p_)
            _com_issue_error(E_POINTER);
        return p_;
    }
    // Release what is held and hand out the slot for an [out] argument.
    Interface** operator&() noexcept
    {
        reset(nullptr);
        return &p_;
    }
    bool operator!() const noexcept { return p_ == nullptr; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    void reset(Interface* p) noexcept
    {
        Interface* old = std::exchange(p_, p);
        if (old)
            old->Release();
    }
    Interface* p_ = nullptr;
};
