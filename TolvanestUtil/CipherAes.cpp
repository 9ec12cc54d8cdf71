// AES (FIPS-197): the 256-bit key schedule and one-block encryption and
// decryption. Rounds are computed with the usual lookup tables, which fold
// SubBytes, ShiftRows and MixColumns (or their inverses) into one table lookup
// per byte; the tables are derived at compile time from the field arithmetic
// of the standard rather than written out, so every number here can be checked
// against its definition. State and round-key words are big-endian: the first
// byte of a column is the word's most significant byte.
#include "TolvanestUtil/Cipher.h"

#include <array>
#include <bit>

namespace {

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t gfMultiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1)
            product ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return product;
}

// SubBytes: the multiplicative inverse (0 for 0) followed by the affine map.
// The inverses come from the powers of the generator 3: inverse(3^k) = 3^(255-k).
constexpr std::array<uint8_t, 256> makeSubBytes()
{
    std::array<uint8_t, 256> power{}, logarithm{};
    uint8_t p = 1;
    for (int k = 0; k < 255; ++k) {
        power[k] = p;
        logarithm[p] = static_cast<uint8_t>(k);
        p = gfMultiply(p, 3);
    }
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inverse = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
        uint8_t s = inverse;
        for (int shift = 1; shift <= 4; ++shift)
            s ^= static_cast<uint8_t>((inverse << shift) | (inverse >> (8 - shift)));
        box[x] = s ^ 0x63;
    }
    return box;
}

constexpr std::array<uint8_t, 256> invert(const std::array<uint8_t, 256>& box)
{
    std::array<uint8_t, 256> inverse{};
    for (int x = 0; x < 256; ++x)
        inverse[box[x]] = static_cast<uint8_t>(x);
    return inverse;
}

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t{b0} << 24 | uint32_t{b1} << 16 | uint32_t{b2} << 8 | b3;
}

constexpr std::array<uint8_t, 256> subBytes = makeSubBytes();
constexpr std::array<uint8_t, 256> invSubBytes = invert(subBytes);

// One round column of the cipher for input byte x in row 0: SubBytes then the
// MixColumns column (2, 1, 1, 3). Rows 1 to 3 use the same table rotated right
// by 8, 16 and 24 bits.
constexpr std::array<uint32_t, 256> makeEncryptTable()
{
    std::array<uint32_t, 256> table{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = subBytes[x];
        table[x] = word(gfMultiply(s, 2), s, s, gfMultiply(s, 3));
    }
    return table;
}

// The same for the inverse cipher: InvSubBytes then InvMixColumns (14, 9, 13, 11).
constexpr std::array<uint32_t, 256> makeDecryptTable()
{
    std::array<uint32_t, 256> table{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = invSubBytes[x];
        table[x] = word(gfMultiply(s, 14), gfMultiply(s, 9), gfMultiply(s, 13), gfMultiply(s, 11));
    }
    return table;
}

constexpr std::array<uint32_t, 256> encryptTable = makeEncryptTable();
constexpr std::array<uint32_t, 256> decryptTable = makeDecryptTable();

static_assert(subBytes[0x00] == 0x63 && subBytes[0x53] == 0xed && subBytes[0xff] == 0x16,
              "SubBytes must match the table of FIPS-197");

inline uint8_t byteOf(uint32_t w, int row) { return static_cast<uint8_t>(w >> (24 - 8 * row)); }

inline uint32_t loadWord(const uint8_t* p) { return word(p[0], p[1], p[2], p[3]); }

inline void storeWord(uint8_t* p, uint32_t w)
{
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

inline uint32_t subWord(uint32_t w)
{
    return word(subBytes[byteOf(w, 0)], subBytes[byteOf(w, 1)], subBytes[byteOf(w, 2)], subBytes[byteOf(w, 3)]);
}

// InvMixColumns of one column.
uint32_t invMixColumn(uint32_t w)
{
    uint8_t a0 = byteOf(w, 0), a1 = byteOf(w, 1), a2 = byteOf(w, 2), a3 = byteOf(w, 3);
    auto mix = [](uint8_t x0, uint8_t x1, uint8_t x2, uint8_t x3) {
        return static_cast<uint8_t>(gfMultiply(x0, 14) ^ gfMultiply(x1, 11) ^ gfMultiply(x2, 13) ^ gfMultiply(x3, 9));
    };
    return word(mix(a0, a1, a2, a3), mix(a1, a2, a3, a0), mix(a2, a3, a0, a1), mix(a3, a0, a1, a2));
}

// One full round: column c takes row r from column c + r (ShiftRows), or c - r
// for the inverse; the table of row r is the row-0 table rotated by 8r bits.
inline uint32_t encryptColumn(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3)
{
    return encryptTable[byteOf(s0, 0)] ^ std::rotr(encryptTable[byteOf(s1, 1)], 8) ^
           std::rotr(encryptTable[byteOf(s2, 2)], 16) ^ std::rotr(encryptTable[byteOf(s3, 3)], 24);
}

inline uint32_t decryptColumn(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3)
{
    return decryptTable[byteOf(s0, 0)] ^ std::rotr(decryptTable[byteOf(s1, 1)], 8) ^
           std::rotr(decryptTable[byteOf(s2, 2)], 16) ^ std::rotr(decryptTable[byteOf(s3, 3)], 24);
}

// The last round has no MixColumns: SubBytes and ShiftRows only.
inline uint32_t lastColumn(const std::array<uint8_t, 256>& box, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3)
{
    return word(box[byteOf(s0, 0)], box[byteOf(s1, 1)], box[byteOf(s2, 2)], box[byteOf(s3, 3)]);
}

}  // namespace

int32_t aesKeyExpand(const uint8_t key[32], uint32_t schedule[60])
{
    constexpr int keyWords = 8;
    constexpr int totalWords = 60;
    uint8_t roundConstant = 0x01;
    for (int i = 0; i < keyWords; ++i)
        schedule[i] = loadWord(key + 4 * i);
    for (int i = keyWords; i < totalWords; ++i) {
        uint32_t temp = schedule[i - 1];
        if (i % keyWords == 0) {
            temp = subWord(std::rotl(temp, 8)) ^ (uint32_t{roundConstant} << 24);
            roundConstant = gfMultiply(roundConstant, 2);
        } else if (i % keyWords == 4) {
            temp = subWord(temp);
        }
        schedule[i] = schedule[i - keyWords] ^ temp;
    }
    return totalWords;
}

void aesInvertKeySchedule(uint32_t* schedule, int32_t scheduleWords)
{
    for (int32_t i = 4; i < scheduleWords - 4; ++i)
        schedule[i] = invMixColumn(schedule[i]);
}

void aesEncryptBlock(const uint32_t* schedule, int32_t scheduleWords, const uint8_t in[16], uint8_t out[16])
{
    const int rounds = scheduleWords / 4 - 1;
    const uint32_t* roundKey = schedule;
    uint32_t s0 = loadWord(in) ^ roundKey[0];
    uint32_t s1 = loadWord(in + 4) ^ roundKey[1];
    uint32_t s2 = loadWord(in + 8) ^ roundKey[2];
    uint32_t s3 = loadWord(in + 12) ^ roundKey[3];
    for (int round = 1; round < rounds; ++round) {
        roundKey += 4;
        uint32_t t0 = encryptColumn(s0, s1, s2, s3) ^ roundKey[0];
        uint32_t t1 = encryptColumn(s1, s2, s3, s0) ^ roundKey[1];
        uint32_t t2 = encryptColumn(s2, s3, s0, s1) ^ roundKey[2];
        uint32_t t3 = encryptColumn(s3, s0, s1, s2) ^ roundKey[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    roundKey += 4;
    storeWord(out, lastColumn(subBytes, s0, s1, s2, s3) ^ roundKey[0]);
    storeWord(out + 4, lastColumn(subBytes, s1, s2, s3, s0) ^ roundKey[1]);
    storeWord(out + 8, lastColumn(subBytes, s2, s3, s0, s1) ^ roundKey[2]);
    storeWord(out + 12, lastColumn(subBytes, s3, s0, s1, s2) ^ roundKey[3]);
}

void aesDecryptBlock(const uint32_t* schedule, int32_t scheduleWords, const uint8_t in[16], uint8_t out[16])
{
    const int rounds = scheduleWords / 4 - 1;
    const uint32_t* roundKey = schedule + 4 * rounds;
    uint32_t s0 = loadWord(in) ^ roundKey[0];
    uint32_t s1 = loadWord(in + 4) ^ roundKey[1];
    uint32_t s2 = loadWord(in + 8) ^ roundKey[2];
    uint32_t s3 = loadWord(in + 12) ^ roundKey[3];
    for (int round = 1; round < rounds; ++round) {
        roundKey -= 4;
        uint32_t t0 = decryptColumn(s0, s3, s2, s1) ^ roundKey[0];
        uint32_t t1 = decryptColumn(s1, s0, s3, s2) ^ roundKey[1];
        uint32_t t2 = decryptColumn(s2, s1, s0, s3) ^ roundKey[2];
        uint32_t t3 = decryptColumn(s3, s2, s1, s0) ^ roundKey[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    roundKey -= 4;
    storeWord(out, lastColumn(invSubBytes, s0, s3, s2, s1) ^ roundKey[0]);
    storeWord(out + 4, lastColumn(invSubBytes, s1, s0, s3, s2) ^ roundKey[1]);
    storeWord(out + 8, lastColumn(invSubBytes, s2, s1, s0, s3) ^ roundKey[2]);
    storeWord(out + 12, lastColumn(invSubBytes, s3, s2, s1, s0) ^ roundKey[3]);
}
