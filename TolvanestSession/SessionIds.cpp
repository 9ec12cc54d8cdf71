// Session ids (see SessionIds.h): finding the session a request names and
// drawing new ids without bias and without endless retries.
#include "TolvanestSession/SessionIds.h"

#include "TolvanestSession/SessionTable.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kSessionIdAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr unsigned kSessionIdAlphabetSize = sizeof kSessionIdAlphabet - 1;  // 36
// Bytes at or above this are drawn again, so every character is equally likely.
constexpr unsigned kSessionIdByteLimit = 256 - 256 % kSessionIdAlphabetSize;  // 252
constexpr int kSessionIdCharacters = 8;
// A generator that keeps failing, or ids that keep colliding, end the request
// after this many draws instead of looping.
constexpr int kSessionIdDraws = 4;
constexpr int kSessionIdRounds = 8;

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

}  // namespace

int32_t findRequestedSession(const char* requested)
{
    // The exact match comes first so that a short id another page chose ("S",
    // "_SID") never captures requests for a session whose full id they name.
    const SessionSlot* slots = sessionTable.slots;
    for (int32_t i = 0; i < kSessionSlotCount; ++i)
        if (!isFreeSlot(slots[i]) && std::strcmp(requested, slots[i].id) == 0)
            return i;
    for (int32_t i = 0; i < kSessionSlotCount; ++i)
        if (!isFreeSlot(slots[i]) && std::strstr(requested, slots[i].id))
            return i;
    return -1;
}

bool generateSessionId(char* out, size_t capacity)
{
    const SessionSlot* slots = sessionTable.slots;
    for (int round = 0; round < kSessionIdRounds; ++round) {
        char characters[kSessionIdCharacters + 1];
        if (!drawIdCharacters(characters)) {
            logWarning("Generate session id: ", "Fail");
            return false;
        }
        std::snprintf(out, capacity, "%s_SID", characters);
        int32_t collision = -1;
        for (int32_t i = 0; i < kSessionSlotCount && collision < 0; ++i)
            if (!isFreeSlot(slots[i]) && std::strcmp(slots[i].id, out) == 0)
                collision = i;
        if (collision < 0)
            return true;
        logNormalInt("Session id collision index: ", collision);
    }
    logWarning("Generate session id: ", "Fail");
    return false;
}
