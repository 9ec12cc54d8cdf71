// The message channel (see Message.h): the message record, its hash and
// replay check, the message constant setting, parsing the wire text, the
// window receiver and its window procedure, the lock-mode poller, and the
// sender's two paths.
#include "TolvanestUtil/Message.h"

#include "Platform/AsciiText.h"
#include "Platform/FileSystem.h"
#include "Platform/KernelObjects.h"
#include "Platform/KnownFolders.h"
#include "Platform/SessionNotice.h"
#include "Platform/WideText.h"
#include "Platform/Window.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Sha512.h"
#include "TolvanestUtil/Sibling.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#define JSMN_STATIC
#include <jsmn.h>

int64_t (*ipcTimeValueSource)() = getTimeValue;
IpcCallbackSlots IpcCallbacks = {};
std::atomic<bool> ipcStopFlag{false};

namespace {

// The built-in message constant: 71 non-zero bytes, the same in every program.
constexpr unsigned char kBuiltInMessageConstant[kMessageConstantSize] = {
    0x98, 0xE4, 0xF2, 0xAB, 0x87, 0x58, 0x1D, 0x87, 0x71, 0xEC, 0x35, 0x27, 0x6C, 0x57, 0x76, 0xF1, 0x18, 0xA5,
    0x07, 0x36, 0x46, 0x6F, 0x1B, 0x6C, 0xA9, 0x72, 0xA9, 0x9D, 0x10, 0x8D, 0xCF, 0x20, 0xEC, 0xB5, 0xE3, 0x14,
    0x39, 0x5B, 0x23, 0x8A, 0xBC, 0x0C, 0x74, 0x65, 0xE1, 0xA3, 0x19, 0x10, 0x65, 0x85, 0x8D, 0x6F, 0xBE, 0xD0,
    0xB4, 0xAC, 0x9C, 0x6C, 0xD3, 0x55, 0xF5, 0x03, 0xC7, 0x13, 0xC2, 0x74, 0x2F, 0x65, 0xE7, 0xBC, 0xD7,
};

constexpr char kMessageConstantFileName[] = "MessageConstant.txt";
constexpr char kMessageConstantVariable[] = "TOLVANEST_MESSAGE_CONSTANT";

// Room of a channel name and of a lock-mode mutex name, with the end.
constexpr size_t kChannelRoom = 512;
constexpr size_t kTimeValueRoom = 20;  // 19 characters kept

// Where each TimeValue piece starts and ends.
constexpr size_t kPieceStart[4] = {0, 3, 7, 11};
constexpr size_t kPieceEnd[4] = {3, 7, 11, 16};

// Lock mode: how often the poller looks, the pause after an instruction, and
// the second look that tells a sender's hold from another poller's moment.
constexpr auto kLockModePollInterval = std::chrono::milliseconds(50);
constexpr auto kLockModeInstructionPause = std::chrono::milliseconds(100);
constexpr auto kLockModeSecondLook = std::chrono::milliseconds(5);
// The sender's hold, and how long it waits to take the mutex.
constexpr auto kLockModeHold = std::chrono::milliseconds(100);
constexpr uint32_t kLockModeTakeWaitMs = 100;

const char* orEmpty(const char* text) { return text ? text : ""; }

// Ends the process the way the system's ExitProcess does: no static
// destructors run while the other threads go on (the log is written line by
// line, so only stdio needs flushing).
[[noreturn]] void endProcessNow(int code)
{
    fflush(nullptr);
    _exit(code);
}

// New text of characters [start, end) of text, cut to its length; never null
// unless memory runs out.
char* pieceOf(const char* text, size_t start, size_t end)
{
    size_t length = strlen(text);
    if (start > length)
        start = length;
    if (end > length)
        end = length;
    char* piece = allocZeroed(end - start + 1);
    if (piece && end > start)
        memcpy(piece, text + start, end - start);
    return piece;
}

// The four pieces joined (null pieces as empty).
std::string joinedTimeValue(const TolvanestMessage* message)
{
    std::string joined;
    for (char* piece : message->TimeValue)
        joined += orEmpty(piece);
    return joined;
}

// Whether the flat JSON text has the key (compared as getJsonValueByKey does),
// whatever its value.
bool hasJsonKey(const char* text, const char* key)
{
    jsmn_parser parser;
    jsmntok_t tokens[64];
    jsmn_init(&parser);
    int count = jsmn_parse(&parser, text, strlen(text), tokens, 64);
    size_t keyLength = strlen(key);
    for (int i = 1; i + 1 < count; i += 2) {
        if (tokens[i].end <= tokens[i].start)
            continue;
        size_t length = static_cast<size_t>(tokens[i].end - tokens[i].start);
        if (length == keyLength && strncasecmp(text + tokens[i].start, key, length) == 0)
            return true;
    }
    return false;
}

// The value of a key: its text, "" for a key present with an empty value,
// null for a missing key.
char* valueOfKey(const char* text, const char* key)
{
    char* value = getJsonValueByKey(text, key);
    if (!value && hasJsonKey(text, key))
        value = dupString("");
    return value;
}

// ---- the message constant setting -------------------------------------------------------

std::once_flag constantLoaded;
unsigned char constantInUse[kMessageConstantSize];

void loadMessageConstant()
{
    memcpy(constantInUse, kBuiltInMessageConstant, kMessageConstantSize);
    std::string path;
    const char* named = getenv(kMessageConstantVariable);
    if (named && *named) {
        path = named;
    } else {
        std::string folder;
        if (!platform::toNativePath(platform::programFolder(), folder))
            return;
        path = folder + "/" + kMessageConstantFileName;
        // No setting: the built-in value.
        if (platform::queryPath(path) == platform::PathState::NotFound)
            return;
    }
    if (!readMessageConstantFile(path.c_str(), constantInUse))
        logWarning("Message constant file ignored: ", path.c_str());
}

// ---- the window receiver ----------------------------------------------------------------

// A lock or disconnect of the session.
void switchOut()
{
    if (IpcCallbacks.switchedOut) {
        IpcCallbacks.switchedOut->store(true);
    } else if (IpcCallbacks.final) {
        IpcCallbacks.final();
    } else {
        endProcessNow(0);
    }
}

void switchIn()
{
    if (IpcCallbacks.switchedOut)
        IpcCallbacks.switchedOut->store(false);
}

void onSessionChange(uintptr_t code)
{
    switch (code) {
    case platform::kSessionConsoleConnect:
        logNormal("Receive connect signal", "");
        switchIn();
        break;
    case platform::kSessionConsoleDisconnect:
        logNormal("Receive disconnect signal", "");
        switchOut();
        break;
    case platform::kSessionRemoteConnect:
        logNormal("Receive remote connect signal", "");
        switchIn();
        break;
    case platform::kSessionRemoteDisconnect:
        logNormal("Receive remote disconnect signal", "");
        switchOut();
        break;
    case platform::kSessionLock:
        logNormal("Receive windows lock signal", "");
        switchOut();
        break;
    case platform::kSessionUnlock:
        logNormal("Receive windows unlock signal", "");
        switchIn();
        break;
    default:
        logNormalInt("Receive unknow system signal: ", static_cast<int32_t>(code));
        break;
    }
}

// Runs a registered slot, or says it is not registered.
void runSlot(void (*slot)(), const char* executeText, const char* missingText)
{
    if (slot) {
        logNormal(executeText, "");
        slot();
    } else {
        logNormal(missingText, "");
    }
}

void onCopyData(const platform::CopyData* data)
{
    // The received text: the block's bytes up to its first zero byte.
    size_t length = 0;
    if (data && data->bytes)
        length = strnlen(static_cast<const char*>(data->bytes), data->size);
    char* text = allocZeroed(length + 1);
    if (text && length)
        memcpy(text, data->bytes, length);
    TolvanestMessage* message = parseIPCMessage(text);
    free(text);

    if (!verifyMessage(message)) {
        logWarning("[Warning] ", "Verify TolvanestMessage fail");
        freeMessage(message);
        return;
    }
    const char* instruction = message->Instruction;
    logNormal("Receive COPYDATA message: ", instruction);
    if (strcmp(instruction, kInstructionSuicide) == 0) {
        logNormal("Receive message: ", kInstructionSuicide);
        ipcStopFlag.store(true);
        if (IpcCallbacks.final) {
            logNormal("Execute final function", "");
            IpcCallbacks.final();
        } else {
            logNormal("Execute exit", "");
            freeMessage(message);
            endProcessNow(0);
        }
    } else if (strcmp(instruction, kInstructionStart) == 0) {
        logNormal("Receive message: ", kInstructionStart);
        runSlot(IpcCallbacks.start, "Execute start function", "No start function");
    } else if (strcmp(instruction, kInstructionStop) == 0) {
        logNormal("Receive message: ", kInstructionStop);
        runSlot(IpcCallbacks.stop, "Execute stop function", "No stop function");
    } else if (strcmp(instruction, kInstructionRestart) == 0) {
        logNormal("Receive message: ", kInstructionRestart);
        runSlot(IpcCallbacks.restart, "Execute restart function", "No restart function");
    } else {
        logNormal("Receive UNKNOW instruction: ", instruction);
        logNormal("Receive UNKNOW message: ", message->Message);
    }
    freeMessage(message);
}

// ---- the lock-mode receiver ---------------------------------------------------------------

// One attempt on the lock-mode mutex of a name: true only when another thread
// or process holds it.
bool heldElsewhere(const std::u16string& name)
{
    UserMutexOutcome outcome;
    platform::Handle mutex = lockUserMutexWithOutcome(name.c_str(), 0, &outcome);
    if (mutex) {
        platform::releaseMutex(mutex);
        platform::closeHandle(mutex);
    }
    return outcome == UserMutexOutcome::HeldElsewhere;
}

// The name of the lock-mode mutex of an instruction on a channel: the two
// joined (cut to the channel room), as sender and receiver must both build it.
std::u16string lockModeMutexName(const char* channel, const char* instruction)
{
    char name[kChannelRoom];
    snprintf(name, sizeof name, "%s%s", channel, instruction);
    return platform::utf16Of(name);
}

// The signal of an instruction: its mutex is held elsewhere, and still is a
// moment later. Another receiver of the same channel holds each mutex only
// for the instant of its own look; a sender holds it for 100 ms.
bool lockModeSignalled(const char* channel, const char* instruction)
{
    std::u16string wide = lockModeMutexName(channel, instruction);
    if (!heldElsewhere(wide))
        return false;
    std::this_thread::sleep_for(kLockModeSecondLook);
    return heldElsewhere(wide);
}

void startWorker()
{
#if defined(TOLVANEST_PROGRAM_MONITOR)
    hideNOWaitCommand(kWorkerStartCommand);
#else
    hideNOWaitCommand();
#endif
}

}  // namespace

// ---- the message ----------------------------------------------------------------------------

char* computeMessageHash(const TolvanestMessage* message)
{
    if (!message)
        return nullptr;
    // The digest of From, To, the four time pieces, the message constant,
    // Instruction and Message, one after the other, hashed part by part.
    const char* texts[] = {message->From,         message->To,           message->TimeValue[0],
                           message->TimeValue[1], message->TimeValue[2], message->TimeValue[3]};
    const char* tail[] = {message->Instruction, message->Message};
    Sha512Context context;
    uint8_t digest[64];
    sha512Init(&context);
    for (const char* text : texts)
        sha512Update(&context, orEmpty(text), strlen(orEmpty(text)));
    sha512Update(&context, messageConstant(), kMessageConstantSize);
    for (const char* text : tail)
        sha512Update(&context, orEmpty(text), strlen(orEmpty(text)));
    sha512Finish(&context, digest);
    explicit_bzero(&context, sizeof context);
    char* hex = hexEncodeUpper(digest);
    explicit_bzero(digest, sizeof digest);
    return hex;
}

bool verifyMessage(const TolvanestMessage* message)
{
    if (!message)
        return false;
    uint64_t now = static_cast<uint64_t>(ipcTimeValueSource());

    // The joined pieces as one hex number: right-aligned in 16 characters,
    // read again as 3, 4, 4 and 5 digits (bits 63-52, 51-36, 35-20, 19-0).
    std::string joined = joinedTimeValue(message);
#if defined(TOLVANEST_PROGRAM_MONITOR)
    char* padded = padLeft(joined.c_str(), 16, ' ');
#else
    char* padded = padLeft(joined.c_str());
#endif
    if (!padded) {
        LOG_ALLOC_FAILURE();
        return false;
    }
    static constexpr int kShift[4] = {52, 36, 20, 0};
    static constexpr uint64_t kMask[4] = {0xFFF, 0xFFFF, 0xFFFF, 0xFFFFF};
    uint64_t time = 0;
    for (int i = 0; i < 4; ++i) {
        char piece[8] = {};
        memcpy(piece, padded + kPieceStart[i], kPieceEnd[i] - kPieceStart[i]);
        uint64_t value = static_cast<uint64_t>(static_cast<uint32_t>(hexTextToInt(piece))) & kMask[i];
        time |= value << kShift[i];
    }
    free(padded);

    if (now - time > kMessageReplayWindow) {
        char text[32];
        snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(now));
        logWarning("TolvanestMessage now time value: ", text);
        snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(time));
        logWarning("TolvanestMessage message time value: ", text);
        logWarning("TolvanestMessage verify fail: ", "Replay attack");
        return false;
    }

    // Every key must have come with the message (an empty value is a value).
    bool complete = message->From && message->To && message->Instruction && message->Message && message->HashValue;
    for (char* piece : message->TimeValue)
        complete = complete && piece;
    if (!complete) {
        logWarning("TolvanestMessage verify state: ", "Fail");
        return false;
    }
    char* hash = computeMessageHash(message);
    if (!hash) {
        LOG_ALLOC_FAILURE();
        return false;
    }
    bool equal = strcmp(hash, message->HashValue) == 0;
    free(hash);
    if (equal) {
        logNormal("TolvanestMessage verify state: ", "Success");
    } else {
        logWarning("TolvanestMessage verify state: ", "Fail");
    }
    return equal;
}

void freeMessage(TolvanestMessage* message)
{
    if (!message)
        return;
    free(message->From);
    free(message->To);
    free(message->Instruction);
    free(message->Message);
    for (char* piece : message->TimeValue)
        free(piece);
    free(message->HashValue);
    free(message);
}

TolvanestMessage* parseIPCMessage(const char* text)
{
    auto* message = static_cast<TolvanestMessage*>(calloc(1, sizeof(TolvanestMessage)));
    if (!message) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    if (!text)
        return message;
    message->From = valueOfKey(text, "From");
    message->To = valueOfKey(text, "To");
    message->Instruction = valueOfKey(text, "Instruction");
    message->Message = valueOfKey(text, "Message");
    message->HashValue = valueOfKey(text, "HashValue");
    char* timeValue = valueOfKey(text, "TimeValue");
    if (timeValue) {
        char kept[kTimeValueRoom] = {};
        copyBounded(kept, sizeof kept, timeValue);
        free(timeValue);
        for (int i = 0; i < 4; ++i)
            message->TimeValue[i] = pieceOf(kept, kPieceStart[i], kPieceEnd[i]);
    }
    return message;
}

const unsigned char* messageConstant()
{
    std::call_once(constantLoaded, loadMessageConstant);
    return constantInUse;
}

namespace {

// 142 hex digits of non-zero bytes, blanks and line ends around them allowed.
bool parseMessageConstant(std::string_view text, unsigned char out[kMessageConstantSize])
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && strchr(" \t\r\n", *begin))
        ++begin;
    while (end > begin && strchr(" \t\r\n", end[-1]))
        --end;
    if (end - begin != static_cast<ptrdiff_t>(kMessageConstantSize * 2))
        return false;
    unsigned char bytes[kMessageConstantSize];
    bool valid = true;
    for (size_t i = 0; i < kMessageConstantSize && valid; ++i) {
        int high = platform::hexDigitValue(begin[2 * i]);
        int low = platform::hexDigitValue(begin[2 * i + 1]);
        // The constant is joined as text: a zero byte would end it.
        valid = high >= 0 && low >= 0 && (high | low) != 0;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    if (valid)
        memcpy(out, bytes, kMessageConstantSize);
    explicit_bzero(bytes, sizeof bytes);
    return valid;
}

}  // namespace

bool readMessageConstantFile(const char* nativePath, unsigned char out[kMessageConstantSize])
{
    if (!nativePath)
        return false;
    // A setting, so protected as settings are; never read through a link.
    constexpr size_t kMaxFileBytes = 511;
    std::string text;
    if (!platform::readProtectedFile(nativePath, kMaxFileBytes, text, platform::LinkPolicy::Refuse))
        return false;
    bool taken = parseMessageConstant(text, out);
    explicit_bzero(text.data(), text.size());
    return taken;
}

// ---- the receivers --------------------------------------------------------------------------

intptr_t ipcWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == platform::kWindowCopyData) {
        onCopyData(reinterpret_cast<const platform::CopyData*>(lParam));
    } else if (message == platform::kWindowSessionChange) {
        onSessionChange(wParam);
    }
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

void runWindowsIpcReceiver(const char* channel)
{
    if (channel) {
        char name[kChannelRoom];
        copyBounded(name, sizeof name, channel);
        // A second listener on the channel gets no window.
        if (platform::findWindow(name, nullptr) == platform::kNoWindow &&
            platform::registerWindowClass(name, ipcWindowProc)) {
            platform::WindowHandle window = platform::createWindow(name, name, false);
            if (window != platform::kNoWindow) {
                logNormal("Windows API IPC message channel: ", name);
                logNormal("Start Windows API IPC message receiver: ", "Success");
                platform::registerSessionNotices(window);
                platform::WindowMessage message;
                while (platform::getWindowMessage(message))
                    platform::dispatchWindowMessage(message);
                platform::destroyWindow(window);  // when it still exists
            }
            platform::unregisterWindowClass(name);
        }
    } else {
        LOG_NULL_PARAMETER("channel");
    }
    logWarning("[Catastrophic failure] Start Windows API IPC message receiver: ", "Fail");
}

void runLockModeReceiver(const char* inputChannel)
{
    if (!inputChannel) {
        LOG_NULL_PARAMETER("inputChannel");
        return;
    }
    char channel[kChannelRoom];
    copyBounded(channel, sizeof channel, inputChannel);
    while (!ipcStopFlag.load()) {
        if (lockModeSignalled(channel, kInstructionSuicide)) {
            logNormal("IPC Message Lock Mode: ", "Recivie Suicide message");
            if (IpcCallbacks.final) {
                logNormal("IPC Message Lock Mode: ", "Exec final function");
                IpcCallbacks.final();
            }
            endProcessNow(0);
        }
        if (lockModeSignalled(channel, kInstructionMonitorStart)) {
            logNormal("IPC Message Lock Mode: ", "Recivie MonitorStart message");
            startWorker();
            std::this_thread::sleep_for(kLockModeInstructionPause);
        }
        if (lockModeSignalled(channel, kInstructionStart)) {
            logNormal("IPC Message Lock Mode: ", "Recivie start message");
            runSlot(IpcCallbacks.start, "Execute start function", "No start function");
            std::this_thread::sleep_for(kLockModeInstructionPause);
        }
        if (lockModeSignalled(channel, kInstructionStop)) {
            logNormal("IPC Message Lock Mode: ", "Recivie stop message");
            runSlot(IpcCallbacks.stop, "Execute stop function", "No stop function");
            std::this_thread::sleep_for(kLockModeInstructionPause);
        }
        if (lockModeSignalled(channel, kInstructionRestart)) {
            logNormal("IPC Message Lock Mode: ", "Recivie restart message");
            runSlot(IpcCallbacks.restart, "Execute restart function", "No restart function");
            std::this_thread::sleep_for(kLockModeInstructionPause);
        }
        std::this_thread::sleep_for(kLockModePollInterval);
    }
}

void startIpcReceivers(const char* channel) noexcept
{
    // Each thread owns its copy of the channel text. A thread that cannot be
    // started ends the program (this function does not throw).
    char* windowChannel = dupString(channel);
    std::thread([windowChannel] {
        runWindowsIpcReceiver(windowChannel);
        free(windowChannel);
    }).detach();
    char* lockChannel = dupString(channel);
    std::thread([lockChannel] {
        runLockModeReceiver(lockChannel);
        free(lockChannel);
    }).detach();

    if (detectOsVersion() & kOsWindowsXP) {
        logNormal("IPC mode: ", "Windows API mode");
    } else {
        logNormal("IPC mode: ", "Cross platform + Windows API mode");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// ---- the sender -------------------------------------------------------------------------------

TolvanestMessage* makeIPCMessage(const char* from, const char* to, const char* instruction, const char* message)
{
    auto* made = static_cast<TolvanestMessage*>(calloc(1, sizeof(TolvanestMessage)));
    if (!made) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    char timeValue[kTimeValueRoom];
    snprintf(timeValue, sizeof timeValue, "%llx", static_cast<unsigned long long>(ipcTimeValueSource()));
    made->From = dupString(orEmpty(from));
    made->To = dupString(orEmpty(to));
    made->Instruction = dupString(orEmpty(instruction));
    made->Message = dupString(orEmpty(message));
    bool ok = made->From && made->To && made->Instruction && made->Message;
    for (int i = 0; i < 4; ++i) {
        made->TimeValue[i] = pieceOf(timeValue, kPieceStart[i], kPieceEnd[i]);
        ok = ok && made->TimeValue[i];
    }
    if (ok)
        made->HashValue = computeMessageHash(made);
    if (!ok || !made->HashValue) {
        LOG_ALLOC_FAILURE();
        freeMessage(made);
        return nullptr;
    }
    return made;
}

char* formatIPCMessage(const TolvanestMessage* message)
{
    if (!message)
        return nullptr;
    static constexpr char kTemplate[] =
        "{\"From\":\"%s\", \"To\":\"%s\", \"Instruction\":\"%s\", \"Message\":\"%s\", \"TimeValue\":\"%s\", "
        "\"HashValue\":\"%s\"}";
    std::string timeValue = joinedTimeValue(message);
    const char* values[] = {orEmpty(message->From),    orEmpty(message->To), orEmpty(message->Instruction),
                            orEmpty(message->Message), timeValue.c_str(),    orEmpty(message->HashValue)};
    size_t size = sizeof kTemplate - 6 * 2;  // the template without its six "%s", with the end
    for (const char* value : values)
        size += strlen(value);
    char* text = allocZeroed(size);
    if (!text)
        return nullptr;
    snprintf(text, size, kTemplate, values[0], values[1], values[2], values[3], values[4], values[5]);
    return text;
}

bool sendIPCMsgByWindow(const char* to, const char* instruction)
{
    if (!to || !instruction)
        return false;
    platform::WindowHandle window = platform::findWindow(to, nullptr);
    if (window == platform::kNoWindow) {
        char shown[256];
        copyBounded(shown, sizeof shown, to);
        logError("sendIPCMsgWin can't find window ", shown);
        return false;
    }
    TolvanestMessage* message = makeIPCMessage(kMonitorSenderName, to, instruction, "");
    char* text = formatIPCMessage(message);
    freeMessage(message);
    if (!text)
        return false;
    platform::CopyData data;
    data.tag = 0;
    data.size = static_cast<uint32_t>(strlen(text) + 1);
    data.bytes = text;
    platform::SendOutcome outcome = platform::sendCopyData(window, 0, data, platform::kDefaultSendTimeoutMs);
    free(text);
    if (outcome == platform::SendOutcome::NotDelivered) {
        char shown[256];
        copyBounded(shown, sizeof shown, to);
        logError("sendIPCMsgWin window did not take message ", shown);
        return false;
    }
    return true;
}

bool sendIPCMsgByLockMode(const char* to, const char* instruction)
{
    if (!to || !instruction)
        return false;
    std::u16string wide = lockModeMutexName(to, instruction);
    UserMutexOutcome outcome;
    platform::Handle mutex = lockUserMutexWithOutcome(wide.c_str(), kLockModeTakeWaitMs, &outcome);
    std::this_thread::sleep_for(kLockModeHold);
    if (!mutex)
        return false;
    platform::releaseMutex(mutex);
    platform::closeHandle(mutex);
    return true;
}

bool sendIPCMsgWin(const char* kcstrInputTo)
{
    if (!kcstrInputTo) {
        LOG_NULL_PARAMETER("kcstrInputTo");
        return false;
    }
    logNormal("sendIPCMsgWin: ", "Windows API Mode");
    bool byWindow = sendIPCMsgByWindow(kcstrInputTo, kInstructionSuicide);
    logNormal("sendIPCMsgWin: ", "Lock Mode");
    bool byLockMode = sendIPCMsgByLockMode(kcstrInputTo, kInstructionSuicide);
    return byWindow || byLockMode;
}
