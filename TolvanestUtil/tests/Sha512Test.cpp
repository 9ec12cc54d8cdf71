// SHA-512 against the FIPS 180-4 examples and against GnuTLS around the
// padding edges, fed whole and in pieces.
#include "TolvanestUtil/Sha512.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TolvanestUtil/tests/CryptoTestSupport.h"

using crypto_test::randomBytes;
using crypto_test::toHex;

namespace {

// Feeds the data in pieces of `piece` bytes, with the last piece shorter. For example, 10 bytes in
// pieces of 7 means updates of 7 and 3. A `piece` of 0 means one update with everything. With
// empty input no update is made, so finishing alone must give the empty digest.
std::string digestOf(const void* data, size_t length, size_t piece = 0)
{
    Sha512Context context;
    sha512Init(&context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (piece == 0)
        piece = length ? length : 1;
    for (size_t offset = 0; offset < length; offset += piece)
        sha512Update(&context, p + offset, std::min(piece, length - offset));
    uint8_t digest[64];
    sha512Finish(&context, digest);
    return toHex(digest, 64);
}

// GnuTLS's one-shot SHA-512 is the reference. A return of 0 means it succeeded.
std::string gnutlsDigestOf(const void* data, size_t length)
{
    uint8_t digest[64];
    EXPECT_EQ(gnutls_hash_fast(GNUTLS_DIG_SHA512, data, length, digest), 0);
    return toHex(digest, 64);
}

}  // namespace

TEST(Sha512, Fips180Examples)
{
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
         "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(digestOf(c.message.data(), c.message.size()), c.digest);
        // Byte-at-a-time updates must buffer across every block boundary and still give the same
        // digest.
        EXPECT_EQ(digestOf(c.message.data(), c.message.size(), 1), c.digest);
    }
}

TEST(Sha512, MillionLetterA)
{
    std::string million(1000000, 'a');
    const char* expected =
        "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
        "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b";
    EXPECT_EQ(digestOf(million.data(), million.size()), expected);
    // 1000-byte pieces divide the million exactly, but not the 128-byte block, so most blocks span
    // two updates.
    EXPECT_EQ(digestOf(million.data(), million.size(), 1000), expected);
}

// 111 bytes leave room for 0x80 and the count in the last block; 112 do not,
// and 128 fill a block exactly, so the padding takes a block of its own.
TEST(Sha512, AgreesWithGnutlsAroundThePaddingEdges)
{
    // Lengths 239, 240 and 256 are the 111/112/128 edges one block further on (128 + 111 = 239).
    for (size_t length : {0, 1, 110, 111, 112, 113, 127, 128, 129, 239, 240, 255, 256, 257, 1000}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> data = randomBytes(length);
        std::string expected = gnutlsDigestOf(data.data(), data.size());
        EXPECT_EQ(digestOf(data.data(), data.size()), expected);
        // Pieces of 1, 7 and 127 misalign the updates with the 128-byte block; 64 and 128 align
        // with it.
        for (size_t piece : {1, 7, 64, 127, 128})
            EXPECT_EQ(digestOf(data.data(), data.size(), piece), expected) << "piece " << piece;
    }
}

TEST(Sha512, ByteCountCarriesIntoTheHighWord)
{
    Sha512Context context;
    sha512Init(&context);
    // The byte count is two 64-bit words, low first. (2^64 − 4) + 8 = 2^64 + 4, so the low word
    // wraps to 4 and 1 carries into the high word.
    context.total[0] = UINT64_MAX - 3;  // as if 2^64 - 4 bytes had been hashed
    uint8_t data[8] = {};
    sha512Update(&context, data, sizeof data);
    EXPECT_EQ(context.total[0], 4u);
    EXPECT_EQ(context.total[1], 1u);
}
