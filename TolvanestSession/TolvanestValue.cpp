// The value store (see TolvanestValue.h): choosing an entry, storing an
// encrypted value, and the checked, expiring read. The value text itself is
// never logged.
#include "TolvanestSession/TolvanestValue.h"

#include "Platform/AsciiText.h"
#include "TolvanestUtil/AES.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/checkURL.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

// The table every function here indexes directly and without locking; an entry whose channel is
// null is free, and clearValueEntry returns an entry to that state.
ValueEntry valueEntries[kValueStoreEntries];

namespace {

// The default clock, which setValueStoreClock restores when it is given null.
int64_t systemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

ValueStoreClock currentClock = systemSeconds;
ValueStoreEncryptor currentEncryptor = aesCbcEncrypt;

int64_t now() { return currentClock(); }

// Scans all 16 entries, skips free ones, and compares names without regard to case. The result is
// the index of the first match, or -1. setChannelValue only takes a new entry when this finds
// none, so no two entries hold the same name in different cases.
int findChannel(const char* channel)
{
    for (int i = 0; i < kValueStoreEntries; ++i)
        if (valueEntries[i].channel && platform::equalNoCase(valueEntries[i].channel, channel))
            return i;
    return -1;
}

// A zero or negative length reaches wipeFreeBlock as 0, so the length an entry holds can be passed
// as it is.
void wipeFree(uint8_t* bytes, int32_t length) { wipeFreeBlock(bytes, length > 0 ? static_cast<size_t>(length) : 0); }

// Empties the pattern list however the read ends.
struct PatternListReset {
    // Declared first in getChannelValue, so the patterns that setUnlockURL loads are emptied on
    // every return path, the early refusals included.
    ~PatternListReset() { clearUnlockURL(); }
};

}  // namespace

void setValueStoreClock(ValueStoreClock clock) { currentClock = clock ? clock : systemSeconds; }

void setValueStoreEncryptor(ValueStoreEncryptor encryptor) { currentEncryptor = encryptor ? encryptor : aesCbcEncrypt; }

// Wipes the cipher bytes before freeing them. The entry is then reset to its default members, so
// its channel becomes null and it counts as free.
void clearValueEntry(int index)
{
    if (index < 0 || index >= kValueStoreEntries)
        return;
    ValueEntry& entry = valueEntries[index];
    free(entry.channel);
    free(entry.domainList);
    wipeFree(entry.value, entry.valueLength);
    entry = ValueEntry{};
}

int32_t setChannelValue(const char* channel, const char* domainList, int32_t timeoutMinutes, const char* value)
{
    if (!channel) {
        LOG_NULL_PARAMETER("channel");
        return kValueBadRequest;
    }
    if (!domainList) {
        LOG_NULL_PARAMETER("domain_list");
        return kValueBadRequest;
    }
    if (!value) {
        LOG_NULL_PARAMETER("value");
        return kValueBadRequest;
    }
    if (timeoutMinutes < 0)
        return kValueBadRequest;
    if (std::strlen(domainList) > kMaxDomainListLength) {
        logWarning("TolvanestValue: ", "Domain list too long");
        return kValueBadRequest;
    }

    // Everything that can fail is made before an entry changes, so a value
    // that cannot be stored leaves the channel's earlier value in place.
    int32_t cipherLength = 0;
    // The value is encrypted before any entry is chosen. A failed encryption therefore leaves the
    // channel's earlier value in place. A non-null cipher with no length is freed here.
    uint8_t* cipher = currentEncryptor(value, &cipherLength);
    if (!cipher || cipherLength <= 0) {
        LOG_ALLOC_FAILURE();
        free(cipher);
        return kValueNotStored;
    }

    const int64_t currentTime = now();
    bool isNew = false;
    // An existing channel reuses its own entry. Otherwise the lowest free entry is taken.
    int index = findChannel(channel);
    if (index < 0) {
        isNew = true;
        for (int i = 0; i < kValueStoreEntries && index < 0; ++i)
            if (!valueEntries[i].channel)
                index = i;
    }
    if (index < 0) {
        // Full: expired entries make room; the highest one cleared is taken.
        for (int i = 0; i < kValueStoreEntries; ++i) {
            // Expiry 0 never expires. This loop clears every expired entry, not just one, and
            // index ends on the highest of them. For example, with 3 and 9 expired, both are
            // cleared, 9 is used and 3 stays free.
            if (valueEntries[i].expiry != 0 && valueEntries[i].expiry < currentTime) {
                clearValueEntry(i);
                index = i;
            }
        }
    }
    if (index < 0) {
        logWarning("TolvanestValue: ", "Full");
        wipeFree(cipher, cipherLength);
        return kValueNotStored;
    }

    // The name is copied only for a new entry, so an existing entry keeps its first spelling.
    char* channelCopy = isNew ? dupString(channel) : nullptr;
    char* listCopy = dupString(domainList);
    if ((isNew && !channelCopy) || !listCopy) {
        LOG_ALLOC_FAILURE();
        free(channelCopy);
        free(listCopy);
        wipeFree(cipher, cipherLength);
        return kValueNotStored;
    }

    ValueEntry& entry = valueEntries[index];
    if (isNew)
        entry.channel = channelCopy;
    free(entry.domainList);
    entry.domainList = listCopy;
    entry.timeoutMinutes = timeoutMinutes;
    // The minutes are widened to 64 bits before the multiply. For example, at 1000 seconds with a
    // 5-minute timeout the expiry is 1000 + 300 = 1300.
    entry.expiry = timeoutMinutes == 0 ? 0 : currentTime + static_cast<int64_t>(timeoutMinutes) * 60;
    // The old cipher is wiped and freed before the new one takes its place, so no copy of the old
    // value stays in memory.
    wipeFree(entry.value, entry.valueLength);
    entry.value = cipher;
    entry.valueLength = cipherLength;
    return kValueStored;
}

char* getChannelValue(const char* channel, const char* domain)
{
    PatternListReset resetPatterns;
    if (!channel) {
        LOG_NULL_PARAMETER("channel");
        return dupString("");
    }
    if (!domain) {
        LOG_NULL_PARAMETER("domain");
        return dupString("");
    }
    // This refusal returns the code as text, not as the empty text the other refusals return.
    if (unlockHostTooLong(domain)) {
        logWarning("TolvanestValue: ", "Origin too long");
        return dupString("61005");
    }

    const int index = findChannel(channel);
    if (index < 0) {
        logWarning("TolvanestValue no current channel", channel);
        return dupString("");
    }
    ValueEntry& entry = valueEntries[index];

    // The origin first: a refused origin never renews the expiry.
    setUnlockURL(entry.domainList);
    if (!checkUnlockDomain(domain)) {
        logWarning("TolvanestValue url check fail", domain);
        return dupString("");
    }

    if (entry.expiry == 0) {
        logNormal("TolvanestValue: ", "No expired time");
    } else {
        const int64_t currentTime = now();
        logNormalInt("TolvanestValue current_time: ", static_cast<int32_t>(currentTime));
        // The test is strictly greater, so a read at exactly the expiry still succeeds. For
        // example, with expiry 1300 and now 1300 the value is returned and the new expiry is 1300
        // + 300 = 1600.
        if (currentTime > entry.expiry) {
            logWarning("TolvanestValue: ", "Timeout");
            logWarningInt("TolvanestValue expired_time: ", static_cast<int32_t>(entry.expiry));
            return dupString("");
        }
        entry.expiry = currentTime + static_cast<int64_t>(entry.timeoutMinutes) * 60;
        logNormalInt("TolvanestValue update expired_time: ", static_cast<int32_t>(entry.expiry));
    }

    char* plain = nullptr;
    // Decrypts with the per-run valueStoreKey and valueStoreIV. plain stays null when no bytes are
    // stored or decryption fails.
    if (entry.value && entry.valueLength > 0)
        plain = aesCbcDecrypt(entry.value, static_cast<size_t>(entry.valueLength), valueStoreKey, valueStoreIV);
    if (!plain)
        LOG_ALLOC_FAILURE();
    return plain;
}
