// The cipher core: AES, DES, triple DES and RC4 against published vectors and
// against GnuTLS, the mechanism table, and the update and final steps with
// their error codes.
#include "TolvanestUtil/Cipher.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TolvanestUtil/tests/CryptoTestSupport.h"

using crypto_test::fromHex;
using crypto_test::randomBytes;
using crypto_test::toHex;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- test-only key set-up --------------------------------------------------
// The system builds only AES key schedules; these give the DES and RC4 rows a
// key so that they can be checked against their published definitions.

uint64_t permuteBits(uint64_t input, int inputBits, const int* table, int outputBits)
{
    // Builds the result most significant bit first: each table entry is a 1-based bit position
    // counted from the top of an inputBits-wide value, so entry 57 with inputBits 64 reads the bit
    // at shift 7.
    uint64_t output = 0;
    for (int i = 0; i < outputBits; ++i)
        output = (output << 1) | ((input >> (inputBits - table[i])) & 1);
    return output;
}

// FIPS 46-3 key schedule into 32 words (upper, lower 24 bits of each round key).
void desTestKeySchedule(const uint8_t key[8], uint32_t schedule[32])
{
    // None of these 56 positions is a multiple of 8, so the low bit of every key byte is dropped;
    // that is why the key 0101010101010101 acts like an all-zero key.
    static const int choice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
    // Picks 48 of the 56 bits of the joined halves for each round key.
    static const int choice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
    // The rotations add up to 28, so after the sixteenth round both 28-bit halves are back where
    // they started.
    static const int shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
    // Packs the eight key bytes big-endian, so key[0] becomes bits 1 to 8 in the table numbering.
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = (k << 8) | key[i];
    uint64_t cd = permuteBits(k, 64, choice1, 56);
    // The top 28 of the 56 chosen bits form c and the bottom 28 form d.
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0xfffffff, d = static_cast<uint32_t>(cd) & 0xfffffff;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < shifts[round]; ++s) {
            // Rotates left by one within 28 bits; the mask drops the bit pushed out above bit 27.
            c = ((c << 1) | (c >> 27)) & 0xfffffff;
            d = ((d << 1) | (d >> 27)) & 0xfffffff;
        }
        // Joins c above d into a 56-bit value again before the second choice.
        uint64_t roundKey = permuteBits((uint64_t{c} << 28) | d, 56, choice2, 48);
        // Each round takes two words, the upper and lower 24 bits of its 48-bit key, so one DES
        // key fills 32 words.
        schedule[2 * round] = static_cast<uint32_t>(roundKey >> 24);
        schedule[2 * round + 1] = static_cast<uint32_t>(roundKey & 0xffffff);
    }
}

// One, two or three DES keys (8, 16 or 24 bytes) into the context.
void desTestKey(CipherContext* context, const Bytes& key)
{
    // The key count comes from whole 8-byte groups: 8 bytes give 32 words, 16 give 64 (the two-key
    // triple DES form) and 24 give 96, and the cipher reads the count from scheduleWords.
    size_t keys = key.size() / 8;
    for (size_t i = 0; i < keys; ++i)
        desTestKeySchedule(key.data() + 8 * i, context->keySchedule + 32 * i);
    context->scheduleWords = static_cast<int32_t>(32 * keys);
}

// RC4 key-scheduling algorithm into the context's state.
void rc4TestKey(CipherContext* context, const Bytes& key)
{
    // The RC4 state lives in the keySchedule array read as bytes: a 256-byte permutation followed
    // by two more bytes.
    uint8_t* state = reinterpret_cast<uint8_t*>(context->keySchedule);
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // The uint8_t wrap does the mod 256 on j, and the key repeats cyclically; the key must not
        // be empty, because i % key.size() divides by its length.
        j = static_cast<uint8_t>(j + state[i] + key[i % key.size()]);
        std::swap(state[i], state[j]);
    }
    // The two bytes after the permutation start at zero before the first update uses the state.
    state[256] = state[257] = 0;
}

// Builds a context the way the cipher functions expect it. Only padded CBC decryption holds back a
// block, so the final step can check and strip the padding.
CipherContext aesContext(int32_t mechanism, const Bytes& key, const Bytes& iv, bool forDecrypt)
{
    CipherContext context{};
    context.mechanism = mechanism;
    context.blockSize = 16;
    context.holdBack = (forDecrypt && mechanism == CKM_AES_CBC_PAD) ? 1 : 0;
    // aesKeyExpand returns the number of schedule words it wrote; a 32-byte key gives 60.
    context.scheduleWords = aesKeyExpand(key.data(), context.keySchedule);
    // The inversion works on the expanded schedule, so it must come after expansion; encrypt
    // contexts keep the forward schedule.
    if (forDecrypt)
        aesInvertKeySchedule(context.keySchedule, context.scheduleWords);
    // With no IV the chain keeps the zeros from value initialisation, which ECB ignores.
    if (!iv.empty())
        std::memcpy(context.chain, iv.data(), iv.size());
    return context;
}

// Runs a whole message through update (in pieces of `piece` bytes) and final.
struct StepResult {
    // CKR code of the first update that failed, or else of the final step.
    uint32_t code;
    // Empty unless every step returned CKR_OK.
    Bytes output;
};
// Takes the context by value, so each run starts from the caller's fresh state. The 32 spare
// output bytes leave room for a padding block.
StepResult runSteps(CipherContext context, bool encrypt, const Bytes& input, size_t piece = 0)
{
    Bytes out(input.size() + 32);
    size_t total = 0;
    size_t offset = 0;
    // A piece of 0 means the whole message in one update. Empty input gets piece 1, and the
    // do-while still makes one update of 0 bytes, so final always follows at least one update.
    if (piece == 0)
        piece = input.size() ? input.size() : 1;
    do {
        // The last piece is what remains: 64 bytes in pieces of 7 give nine updates of 7 and one
        // of 1.
        size_t n = std::min(piece, input.size() - offset);
        size_t written = 0;
        uint32_t code =
            cipherUpdate(&context, encrypt, input.data() + offset, n, out.data() + total, out.size() - total, &written);
        // A failed update ends the run without calling final.
        if (code != CKR_OK)
            return {code, {}};
        total += written;
        offset += n;
    } while (offset < input.size());
    size_t written = 0;
    uint32_t code = cipherFinal(&context, encrypt, out.data() + total, out.size() - total, &written);
    // Trims the buffer to what update and final actually wrote.
    out.resize(total + written);
    return {code, code == CKR_OK ? out : Bytes{}};
}

// GnuTLS as the oracle: one shot of a raw cipher without padding.
Bytes gnutlsCrypt(gnutls_cipher_algorithm_t algorithm, const Bytes& key, const Bytes& iv, const Bytes& input,
                  bool encrypt)
{
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void. No
    // padding is added, so block cipher input must already be a whole number of blocks.
    gnutls_cipher_hd_t handle;
    // The datum needs a non-const pointer; the key and IV are only read.
    gnutls_datum_t k{const_cast<uint8_t*>(key.data()), static_cast<unsigned>(key.size())};
    gnutls_datum_t v{const_cast<uint8_t*>(iv.data()), static_cast<unsigned>(iv.size())};
    // An empty IV passes null, as the RC4 oracle call needs.
    EXPECT_EQ(gnutls_cipher_init(&handle, algorithm, &k, iv.empty() ? nullptr : &v), 0);
    Bytes out(input.size());
    int rc = encrypt ? gnutls_cipher_encrypt2(handle, input.data(), input.size(), out.data(), out.size())
                     : gnutls_cipher_decrypt2(handle, input.data(), input.size(), out.data(), out.size());
    EXPECT_EQ(rc, 0);
    gnutls_cipher_deinit(handle);
    return out;
}

// Always adds 1 to blockSize bytes, each holding the pad length: 5 bytes at block 16 gain eleven
// 0x0b bytes, and 16 bytes gain a whole block of 0x10.
Bytes pkcs7Pad(Bytes data, size_t blockSize)
{
    size_t pad = blockSize - data.size() % blockSize;
    data.insert(data.end(), pad, static_cast<uint8_t>(pad));
    return data;
}

// Key, IV and four-block plaintext of the SP 800-38A AES-256 examples, shared by the mode tests
// below.
const Bytes spKey = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes spIv = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes spPlain = fromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

}  // namespace

// ---- AES ---------------------------------------------------------------------

TEST(AesBlock, Fips197Aes256Example)
{
    Bytes key = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    uint32_t schedule[60];
    // 60 words are the 15 four-word round keys of a 14-round cipher.
    ASSERT_EQ(aesKeyExpand(key.data(), schedule), 60);
    uint8_t out[16];
    aesEncryptBlock(schedule, 60, plain.data(), out);
    EXPECT_EQ(toHex(out, 16), "8ea2b7ca516745bfeafc49904b496089");

    // Decryption needs the inverted schedule. Decrypting with out as both source and destination
    // checks that the block functions allow aliasing.
    aesInvertKeySchedule(schedule, 60);
    aesDecryptBlock(schedule, 60, out, out);  // in place
    EXPECT_EQ(toHex(out, 16), toHex(plain));
}

TEST(AesBlock, Fips197KeyExpansionOf256BitKey)
{
    uint32_t schedule[60];
    aesKeyExpand(spKey.data(), schedule);
    // The first eight words are the key itself, so word 0 is its first four bytes; word 59 is the
    // last word of the last round key.
    EXPECT_EQ(schedule[0], 0x603deb10u);
    EXPECT_EQ(schedule[8], 0x9ba35411u);
    EXPECT_EQ(schedule[56], 0xfe4890d1u);
    EXPECT_EQ(schedule[59], 0x706c631eu);
}

TEST(AesBlock, AgreesWithGnutlsOnRandomKeys)
{
    for (int round = 0; round < 64; ++round) {
        Bytes key = randomBytes(32), block = randomBytes(16);
        // The context is only a way to get an expanded schedule; the block function is called
        // directly.
        CipherContext enc = aesContext(CKM_AES_ECB, key, {}, false);
        uint8_t ours[16];
        aesEncryptBlock(enc.keySchedule, enc.scheduleWords, block.data(), ours);
        // ECB is CBC with a zero IV over one block.
        EXPECT_EQ(toHex(ours, 16), toHex(gnutlsCrypt(GNUTLS_CIPHER_AES_256_CBC, key, Bytes(16), block, true)));
        // A separate decrypt context, because its schedule is inverted.
        CipherContext dec = aesContext(CKM_AES_ECB, key, {}, true);
        uint8_t back[16];
        aesDecryptBlock(dec.keySchedule, dec.scheduleWords, ours, back);
        EXPECT_EQ(toHex(back, 16), toHex(block));
    }
}

TEST(AesModes, Sp80038aEcbAes256)
{
    const std::string cipherHex =
        "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
        "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7";
    // The whole message in one update; ECB needs no IV.
    StepResult enc = runSteps(aesContext(CKM_AES_ECB, spKey, {}, false), true, spPlain);
    ASSERT_EQ(enc.code, CKR_OK);
    EXPECT_EQ(toHex(enc.output), cipherHex);
    StepResult dec = runSteps(aesContext(CKM_AES_ECB, spKey, {}, true), false, fromHex(cipherHex));
    ASSERT_EQ(dec.code, CKR_OK);
    EXPECT_EQ(dec.output, spPlain);
}

TEST(AesModes, Sp80038aCbcAes256InPiecesOfEveryLength)
{
    const std::string cipherHex =
        "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
        "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";
    // Every piece length from 1 to 64 bytes splits blocks at every offset, so partial blocks must
    // carry across updates and the chain must carry across blocks.
    for (size_t piece = 1; piece <= spPlain.size(); ++piece) {
        SCOPED_TRACE(piece);
        StepResult enc = runSteps(aesContext(CKM_AES_CBC, spKey, spIv, false), true, spPlain, piece);
        ASSERT_EQ(enc.code, CKR_OK);
        EXPECT_EQ(toHex(enc.output), cipherHex);
        StepResult dec = runSteps(aesContext(CKM_AES_CBC, spKey, spIv, true), false, fromHex(cipherHex), piece);
        ASSERT_EQ(dec.code, CKR_OK);
        EXPECT_EQ(dec.output, spPlain);
    }
}

TEST(AesModes, CbcPadMatchesGnutlsForEveryLengthUpTo70)
{
    // Lengths 0 to 70 include the empty message and the exact multiples 16, 32, 48 and 64, each of
    // which gains a full padding block.
    for (size_t length = 0; length <= 70; ++length) {
        SCOPED_TRACE(length);
        Bytes key = randomBytes(32), iv = randomBytes(16), plain = randomBytes(length);
        // Encrypting in pieces of 7 and decrypting in pieces of 5 checks that the split does not
        // change the result.
        StepResult enc = runSteps(aesContext(CKM_AES_CBC_PAD, key, iv, false), true, plain, 7);
        ASSERT_EQ(enc.code, CKR_OK);
        EXPECT_EQ(enc.output, gnutlsCrypt(GNUTLS_CIPHER_AES_256_CBC, key, iv, pkcs7Pad(plain, 16), true));
        StepResult dec = runSteps(aesContext(CKM_AES_CBC_PAD, key, iv, true), false, enc.output, 5);
        ASSERT_EQ(dec.code, CKR_OK);
        EXPECT_EQ(dec.output, plain);
    }
}

// ---- update and final steps ----------------------------------------------------

TEST(CipherSteps, UninitialisedContextIsRefused)
{
    // Only the mechanism is set; the rest of the context stays zero, and both steps must refuse
    // it.
    CipherContext context{};
    context.mechanism = CKM_AES_CBC_PAD;
    uint8_t in[16] = {}, out[32];
    // Starts at 99 so the check below proves that a refused update clears the written count.
    size_t written = 99;
    EXPECT_EQ(cipherUpdate(&context, true, in, 16, out, sizeof out, &written), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(cipherFinal(&context, true, out, sizeof out, &written), CKR_OPERATION_NOT_INITIALIZED);
}

TEST(CipherSteps, OutputTooSmallForTheBlocks)
{
    CipherContext context = aesContext(CKM_AES_CBC, spKey, spIv, false);
    uint8_t out[64];
    size_t written = 0;
    // 48 input bytes need 48 output bytes, so 47 is refused; the next call on the same context
    // then succeeds with enough room.
    EXPECT_EQ(cipherUpdate(&context, true, spPlain.data(), 48, out, 47, &written), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(cipherUpdate(&context, true, spPlain.data(), 48, out, 48, &written), CKR_OK);
    EXPECT_EQ(written, 48u);
}

TEST(CipherSteps, DecryptWithPaddingHoldsTheLastBlockBack)
{
    CipherContext context = aesContext(CKM_AES_CBC_PAD, spKey, spIv, true);
    uint8_t out[64];
    size_t written = 0;
    // Of 32 bytes, the first block is written and the second is held pending, because it may be
    // the padded last block.
    ASSERT_EQ(cipherUpdate(&context, false, spPlain.data(), 32, out, sizeof out, &written), CKR_OK);
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(context.pendingLength, 16u);
}

TEST(CipherSteps, LeftoverBytesWithoutPaddingAreOutOfRange)
{
    // 20 bytes: one block is written and 4 bytes stay buffered, which the unpadded modes cannot
    // finish.
    for (int32_t mechanism : {CKM_AES_ECB, CKM_AES_CBC}) {
        CipherContext context = aesContext(mechanism, spKey, spIv, false);
        uint8_t out[32];
        size_t written = 0;
        ASSERT_EQ(cipherUpdate(&context, true, spPlain.data(), 20, out, sizeof out, &written), CKR_OK);
        EXPECT_EQ(cipherFinal(&context, true, out, sizeof out, &written), CKR_DATA_LEN_RANGE);
        // Checks the wipe even though the final step failed.
        EXPECT_EQ(context.blockSize, 0u) << "the final step wipes the context";
    }
}

TEST(CipherSteps, PaddedDecryptOfIncompleteDataIsOutOfRange)
{
    struct Case {
        size_t length;
        const char* printed;
    } cases[] = {
        {0, "p->Buse: 0\nbufsize: 16\n"}, {17, "p->Buse: 1\nbufsize: 16\n"}, {31, "p->Buse: 15\nbufsize: 16\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        testing::internal::CaptureStdout();
        // Random ciphertext works here because the length check fails before the contents matter.
        StepResult result = runSteps(aesContext(CKM_AES_CBC_PAD, spKey, spIv, true), false, randomBytes(c.length));
        // Flushes stdout so the cipher's printed lines reach the capture before it is read.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(result.code, CKR_ENCRYPTED_DATA_LEN_RANGE);
    }
}

TEST(CipherSteps, BadPaddingIsInvalidData)
{
    // Last decrypted block as the final step sees it, and whether it passes.
    struct Case {
        const char* name;
        Bytes lastBlock;
        uint32_t code;
        size_t plainBytes;
    };
    // Fills 16 bytes with 'x' and puts the tail at the end: block({3, 3, 3}) is thirteen 'x'
    // followed by 3, 3, 3.
    auto block = [](std::initializer_list<uint8_t> tail) {
        Bytes b(16, 'x');
        std::copy(tail.begin(), tail.end(), b.end() - tail.size());
        return b;
    };
    // Valid padding has a last byte n from 1 to 16, with the final n bytes all equal to n. {2, 3,
    // 3} claims three bytes but holds a 2, and 16 bytes of 16 leave no plaintext.
    const Case cases[] = {
        {"zero", block({0}), CKR_ENCRYPTED_DATA_INVALID, 0},
        {"seventeen", block({17}), CKR_ENCRYPTED_DATA_INVALID, 0},
        {"255", block({255}), CKR_ENCRYPTED_DATA_INVALID, 0},
        {"differing bytes", block({2, 3, 3}), CKR_ENCRYPTED_DATA_INVALID, 0},
        {"one wrong among four", block({4, 4, 3, 4}), CKR_ENCRYPTED_DATA_INVALID, 0},
        {"one", block({1}), CKR_OK, 15},
        {"three", block({3, 3, 3}), CKR_OK, 13},
        {"full block", Bytes(16, 16), CKR_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes key = randomBytes(32), iv = randomBytes(16);
        // GnuTLS encrypts the chosen block without padding, so the final decrypt step sees exactly
        // that block as the padded plaintext.
        Bytes cipher = gnutlsCrypt(GNUTLS_CIPHER_AES_256_CBC, key, iv, c.lastBlock, true);
        StepResult result = runSteps(aesContext(CKM_AES_CBC_PAD, key, iv, true), false, cipher);
        EXPECT_EQ(result.code, c.code);
        if (c.code == CKR_OK) {
            EXPECT_EQ(result.output, Bytes(c.lastBlock.begin(), c.lastBlock.begin() + c.plainBytes));
        }
    }
}

TEST(CipherSteps, MacMechanismsFoldIntoChainAndOutputNothing)
{
    Bytes key = randomBytes(32), iv = randomBytes(16), data = randomBytes(48);
    // After CBC over the 48 bytes, the last ciphertext block is what the MAC mechanisms should
    // leave in the chain.
    Bytes cbc = gnutlsCrypt(GNUTLS_CIPHER_AES_256_CBC, key, iv, data, true);
    for (int32_t mechanism : {CKM_AES_MAC, CKM_AES_MAC_GENERAL}) {
        CipherContext context = aesContext(mechanism, key, iv, false);
        // Filled with 0xee to show that update writes nothing into the output for MAC mechanisms.
        Bytes out(48, 0xee);
        size_t written = 99;
        ASSERT_EQ(cipherUpdate(&context, true, data.data(), data.size(), out.data(), out.size(), &written), CKR_OK);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(out, Bytes(48, 0xee));
        EXPECT_EQ(toHex(context.chain, 16), toHex(Bytes(cbc.end() - 16, cbc.end())));
        uint8_t block[16];
        // MAC contexts refuse block decryption, and cipherFinal does not finish them.
        EXPECT_EQ(cipherDecryptBlock(&context, data.data(), block), CKR_MECHANISM_INVALID);
        EXPECT_EQ(cipherFinal(&context, true, out.data(), out.size(), &written), CKR_OPERATION_NOT_INITIALIZED);
    }
}

TEST(CipherSteps, UnknownMechanismIsRefused)
{
    CipherContext context = aesContext(CKM_AES_CBC, spKey, spIv, false);
    // A mechanism value the cipher's table does not list.
    context.mechanism = 0x1086;
    uint8_t out[16];
    EXPECT_EQ(cipherEncryptBlock(&context, spPlain.data(), out), CKR_MECHANISM_INVALID);
    EXPECT_EQ(cipherDecryptBlock(&context, spPlain.data(), out), CKR_MECHANISM_INVALID);
    size_t written = 0;
    EXPECT_EQ(cipherUpdate(&context, true, spPlain.data(), 16, out, sizeof out, &written), CKR_MECHANISM_INVALID);
    // After the refused update, the final step reports the context as not initialised, not the
    // mechanism as invalid.
    EXPECT_EQ(cipherFinal(&context, true, out, sizeof out, &written), CKR_OPERATION_NOT_INITIALIZED);
}

TEST(CipherSteps, XorBytes)
{
    Bytes target = fromHex("00ff55aa"), source = fromHex("0f0fff00");
    // Only the first 3 bytes change: 00^0f=0f, ff^0f=f0, 55^ff=aa; the fourth byte aa stays.
    xorBytes(target.data(), source.data(), 3);
    EXPECT_EQ(toHex(target), "0ff0aaaa");
}

// ---- DES and triple DES --------------------------------------------------------

namespace {
// Unlike aesContext, the same schedule serves both directions, with no inversion step. A non-empty
// IV must have at least 8 bytes, since 8 are always copied.
CipherContext desContext(int32_t mechanism, const Bytes& key, const Bytes& iv, bool padDecrypt = false)
{
    CipherContext context{};
    context.mechanism = mechanism;
    context.blockSize = 8;
    context.holdBack = padDecrypt ? 1 : 0;
    desTestKey(&context, key);
    if (!iv.empty())
        std::memcpy(context.chain, iv.data(), 8);
    return context;
}
}  // namespace

TEST(Des, PublishedSingleDesVectors)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        uint32_t schedule[32];
        // The temporary from fromHex lives to the end of the full expression, so its data pointer
        // is valid for this call.
        desTestKeySchedule(fromHex(c.key).data(), schedule);
        uint8_t out[8], back[8];
        // 32 words tell the block function there is a single key.
        desEncryptBlock(schedule, 32, fromHex(c.plain).data(), out);
        EXPECT_EQ(toHex(out, 8), c.cipher);
        desDecryptBlock(schedule, 32, out, back);
        EXPECT_EQ(toHex(back, 8), c.plain);
    }
}

TEST(Des, Fips81EcbAndCbcExamples)
{
    Bytes key = fromHex("0123456789abcdef");
    // The 24 text bytes without their terminator, exactly three DES blocks.
    Bytes plain(reinterpret_cast<const uint8_t*>("Now is the time for all "),
                reinterpret_cast<const uint8_t*>("Now is the time for all ") + 24);
    // Pieces of 5 and 3 never line up with the 8-byte blocks.
    StepResult ecb = runSteps(desContext(CKM_DES_ECB, key, {}), true, plain, 5);
    ASSERT_EQ(ecb.code, CKR_OK);
    EXPECT_EQ(toHex(ecb.output), "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
    Bytes iv = fromHex("1234567890abcdef");
    StepResult cbc = runSteps(desContext(CKM_DES_CBC, key, iv), true, plain, 3);
    ASSERT_EQ(cbc.code, CKR_OK);
    EXPECT_EQ(toHex(cbc.output), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    StepResult back = runSteps(desContext(CKM_DES_CBC, key, iv), false, cbc.output);
    ASSERT_EQ(back.code, CKR_OK);
    EXPECT_EQ(back.output, plain);
}

TEST(Des, Sp80067TripleDesExample)
{
    // Three distinct keys, so the schedule fills 96 words.
    Bytes key = fromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const char* text = "The qufck brown fox jump";
    Bytes plain(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + 24);
    StepResult enc = runSteps(desContext(CKM_DES3_ECB, key, {}), true, plain);
    ASSERT_EQ(enc.code, CKR_OK);
    EXPECT_EQ(toHex(enc.output), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
    StepResult dec = runSteps(desContext(CKM_DES3_ECB, key, {}), false, enc.output);
    ASSERT_EQ(dec.code, CKR_OK);
    EXPECT_EQ(dec.output, plain);
}

TEST(Des, TripleDesCbcAgreesWithGnutls)
{
    for (int round = 0; round < 16; ++round) {
        // Plaintext lengths run from 8 to 128 in whole blocks, so unpadded CBC can finish.
        Bytes key = randomBytes(24), iv = randomBytes(8), plain = randomBytes(8 * (round + 1));
        // Two-key triple DES is K1 K2 K1; GnuTLS takes it as a 24-byte key.
        bool twoKey = round % 2 == 1;
        // Our side gets 16 bytes (64 words), while GnuTLS gets the same keys with K1 copied into
        // bytes 16 to 23.
        Bytes ours = twoKey ? Bytes(key.begin(), key.begin() + 16) : key;
        Bytes theirs = key;
        if (twoKey)
            std::copy(key.begin(), key.begin() + 8, theirs.begin() + 16);
        // round % 4 pairs each mechanism with both key forms: round 0 is three-key CBC, 1 two-key
        // CBC, 2 three-key padded, 3 two-key padded.
        int32_t mechanism = round % 4 < 2 ? CKM_DES3_CBC : CKM_DES3_CBC_PAD;
        Bytes expected = gnutlsCrypt(GNUTLS_CIPHER_3DES_CBC, theirs, iv,
                                     mechanism == CKM_DES3_CBC ? plain : pkcs7Pad(plain, 8), true);
        StepResult enc = runSteps(desContext(mechanism, ours, iv), true, plain, 11);
        ASSERT_EQ(enc.code, CKR_OK);
        EXPECT_EQ(enc.output, expected);
        // Only padded decryption holds back the last block.
        StepResult dec = runSteps(desContext(mechanism, ours, iv, mechanism == CKM_DES3_CBC_PAD), false, enc.output, 3);
        ASSERT_EQ(dec.code, CKR_OK);
        EXPECT_EQ(dec.output, plain);
    }
}

TEST(Des, PaddedDesRoundTrip)
{
    Bytes key = randomBytes(8), iv = randomBytes(8);
    for (size_t length = 0; length <= 17; ++length) {
        Bytes plain = randomBytes(length);
        StepResult enc = runSteps(desContext(CKM_DES_CBC_PAD, key, iv), true, plain);
        ASSERT_EQ(enc.code, CKR_OK);
        // Padding always adds 1 to 8 bytes: lengths 0 and 7 give 8, 8 gives 16, and 16 and 17 give
        // 24.
        EXPECT_EQ(enc.output.size(), (length / 8 + 1) * 8);
        StepResult dec = runSteps(desContext(CKM_DES_CBC_PAD, key, iv, true), false, enc.output);
        ASSERT_EQ(dec.code, CKR_OK);
        EXPECT_EQ(dec.output, plain);
    }
}

// ---- RC4 -------------------------------------------------------------------------

namespace {
// A stream cipher: block size 1, and no IV or held-back block.
CipherContext rc4Context(const Bytes& key)
{
    CipherContext context{};
    context.mechanism = CKM_RC4;
    context.blockSize = 1;
    rc4TestKey(&context, key);
    return context;
}
// The bytes of a C string without its terminator.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
}  // namespace

TEST(Rc4, PublishedVectors)
{
    struct Case {
        Bytes key;
        Bytes plain;
        const char* cipher;
    } cases[] = {
        {text("Key"), text("Plaintext"), "bbf316e8d940af0ad3"},
        {text("Wiki"), text("pedia"), "1021bf0420"},
        {text("Secret"), text("Attack at dawn"), "4543cb48deea40ac797757fb1333"},
        // RFC 6229, 40-bit key, keystream at offsets 0 and 16.
        {fromHex("0102030405"), Bytes(32, 0), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
    };
    for (const Case& c : cases) {
        // Decryption needs a fresh context, because the keystream must restart from the key.
        StepResult enc = runSteps(rc4Context(c.key), true, c.plain, 3);
        ASSERT_EQ(enc.code, CKR_OK);
        EXPECT_EQ(toHex(enc.output), c.cipher);
        StepResult dec = runSteps(rc4Context(c.key), false, enc.output);
        ASSERT_EQ(dec.code, CKR_OK);
        EXPECT_EQ(dec.output, c.plain);
    }
}

TEST(Rc4, AgreesWithGnutlsAcrossSteps)
{
    Bytes key = randomBytes(16), plain = randomBytes(1000);
    // 1000 bytes in pieces of 37 give 27 full pieces and one of 1 byte, so the keystream position
    // must carry across updates.
    StepResult ours = runSteps(rc4Context(key), true, plain, 37);
    ASSERT_EQ(ours.code, CKR_OK);
    EXPECT_EQ(ours.output, gnutlsCrypt(GNUTLS_CIPHER_ARCFOUR_128, key, {}, plain, true));
}
