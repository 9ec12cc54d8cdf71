// Adapter hosting: which installed adapter a request may load (the path
// table), the session's private copy of that library, binding its two
// entry points, the two handshakes that open a session (Tolvanest_Unlock with
// the page origin, Tolvanest_GetVersion with the version checks the page
// demands), the installer version file, and the release of a session.
//
// Every session loads its own copy "<data>\Tempfile\Session_<n>\<ComName>.dll"
// so adapter globals never mix. When the copy cannot be made or loaded the
// installed file is loaded instead; the sessions doing so share its one
// instance, which is told Tolvanest_Release only when the last of them goes.
//
// Everything here runs under sessionLock (TolvanestSession.h).
#pragma once

#include "TolvanestSession/TolvanestSession.h"

#include <cstddef>
#include <cstdint>

// The path table's one row: the adapters a page may load.
struct PathTableEntry {
    const char* pathId;   // compared without regard to case
    const char* libDir;   // folder under the program folder
    const char* comName;  // library name without ".dll"
};

inline constexpr PathTableEntry kPathTable = {"FB7383CA46A949168E1DCCFB45911CEC", "Qel", "VellacorCAPIATLAdapter"};

inline constexpr char kDefaultMinLibVersion[] = "0.0.0.0";

// Buffer sizes of the request keys read here (bytes, with the zero).
inline constexpr size_t kPathIdSize = 512;
inline constexpr size_t kLibDirSize = 64;
inline constexpr size_t kComNameSize = 64;
inline constexpr size_t kInstallerNameSize = 512;
inline constexpr size_t kVersionLimitSize = 64;

// Drops '"' < > : / \ | ? * ; & $ from the text (within `size` bytes), zero-fills
// the rest of the buffer, and turns ".." into "".
void sanitizeNameComponent(char* buffer, size_t size);

struct AdapterLocation {
    char libDir[kLibDirSize];
    char comName[kComNameSize];
};

// The adapter the request may load, spelled as in the path table; false when
// it is refused (61009).
bool resolveAdapterLocation(const TolvanestJson* requestMap, AdapterLocation& location);

// Copies, loads and binds the adapter for the slot; 0, or 61902 / 61906 after
// the slot has been released again.
int32_t openSessionAdapter(int32_t slotIndex, const char* libDir, const char* comName);

// Unlock with the origin, GetVersion, the version checks and the installer
// version. True with "ServerVersion", "LibVersion" and maybe "InstallerVersion"
// set in the reply; false after the slot has been released and the reply set
// as the refusal demands (possibly null when no memory was left for it).
bool runSessionHandshakes(int32_t slotIndex, TolvanestJson* requestMap, const char* origin,
                          TolvanestJson*& responseMap);

// Ends a session: Tolvanest_Release (unless other sessions still share the
// installed instance), unload, delete the session copy, free the slot. The
// caller sets the age entry to -1 (releaseSessionSlot does both).
void releaseSession(int32_t slotIndex);

// Hands a map to the session's adapter: callJsonMapMethod with the map and the
// function name when the adapter exports it, else callMethod with the map's own
// JSON text or, for a map built in memory, the map written out flat
// (jsonMapToFlatText). The adapter's answer (still the adapter's memory), or
// null when it answers nothing, exports neither entry point, or the flat text
// cannot be made (out of memory): callMethod never gets a null text.
const char* callSessionAdapter(const SessionSlot& slot, TolvanestJson* map, const char* functionName);
