// The functions the service answers itself instead of passing them to the
// session's adapter: echo, close and release, and the value store's
// setTolvanestValue and getTolvanestValue; with them the reading of a number
// from a request. The dispatcher (TolvanestSession.cpp) decides when they run;
// call them with sessionLock held.
#pragma once

#include "TolvanestSession/SessionSlot.h"
#include "TolvanestUtil/Json.h"

#include <cstdint>

// "TolvanestClose", "TolvanestForceRelease" or "TolvanestRelease" (any case).
bool isReleaseFunction(const char* name);

// "TolvanestEcho" or "Echo" (any case).
bool isEchoFunction(const char* name);

// A number from the request: "true" 1, "false" 0 (any case), else the leading
// decimal number (0 without one, cut to the int32 range); 0 when the key is
// missing. The value is decoded by its flags first.
int32_t readRequestNumber(const TolvanestJson* requestMap, const char* key);

// Sets the versions of an open session in its reply: "ServerVersion",
// "LibVersion" (the adapter's) and, when the session has one,
// "InstallerVersion". False when one of them could not be stored (or the
// adapter's version could not be kept): the reply is then incomplete.
bool setSessionVersions(TolvanestJson* responseMap, const SessionSlot& slot);

// setTolvanestValue: "channel", "domain_list" and "value" must be there
// ("timeout" is read as a number); the reply becomes {"result": <code>}
// (61005 when one is missing). Returns the reply map (null when it could not
// be made).
TolvanestJson* setChannelValueRequest(const TolvanestJson* requestMap, TolvanestJson* responseMap);

// getTolvanestValue: "channel" must be there (else 61005); the reply becomes
// {"result": <the stored value>} for an origin its domain list allows, else
// {"result": 61001}. Returns the reply map (null when it could not be made).
TolvanestJson* getChannelValueRequest(const TolvanestJson* requestMap, const char* origin, TolvanestJson* responseMap);
