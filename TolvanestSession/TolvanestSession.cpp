// The session table and the request dispatcher (see TolvanestSession.h):
// start-up of the session folders and the version file, session ids, the
// service's own functions (echo, close and release, the value store) and the
// forwarding of every other function to the session's adapter.
#include "TolvanestSession/TolvanestSession.h"

#include "TolvanestSession/AdapterHosting.h"
#include "TolvanestSession/TolvanestValue.h"
#include "TolvanestSession/TopWindowWatcher.h"

#include "Platform/AsciiText.h"
#include "Platform/FileSystem.h"
#include "Platform/Process.h"
#include "Platform/WideText.h"
#include "QelLog/QelLog.h"
#include "TolvanestUtil/AES.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/OriginAllowList.h"
#include "TolvanestUtil/Tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

SessionSlot sessionSlots[kSessionSlotCount];
int64_t SessionAgeTable[kSessionSlotCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
uint64_t sessionLoadCounter = 0;
std::mutex sessionLock;

char16_t sessionDataFolder[kSessionPathSize];
char16_t sessionProgramFolder[kSessionPathSize];

std::atomic<uint32_t> serviceProcessId{0};

namespace {

constexpr size_t kSessionIdSize = 64;
constexpr size_t kFunctionNameSize = 512;

constexpr char kSessionIdAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr unsigned kSessionIdAlphabetSize = sizeof kSessionIdAlphabet - 1;  // 36
// Bytes at or above this are drawn again, so every character is equally likely.
constexpr unsigned kSessionIdByteLimit = 256 - 256 % kSessionIdAlphabetSize;  // 252
constexpr int kSessionIdCharacters = 8;
// A generator that keeps failing, or ids that keep colliding, end the request
// after this many draws instead of looping.
constexpr int kSessionIdDraws = 4;
constexpr int kSessionIdRounds = 8;

// Texts equal without regard to the case of A-Z; never for a null text.
bool equalNoCase(const char* a, const char* b) { return a && b && platform::equalNoCase(a, b); }

bool isFreeSlot(const SessionSlot& slot) { return !slot.id || !slot.id[0]; }

// The session a request names: the slot whose id is the requested text,
// else the first taken slot, in index order, whose id occurs inside it (pages
// may send their id inside a longer text). The exact match comes first so that
// a short id another page chose ("S", "_SID") never captures requests for a
// session whose full id they name.
int32_t findRequestedSession(const char* requested)
{
    for (int32_t i = 0; i < kSessionSlotCount; ++i)
        if (!isFreeSlot(sessionSlots[i]) && std::strcmp(requested, sessionSlots[i].id) == 0)
            return i;
    for (int32_t i = 0; i < kSessionSlotCount; ++i)
        if (!isFreeSlot(sessionSlots[i]) && std::strstr(requested, sessionSlots[i].id))
            return i;
    return -1;
}

// The id's characters, each drawn without bias from the alphabet (bytes of
// 252 and above are drawn again); false when the generator keeps failing.
bool drawIdCharacters(char* out)
{
    int have = 0;
    for (int draw = 0; draw < kSessionIdDraws && have < kSessionIdCharacters; ++draw) {
        unsigned char bytes[16];
        if (!genRandomBytes(bytes, sizeof bytes))
            continue;
        for (unsigned char b : bytes) {
            if (have == kSessionIdCharacters)
                break;
            if (b < kSessionIdByteLimit)
                out[have++] = kSessionIdAlphabet[b % kSessionIdAlphabetSize];
        }
        explicit_bzero(bytes, sizeof bytes);
    }
    out[have] = '\0';
    return have == kSessionIdCharacters;
}

// A new session id "XXXXXXXX_SID" that no slot holds; false when none can be drawn.
bool generateSessionId(char* out, size_t capacity)
{
    for (int round = 0; round < kSessionIdRounds; ++round) {
        char characters[kSessionIdCharacters + 1];
        if (!drawIdCharacters(characters)) {
            logWarning("Generate session id: ", "Fail");
            return false;
        }
        std::snprintf(out, capacity, "%s_SID", characters);
        int32_t collision = -1;
        for (int32_t i = 0; i < kSessionSlotCount && collision < 0; ++i)
            if (!isFreeSlot(sessionSlots[i]) && std::strcmp(sessionSlots[i].id, out) == 0)
                collision = i;
        if (collision < 0)
            return true;
        logNormalInt("Session id collision index: ", collision);
    }
    logWarning("Generate session id: ", "Fail");
    return false;
}

// A number from the request: "true" 1, "false" 0, else the leading decimal
// number (0 without one); 0 when the key is missing.
int32_t readRequestNumber(const TolvanestJson* requestMap, const char* key)
{
    char* text = getJsonString(requestMap, key);
    if (!text)
        return 0;
    int64_t number = 0;
    if (equalNoCase(text, "true")) {
        number = 1;
    } else if (!equalNoCase(text, "false")) {
        const char* p = text;
        bool negative = false;
        if (*p == '-' || *p == '+')
            negative = *p++ == '-';
        for (; *p >= '0' && *p <= '9'; ++p) {
            number = number * 10 + (*p - '0');
            if (number > INT32_MAX)
                number = int64_t(INT32_MAX) + 1;  // saturate; the sign is applied below
        }
        if (negative)
            number = -number;
        if (number > INT32_MAX)
            number = INT32_MAX;
        if (number < INT32_MIN)
            number = INT32_MIN;
    }
    wipeFreeText(text);
    return static_cast<int32_t>(number);
}

// Passes the request to the session's adapter and puts its answer under "result".
TolvanestJson* forwardToAdapter(int32_t slotIndex, TolvanestJson* requestMap, const char* functionName,
                                TolvanestJson* responseMap)
{
    SessionSlot& slot = sessionSlots[slotIndex];
    bool watching = false;
    uint32_t processId = serviceProcessId.load();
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
        releaseSessionSlot(slotIndex);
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
    setJsonValue(responseMap, "result", result);
    return responseMap;
}

bool isReleaseFunction(const char* name)
{
    return equalNoCase(name, "TolvanestClose") || equalNoCase(name, "TolvanestForceRelease") ||
           equalNoCase(name, "TolvanestRelease");
}

bool isEchoFunction(const char* name) { return equalNoCase(name, "TolvanestEcho") || equalNoCase(name, "Echo"); }

TolvanestJson* setChannelValueRequest(TolvanestJson* requestMap, TolvanestJson* responseMap)
{
    char* channel = getJsonString(requestMap, "channel");
    char* domainList = getJsonString(requestMap, "domain_list");
    int32_t timeout = readRequestNumber(requestMap, "timeout");
    char* value = getJsonString(requestMap, "value");
    int32_t code = kResultMissingParameter;
    if (channel && domainList && value)
        code = setChannelValue(channel, domainList, timeout, value);
    wipeFreeText(channel);
    wipeFreeText(domainList);
    wipeFreeText(value);
    RESET_RESPONSE_CODE(responseMap, code);
    return responseMap;
}

TolvanestJson* getChannelValueRequest(TolvanestJson* requestMap, const char* origin, TolvanestJson* responseMap)
{
    char* channel = getJsonString(requestMap, "channel");
    if (!channel) {
        RESET_RESPONSE_CODE(responseMap, kResultMissingParameter);
        return responseMap;
    }
    char* value = getChannelValue(channel, origin);
    wipeFreeText(channel);
    if (value)
        RESET_RESPONSE_TEXT(responseMap, value);
    else
        RESET_RESPONSE_CODE(responseMap, kResultNoValue);
    wipeFreeText(value);
    return responseMap;
}

TolvanestJson* existingSession(int32_t slotIndex, TolvanestJson* requestMap, const char* origin,
                               const char* functionName, TolvanestJson* responseMap)
{
    SessionSlot& slot = sessionSlots[slotIndex];
    logNormal("Find the loaded adapter", "");
    if (equalNoCase(functionName, "TolvanestForceRelease")) {
        logNormal("Force release: ", "Active");
        releaseSessionSlot(slotIndex);
        return responseMap;
    }
    if (equalNoCase(functionName, "TolvanestClose") || equalNoCase(functionName, "TolvanestRelease")) {
        if (slot.browserMode == 1)
            logNormal("[Browser mode] Skip release process", "");
        else
            releaseSessionSlot(slotIndex);
        return responseMap;
    }
    if (equalNoCase(functionName, "setTolvanestValue"))
        return setChannelValueRequest(requestMap, responseMap);
    if (equalNoCase(functionName, "getTolvanestValue"))
        return getChannelValueRequest(requestMap, origin, responseMap);
    if (isEchoFunction(functionName)) {
        logNormal("Browser mode: ", "Active");
        setJsonValue(responseMap, "ServerVersion", kServiceVersion);
        setJsonValue(responseMap, "LibVersion", slot.adapterVersion);
        if (slot.installerVersion)
            setJsonValue(responseMap, "InstallerVersion", slot.installerVersion);
        setJsonResult(responseMap, 0);
        return responseMap;
    }
    return forwardToAdapter(slotIndex, requestMap, functionName, responseMap);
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
        if (isFreeSlot(sessionSlots[i]))
            slotIndex = i;
    if (slotIndex < 0) {
        logWarning("Tolvanest slot is full, release the oldest one", "");
        slotIndex = findOldestSession();
        if (slotIndex < 0) {
            logWarning("Get the oldest SessionIndex fail", "");
            return responseMap;
        }
        releaseSessionSlot(slotIndex);
    }

    SessionAgeTable[slotIndex] = static_cast<int64_t>(sessionLoadCounter);
    ++sessionLoadCounter;
    logNormalInt("Session index: ", slotIndex);

    SessionSlot& slot = sessionSlots[slotIndex];
    wipeFreeText(slot.id);  // a free slot may still hold an empty id
    wipeFreeText(slot.origin);
    slot.id = dupString(sessionId);
    slot.origin = dupString(origin);
    if (!slot.id || !slot.origin) {
        wipeFreeText(slot.id);
        wipeFreeText(slot.origin);
        slot.id = slot.origin = nullptr;
        SessionAgeTable[slotIndex] = -1;
        freeJsonMap(responseMap);
        return nullptr;
    }
    slot.initTime = static_cast<int64_t>(std::time(nullptr));
    logNormalInt("Init time: ", static_cast<int32_t>(static_cast<uint32_t>(slot.initTime)));

    int32_t openResult = openSessionAdapter(slotIndex, location.libDir, location.comName);
    if (openResult != 0) {
        RESET_RESPONSE_CODE(responseMap, openResult);
        return responseMap;
    }
    if (!runSessionHandshakes(slotIndex, requestMap, origin, responseMap)) {
        // A refusal that keeps the reply must not hand out the released id.
        DROP_RESPONSE_KEY(responseMap, "SessionID");
        return responseMap;
    }

    if (isEchoFunction(functionName)) {
        slot.browserMode = readRequestNumber(requestMap, "TolvanestMode") == 1 ? 1 : 0;
        setJsonResult(responseMap, 0);
        return responseMap;
    }
    return forwardToAdapter(slotIndex, requestMap, functionName, responseMap);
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

    copyBoundedWipeFree(sessionId, kSessionIdSize, getJsonString(requestMap, "SessionId"));
    int32_t slotIndex = -1;
    if (sessionId[0]) {
        slotIndex = findRequestedSession(sessionId);
        // A session answers only the origin that opened it.
        if (slotIndex >= 0 &&
            std::strcmp(sessionSlots[slotIndex].origin ? sessionSlots[slotIndex].origin : "", origin) != 0) {
            logWarning("Session origin check: ", "Reject");
            RESET_RESPONSE_CODE(responseMap, kResultOriginRefused);
            return responseMap;
        }
    } else {
        logNormal("Generate new session id", "");
        if (!generateSessionId(sessionId, kSessionIdSize)) {
            RESET_RESPONSE_CODE(responseMap, kResultLoadFailed);
            return responseMap;
        }
        setJsonValue(responseMap, "SessionID", sessionId);
    }
    logNormal("Session id: ", sessionId);

    copyBoundedWipeFree(functionName, kFunctionNameSize, getJsonString(requestMap, "FunctionName"));

    if (slotIndex < 0)
        return newSession(sessionId, requestMap, origin, functionName, responseMap);
    return existingSession(slotIndex, requestMap, origin, functionName, responseMap);
}

}  // namespace

// ---- the table --------------------------------------------------------------------------

int32_t findOldestSession()
{
    int32_t oldest = -1;
    for (int32_t i = 0; i < kSessionSlotCount; ++i) {
        if (SessionAgeTable[i] == -1)
            continue;
        if (oldest < 0 || static_cast<uint64_t>(SessionAgeTable[i]) < static_cast<uint64_t>(SessionAgeTable[oldest]))
            oldest = i;
    }
    return oldest;
}

void releaseSessionSlot(int32_t slotIndex)
{
    if (slotIndex < 0 || slotIndex >= kSessionSlotCount)
        return;
    logNormalInt("Release session index: ", slotIndex);
    releaseSession(slotIndex);
    SessionAgeTable[slotIndex] = -1;
}

void releaseAllSessions()
{
    for (int32_t index; (index = findOldestSession()) != -1;)
        releaseSessionSlot(index);
}

void initSessions(const char16_t* dataFolder, const char16_t* programFolder)
{
    std::lock_guard<std::mutex> hold(sessionLock);
    setLog("TolvanestSession");

    for (SessionSlot& slot : sessionSlots) {
        wipeFreeText(slot.id);
        wipeFreeText(slot.origin);
        std::free(slot.adapterName);
        std::free(slot.adapterVersion);
        std::free(slot.installerVersion);
        slot = SessionSlot{};
    }
    for (int64_t& age : SessionAgeTable)
        age = -1;
    if (serviceProcessId.load() == 0)
        serviceProcessId.store(platform::currentProcessId());

    sessionDataFolder[0] = sessionProgramFolder[0] = u'\0';
    copyBoundedWide(sessionDataFolder, kSessionPathSize, dataFolder);
    copyBoundedWide(sessionProgramFolder, kSessionPathSize, programFolder);
    std::u16string data(sessionDataFolder);
    // The data folder holds the adapter copies the service loads: this user's only.
    if (!platform::createFolder(data, 0700) && errno != EEXIST)
        logWarningInt("Create data folder fail: ", errno);

    if (!genRandomBytes(valueStoreKey, sizeof valueStoreKey) || !genRandomBytes(valueStoreIV, sizeof valueStoreIV))
        logWarning("Value store key: ", "Fail");
    for (int i = 0; i < kValueStoreEntries; ++i)
        clearValueEntry(i);

    std::u16string versionFile = data + u"\\" + platform::utf16Of(kServiceVersionFileName);
    if (!isExistingFile(versionFile.c_str())) {
        std::u16string command = u"break>\"" + versionFile + u"\"";
        runHiddenCommand(command.c_str());
    }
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
    std::lock_guard<std::mutex> hold(sessionLock);
    char sessionId[kSessionIdSize] = {};
    char functionName[kFunctionNameSize] = {};
    TolvanestJson* responseMap = dispatchLocked(requestMap, origin, sessionId, functionName);
    explicit_bzero(sessionId, sizeof sessionId);
    explicit_bzero(functionName, sizeof functionName);
    return responseMap;
}
