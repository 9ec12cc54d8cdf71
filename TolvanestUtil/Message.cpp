// The channel message (see Message.h): the record, its hash and replay
// check, reading it from the wire text and writing it, and the name of an
// instruction's lock-mode mutex. The message constant is in
// MessageConstant.cpp, the receivers in MessageReceivers.cpp, the sender's
// paths in MessageSender.cpp.
#include "TolvanestUtil/Message.h"

#include "Platform/WideText.h"
#include "TolvanestUtil/JsonKeyLookup.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Sha512.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kTimeValueRoom = 20;  // 19 characters kept

// Where each TimeValue piece starts and ends.
constexpr size_t kPieceStart[4] = {0, 3, 7, 11};
constexpr size_t kPieceEnd[4] = {3, 7, 11, 16};

const char* orEmpty(const char* text) { return text ? text : ""; }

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

// The value of a key: its text, "" for a key present with an empty value,
// null for a missing key.
char* valueOfKey(const JsonKeyLookup& keys, const char* key)
{
    char* value = keys.valueOf(key);
    if (!value && keys.has(key))
        value = dupString("");
    return value;
}

}  // namespace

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
    uint64_t now = static_cast<uint64_t>(getTimeValue());

    // The joined pieces as one hex number: right-aligned in 16 characters,
    // read again as 3, 4, 4 and 5 digits (bits 63-52, 51-36, 35-20, 19-0).
    std::string joined = joinedTimeValue(message);
    HeapText padded(padLeftFilled(joined.c_str(), 16, ' '));
    if (!padded) {
        LOG_ALLOC_FAILURE();
        return false;
    }
    static constexpr int kShift[4] = {52, 36, 20, 0};
    static constexpr uint64_t kMask[4] = {0xFFF, 0xFFFF, 0xFFFF, 0xFFFFF};
    uint64_t time = 0;
    for (int i = 0; i < 4; ++i) {
        char piece[8] = {};
        memcpy(piece, padded.get() + kPieceStart[i], kPieceEnd[i] - kPieceStart[i]);
        uint64_t value = static_cast<uint64_t>(static_cast<uint32_t>(hexTextToInt(piece))) & kMask[i];
        time |= value << kShift[i];
    }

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
    HeapText hash(computeMessageHash(message));
    if (!hash) {
        LOG_ALLOC_FAILURE();
        return false;
    }
    bool equal = strcmp(hash.get(), message->HashValue) == 0;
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
    // One tokenizing for every key.
    JsonKeyLookup keys(text);
    message->From = valueOfKey(keys, "From");
    message->To = valueOfKey(keys, "To");
    message->Instruction = valueOfKey(keys, "Instruction");
    message->Message = valueOfKey(keys, "Message");
    message->HashValue = valueOfKey(keys, "HashValue");
    HeapText timeValue(valueOfKey(keys, "TimeValue"));
    if (timeValue) {
        char kept[kTimeValueRoom] = {};
        copyBounded(kept, sizeof kept, timeValue.get());
        for (int i = 0; i < 4; ++i)
            message->TimeValue[i] = pieceOf(kept, kPieceStart[i], kPieceEnd[i]);
    }
    return message;
}

TolvanestMessage* makeIPCMessage(const char* from, const char* to, const char* instruction, const char* message)
{
    MessageOwner made(static_cast<TolvanestMessage*>(calloc(1, sizeof(TolvanestMessage))));
    if (!made) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    char timeValue[kTimeValueRoom];
    snprintf(timeValue, sizeof timeValue, "%llx", static_cast<unsigned long long>(getTimeValue()));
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
        made->HashValue = computeMessageHash(made.get());
    if (!ok || !made->HashValue) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    return made.release();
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

std::u16string lockModeMutexName(const char* channel, const char* instruction)
{
    char name[kChannelRoom];
    snprintf(name, sizeof name, "%s%s", channel, instruction);
    return platform::utf16Of(name);
}
