// Adapter hosting: which installed adapter a request may load (the path
// table), the session's private copy of that library, binding its two
// entry points, the two handshakes that open a session (Tolvanest_Unlock with
// the page origin, Tolvanest_GetVersion with the version checks the page
// demands), the installer version file, and ending a session's adapter.
//
// Every session loads its own copy "<data>\Tempfile\Session_<n>\<ComName>.dll"
// so adapter globals never mix. When the copy cannot be made or loaded the
// installed file is loaded instead; the sessions doing so share its one
// instance, which is told Tolvanest_Release only when the last of them goes.
//
// Each step works on one slot and the folders it is given, and says how it
// ended; it never takes, frees or looks up slots of the table, and never
// replaces the reply: the session table (SessionTable.h) and the dispatcher
// do that with what a step returns. Everything here runs under sessionLock.
#pragma once

#include "TolvanestSession/SessionSlot.h"
#include "TolvanestUtil/Tool.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

// Where one session's adapter comes from and goes to (Windows-shaped).
struct AdapterFolders {
    std::u16string programFolder;  // holds the installed "<LibDir>\<ComName>.dll"
    std::u16string dataFolder;     // holds the installer version files
    std::u16string sessionFolder;  // "<data>\Tempfile\Session_<n>": the session's copy goes here
};

// Copies, loads and binds the adapter into the slot; 0, or 61902 when no file
// could be loaded, or 61906 when the library has neither entry point. After a
// failure the slot is the caller's to release.
int32_t openSessionAdapter(SessionSlot& slot, const AdapterFolders& folders, const char* libDir, const char* comName);

// How the handshakes of a session ended. A refused session is the caller's to
// release; `file` and `line` name the check that decided a replaced reply, for
// the reset lines (TolvanestUtil/JsonReply.h).
struct HandshakeOutcome {
    enum class Kind {
        Opened,       // both handshakes and both version checks passed
        Refused,      // refused; the reply stays as it is (no "result")
        RefusedCode,  // refused; the reply becomes {"result": code}
        RefusedText,  // refused; the reply becomes {"result": text} (null: "")
    };
    Kind kind = Kind::Opened;
    int32_t code = 0;
    HeapText text;
    const char* file = nullptr;
    int line = 0;
};

// Unlock with the origin, GetVersion, the version checks and the installer
// version. On success the slot holds adapterVersion and, when the request
// named an installer, installerVersion (both go into the reply as
// "LibVersion" and "InstallerVersion"); the reply itself is not touched here.
HandshakeOutcome runSessionHandshakes(SessionSlot& slot, const AdapterFolders& folders, const TolvanestJson* requestMap,
                                      const char* origin);

// Ends the adapter of a session the table releases: frees and logs the
// adapter's name and versions, sends Tolvanest_Release (unless
// `sharedWithOthers`: another session holds the same loaded file), clears the
// entry points, unloads the library and deletes the session copy.
void closeSessionAdapter(SessionSlot& slot, bool sharedWithOthers);

// Hands a map to the session's adapter: callJsonMapMethod with the map and the
// function name when the adapter exports it, else callMethod with the map's own
// JSON text or, for a map built in memory, the map written out flat
// (jsonMapToFlatText). The adapter's answer (still the adapter's memory), or
// null when it answers nothing, exports neither entry point, or the flat text
// cannot be made (out of memory): callMethod never gets a null text.
const char* callSessionAdapter(const SessionSlot& slot, TolvanestJson* map, const char* functionName);
