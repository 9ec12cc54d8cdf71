// The mechanism table of the cipher core and the update and final steps that
// drive a CipherContext over a whole message, in the manner of PKCS#11's
// C_EncryptUpdate / C_EncryptFinal and their decrypting twins.
#include "TolvanestUtil/Cipher.h"

#include <cstdio>
#include <cstring>

namespace {

// The family picks the raw block routine and its block size; the mode picks how each block is
// chained. DES and DES3 numbers share the Des family and so the same 8-byte path.
enum class Family { Rc4, Des, Aes };
enum class Mode { Keystream, Ecb, Cbc, Mac };

struct Mechanism {
    Family family;
    Mode mode;
    bool padded;  // CBC with PKCS#7 padding added by the final step
};

// The recognised mechanisms; false for any other number.
bool findMechanism(int32_t number, Mechanism* found)
{
    // Each MAC and MAC_GENERAL pair maps to the same entry, so both run the same chained
    // computation here.
    switch (number) {
    case CKM_RC4:
        *found = {Family::Rc4, Mode::Keystream, false};
        return true;

    case CKM_DES_ECB:
        *found = {Family::Des, Mode::Ecb, false};
        return true;
    case CKM_DES3_ECB:
        *found = {Family::Des, Mode::Ecb, false};
        return true;
    case CKM_AES_ECB:
        *found = {Family::Aes, Mode::Ecb, false};
        return true;

    case CKM_DES_CBC:
        *found = {Family::Des, Mode::Cbc, false};
        return true;
    case CKM_DES_CBC_PAD:
        *found = {Family::Des, Mode::Cbc, true};
        return true;
    case CKM_DES3_CBC:
        *found = {Family::Des, Mode::Cbc, false};
        return true;
    case CKM_DES3_CBC_PAD:
        *found = {Family::Des, Mode::Cbc, true};
        return true;
    case CKM_AES_CBC:
        *found = {Family::Aes, Mode::Cbc, false};
        return true;
    case CKM_AES_CBC_PAD:
        *found = {Family::Aes, Mode::Cbc, true};
        return true;

    case CKM_DES_MAC:
    case CKM_DES_MAC_GENERAL:
    case CKM_DES3_MAC:
    case CKM_DES3_MAC_GENERAL:
        *found = {Family::Des, Mode::Mac, false};
        return true;
    case CKM_AES_MAC:
    case CKM_AES_MAC_GENERAL:
        *found = {Family::Aes, Mode::Mac, false};
        return true;
    }
    return false;
}

uint32_t familyBlockSize(Family family)
{
    switch (family) {
    case Family::Rc4:
        return 1;
    case Family::Des:
        return 8;
    case Family::Aes:
        return 16;
    }
    return 0;
}

// The raw block cipher of a family, in place or from in to out.
void encryptRaw(const CipherContext* context, Family family, const uint8_t* in, uint8_t* out)
{
    // Only the Ecb, Cbc and Mac modes reach this, and no Rc4 number is mapped to them, so anything
    // that is not Aes goes to the DES routine.
    if (family == Family::Aes)
        aesEncryptBlock(context->keySchedule, context->scheduleWords, in, out);
    else
        desEncryptBlock(context->keySchedule, context->scheduleWords, in, out);
}

void decryptRaw(const CipherContext* context, Family family, const uint8_t* in, uint8_t* out)
{
    if (family == Family::Aes)
        aesDecryptBlock(context->keySchedule, context->scheduleWords, in, out);
    else
        desDecryptBlock(context->keySchedule, context->scheduleWords, in, out);
}

bool usable(const CipherContext* context)
{
    // After cipherFinal wipes a context, its blockSize is 0, so any further update or final call
    // on it gives CKR_OPERATION_NOT_INITIALIZED. The upper bound keeps pending-buffer copies
    // inside the array.
    return context->blockSize != 0 && context->blockSize <= sizeof context->pending;
}

}  // namespace

void xorBytes(uint8_t* target, const uint8_t* source, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        target[i] ^= source[i];
}

uint32_t cipherEncryptBlock(CipherContext* context, const uint8_t* in, uint8_t* out)
{
    Mechanism m;
    if (!findMechanism(context->mechanism, &m))
        return CKR_MECHANISM_INVALID;
    const uint32_t size = familyBlockSize(m.family);
    switch (m.mode) {
    case Mode::Keystream:
        rc4Crypt(context, in, out, size);
        break;
    case Mode::Ecb:
        encryptRaw(context, m.family, in, out);
        break;
    case Mode::Cbc:
        xorBytes(context->chain, in, size);
        // The chain is XORed with the plaintext and encrypted in place. The result is both this
        // block's output and the chaining value for the next block.
        encryptRaw(context, m.family, context->chain, context->chain);
        std::memcpy(out, context->chain, size);
        break;
    case Mode::Mac:
        xorBytes(context->chain, in, size);
        // This is the same chaining as CBC, but nothing is written to out. The running MAC stays
        // in context->chain.
        encryptRaw(context, m.family, context->chain, context->chain);
        break;
    }
    return CKR_OK;
}

uint32_t cipherDecryptBlock(CipherContext* context, const uint8_t* in, uint8_t* out)
{
    Mechanism m;
    if (!findMechanism(context->mechanism, &m))
        return CKR_MECHANISM_INVALID;
    const uint32_t size = familyBlockSize(m.family);
    switch (m.mode) {
    case Mode::Keystream:
        rc4Crypt(context, in, out, size);
        break;
    case Mode::Ecb:
        decryptRaw(context, m.family, in, out);
        break;
    case Mode::Cbc: {
        uint8_t cipherBlock[16], plainBlock[16];
        // CBC decryption needs the ciphertext block as the next chaining value after decryptRaw
        // and the XOR. Copying it first keeps it intact when out overwrites in.
        std::memcpy(cipherBlock, in, size);  // in and out may be the same block
        decryptRaw(context, m.family, cipherBlock, plainBlock);
        xorBytes(plainBlock, context->chain, size);
        std::memcpy(context->chain, cipherBlock, size);
        std::memcpy(out, plainBlock, size);
        explicit_bzero(plainBlock, sizeof plainBlock);
        break;
    }
    case Mode::Mac:
        return CKR_MECHANISM_INVALID;
    }
    return CKR_OK;
}

uint32_t cipherUpdate(CipherContext* context, bool encrypt, const uint8_t* in, size_t inLength, uint8_t* out,
                      size_t outCapacity, size_t* outLength)
{
    *outLength = 0;
    if (!usable(context))
        return CKR_OPERATION_NOT_INITIALIZED;
    const size_t blockSize = context->blockSize;
    const size_t available = context->pendingLength + inLength;
    // The output size is found before anything is written, so a too-small buffer fails with no
    // partial output. Example: decrypting 32 bytes with holdBack 1 gives (32 - 1) / 16 = 1 block
    // now; the other block waits for the final step.
    const size_t blocks = available > context->holdBack ? (available - context->holdBack) / blockSize : 0;
    Mechanism m;
    // MAC modes write no output, so they need no room in out.
    const bool writes = !(findMechanism(context->mechanism, &m) && m.mode == Mode::Mac);
    if (writes && blocks * blockSize > outCapacity)
        return CKR_BUFFER_TOO_SMALL;

    // A block size of 1 is the keystream case. The whole input is transformed at once, with no
    // pending bytes.
    if (blockSize == 1) {
        rc4Crypt(context, in, out, inLength);
        *outLength = inLength;
        return CKR_OK;
    }

    size_t written = 0;
    // The holdBack term keeps the last full block pending when decrypting, so cipherFinal can
    // check and strip its padding. In the 32-byte example the loop runs once and leaves 16 bytes
    // pending.
    while (context->pendingLength + inLength >= blockSize + context->holdBack) {
        // The pending buffer is topped up to one block first. The loop condition ensures inLength
        // covers take.
        size_t take = blockSize - context->pendingLength;
        std::memcpy(context->pending + context->pendingLength, in, take);
        in += take;
        inLength -= take;
        context->pendingLength = 0;
        uint32_t result = encrypt ? cipherEncryptBlock(context, context->pending, out + written)
                                  : cipherDecryptBlock(context, context->pending, out + written);
        if (result != CKR_OK)
            return result;
        if (writes)
            written += blockSize;
    }
    if (inLength != 0)
        std::memcpy(context->pending + context->pendingLength, in, inLength);
    context->pendingLength += static_cast<uint32_t>(inLength);
    *outLength = written;
    return CKR_OK;
}

uint32_t cipherFinal(CipherContext* context, bool encrypt, uint8_t* out, size_t outCapacity, size_t* outLength)
{
    *outLength = 0;
    Mechanism m;
    uint32_t result = CKR_OK;
    const uint32_t blockSize = context->blockSize;
    if (!usable(context) || !findMechanism(context->mechanism, &m) || m.mode == Mode::Mac) {
        result = CKR_OPERATION_NOT_INITIALIZED;
    } else if (!m.padded) {
        if (context->pendingLength != 0)
            result = CKR_DATA_LEN_RANGE;
    } else if (encrypt) {
        // PKCS#7: 1 to blockSize bytes, each holding the padding length.
        uint8_t padding = static_cast<uint8_t>(blockSize - context->pendingLength);
        // After an encrypting update fewer than blockSize bytes are pending, so the padding is 1
        // to blockSize bytes and fits. Example: 20 bytes of plaintext leave 4 pending, so 12 bytes
        // of value 12 are added, giving 32 bytes in all. With 0 pending, a whole block of 16s is
        // added.
        std::memset(context->pending + context->pendingLength, padding, padding);
        if (outCapacity < blockSize) {
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            result = cipherEncryptBlock(context, context->pending, out);
            if (result == CKR_OK)
                *outLength = blockSize;
        }
    } else if (context->pendingLength != blockSize) {
        std::printf("p->Buse: %d\n", static_cast<int>(context->pendingLength));
        std::printf("bufsize: %d\n", static_cast<int>(blockSize));
        result = CKR_ENCRYPTED_DATA_LEN_RANGE;
    } else {
        uint8_t block[16];
        result = cipherDecryptBlock(context, context->pending, block);
        if (result == CKR_OK) {
            // The last byte gives the padding length, and each of that many trailing bytes must
            // equal it. Example: a last byte of 3 with bytes 13 to 15 all 3 leaves 13 plaintext
            // bytes.
            uint8_t padding = block[blockSize - 1];
            bool valid = padding >= 1 && padding <= blockSize;
            for (uint32_t i = blockSize - (valid ? padding : 0); valid && i < blockSize; ++i)
                valid = block[i] == padding;
            if (!valid) {
                result = CKR_ENCRYPTED_DATA_INVALID;
            } else if (outCapacity < blockSize - padding) {
                result = CKR_BUFFER_TOO_SMALL;
            } else {
                std::memcpy(out, block, blockSize - padding);
                *outLength = blockSize - padding;
            }
        }
        // The decrypted block, padding included, is cleared on every path out of this branch.
        explicit_bzero(block, sizeof block);
    }
    // The context is cleared whatever the result, so a context serves one message only and needs a
    // new set-up before it is used again.
    explicit_bzero(context, sizeof *context);  // key schedule and chain included
    return result;
}
