// The cipher core: one-block operations over a CipherContext chosen by PKCS#11
// mechanism number, the update and final steps that drive them over a whole
// message, and the published block ciphers underneath (AES, DES and triple DES,
// the RC4 keystream). The AES envelope (AES.h) is the only user; it runs
// CKM_AES_CBC_PAD with a 256-bit key.
#pragma once

#include <cstddef>
#include <cstdint>

// PKCS#11 mechanism numbers the core recognises.
enum : int32_t {
    CKM_RC4 = 0x111,
    CKM_DES_ECB = 0x121,
    CKM_DES_CBC = 0x122,
    CKM_DES_MAC = 0x123,
    CKM_DES_MAC_GENERAL = 0x124,
    CKM_DES_CBC_PAD = 0x125,
    CKM_DES3_ECB = 0x132,
    CKM_DES3_CBC = 0x133,
    CKM_DES3_MAC = 0x134,
    CKM_DES3_MAC_GENERAL = 0x135,
    CKM_DES3_CBC_PAD = 0x136,
    CKM_AES_ECB = 0x1081,
    CKM_AES_CBC = 0x1082,
    CKM_AES_MAC = 0x1083,
    CKM_AES_MAC_GENERAL = 0x1084,
    CKM_AES_CBC_PAD = 0x1085,
};

// PKCS#11 result codes of the steps.
enum : uint32_t {
    CKR_OK = 0x0,
    CKR_DATA_LEN_RANGE = 0x21,
    CKR_ENCRYPTED_DATA_INVALID = 0x40,
    CKR_ENCRYPTED_DATA_LEN_RANGE = 0x41,
    CKR_MECHANISM_INVALID = 0x70,
    CKR_OPERATION_NOT_INITIALIZED = 0x91,
    CKR_BUFFER_TOO_SMALL = 0x150,
};

// One cipher operation in progress. Zero it before use; the final step wipes it.
struct CipherContext {
    int32_t mechanism;         // PKCS#11 mechanism number
    uint32_t keySchedule[96];  // AES: 60 round-key words; DES: 32, 64 or 96 words;
                               // RC4: 256-byte state, then the indices i and j
    int32_t scheduleWords;     // words in use in keySchedule (AES-256: 60)
    uint8_t pending[16];       // bytes of an incomplete block kept between steps
    uint32_t blockSize;        // 16 AES, 8 DES, 1 RC4; 0 = not initialised
    uint32_t pendingLength;    // bytes held in pending
    uint32_t holdBack;         // 1 while decrypting with padding: the last complete
                               // block stays in pending for the final step
    uint8_t chain[16];         // CBC chaining value, first the IV
};

// ---- AES (FIPS-197) --------------------------------------------------------

// Expands a 256-bit key into 60 schedule words; returns 60 (the scheduleWords).
int32_t aesKeyExpand(const uint8_t key[32], uint32_t schedule[60]);

// Turns round keys 1 to Nr-1 of an encryption schedule through InvMixColumns,
// giving the schedule of the equivalent inverse cipher that aesDecryptBlock uses.
void aesInvertKeySchedule(uint32_t* schedule, int32_t scheduleWords);

// One 16-byte block; the number of rounds follows from the schedule length
// (44, 52 or 60 words: 10, 12 or 14 rounds). in and out may be the same buffer.
void aesEncryptBlock(const uint32_t* schedule, int32_t scheduleWords, const uint8_t in[16], uint8_t out[16]);
// Decrypts with a schedule prepared by aesInvertKeySchedule.
void aesDecryptBlock(const uint32_t* schedule, int32_t scheduleWords, const uint8_t in[16], uint8_t out[16]);

// ---- DES and triple DES (FIPS 46-3) ----------------------------------------
// A single-DES schedule is 32 words: for round r, word 2r holds the upper and
// word 2r+1 the lower 24 bits of the 48-bit round key. Triple DES schedules
// are two (K1 K2, K3 = K1) or three such schedules in a row.

// One single-DES pass over an 8-byte block; decrypt runs the round keys backwards.
void desCryptBlock(const uint32_t schedule[32], bool decrypt, const uint8_t in[8], uint8_t out[8]);
// 32 words: DES; 64: two-key and 96: three-key triple DES, encrypt-decrypt-encrypt.
void desEncryptBlock(const uint32_t* schedule, int32_t scheduleWords, const uint8_t in[8], uint8_t out[8]);
// The inverse: the schedules in reverse order, decrypt-encrypt-decrypt.
void desDecryptBlock(const uint32_t* schedule, int32_t scheduleWords, const uint8_t in[8], uint8_t out[8]);

// ---- RC4 keystream ---------------------------------------------------------

// XORs the keystream over length bytes from in to out (may be the same
// buffer), advancing the state and indices kept in the context's keySchedule.
void rc4Crypt(CipherContext* context, const uint8_t* in, uint8_t* out, size_t length);

// ---- Mechanism table and steps ---------------------------------------------

// XORs length bytes of source into target.
void xorBytes(uint8_t* target, const uint8_t* source, size_t length);

// One block (blockSize bytes) through the context by its mechanism. The MAC
// mechanisms fold the block into chain and write nothing. Returns CKR_OK or
// CKR_MECHANISM_INVALID.
uint32_t cipherEncryptBlock(CipherContext* context, const uint8_t* in, uint8_t* out);
uint32_t cipherDecryptBlock(CipherContext* context, const uint8_t* in, uint8_t* out);

// The update step: emits every complete block of pending + input (less the
// held-back block when decrypting with padding) into out, keeping the rest in
// pending. outCapacity is the room at out; *outLength receives the bytes written.
uint32_t cipherUpdate(CipherContext* context, bool encrypt, const uint8_t* in, size_t inLength, uint8_t* out,
                      size_t outCapacity, size_t* outLength);

// The final step: pads and encrypts the last block, or decrypts the held-back
// block and removes its padding, or checks that nothing is left over; then
// wipes the context. *outLength receives the bytes written (decryption with
// padding: the plaintext bytes of the last block).
uint32_t cipherFinal(CipherContext* context, bool encrypt, uint8_t* out, size_t outCapacity, size_t* outLength);
