// Shared pieces of the component function tests: the test's own transcription
// of the interface and the function table (ComponentSpecTables.h) read into
// records, request texts, the stand-in component's answers as the tests
// expect them, a loaded copy of the delivered adapter library, and the
// throw-away installation with the stand-in registered.
#pragma once

#include "tests/support/TestInstallation.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TolvanestJson;

namespace component_test {

// ---- the transcription -----------------------------------------------------------------

struct SlotArgument {
    std::string name;
    std::string type;  // "BSTR", "long", "VARIANT"
};
struct InterfaceSlot {
    int slot = 0;
    std::string method;
    std::vector<SlotArgument> arguments;
    std::string result;  // "-", "BSTR*", "long*", "VARIANT*"
};

struct RowKey {
    std::string key;
    std::string kind;  // "text", "int", "PIN", "variant"
};
struct FunctionRow {
    int index = 0;
    std::string name;
    std::string method;
    int slot = 0;
    std::vector<RowKey> keys;
    std::string result;  // "none", "text", "long", "VARIANT"
    bool checked = false;
};

const std::vector<InterfaceSlot>& interfaceSlots();  // slots 7 to 117, in order
const std::vector<FunctionRow>& functionRows();      // indexes 0 to 126, in order
const InterfaceSlot& slotOf(const FunctionRow& row);
const FunctionRow& rowNamed(const std::string& name);

// Keys whose values are secrets (PINs, passwords, raw keys, PFX contents).
bool isSecretKey(const std::string& key);

// ---- requests ------------------------------------------------------------------------------

using Members = std::vector<std::pair<std::string, std::string>>;
// A flat JSON object text of the members in order ('"' escaped).
std::string jsonText(const Members& members);

// The value the sweep gives the key at `position` of a row: a text no other
// key of any row gets ("<key>@<index>"), or such a number ("<index>0<position>").
std::string sweepValue(const FunctionRow& row, size_t position);

// ---- the stand-in component as the tests expect it -------------------------------------

// An [in] argument as the component receives it.
struct Received {
    std::optional<std::string> text;  // BSTR / VARIANT string; nullopt: the null string
    long number = 0;
    bool isNumber = false;

    static Received string(std::optional<std::string> value) { return {std::move(value), 0, false}; }
    static Received integer(long value) { return {std::nullopt, value, true}; }
};

// The stand-in's journal lines and answers, with the property values it keeps
// (one model per component object, i.e. per loaded adapter copy).
class StandInModel {
public:
    // The journal line of a call: slot, method and the rendered arguments, tab-separated.
    static std::string journalLine(const InterfaceSlot& slot, const std::vector<Received>& arguments);
    // The adapter's answer to a successful call; put_ accessors change the model.
    std::string answer(const InterfaceSlot& slot, const std::vector<Received>& arguments);

private:
    std::map<std::string, Received> properties_;
};

// ---- the delivered library, loaded from a private copy ------------------------------------

// One loaded copy of Qel/VellacorCAPIATLAdapter.dll (copied into `folder`
// under a name of its own); it stays loaded until the process ends.
class LoadedAdapter {
public:
    explicit LoadedAdapter(const std::string& folder);
    ~LoadedAdapter();
    LoadedAdapter(const LoadedAdapter&) = delete;
    LoadedAdapter& operator=(const LoadedAdapter&) = delete;

    bool loaded() const { return callMethod_ && callJsonMapMethod_; }
    const std::string& error() const { return error_; }
    // The answers of the two exports, copied ("<null>" for a null answer).
    std::string callMethod(const std::string& request);
    std::string callJsonMapMethod(TolvanestJson* map, const char* name);

private:
    void* handle_ = nullptr;
    char* (*callMethod_)(const char*) = nullptr;
    char* (*callJsonMapMethod_)(TolvanestJson*, const char*) = nullptr;
    std::string error_;
};

// A throw-away installation with the stand-in registered (its own registry
// file), the stand-in's journal in the temp folder, no failure switches, and
// with `withLog` a log settings file that makes the adapter log everything.
class ComponentEnvironment {
public:
    explicit ComponentEnvironment(bool withLog = false);
    ~ComponentEnvironment();
    ComponentEnvironment(const ComponentEnvironment&) = delete;
    ComponentEnvironment& operator=(const ComponentEnvironment&) = delete;

    tolvanest_test::TestInstallation& installation() { return installation_; }
    // The journal lines written since the last call (then forgotten).
    std::vector<std::string> takeJournal();
    // Everything the adapter's log files hold so far.
    std::string logText() const;

private:
    tolvanest_test::TestInstallation installation_;
    std::string journal_;
    std::string logFolder_;
    tolvanest_test::ScopedEnvironment variables_;
};

}  // namespace component_test
