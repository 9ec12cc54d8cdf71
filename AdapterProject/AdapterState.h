// What the adapter's functions share with its entry points: the state of one
// loaded copy of the library (result text, component interface, function
// index table), the missing-parameter check, and the hook that registers the
// component functions.
//
// initAdapter calls registerComponentFunctions() (AdapterProject/
// ComponentFunctions.cpp) once the function map exists and before the
// built-ins are registered. It registers the 127 component functions with
// registerAdapterFunction(handler, name) in the order of their
// "TolvanestFunctionIndex", 0 to 126: entry i of the index table is the i-th
// registration.
//
// Every component function runs through runComponentFunction (ComponentCall.h):
// it reads its parameters with the getters of AdapterConversions.h inside a
// JsonKeyCheckScope (the scope arms jsonKeyCheckActive, clears jsonKeyError,
// and disarms the check on every way out, exceptions too), overwrites its
// secret parameters with zeros (wipeBstr) before they are released, calls the
// component and leaves its answer with setAdapterResult (which frees an
// earlier answer). An exception that leaves a function is caught by the
// export, which answers "61011"; scope-bound clean-up has run by then.
#pragma once

#include "AdapterProject/IVellacorCAPIATL.h"
#include "Platform/Com.h"
#include "TolvanestUtil/Adapter.h"
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonKeyCheck.h"

#include <cstdint>

// Result codes the adapter answers with.
inline constexpr int32_t kResultFunctionNotFound = 61005;  // no such function / no "FunctionName"
inline constexpr int32_t kResultComponentFailed = 61011;   // component call failed, or unexpected failure
inline constexpr int32_t kResultOriginNotAllowed = 61012;  // Tolvanest_Unlock: origin not on the allow-list
// A parameter key missing, with the key check asked for: the code the lookup
// leaves in jsonKeyError.
inline constexpr int32_t kResultMissingParameter = kJsonKeyNotFound;
inline constexpr int32_t kResultComponentInit = 61905;  // the component cannot be created

// (The number of component functions is kComponentFunctionCount, beside
// their table in ComponentCall.h.)

// ---- state of this loaded copy (all zero when the library is loaded) --------------

// The answer of the current call: a heap text the adapter owns until the start
// of the next export call, or null.
extern char* adapterResult;
// Set when initAdapter has completed; cleared by Tolvanest_Release.
extern bool adapterInitialised;
// The component's interface, or null. Released when replaced and when the
// library is unloaded.
extern IVellacorCAPIATLPtr componentInterface;
// The component functions in registration order (entry i answers
// "TolvanestFunctionIndex" i), or null; componentFunctionCount entries.
extern AdapterFunctionEntry* adapterIndexTable;
extern int32_t componentFunctionCount;

// What a copy holds when it is unloaded: the last answer, the function map and
// the index table are freed, and its handle on the log mutex (a descriptor
// and a mapping) is closed. The component goes with componentInterface's own
// destructor.
void releaseAdapterState();

// Frees the function map and the index table (componentFunctionCount 0).
void releaseFunctionMap();

// Replaces adapterResult by `text` (a heap text, or null), freeing the
// previous answer.
void setAdapterResult(char* text);

// Registers the 127 component functions in index order (see the top of this
// file; defined in ComponentFunctions.cpp).
void registerComponentFunctions();

// ---- the missing-parameter check ------------------------------------------------------

// Arms the check while a component function reads its parameters: on
// construction jsonKeyError = 0 and jsonKeyCheckActive set; disarm() (or the
// end of the scope, however it is left) clears jsonKeyCheckActive. error()
// is jsonKeyError: 61016 after a missing key.
class JsonKeyCheckScope {
public:
    JsonKeyCheckScope();
    ~JsonKeyCheckScope();
    JsonKeyCheckScope(const JsonKeyCheckScope&) = delete;
    JsonKeyCheckScope& operator=(const JsonKeyCheckScope&) = delete;

    void disarm();
    int32_t error() const;

private:
    bool armed_ = true;
};

// ---- secrets ----------------------------------------------------------------------------

// Overwrites the string in place with zeros over its byte length (not the
// terminator). Null: nothing.
void wipeBstr(BSTR text);
