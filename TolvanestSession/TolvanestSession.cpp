// The session core (see TolvanestSession.h): start-up of the session folders
// and the version file, and the request dispatcher, which finds or opens the
// session a request names, answers the service's own functions
// (ServiceFunctions.h) and forwards every other function to the session's
// adapter.
#include "TolvanestSession/TolvanestSession.h"

#include "Platform/AsciiText.h"
#include "Platform/FileSystem.h"
#include "Platform/Process.h"
#include "Platform/WideText.h"
#include "QelLog/QelLog.h"
#include "TolvanestSession/AdapterHosting.h"
#include "TolvanestSession/ServiceFunctions.h"
#include "TolvanestSession/SessionIds.h"
#include "TolvanestSession/TolvanestValue.h"
#include "TolvanestSession/TopWindowWatcher.h"
#include "TolvanestUtil/AES.h"
#include "TolvanestUtil/JsonReply.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/OriginAllowList.h"
#include "TolvanestUtil/Tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr size_t kFunctionNameSize = 512;

// Texts equal without regard to the case of A-Z; never for a null text.
bool equalNoCase(const char* a, const char* b) { return a && b && platform::equalNoCase(a, b); }

// The folders of the slot's adapter: the installed one, the data folder and
// the slot's own session folder for its copy.
AdapterFolders adapterFoldersOf(int32_t slotIndex)
{
    AdapterFolders folders;
    folders.programFolder = sessionTable.programFolder;
    folders.dataFolder = sessionTable.dataFolder;
    folders.sessionFolder = folders.dataFolder + u"\\Tempfile\\Session_" + platform::utf16Of(std::to_string(slotIndex));
    return folders;
}

// A reply that cannot be written whole is not sent at all, as when the reply
// map cannot be made (the allocation failure is logged where it happened): a
// page must never read part of a reply as the answer.
TolvanestJson* withoutReply(TolvanestJson* responseMap)
{
    freeJsonMap(responseMap);
    return nullptr;
}

// A request key read into a fixed buffer; false when the page sent the key
// but its value could not be read: the request then must not go on as one
// that lacks it (another session, another function).
bool readRequestKey(const TolvanestJson* requestMap, const char* key, char* buffer, size_t size)
{
    char* value = getJsonString(requestMap, key);
    if (!value && jsonMapHasKey(requestMap, key))
        return false;
    copyBoundedWipeFree(buffer, size, value);
    return true;
}

// Passes the request to the session's adapter and puts its answer under
// "result"; null (no reply) when the answer cannot be stored.
TolvanestJson* forwardToAdapter(int32_t slotIndex, TolvanestJson* requestMap, const char* functionName,
                                TolvanestJson* responseMap)
{
    SessionSlot& slot = sessionTable.slots[slotIndex];
    bool watching = false;
    uint32_t processId = sessionTable.serviceProcessId.load();
    if (getJsonBool(requestMap, "topuidetect")) {
        logNormal("Set top component UI: ", "Enable");
        startTopWindowWatcher(processId, false);
        watching = true;
    } else if (getJsonBool(requestMap, "topuialldetect")) {
        logNormal("Set top all system UI: ", "Enable");
        startTopWindowWatcher(processId, true);
        watching = true;
    }

    if (!slot.callJsonMapMethodEntry && !slot.callMethodEntry) {
        if (watching)
            stopTopWindowWatcher();
        releaseSession(slotIndex);
        RESET_RESPONSE_CODE(responseMap, kResultNoEntryPoint);
        return responseMap;
    }
    const char* result = callSessionAdapter(slot, requestMap, functionName);
    if (watching)
        stopTopWindowWatcher();

    if (!result)
        result = "";  // an adapter that answers nothing gets the empty result
    if (logFrontState.logEnabled.load()) {
        const char* label = std::strchr(result, '\n') ? " Component result:\n" : " Component result: ";
        if (getJsonBool(requestMap, "hide_result")) {
            std::string masked(std::strlen(result), '*');
            logPrint(5, nullptr, "%s%s", label, masked.c_str());
        } else {
            logPrint(5, nullptr, "%s%s", label, result);
        }
    }
    if (!storeJsonValue(responseMap, "result", result))
        return withoutReply(responseMap);
    return responseMap;
}

TolvanestJson* existingSession(int32_t slotIndex, TolvanestJson* requestMap, const char* origin,
                               const char* functionName, TolvanestJson* responseMap)
{
    SessionSlot& slot = sessionTable.slots[slotIndex];
    logNormal("Find the loaded adapter", "");
    if (equalNoCase(functionName, "TolvanestForceRelease")) {
        logNormal("Force release: ", "Active");
        releaseSession(slotIndex);
        return responseMap;
    }
    if (equalNoCase(functionName, "TolvanestClose") || equalNoCase(functionName, "TolvanestRelease")) {
        if (slot.browserMode == 1)
            logNormal("[Browser mode] Skip release process", "");
        else
            releaseSession(slotIndex);
        return responseMap;
    }
    if (equalNoCase(functionName, "setTolvanestValue"))
        return setChannelValueRequest(requestMap, responseMap);
    if (equalNoCase(functionName, "getTolvanestValue"))
        return getChannelValueRequest(requestMap, origin, responseMap);
    if (isEchoFunction(functionName)) {
        logNormal("Browser mode: ", "Active");
        if (!setSessionVersions(responseMap, slot) || !storeJsonValue(responseMap, "result", "0"))
            return withoutReply(responseMap);
        return responseMap;
    }
    return forwardToAdapter(slotIndex, requestMap, functionName, responseMap);
}

// Applies a refused handshake to the reply and releases the session: a reply
// the refusal replaces is replaced first (its reset lines come before the
// release lines); a reply kept as it is must not hand out the released id.
void refuseSession(int32_t slotIndex, const HandshakeOutcome& outcome, TolvanestJson*& responseMap)
{
    if (outcome.kind == HandshakeOutcome::Kind::RefusedCode) {
        replaceResponseMapCode(responseMap, outcome.code, outcome.file, outcome.line);
        releaseSession(slotIndex);
    } else if (outcome.kind == HandshakeOutcome::Kind::RefusedText) {
        replaceResponseMapText(responseMap, outcome.text.get(), outcome.file, outcome.line);
        releaseSession(slotIndex);
    } else {
        releaseSession(slotIndex);
        DROP_RESPONSE_KEY(responseMap, "SessionID");
    }
}

TolvanestJson* newSession(const char* sessionId, TolvanestJson* requestMap, const char* origin,
                          const char* functionName, TolvanestJson* responseMap)
{
    if (isReleaseFunction(functionName)) {
        logNormal("No specific adapter to release", "");
        return responseMap;
    }

    AdapterLocation location;
    if (!resolveAdapterLocation(requestMap, location)) {
        RESET_RESPONSE_CODE(responseMap, kResultOutsidePathTable);
        return responseMap;
    }

    int32_t slotIndex = -1;
    for (int32_t i = 0; i < kSessionSlotCount && slotIndex < 0; ++i)
        if (isFreeSlot(sessionTable.slots[i]))
            slotIndex = i;
    if (slotIndex < 0) {
        logWarning("Tolvanest slot is full, release the oldest one", "");
        slotIndex = findOldestSession();
        if (slotIndex < 0) {
            logWarning("Get the oldest SessionIndex fail", "");
            return responseMap;
        }
        releaseSession(slotIndex);
    }

    sessionTable.SessionAgeTable[slotIndex] = static_cast<int64_t>(sessionTable.sessionLoadCounter);
    ++sessionTable.sessionLoadCounter;
    logNormalInt("Session index: ", slotIndex);

    SessionSlot& slot = sessionTable.slots[slotIndex];
    wipeFreeText(slot.id);  // a free slot may still hold an empty id
    wipeFreeText(slot.origin);
    slot.id = dupString(sessionId);
    slot.origin = dupString(origin);
    if (!slot.id || !slot.origin) {
        wipeFreeText(slot.id);
        wipeFreeText(slot.origin);
        slot.id = slot.origin = nullptr;
        sessionTable.SessionAgeTable[slotIndex] = -1;
        freeJsonMap(responseMap);
        return nullptr;
    }
    slot.initTime = static_cast<int64_t>(std::time(nullptr));
    logNormalInt("Init time: ", static_cast<int32_t>(static_cast<uint32_t>(slot.initTime)));

    const AdapterFolders folders = adapterFoldersOf(slotIndex);
    int32_t openResult = openSessionAdapter(slot, folders, location.libDir, location.comName);
    if (openResult != 0) {
        releaseSession(slotIndex);
        RESET_RESPONSE_CODE(responseMap, openResult);
        return responseMap;
    }
    HandshakeOutcome outcome = runSessionHandshakes(slot, folders, requestMap, origin);
    if (outcome.kind != HandshakeOutcome::Kind::Opened) {
        refuseSession(slotIndex, outcome, responseMap);
        return responseMap;
    }
    // A new session whose reply cannot be written whole is released: the page
    // never learns of it.
    if (!setSessionVersions(responseMap, slot)) {
        releaseSession(slotIndex);
        return withoutReply(responseMap);
    }

    if (isEchoFunction(functionName)) {
        slot.browserMode = readRequestNumber(requestMap, "TolvanestMode") == 1 ? 1 : 0;
        if (!storeJsonValue(responseMap, "result", "0")) {
            releaseSession(slotIndex);
            return withoutReply(responseMap);
        }
        return responseMap;
    }
    TolvanestJson* reply = forwardToAdapter(slotIndex, requestMap, functionName, responseMap);
    if (!reply && !isFreeSlot(slot))
        releaseSession(slotIndex);
    return reply;
}

TolvanestJson* dispatchLocked(TolvanestJson* requestMap, const char* origin, char* sessionId, char* functionName)
{
    if (!requestMap) {
        LOG_NULL_PARAMETER("JsonMap");
        return nullptr;
    }
    if (!origin) {
        LOG_NULL_PARAMETER("Origin");
        return nullptr;
    }
    TolvanestJson* responseMap = newJsonMap();
    if (!responseMap)
        return nullptr;

    displayJsonParameters(requestMap);

    // Only pages the installation allows get any session work at all.
    if (!isOriginAllowed(origin)) {
        logWarning("Origin allow list: ", "Reject");
        RESET_RESPONSE_CODE(responseMap, kResultOriginRefused);
        return responseMap;
    }

    if (!readRequestKey(requestMap, "SessionId", sessionId, kSessionIdSize))
        return withoutReply(responseMap);
    int32_t slotIndex = -1;
    if (sessionId[0]) {
        slotIndex = findRequestedSession(sessionId);
        // A session answers only the origin that opened it.
        if (slotIndex >= 0) {
            const char* owner = sessionTable.slots[slotIndex].origin;
            if (std::strcmp(owner ? owner : "", origin) != 0) {
                logWarning("Session origin check: ", "Reject");
                RESET_RESPONSE_CODE(responseMap, kResultOriginRefused);
                return responseMap;
            }
        }
    } else {
        logNormal("Generate new session id", "");
        if (!generateSessionId(sessionId, kSessionIdSize)) {
            RESET_RESPONSE_CODE(responseMap, kResultLoadFailed);
            return responseMap;
        }
        if (!storeJsonValue(responseMap, "SessionID", sessionId))
            return withoutReply(responseMap);
    }
    logNormal("Session id: ", sessionId);

    if (!readRequestKey(requestMap, "FunctionName", functionName, kFunctionNameSize))
        return withoutReply(responseMap);

    if (slotIndex < 0)
        return newSession(sessionId, requestMap, origin, functionName, responseMap);
    return existingSession(slotIndex, requestMap, origin, functionName, responseMap);
}

}  // namespace

void initSessions(const char16_t* dataFolder, const char16_t* programFolder)
{
    std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
    setLog("TolvanestSession");

    clearSessionTable();
    if (sessionTable.serviceProcessId.load() == 0)
        sessionTable.serviceProcessId.store(platform::currentProcessId());

    sessionTable.dataFolder[0] = sessionTable.programFolder[0] = u'\0';
    copyBoundedWide(sessionTable.dataFolder, kSessionPathSize, dataFolder);
    copyBoundedWide(sessionTable.programFolder, kSessionPathSize, programFolder);
    std::u16string data(sessionTable.dataFolder);
    // The data folder holds the adapter copies the service loads: this user's only.
    if (!platform::createFolder(data, 0700) && errno != EEXIST)
        logWarningInt("Create data folder fail: ", errno);

    if (!genRandomBytes(valueStoreKey, sizeof valueStoreKey) || !genRandomBytes(valueStoreIV, sizeof valueStoreIV))
        logWarning("Value store key: ", "Fail");
    for (int i = 0; i < kValueStoreEntries; ++i)
        clearValueEntry(i);

    std::u16string versionFile = data + u"\\" + platform::utf16Of(kServiceVersionFileName);
    // Made new at every start: what stands in its place (a link left there,
    // say) is removed, never written through, so the file is always missing
    // here and made empty before it is written.
    platform::deleteFile(versionFile);
    const std::u16string command = u"break>\"" + versionFile + u"\"";
    runHiddenCommand(command.c_str());
    FILE* file = platform::openFile(versionFile, "w");
    if (file) {
        std::fputs(kServiceVersionFileText, file);
        std::fclose(file);
    } else {
        logWarning("Write Tolvanest version: ", "Fail");
    }

    std::u16string tempFolder = data + u"\\Tempfile";
    std::u16string removal = u"rmdir \"" + tempFolder + u"\" /s /q";
    runHiddenCommand(removal.c_str());
    platform::createFolder(tempFolder, 0700);
    for (int i = 0; i < kSessionSlotCount; ++i)
        platform::createFolder(tempFolder + u"\\Session_" + platform::utf16Of(std::to_string(i)), 0700);
}

TolvanestJson* dispatchRequest(TolvanestJson* requestMap, const char* origin)
{
    std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
    char sessionId[kSessionIdSize] = {};
    char functionName[kFunctionNameSize] = {};
    TolvanestJson* responseMap = dispatchLocked(requestMap, origin, sessionId, functionName);
    explicit_bzero(sessionId, sizeof sessionId);
    explicit_bzero(functionName, sizeof functionName);
    return responseMap;
}
