// SHA-512 (FIPS 180-4), the digest of the inter-program messages.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha512Context {
    uint64_t total[2];    // bytes hashed, 128-bit, low word first
    uint64_t state[8];    // hash value
    uint8_t buffer[128];  // partial block
    int32_t variant;      // 0 = SHA-512; non-zero stops the digest after 48 bytes
};

// Starts a digest: counters zero, the standard initial hash value, variant 0.
void sha512Init(Sha512Context* context);
// Hashes length more bytes.
void sha512Update(Sha512Context* context, const void* data, size_t length);
// Pads, hashes the bit count and writes the 64-byte digest.
void sha512Finish(Sha512Context* context, uint8_t digest[64]);
// Compresses one 128-byte block into the hash value.
void sha512ProcessBlock(Sha512Context* context, const uint8_t block[128]);
