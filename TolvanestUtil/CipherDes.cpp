// DES and triple DES (FIPS 46-3): one 8-byte block with a prepared schedule.
// Written straight from the standard's tables, bit by bit; the system never
// runs DES on a hot path, so clarity wins over speed here. Bit numbers in the
// tables count from 1 at the most significant bit, as the standard writes them.
#include "TolvanestUtil/Cipher.h"

#include <array>

namespace {

// Output bit i of the initial permutation takes input bit initialPermutation[i], counted from 1 at
// the most significant bit, which is how permute reads every table here.
constexpr uint8_t initialPermutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                            62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                            57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                            61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The final permutation is the inverse of the initial one.
constexpr std::array<uint8_t, 64> makeFinalPermutation()
{
    std::array<uint8_t, 64> table{};
    // Each pair of the initial table is turned round: initialPermutation[0] is 58, so entry 57
    // becomes 1, and output bit 58 takes back the bit that the initial permutation moved from
    // position 58 to the top.
    for (int i = 0; i < 64; ++i)
        table[initialPermutation[i] - 1] = static_cast<uint8_t>(i + 1);
    return table;
}
// Built at compile time from the table above, so the two permutations cannot drift apart.
constexpr std::array<uint8_t, 64> finalPermutation = makeFinalPermutation();

// Output bit i takes bit expansion[i] of the 32-bit right half, giving the 48 bits that are XORed
// with the round key.
constexpr uint8_t expansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                   12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                   22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

// Applied to the 32 bits of the eight S-box outputs, the output of S1 in the top four bits.
constexpr uint8_t permutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                     2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// S1 to S8; row = outer bits of the 6-bit input, column = inner four bits.
constexpr uint8_t substitution[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                             {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                             {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                             {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                            {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                             {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                             {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                             {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                            {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                             {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                             {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                             {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                            {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                             {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                             {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                             {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                            {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                             {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                             {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                             {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                            {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                             {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                             {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                             {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                            {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                             {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                             {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                             {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                            {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                             {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                             {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                             {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Output bit i (from the top) takes input bit table[i] of a value inputBits wide.
uint64_t permute(uint64_t input, int inputBits, const uint8_t* table, int outputBits)
{
    uint64_t output = 0;
    // Each step shifts in one bit: entry t picks the bit inputBits - t places up, so with
    // inputBits 64 the entry 58 shifts by 6 and entry 1 takes the top bit.
    for (int i = 0; i < outputBits; ++i)
        output = (output << 1) | ((input >> (inputBits - table[i])) & 1);
    return output;
}

// The cipher function f(R, K): expand R to 48 bits, add the round key, take
// each 6-bit group through its S-box, permute the 32 result bits.
uint32_t feistel(uint32_t right, uint64_t roundKey)
{
    // The expanded half and the round key are both 48 bits wide, held in the low bits of the
    // 64-bit values.
    uint64_t mixed = permute(right, 32, expansion, 48) ^ roundKey;
    uint32_t substituted = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 reads bits 47 to 42 of mixed and box 7 reads bits 5 to 0.
        unsigned group = static_cast<unsigned>(mixed >> (42 - 6 * box)) & 0x3f;
        // The row is the first and last bit of the group and the column the middle four: group
        // 100001 gives row 3, column 0; group 011011 gives row 1, column 13.
        unsigned row = ((group >> 4) & 2) | (group & 1);
        unsigned column = (group >> 1) & 0xf;
        // Each box appends four bits below those of the earlier boxes, so S1 ends up in the top
        // nibble.
        substituted = (substituted << 4) | substitution[box][row][column];
    }
    // The 32 substituted bits are reordered by the permutation table, read the same way as the
    // expansion.
    return static_cast<uint32_t>(permute(substituted, 32, permutation, 32));
}

// Big-endian: the first byte becomes the most significant, matching bit 1 of the tables.
uint64_t loadBlock(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The inverse of loadBlock: the last byte takes the lowest eight bits.
void storeBlock(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

}  // namespace

void desCryptBlock(const uint32_t schedule[32], bool decrypt, const uint8_t in[8], uint8_t out[8])
{
    // The whole input is read here before any output is written, so in and out may be the same
    // buffer; the triple-DES steps rely on that.
    uint64_t block = permute(loadBlock(in), 64, initialPermutation, 64);
    uint32_t left = static_cast<uint32_t>(block >> 32);
    uint32_t right = static_cast<uint32_t>(block);
    // Sixteen Feistel rounds: the new right half is the old left half XOR f of the old right half.
    for (int round = 0; round < 16; ++round) {
        // Decryption runs the same rounds with the round keys taken from 15 down to 0.
        int k = decrypt ? 15 - round : round;
        // Each schedule word is masked to 24 bits, so anything above them is ignored; the two
        // halves join into the 48-bit round key.
        uint64_t roundKey = (uint64_t{schedule[2 * k] & 0xffffff} << 24) | (schedule[2 * k + 1] & 0xffffff);
        uint32_t next = left ^ feistel(right, roundKey);
        left = right;
        right = next;
    }
    // The halves are not swapped after the last round: the output is R16 L16.
    uint64_t preOutput = (uint64_t{right} << 32) | left;
    storeBlock(out, permute(preOutput, 64, finalPermutation.data(), 64));
}

void desEncryptBlock(const uint32_t* schedule, int32_t scheduleWords, const uint8_t in[8], uint8_t out[8])
{
    // Any length up to 32 words is single DES.
    if (scheduleWords <= 32) {
        desCryptBlock(schedule, false, in, out);
        return;
    }
    // With 96 or more words the third key has its own schedule; any length from 33 to 95 reuses
    // the first one, so K3 = K1.
    const uint32_t* third = scheduleWords >= 96 ? schedule + 64 : schedule;
    uint8_t step[8];
    desCryptBlock(schedule, false, in, step);
    // The middle step decrypts with K2, working in place on step.
    desCryptBlock(schedule + 32, true, step, step);
    desCryptBlock(third, false, step, out);
}

void desDecryptBlock(const uint32_t* schedule, int32_t scheduleWords, const uint8_t in[8], uint8_t out[8])
{
    if (scheduleWords <= 32) {
        desCryptBlock(schedule, true, in, out);
        return;
    }
    // The same choice of third schedule as in desEncryptBlock, so the two stay inverse to each
    // other.
    const uint32_t* third = scheduleWords >= 96 ? schedule + 64 : schedule;
    uint8_t step[8];
    // The steps run in reverse order: decrypt with K3, encrypt with K2, then decrypt with K1.
    desCryptBlock(third, true, in, step);
    desCryptBlock(schedule + 32, false, step, step);
    desCryptBlock(schedule, true, step, out);
}
