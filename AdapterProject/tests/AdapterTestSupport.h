// Shared by the adapter's tests: the environment an adapter copy needs (the
// COM registry naming the stand-in component, the stand-in's journal, the
// allow-list of page origins), all inside a throw-away installation, request
// maps built from JSON text, and a holder of a secret string that the tests'
// own functions keep a PIN in.
#pragma once

#include "AdapterProject/AdapterState.h"
#include "Platform/Com.h"
#include "TolvanestUtil/Json.h"
#include "tests/support/TestInstallation.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace adapter_test {

// The origin the default allow-list lets in, and one it does not.
inline constexpr char kAllowedOrigin[] = "https://pages.example";
inline constexpr char kRefusedOrigin[] = "https://elsewhere.example";

// Sets TOLVANEST_COM_REGISTRY, TOLVANEST_STANDIN_JOURNAL and
// TOLVANEST_ALLOWED_ORIGINS to files under the installation's root (and clears
// the stand-in's failure switches); puts every variable back when destroyed.
class AdapterEnvironment {
public:
    explicit AdapterEnvironment(const tolvanest_test::TestInstallation& installation);
    AdapterEnvironment(const AdapterEnvironment&) = delete;
    AdapterEnvironment& operator=(const AdapterEnvironment&) = delete;

    // Registry text (written 0600); the default names the stand-in for its CLSID.
    void writeRegistry(const std::string& text);
    void writeAllowList(const std::string& text, mode_t mode = 0644);
    // "create", "run", "query" or "" (switched off).
    void failCreation(const std::string& stage);
    // What the stand-in journaled so far.
    std::string journal() const;

    const std::string& registryPath() const { return registry_; }
    const std::string& allowListPath() const { return allowList_; }

private:
    std::string registry_;
    std::string journal_;
    std::string allowList_;
    tolvanest_test::ScopedEnvironment environment_;
};

struct JsonMapFree {
    void operator()(TolvanestJson* map) const { freeJsonMap(map); }
};
using JsonMapPtr = std::unique_ptr<TolvanestJson, JsonMapFree>;

// The map parsed from a flat JSON text (null when it does not parse).
JsonMapPtr requestMap(const std::string& json);

}  // namespace adapter_test

// The adapter's wipeBstr for a `_bstr_t`: every copy of a `_bstr_t` shares
// its string, so all of them see the zeros.
inline void wipeBstr(const _bstr_t& text) { wipeBstr(static_cast<BSTR>(text)); }

// A PIN or password parameter: wiped with wipeBstr, then released, when it
// goes out of scope (however the scope is left) or on release().
class SecretBstr {
public:
    SecretBstr() = default;
    explicit SecretBstr(_bstr_t text) : text_(static_cast<_bstr_t&&>(text)) {}
    ~SecretBstr() { release(); }
    SecretBstr(const SecretBstr&) = delete;
    SecretBstr& operator=(const SecretBstr&) = delete;
    SecretBstr& operator=(_bstr_t text)
    {
        release();
        text_ = static_cast<_bstr_t&&>(text);
        return *this;
    }

    // The string to pass on ([in] BSTR; may be null).
    BSTR get() const { return static_cast<BSTR>(text_); }
    const _bstr_t& text() const { return text_; }
    // Wipe and release now.
    void release()
    {
        wipeBstr(text_);
        text_ = _bstr_t();
    }

private:
    _bstr_t text_;
};
