// The AES envelope: AES-256-CBC with PKCS#7 padding over the marker
// "TolvanestAESCBC", the text and its terminating zero byte. The ciphertext is
// the raw padded CBC output, no IV in front: for a text of n characters
// ((n + 16) / 16 + 1) * 16 bytes.
//
// The service encrypts the values of its value store under a key and IV drawn
// once per run; the service and the adapter library decrypt those values and
// the encrypted values pages send (under the key and IV the JSON map supplies).
#pragma once

#include <cstddef>
#include <cstdint>

// The service's alone (AESService.cpp, built only into the service's library).
#if defined(TOLVANEST_PROGRAM_SERVICE)
// The value store's key and IV: 32 random bytes each, filled once at start-up
// by the session set-up and only read afterwards; the first 16 bytes of
// valueStoreIV are the IV. Values therefore do not survive a restart.
extern uint8_t valueStoreKey[32];
extern uint8_t valueStoreIV[32];

// New buffer with the envelope of the text under valueStoreKey and
// valueStoreIV; its length goes to *cipherLength when that is given. Null
// (logged) for a null text or when it cannot be built. The caller frees it.
uint8_t* aesCbcEncrypt(const char* inputText, int32_t* cipherLength);
#endif

// New zero-terminated text decrypted from length bytes of ciphertext under a
// 32-byte key and a 16-byte IV. A marked plaintext comes back without its
// marker, an unmarked one as it was decrypted (up to its first zero byte).
// Null (logged) for a null argument, a length that is not a positive multiple
// of 16, bad padding (wrong key or IV, damaged data) or no memory. The
// ciphertext stays the caller's; the caller frees the text.
char* aesCbcDecrypt(const uint8_t* inputText, size_t length, const uint8_t* inputKey, const uint8_t* inputIV);
