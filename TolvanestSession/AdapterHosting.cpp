// Adapter hosting (see AdapterHosting.h): the path table, the session copy,
// binding, the handshakes with their version checks, and the end of a
// session's adapter.
#include "TolvanestSession/AdapterHosting.h"

#include "Platform/AsciiText.h"
#include "Platform/DynamicLibrary.h"
#include "Platform/FileSystem.h"
#include "Platform/WideText.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

bool logging() { return logFrontState.logEnabled.load(); }

void logWide(const char* message, const std::u16string& value) { logNormalWide(message, value.c_str()); }

// Reads a request key into a fixed buffer (the decoded text is wiped and freed).
void readBounded(const TolvanestJson* requestMap, const char* key, char* buffer, size_t capacity)
{
    // Zero-filling first means anything copyBoundedWipeFree leaves unwritten stays zero, so
    // callers can test the first byte to see whether the key was given (pathId, minLibVersion,
    // installerName).
    std::memset(buffer, 0, capacity);
    copyBoundedWipeFree(buffer, capacity, getJsonString(requestMap, key));
}

// The handshake and release maps: "functionname", the page origin as "url"
// (Unlock only), "AdapterJsonKeyCheck" and "TolvanestFunctionIndex".
TolvanestJson* newControlMap(const char* functionName, const char* url, const char* index)
{
    TolvanestJson* map = newJsonMap();
    // When the map cannot be made, sendControlMap returns null as well, which the handshakes treat
    // like an adapter that answered nothing.
    if (!map)
        return nullptr;
    setJsonValue(map, "functionname", functionName);
    if (url)
        setJsonValue(map, "url", url);
    setJsonValue(map, "AdapterJsonKeyCheck", "true");
    // Callers pass "-2" for Unlock, "-1" for GetVersion and "-3" for Release.
    setJsonValue(map, "TolvanestFunctionIndex", index);
    return map;
}

// Sends a control map through whichever entry point the adapter has; a new
// copy of the answer, or null when there is none.
HeapText sendControlMap(const SessionSlot& slot, const char* functionName, const char* url, const char* index)
{
    TolvanestJson* map = newControlMap(functionName, url, index);
    if (!map)
        return nullptr;
    // The answer is the adapter's memory, so it is duplicated before the map is freed and before
    // any later call or unload can touch it.
    const char* answer = callSessionAdapter(slot, map, functionName);
    HeapText copy(answer ? dupString(answer) : nullptr);
    freeJsonMap(map);
    return copy;
}

// A refusal that leaves the reply as it is.
HandshakeOutcome refused()
{
    // Kind::Refused with code 0, no text and no file or line.
    HandshakeOutcome outcome;
    outcome.kind = HandshakeOutcome::Kind::Refused;
    return outcome;
}

// A refusal whose reply is {"result": code}, decided at the file and line given.
HandshakeOutcome refusedWithCode(int32_t code, const char* file, int line)
{
    HandshakeOutcome outcome;
    outcome.kind = HandshakeOutcome::Kind::RefusedCode;
    outcome.code = code;
    outcome.file = file;
    outcome.line = line;
    return outcome;
}

// A refusal whose reply is {"result": text}, decided at the file and line given.
HandshakeOutcome refusedWithText(HeapText text, const char* file, int line)
{
    HandshakeOutcome outcome;
    outcome.kind = HandshakeOutcome::Kind::RefusedText;
    outcome.text = std::move(text);
    outcome.file = file;
    outcome.line = line;
    return outcome;
}

// The macros capture the file and line of the call site in runSessionHandshakes, so the outcome
// names the deciding check rather than these helpers.
#define REFUSED_WITH_CODE(code) refusedWithCode((code), __FILE__, __LINE__)
#define REFUSED_WITH_TEXT(text) refusedWithText((text), __FILE__, __LINE__)

}  // namespace

const char* callSessionAdapter(const SessionSlot& slot, TolvanestJson* map, const char* functionName)
{
    // When both entry points are exported, the map entry wins and the map is passed as is.
    if (slot.callJsonMapMethodEntry)
        return slot.callJsonMapMethodEntry(map, functionName);
    // Neither entry point: null, the same as an empty answer.
    if (!slot.callMethodEntry)
        return nullptr;
    // A map parsed from text still carries that text, which is sent unchanged.
    if (const char* source = jsonMapSourceText(map))
        return slot.callMethodEntry(source);
    // A map built in memory has no text of its own: send it written out.
    WipedHeapText text(jsonMapToFlatText(map));
    // The flat text is wiped when freed; if it cannot be made, null is returned so callMethod
    // never receives null.
    if (!text)
        return nullptr;
    return slot.callMethodEntry(text.get());
}

void sanitizeNameComponent(char* buffer, size_t size)
{
    // A null buffer or zero size is left alone.
    if (!buffer || size == 0)
        return;
    static const char kDropped[] = "\"<>:/\\|?*;&$";
    size_t out = 0;
    // The scan stops at the first zero or after `size` bytes, whichever comes first.
    for (size_t in = 0; in < size && buffer[in]; ++in) {
        char c = buffer[in];
        if (std::strchr(kDropped, c))
            continue;
        buffer[out++] = c;
    }
    // Only an unterminated buffer with nothing dropped reaches here; its last byte is sacrificed,
    // e.g. size 4 holding "abcd" becomes "abc".
    if (out == size)
        out = size - 1;  // always zero-terminated
    std::memset(buffer + out, 0, size - out);
    // The check runs after dropping, so ".:." or "./." also ends up as "" once ':' or '/' is
    // removed; "..." is kept.
    if (std::strcmp(buffer, "..") == 0)
        buffer[0] = buffer[1] = '\0';
}

bool resolveAdapterLocation(const TolvanestJson* requestMap, AdapterLocation& location)
{
    char pathId[kPathIdSize];
    readBounded(requestMap, "PathID", pathId, sizeof pathId);
    readBounded(requestMap, "LibDir", location.libDir, sizeof location.libDir);
    readBounded(requestMap, "ComName", location.comName, sizeof location.comName);
    // Both names are cleaned before logging and before the table comparison.
    sanitizeNameComponent(location.libDir, sizeof location.libDir);
    sanitizeNameComponent(location.comName, sizeof location.comName);
    logNormal("Adapter folder: ", location.libDir);
    logNormal("Adapter name: ", location.comName);

    // When a PathID is given, it alone decides; the LibDir and ComName from the request are
    // overwritten below either way.
    if (pathId[0]) {
        logNormal("Path id mode: ", "Active");
        if (!platform::equalNoCase(pathId, kPathTable.pathId)) {
            logWarning("Out of path table connection: ", "Reject");
            return false;
        }
    } else {
        logNormal("Path id check location mode: ", "Active");
        // Without a PathID, both names must match the table, ignoring case.
        bool inTable = platform::equalNoCase(location.libDir, kPathTable.libDir) &&
                       platform::equalNoCase(location.comName, kPathTable.comName);
        logWarning("Path table compare: ", inTable ? "Success" : "Fail");
        logWarning("Lib: ", kPathTable.libDir);
        logWarning("Component: ", kPathTable.comName);
        if (!inTable) {
            logWarning("Out of path table connection: ", "Reject");
            return false;
        }
    }
    // File names are case-sensitive here: the files are named as the table spells them.
    copyBounded(location.libDir, sizeof location.libDir, kPathTable.libDir);
    copyBounded(location.comName, sizeof location.comName, kPathTable.comName);

    // After the overwrite this can only trip when a table field is empty.
    if (!location.libDir[0] || !location.comName[0]) {
        logWarning("No path information connection: ", "Reject");
        return false;
    }
    return true;
}

int32_t openSessionAdapter(SessionSlot& slot, const AdapterFolders& folders, const char* libDir, const char* comName)
{
    std::u16string installed =
        folders.programFolder + u"\\" + platform::utf16Of(libDir) + u"\\" + platform::utf16Of(comName) + u".dll";
    // The copy goes straight into the session folder under the adapter's name, without the LibDir
    // folder.
    std::u16string copy = folders.sessionFolder + u"\\" + platform::utf16Of(comName) + u".dll";
    logWide("Original adapter: ", installed);
    logWide("Copy adapter: ", copy);
    // A path that does not fit the slot is not used at all.
    bool installedFits = installed.size() < kSessionPathSize;
    bool copyFits = copy.size() < kSessionPathSize;

    platform::Library module = nullptr;
    bool loadedCopy = false;
    // The fallback loads nothing when the installed path is too long, which leaves module null and
    // ends in the load failure below.
    auto loadInstalled = [&]() {
        if (!installedFits)
            return;
        module = platform::loadLibrary(installed);
        if (module)
            logNormal("Origin adapter: ", "Active");
    };

    // The copy is created new (never over an existing file or through a link)
    // in this user's own session folder, so the file loaded is the one made here.
    if (installedFits && copyFits && platform::copyFileExclusive(installed, copy)) {
        logNormal("Copy adapter state: ", "Success");
        module = platform::loadLibrary(copy);
        if (module) {
            loadedCopy = true;
            logNormal("Copied adapter: ", "Active");
        } else {
            logWarning("Copied adapter: ", "Inactive");
            // A copy left behind would make every later session in this slot
            // fail its exclusive copy.
            platform::deleteFile(copy);
            loadInstalled();
        }
    } else {
        logWarning("Copy adapter state: ", "Fail");
        loadInstalled();
    }

    if (!module) {
        logWarning("Origin adapter: ", "Inactive");
        // The error is taken before the existence checks that follow, so it is the load's error
        // that gets logged.
        uint32_t loadError = platform::libraryError();
        // The existence checks run only when logging is on, since their only use is the log.
        if (logging()) {
            if (isExistingFile(installed.c_str()))
                logNormal("Origin adpater: ", "Exist");
            else
                logError("Origin adpater: ", "Not Exist");
            if (isExistingFile(copy.c_str()))
                logNormal("Copied adpater: ", "Exist");
            else
                logError("Copied adpater: ", "Not Exist");
        }
        logErrorInt("Adapter load error reason: ", static_cast<int32_t>(loadError));
        // Nothing has been stored in the slot yet, so the slot keeps no module.
        return kResultLoadFailed;
    }

    // dllPath records the file actually loaded; closeSessionAdapter deletes it only when
    // loadedCopy is set.
    const std::u16string& loaded = loadedCopy ? copy : installed;
    copyBoundedWide(slot.dllPath, kSessionPathSize, loaded.c_str());
    slot.module = module;
    slot.loadedCopy = loadedCopy;
    slot.adapterName = dupString(comName);

    // Both lookups always run, and either entry may be null.
    slot.callMethodEntry = reinterpret_cast<CallMethodEntry>(platform::findSymbol(module, "callMethod"));
    slot.callJsonMapMethodEntry =
        reinterpret_cast<CallJsonMapMethodEntry>(platform::findSymbol(module, "callJsonMapMethod"));
    if (logging()) {
        logNormal("Json string callMethod: ", slot.callMethodEntry ? "Active" : "Inactive");
        logNormal("Json map callMethod: ", slot.callJsonMapMethodEntry ? "Active" : "Inactive");
    }
    if (slot.callJsonMapMethodEntry) {
        logNormal("Json map init: ", "Active");
    } else if (slot.callMethodEntry) {
        logNormal("Json string init: ", "Active");
    } else {
        logWarning("All callMethod load fail", "");
        // The module is already in the slot, so releasing the slot unloads it.
        return kResultNoEntryPoint;
    }
    return 0;
}

HandshakeOutcome runSessionHandshakes(SessionSlot& slot, const AdapterFolders& folders, const TolvanestJson* requestMap,
                                      const char* origin)
{
    // Unlock passes only when the answer is exactly "0"; no answer at all also refuses, and then
    // the reply's "result" becomes "".
    HeapText unlock = sendControlMap(slot, "Tolvanest_Unlock", origin, "-2");
    if (!unlock || std::strcmp(unlock.get(), "0") != 0) {
        logWarning("Unlock result: ", unlock.get());
        return REFUSED_WITH_TEXT(std::move(unlock));
    }
    unlock.reset();
    logNormal("Unlock: ", "Success");

    char version[kVersionLimitSize] = {};
    // The answer's temporary copy is freed at the end of this statement; versions longer than 63
    // characters are cut.
    copyBounded(version, sizeof version, sendControlMap(slot, "Tolvanest_GetVersion", nullptr, "-1").get());
    // An empty or missing answer refuses and leaves the reply untouched.
    if (!version[0]) {
        logWarning("Init adapter: ", "Fail");
        return refused();
    }
    // Freeing any earlier value keeps a repeated handshake on the same slot from leaking.
    std::free(slot.adapterVersion);
    slot.adapterVersion = dupString(version);

    int32_t number = textToInt(version, false);
    // A version that converts to a number from 61000 to 61999 is sent back as the result code,
    // e.g. "61005" refuses with 61005.
    if (!lastConvertFailed() && number >= 61000 && number <= 61999) {
        logWarningInt("Parse component version error: ", number);
        return REFUSED_WITH_CODE(number);
    }
    logNormal("Extract component version: ", "Success");

    char installerName[kInstallerNameSize];
    char minServerVersion[kVersionLimitSize];
    char minLibVersion[kVersionLimitSize];
    readBounded(requestMap, "InstallerName", installerName, sizeof installerName);
    // Cleaning removes slashes and colons, so the name cannot leave the data folder when it is
    // used in a path below.
    sanitizeNameComponent(installerName, sizeof installerName);
    readBounded(requestMap, "minServerVersion", minServerVersion, sizeof minServerVersion);
    readBounded(requestMap, "minLibVersion", minLibVersion, sizeof minLibVersion);
    // Only the adapter minimum gets a default; an absent minServerVersion is compared as the empty
    // text.
    if (!minLibVersion[0])
        copyBounded(minLibVersion, sizeof minLibVersion, kDefaultMinLibVersion);

    int serverCheck = compareVersion(minServerVersion, kServiceVersion);
    logWarning("Mini server version: ", minServerVersion);
    logWarning("Real server version: ", kServiceVersion);
    // Only the results 0 and -1 pass; any other result of compareVersion refuses.
    if (serverCheck != 0 && serverCheck != -1) {
        logWarning("Verify server version: ", "Fail");
        return REFUSED_WITH_CODE(kResultServerVersion);
    }
    logNormal("Verify server version: ", "Pass");

    int libraryCheck = compareVersion(minLibVersion, version);
    logWarning("Mini adapter version: ", minLibVersion);
    logWarning("Real adapter version: ", version);
    // The adapter version is checked against the GetVersion answer with the same rule: 0 or -1
    // passes.
    if (libraryCheck != 0 && libraryCheck != -1) {
        logWarning("Verify adapter version: ", "Fail");
        return REFUSED_WITH_CODE(kResultAdapterVersion);
    }
    logNormal("Verify adapter version: ", "Pass");

    if (installerName[0]) {
        logNormal("InstallerName: ", installerName);
        // ".exe" leaves the installer's name only, never a folder of the path.
        HeapText baseName(replaceAll(installerName, ".exe", ""));
        std::u16string path =
            folders.dataFolder + u"\\" + platform::utf16Of(baseName ? baseName.get() : "") + u"Version.txt";
        logWide("InstallerVersionFile: ", path);
        char installerVersion[kVersionLimitSize] = {};
        copyBounded(installerVersion, sizeof installerVersion, HeapText(readTextFile(path.c_str())).get());
        logNormal("InstallerVersion: ", installerVersion);
        std::free(slot.installerVersion);
        slot.installerVersion = dupString(installerVersion);
    }
    // A default outcome is Kind::Opened.
    return HandshakeOutcome{};
}

void closeSessionAdapter(SessionSlot& slot, bool sharedWithOthers)
{
    // Each field is logged before it is freed and then nulled, so a second close frees nothing
    // twice.
    logNormal("Release AdapterName: ", slot.adapterName);
    std::free(slot.adapterName);
    slot.adapterName = nullptr;
    logNormal("Release Adapter Version: ", slot.adapterVersion);
    std::free(slot.adapterVersion);
    slot.adapterVersion = nullptr;
    logNormal("Release Installer Version: ", slot.installerVersion);
    std::free(slot.installerVersion);
    slot.installerVersion = nullptr;

    // Sessions sharing the installed file share its state: only the last one
    // to go tells the adapter to free it.
    if (sharedWithOthers)
        logNormal("Shared adapter release: ", "Skip");
    else
        sendControlMap(slot, "Tolvanest_Release", nullptr, "-3");
    // The entry points are cleared before unloading, so nothing can call into a library that is
    // already gone.
    slot.callMethodEntry = nullptr;
    slot.callJsonMapMethodEntry = nullptr;

    bool released = true;
    if (slot.module) {
        // Each session holds one reference: the library goes when the last is dropped.
        if (!platform::freeLibrary(slot.module) && platform::libraryError() != 0) {
            logWarningInt("Free library error code: ", static_cast<int32_t>(platform::libraryError()));
            released = false;
        }
    } else {
        logWarning("FreeLibrary: ", "NULL");
    }
    // The module is forgotten even when the unload failed.
    slot.module = nullptr;
    if (logging()) {
        if (released)
            logNormal("Release adapter state: ", "Success");
        else
            logWarning("Release adapter state: ", "Fail");
    }

    // Only a session copy is deleted; the installed file is never removed here.
    if (slot.loadedCopy) {
        bool deleted = platform::deleteFile(slot.dllPath);
        if (logging()) {
            if (deleted)
                logNormal("Delete adapter state: ", "Success");
            else
                logWarning("Delete adapter state: ", "Fail");
        }
    }
    slot.loadedCopy = false;
    // An empty dllPath together with loadedCopy false leaves the slot with nothing to delete on a
    // later close.
    slot.dllPath[0] = u'\0';
}
