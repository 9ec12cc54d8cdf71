// The value store of the service: up to 16 small values that pages keep under
// a channel name (setTolvanestValue) and read back (getTolvanestValue) from an
// origin that the stored domain list allows (TolvanestUtil/checkURL.h).
//
// Values are held only encrypted, with the AES envelope under valueStoreKey
// and valueStoreIV (TolvanestUtil/AES.h), which the session set-up draws once
// per run; they do not survive a restart. Channel names are compared without
// regard to case; an entry keeps the spelling it was first stored with. A
// timeout in minutes slides: a value expires that many minutes after it was
// stored or last read successfully; 0 means it never expires.
//
// The dispatcher calls these under its session lock only; nothing here locks.
#pragma once

#include <cstdint>

inline constexpr int kValueStoreEntries = 16;

// Results of setChannelValue (and the refusal text of getChannelValue).
inline constexpr int32_t kValueStored = 0;
inline constexpr int32_t kValueBadRequest = 61005;  // argument missing, negative timeout, input too long
inline constexpr int32_t kValueNotStored = 61019;   // store full, or the value could not be encrypted

struct ValueEntry {
    char* channel = nullptr;     // null: the entry is free
    char* domainList = nullptr;  // ";"-separated, as stored
    int32_t timeoutMinutes = 0;  // 0: never expires
    int64_t expiry = 0;          // seconds since 1970 after which it is expired; 0: none
    uint8_t* value = nullptr;    // the encrypted value
    int32_t valueLength = 0;     // bytes of value
};

extern ValueEntry valueEntries[kValueStoreEntries];

// Frees the entry's channel, domain list and value and zeroes every field.
// An index outside 0 to 15 does nothing.
void clearValueEntry(int index);

// Stores the value under the channel for the origins the domain list allows.
// 0 stored; 61005 a null argument (logged), a negative timeout or a domain
// list longer than 4 KiB; 61019 the store is full (16 channels, none expired)
// or the value cannot be encrypted. On 61019 and 61005 nothing changes: an
// earlier value of the channel stays.
int32_t setChannelValue(const char* channel, const char* domainList, int32_t timeoutMinutes, const char* value);

// New text: the channel's value when `domain` (the request's origin) is
// allowed by its domain list and it has not expired (the expiry then moves
// on by its timeout); the empty text when it is refused, missing or expired;
// "61005" when the origin's host is longer than 253 characters; null when the
// value cannot be decrypted. The caller frees the text.
char* getChannelValue(const char* channel, const char* domain);

// ---- seams for tests ------------------------------------------------------------

// The clock of expiry: seconds since 1970. Null restores the system clock.
using ValueStoreClock = int64_t (*)();
void setValueStoreClock(ValueStoreClock clock);

// The encryption of stored values (aesCbcEncrypt's contract). Null restores
// aesCbcEncrypt.
using ValueStoreEncryptor = uint8_t* (*)(const char* text, int32_t* cipherLength);
void setValueStoreEncryptor(ValueStoreEncryptor encryptor);
