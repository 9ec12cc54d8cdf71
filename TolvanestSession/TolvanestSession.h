// The service's sessions and its request dispatcher: a table of 32 sessions,
// each one loaded private copy of an adapter library (AdapterHosting.h), and
// dispatchRequest, which turns one decoded page request and the page origin
// into the reply map the HTTPS front end sends back.
//
// One lock, sessionLock, guards everything here, the value store, the
// top-window watcher and the loaded adapter copies. dispatchRequest holds it
// for its whole run (the adapter call included); the service's final clean-up
// takes it while it releases every session:
//
//   std::lock_guard<std::mutex> hold(sessionLock);
//   releaseAllSessions();
//
// A session belongs to the page origin that opened it: a request naming it
// from another origin is refused (61012), and only origins on the
// installation's allow-list (TolvanestUtil/OriginAllowList.h) get any session
// at all.
#pragma once

#include "Platform/DynamicLibrary.h"
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonReply.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

inline constexpr int32_t kSessionSlotCount = 32;
inline constexpr size_t kSessionPathSize = 260;  // wide characters, with the zero

inline constexpr char kServiceVersion[] = "1.0.23.0510";
inline constexpr char kServiceVersionFileName[] = "VellacorTolvanestMainVersion";
inline constexpr char kServiceVersionFileText[] = "Tolvanest version=1.0.23.0510";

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
    char* id;                            // the session id
    char* adapterName;                   // "ComName" of the loaded adapter
    char* adapterVersion;                // its Tolvanest_GetVersion answer (at most 63 characters)
    char* installerVersion;              // the installer version file's text (at most 63), or null
    char16_t dllPath[kSessionPathSize];  // the library file actually loaded
    platform::Library module;
    CallMethodEntry callMethodEntry;
    CallJsonMapMethodEntry callJsonMapMethodEntry;
    int32_t browserMode;  // 1: close and release requests are ignored
    int64_t initTime;     // seconds since 1970 when the slot was taken
    char* origin;         // the page origin that opened the session
    bool loadedCopy;      // dllPath is the session's own copy (deleted on release)
};

extern SessionSlot sessionSlots[kSessionSlotCount];
// -1 for a free slot, else sessionLoadCounter's value when it was taken.
extern int64_t SessionAgeTable[kSessionSlotCount];
// Raised by one each time a slot is taken; the order of eviction.
extern uint64_t sessionLoadCounter;
extern std::mutex sessionLock;

// The folders kept by initSessions (Windows-shaped): the data folder (version
// file, installer version files, "Tempfile") and the program folder (the
// installed adapters).
extern char16_t sessionDataFolder[kSessionPathSize];
extern char16_t sessionProgramFolder[kSessionPathSize];

// The service's own process id, whose windows the watcher raises with
// "topuidetect". The service records it at start-up; initSessions fills it
// in when it is still 0.
extern std::atomic<uint32_t> serviceProcessId;

// Start-up of the sessions, once, before any request: the data folder (0700
// when created), the version file, the value store's per-run key and cleared
// entries, the session folders "<data>\Tempfile\Session_<n>" (0700, emptied),
// the table cleared and every age entry -1.
void initSessions(const char16_t* dataFolder, const char16_t* programFolder);

// Handles one request; the reply map is the caller's (freeJsonMap), null when
// no reply is to be sent. Takes sessionLock.
TolvanestJson* dispatchRequest(TolvanestJson* requestMap, const char* origin);

// The slot to evict (the lowest age entry, the lower index on equal ones), or
// -1 when no slot is taken. Call with sessionLock held.
int32_t findOldestSession();

// Releases a session and frees its age entry (logs "Release session index: ").
// Call with sessionLock held.
void releaseSessionSlot(int32_t slotIndex);

// Releases every live session, oldest first (releaseSessionSlot for each), so
// the table is empty afterwards. Call with sessionLock held.
void releaseAllSessions();
