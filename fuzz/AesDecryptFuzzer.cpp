// Fuzzes aesCbcDecrypt, the decryption of values that pages send and of the
// value store's own ciphertexts.
//
// The first input byte picks how the rest is used:
//   even: the rest is the ciphertext, decrypted under a fixed key and IV;
//   odd:  the rest, cut to whole blocks, is the plaintext the decryption will
//         see (padding and marker included): the harness encrypts it with the
//         cipher core first, so the fuzzer steers the padding checks and the
//         marker removal, and the result is checked against the plaintext.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TolvanestUtil/AES.h"
#include "TolvanestUtil/Cipher.h"

namespace {

const uint8_t fuzzKey[32] = {0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10,
                             0xa3, 0x09, 0x14, 0xdf, 0xf4, 0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca,
                             0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81};
const uint8_t fuzzIv[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
const char marker[] = "TolvanestAESCBC";

std::vector<uint8_t> encryptWholeBlocks(const uint8_t* plain, size_t length)
{
    CipherContext context{};
    context.mechanism = CKM_AES_CBC;
    context.blockSize = 16;
    context.scheduleWords = aesKeyExpand(fuzzKey, context.keySchedule);
    std::memcpy(context.chain, fuzzIv, 16);
    std::vector<uint8_t> cipher(length);
    size_t written = 0;
    if (cipherUpdate(&context, true, plain, length, cipher.data(), cipher.size(), &written) != CKR_OK ||
        written != length)
        __builtin_trap();
    return cipher;
}

// What aesCbcDecrypt must give for a plaintext of whole blocks, or false when
// its padding is not valid PKCS#7.
bool expectedText(const uint8_t* plain, size_t length, std::string* text)
{
    if (length == 0)
        return false;
    uint8_t padding = plain[length - 1];
    if (padding < 1 || padding > 16)
        return false;
    for (size_t i = length - padding; i < length; ++i)
        if (plain[i] != padding)
            return false;
    size_t end = length - padding;
    const char* begin = reinterpret_cast<const char*>(plain);
    size_t textLength = strnlen(begin, end);
    if (textLength >= 15 && std::memcmp(begin, marker, 15) == 0) {
        begin += 15;
        textLength -= 15;
    }
    text->assign(begin, begin + textLength);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool plaintextMode = data[0] & 1;
    ++data;
    --size;

    if (!plaintextMode) {
        char* text = aesCbcDecrypt(data, size, fuzzKey, fuzzIv);
        if (text != nullptr) {
            if (std::strlen(text) > size)
                __builtin_trap();
            std::free(text);
        }
        return 0;
    }

    size -= size % 16;
    std::vector<uint8_t> cipher = encryptWholeBlocks(data, size);
    std::string expected;
    bool valid = expectedText(data, size, &expected);
    char* text = aesCbcDecrypt(cipher.data(), cipher.size(), fuzzKey, fuzzIv);
    if (valid != (text != nullptr))
        __builtin_trap();
    if (text != nullptr) {
        if (expected != text)
            __builtin_trap();
        std::free(text);
    }
    return 0;
}
