// One session of the service: the record of a loaded private copy of an
// adapter library, and the service version and result codes that opening a
// session and the requests on it answer with.
//
// Two modules fill a slot, each its own fields: the session table
// (TolvanestSession.h) the session's id, origin, browser mode and time, the
// adapter hosting (AdapterHosting.h) everything about the loaded library. The
// table alone takes and frees slots.
#pragma once

#include "Platform/DynamicLibrary.h"
#include "TolvanestUtil/Json.h"

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSessionPathSize = 260;  // wide characters, with the zero

inline constexpr char kServiceVersion[] = "1.0.23.0510";

// Result codes of the dispatcher and the adapter hosting.
inline constexpr int32_t kResultNoValue = 61001;  // getTolvanestValue gave no text
inline constexpr int32_t kResultMissingParameter = 61005;
inline constexpr int32_t kResultOutsidePathTable = 61009;
inline constexpr int32_t kResultOriginRefused = 61012;  // origin not allowed / not the session's
inline constexpr int32_t kResultServerVersion = 61203;
inline constexpr int32_t kResultAdapterVersion = 61204;
inline constexpr int32_t kResultLoadFailed = 61902;  // also: no session id could be drawn
inline constexpr int32_t kResultNoEntryPoint = 61906;

// The adapter's two exports.
using CallMethodEntry = char* (*)(const char* JSONObj);
using CallJsonMapMethodEntry = char* (*)(TolvanestJson* JsonMap, const char* FunctionName);

// One session. Free while `id` is null or "".
struct SessionSlot {
    char* id;                                       // the session id (table)
    char* adapterName;                              // "ComName" of the loaded adapter (hosting)
    char* adapterVersion;                           // its Tolvanest_GetVersion answer, at most 63 characters (hosting)
    char* installerVersion;                         // the installer version file's text, at most 63, or null (hosting)
    char16_t dllPath[kSessionPathSize];             // the library file actually loaded (hosting)
    platform::Library module;                       // (hosting)
    CallMethodEntry callMethodEntry;                // (hosting)
    CallJsonMapMethodEntry callJsonMapMethodEntry;  // (hosting)
    int32_t browserMode;                            // 1: close and release requests are ignored (table)
    int64_t initTime;                               // seconds since 1970 when the slot was taken (table)
    char* origin;                                   // the page origin that opened the session (table)
    bool loadedCopy;                                // dllPath is the session's own copy, deleted on release (hosting)
};

inline bool isFreeSlot(const SessionSlot& slot) { return !slot.id || !slot.id[0]; }
