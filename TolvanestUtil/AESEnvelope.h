// The steps of the AES envelope (AES.h) that encryption and decryption share.
// Utility code of the envelope only.
#pragma once

#include "TolvanestUtil/Cipher.h"

#include <cstddef>
#include <cstdint>

namespace aes_envelope {

// The marker before the text in every plaintext.
inline constexpr char kMarker[] = "TolvanestAESCBC";
inline constexpr size_t kMarkerLength = sizeof kMarker - 1;  // 15
inline constexpr size_t kBlockSize = 16;

// A context for one envelope: CKM_AES_CBC_PAD, 16-byte blocks, the IV as the
// first chaining value. Decryption holds the last block back for the padding
// check and uses the equivalent inverse cipher's schedule.
void setUpContext(CipherContext* context, const uint8_t* key, const uint8_t* iv, bool decrypt);

// Runs a whole message through the update and final steps into out; the
// context is wiped whatever happens. A failed step is logged (as AES.cpp's).
bool runEnvelope(CipherContext* context, bool encrypt, const uint8_t* in, size_t inLength, uint8_t* out,
                 size_t outCapacity, size_t* outLength);

}  // namespace aes_envelope
