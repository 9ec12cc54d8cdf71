// The RC4 keystream: the state permutation and the two indices live in the
// context's key schedule (256 state bytes, then i, then j), so a message can
// be run through in several steps.
#include "TolvanestUtil/Cipher.h"

#include <utility>

void rc4Crypt(CipherContext* context, const uint8_t* in, uint8_t* out, size_t length)
{
    uint8_t* state = reinterpret_cast<uint8_t*>(context->keySchedule);
    uint8_t i = state[256];
    uint8_t j = state[257];
    for (size_t n = 0; n < length; ++n) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + state[i]);
        std::swap(state[i], state[j]);
        out[n] = in[n] ^ state[static_cast<uint8_t>(state[i] + state[j])];
    }
    state[256] = i;
    state[257] = j;
}
