// The AES envelope (see AES.h): one CKM_AES_CBC_PAD context with a 256-bit
// key per call, run through the cipher core's update and final steps, and
// decryption. The service's encryption is in AESService.cpp.
#include "TolvanestUtil/AES.h"

#include "TolvanestUtil/AESEnvelope.h"
#include "TolvanestUtil/Cipher.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A failed step: "Error code <decimal> = 0x<hex> at <line> line in <file>".
void logStepError(uint32_t code, int line)
{
    char text[128];
    std::snprintf(text, sizeof text, "Error code %d = 0x%X at %d line in %s", static_cast<int>(code), code, line,
                  sourceFileName(__FILE__));
    logWarning("", text);
}

// Overwrites a plaintext buffer before it is freed with random bytes; the
// zeros written first stay where none can be had.
void scrub(char* buffer, size_t size)
{
    explicit_bzero(buffer, size);
    genRandomBytes(reinterpret_cast<unsigned char*>(buffer), static_cast<uint32_t>(size));
}

}  // namespace

namespace aes_envelope {

void setUpContext(CipherContext* context, const uint8_t* key, const uint8_t* iv, bool decrypt)
{
    std::memset(context, 0, sizeof *context);
    context->mechanism = CKM_AES_CBC_PAD;
    context->blockSize = kBlockSize;
    context->holdBack = decrypt ? 1 : 0;
    context->scheduleWords = aesKeyExpand(key, context->keySchedule);
    if (decrypt)
        aesInvertKeySchedule(context->keySchedule, context->scheduleWords);
    std::memcpy(context->chain, iv, kBlockSize);
}

bool runEnvelope(CipherContext* context, bool encrypt, const uint8_t* in, size_t inLength, uint8_t* out,
                 size_t outCapacity, size_t* outLength)
{
    size_t updated = 0, finished = 0;
    uint32_t result = cipherUpdate(context, encrypt, in, inLength, out, outCapacity, &updated);
    if (result != CKR_OK) {
        logStepError(result, __LINE__);
        explicit_bzero(context, sizeof *context);
        return false;
    }
    result = cipherFinal(context, encrypt, out + updated, outCapacity - updated, &finished);
    if (result != CKR_OK) {
        logStepError(result, __LINE__);
        return false;
    }
    *outLength = updated + finished;
    return true;
}

}  // namespace aes_envelope

using namespace aes_envelope;

char* aesCbcDecrypt(const uint8_t* inputText, size_t length, const uint8_t* inputKey, const uint8_t* inputIV)
{
    if (!inputText) {
        LOG_NULL_PARAMETER("inputText");
        return nullptr;
    }
    if (!inputKey) {
        LOG_NULL_PARAMETER("inputKey");
        return nullptr;
    }
    if (!inputIV) {
        LOG_NULL_PARAMETER("inputIV");
        return nullptr;
    }
    const size_t resultSize = length + 1;
    char* plain = allocZeroed(resultSize);
    if (!plain) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }

    CipherContext context;
    setUpContext(&context, inputKey, inputIV, true);
    size_t plainLength = 0;
    if (!runEnvelope(&context, false, inputText, length, reinterpret_cast<uint8_t*>(plain), length, &plainLength)) {
        wipeFreeBlock(plain, resultSize);
        return nullptr;
    }
    // The steps wrote only the plaintext; the zeroed rest ends it.

    if (std::strncmp(plain, kMarker, kMarkerLength) != 0)
        return plain;

    logNormal("AES: ", "Remove prefix");
    char* text = dupString(plain + kMarkerLength);
    scrub(plain, resultSize);
    free(plain);
    if (!text) {
        // Never hand back the marked plaintext as if it were the text.
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    return text;
}
