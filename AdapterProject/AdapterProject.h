// The adapter library's two exports and the operations behind them: the
// one-time initialisation, the dispatcher and the built-in functions.
//
// callMethod (a flat JSON request text) and callJsonMapMethod (the request
// map the service parsed, and the function name) each run one function and
// hand back its result text. The text belongs to this loaded copy of the
// library: it stays valid until the next call of either export into the same
// copy; the caller copies it and never frees it. It is never null (the empty
// text when nothing answered) unless not even that could be allocated.
#pragma once

#include "TolvanestUtil/Adapter.h"
#include "TolvanestUtil/Json.h"

#define TOLVANEST_ADAPTER_EXPORT __attribute__((visibility("default")))

extern "C" {
TOLVANEST_ADAPTER_EXPORT char* callMethod(const char* JSONObj);
TOLVANEST_ADAPTER_EXPORT char* callJsonMapMethod(TolvanestJson* JsonMap, const char* FunctionName);
}

// One-time initialisation: log set-up, COM on this thread, the component,
// the function map. False only when the component cannot be created (the
// answer is then "61905"); true also when a map could not be allocated, in
// which case the copy stays uninitialised and the next call tries again.
bool initAdapter();

// Frees any earlier function map, then makes the map, lets
// `registerComponents` register the component functions, copies them into the
// index table, registers the three built-ins and sorts the map. False (the
// failure reported) when the map or the table cannot be allocated.
bool buildFunctionMap(void (*registerComponents)());

// Runs the function the request selects: by "TolvanestFunctionIndex" when the
// index table's entry has the same name, else by name; "61005" when none.
void dispatchAdapterFunction(const TolvanestJson* map, const char* name);

// The built-in functions.
void Tolvanest_GetVersion(const TolvanestJson* map);  // "1,1,20,1105"
void Tolvanest_Unlock(const TolvanestJson* map);      // "0" for an allowed "url", else "61012"
void Tolvanest_Release(const TolvanestJson* map);     // back to uninitialised
