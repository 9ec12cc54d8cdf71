// The value store's envelope, the service's alone (see AES.h): its key and IV,
// and encrypting a value under them.
#include "TolvanestUtil/AES.h"

#include "TolvanestUtil/AESEnvelope.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace aes_envelope;

uint8_t valueStoreKey[32];
uint8_t valueStoreIV[32];

uint8_t* aesCbcEncrypt(const char* inputText, int32_t* cipherLength)
{
    if (!inputText) {
        LOG_NULL_PARAMETER("inputText");
        return nullptr;
    }
    // "TolvanestAESCBC", the text and its zero byte.
    const size_t textLength = std::strlen(inputText);
    const size_t plainLength = kMarkerLength + textLength + 1;
    char* plain = allocZeroed(plainLength);
    if (!plain) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    std::snprintf(plain, plainLength, "%s%s", kMarker, inputText);

    // Every byte of plain padded to whole blocks: the padding adds 1 to 16 bytes.
    const size_t capacity = (plainLength / kBlockSize + 1) * kBlockSize;
    uint8_t* cipher = reinterpret_cast<uint8_t*>(allocZeroed(capacity));
    if (!cipher) {
        LOG_ALLOC_FAILURE();
        wipeFreeBlock(plain, plainLength);
        return nullptr;
    }

    CipherContext context;
    setUpContext(&context, valueStoreKey, valueStoreIV, false);
    size_t written = 0;
    bool done =
        runEnvelope(&context, true, reinterpret_cast<const uint8_t*>(plain), plainLength, cipher, capacity, &written);
    wipeFreeBlock(plain, plainLength);
    if (!done) {
        free(cipher);
        return nullptr;
    }
    if (cipherLength)
        *cipherLength = static_cast<int32_t>(written);
    return cipher;
}
