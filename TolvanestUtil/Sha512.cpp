// SHA-512 (FIPS 180-4): block compression, streaming update and padding.
#include "TolvanestUtil/Sha512.h"

#include <bit>
#include <cstring>

namespace {

// The first 64 bits of the fractional parts of the cube roots of the first 80 primes.
constexpr uint64_t roundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// The first 64 bits of the fractional parts of the square roots of the first 8 primes.
constexpr uint64_t initialHash[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                     0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// Reads eight bytes with p[0] as the most significant, the byte order the standard uses for its
// message words.
uint64_t loadBigEndian(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Writes v with its most significant byte at p[0]: the loop fills from p[7] backwards and drops
// the lowest byte of v at each step.
void storeBigEndian(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

// choose takes each bit from y where x has a 1 and from z where x has a 0; majority gives each bit
// that at least two of the three words hold.
inline uint64_t choose(uint64_t x, uint64_t y, uint64_t z) { return (x & y) ^ (~x & z); }
inline uint64_t majority(uint64_t x, uint64_t y, uint64_t z) { return (x & y) ^ (x & z) ^ (y & z); }
inline uint64_t bigSigma0(uint64_t x) { return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39); }
inline uint64_t bigSigma1(uint64_t x) { return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41); }
inline uint64_t smallSigma0(uint64_t x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
inline uint64_t smallSigma1(uint64_t x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }

}  // namespace

void sha512Init(Sha512Context* context)
{
    // Zeroing clears both byte counters and the partial block before the initial hash value is
    // copied in. A context must pass through here before its first update.
    std::memset(context, 0, sizeof *context);
    std::memcpy(context->state, initialHash, sizeof initialHash);
    context->variant = 0;
}

void sha512ProcessBlock(Sha512Context* context, const uint8_t block[128])
{
    uint64_t schedule[80];
    // The first 16 schedule words are the block read as big-endian words. The other 64 each mix
    // four earlier words, and every sum wraps modulo 2^64 as unsigned arithmetic does.
    for (int t = 0; t < 16; ++t)
        schedule[t] = loadBigEndian(block + 8 * t);
    for (int t = 16; t < 80; ++t)
        schedule[t] = smallSigma1(schedule[t - 2]) + schedule[t - 7] + smallSigma0(schedule[t - 15]) + schedule[t - 16];

    uint64_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3],
             e = context->state[4], f = context->state[5], g = context->state[6], h = context->state[7];
    // Each of the 80 rounds moves the eight working words down one place, putting t1 + t2 in a and
    // d + t1 in e.
    for (int t = 0; t < 80; ++t) {
        uint64_t t1 = h + bigSigma1(e) + choose(e, f, g) + roundConstants[t] + schedule[t];
        uint64_t t2 = bigSigma0(a) + majority(a, b, c);
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The round results are added to the previous hash value rather than replacing it, so each
    // block chains onto all blocks before it.
    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
    context->state[4] += e;
    context->state[5] += f;
    context->state[6] += g;
    context->state[7] += h;
}

void sha512Update(Sha512Context* context, const void* data, size_t length)
{
    const uint8_t* input = static_cast<const uint8_t*>(data);
    // The bytes already waiting in the buffer come from the count before it grows: after 300
    // bytes, 44 are waiting.
    size_t used = static_cast<size_t>(context->total[0] % 128);
    context->total[0] += length;
    // The low word wraps modulo 2^64, so a sum smaller than the bytes just added shows that it
    // overflowed.
    if (context->total[0] < length)
        context->total[1] += 1;  // carry into the high word

    if (used != 0) {
        // With 100 bytes waiting and 50 coming, fill is 28: the block is completed and compressed,
        // and the other 22 bytes start the buffer anew. Input shorter than fill is only stored.
        size_t fill = 128 - used;
        if (length < fill) {
            std::memcpy(context->buffer + used, input, length);
            return;
        }
        std::memcpy(context->buffer + used, input, fill);
        sha512ProcessBlock(context, context->buffer);
        input += fill;
        length -= fill;
    }
    for (; length >= 128; input += 128, length -= 128)
        sha512ProcessBlock(context, input);
    if (length != 0)
        std::memcpy(context->buffer, input, length);
}

void sha512Finish(Sha512Context* context, uint8_t digest[64])
{
    // The message length in bits, 128-bit big-endian.
    uint8_t bitCount[16];
    // The byte count times eight, as a 128-bit number: the high word is shifted left by 3 and
    // takes the three bits shifted out of the low word.
    storeBigEndian(bitCount, (context->total[1] << 3) | (context->total[0] >> 61));
    storeBigEndian(bitCount + 8, context->total[0] << 3);

    // 0x80 and zeros up to 112 bytes modulo 128, then the count.
    static constexpr uint8_t padding[128] = {0x80};
    size_t used = static_cast<size_t>(context->total[0] % 128);
    // Room is kept for the 16-byte count. With 100 bytes waiting, 12 padding bytes end the block
    // at 128. With 112 or more waiting a further block is needed, so 120 waiting take 120 and the
    // message ends at 256.
    size_t padLength = used < 112 ? 112 - used : 240 - used;
    sha512Update(context, padding, padLength);
    sha512Update(context, bitCount, sizeof bitCount);

    // A non-zero variant writes six words, 48 bytes; the last 16 bytes of digest are then left as
    // they were.
    const int words = context->variant == 0 ? 8 : 6;
    for (int i = 0; i < words; ++i)
        storeBigEndian(digest + 8 * i, context->state[i]);
}
