// The AES envelope: formats and lengths, round trips of every length with
// GnuTLS on the other side, the marker rule and every failure path.
#include "TolvanestUtil/AES.h"
#include "TolvanestUtil/Tool.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TolvanestUtil/tests/CryptoTestSupport.h"
#include "TolvanestUtil/tests/LogCapture.h"

using crypto_test::randomBytes;
using Bytes = std::vector<uint8_t>;

namespace {

// An independent AES-256-CBC in GnuTLS, with no padding added or removed: the input must be a
// whole number of 16-byte blocks, and the output has the same size.
Bytes gnutlsCbc(const Bytes& key, const Bytes& iv, const Bytes& input, bool encrypt)
{
    gnutls_cipher_hd_t handle;
    gnutls_datum_t k{const_cast<uint8_t*>(key.data()), static_cast<unsigned>(key.size())};
    gnutls_datum_t v{const_cast<uint8_t*>(iv.data()), 16};
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(gnutls_cipher_init(&handle, GNUTLS_CIPHER_AES_256_CBC, &k, &v), 0);
    Bytes out(input.size());
    if (encrypt)
        EXPECT_EQ(gnutls_cipher_encrypt2(handle, input.data(), input.size(), out.data(), out.size()), 0);
    else
        EXPECT_EQ(gnutls_cipher_decrypt2(handle, input.data(), input.size(), out.data(), out.size()), 0);
    gnutls_cipher_deinit(handle);
    return out;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes pkcs7(Bytes data)
{
    // Always adds 1 to 16 bytes; a whole block of 16 bytes of 0x10 when the data already fills its
    // blocks, and 12 bytes of 12 for 20 bytes.
    size_t pad = 16 - data.size() % 16;
    data.insert(data.end(), pad, static_cast<uint8_t>(pad));
    return data;
}

// The plaintext of the envelope of a text: marker, text, zero byte, padding.
Bytes envelopePlaintext(const std::string& text)
{
    // The marker is 15 bytes. For "" the marker and the zero make 16 bytes, so pkcs7 adds a whole
    // block, which is the 32 bytes that the empty-text test expects.
    Bytes plain = bytesOf("TolvanestAESCBC" + text);
    plain.push_back(0);
    return pkcs7(plain);
}

using Freed = HeapTextFree;
using Text = HeapText;
using Buffer = std::unique_ptr<uint8_t, Freed>;

class AesEnvelope : public testing::Test {
protected:
    void SetUp() override
    {
        // 32 random IV bytes go into valueStoreIV, but only the first 16 form the CBC IV, which is
        // why ivBlock takes them.
        key = randomBytes(32);
        iv = randomBytes(32);
        std::memcpy(valueStoreKey, key.data(), 32);
        std::memcpy(valueStoreIV, iv.data(), 32);
        ivBlock.assign(iv.begin(), iv.begin() + 16);
    }

    Bytes encrypt(const std::string& text)
    {
        // The length starts at -1, so a result that never sets it shows up as a failed vector
        // construction.
        int32_t length = -1;
        Buffer cipher(aesCbcEncrypt(text.c_str(), &length));
        EXPECT_NE(cipher, nullptr);
        if (!cipher)
            return {};
        return Bytes(cipher.get(), cipher.get() + length);
    }

    Text decrypt(const Bytes& cipher)
    {
        // Decrypts with the fixture's key and ivBlock passed explicitly, not through the
        // value-store globals.
        return Text(aesCbcDecrypt(cipher.data(), cipher.size(), key.data(), ivBlock.data()));
    }

    Bytes key, iv, ivBlock;
};

}  // namespace

TEST_F(AesEnvelope, EmptyTextGivesTwoBlocksTheSecondPurePadding)
{
    Bytes cipher = encrypt("");
    ASSERT_EQ(cipher.size(), 32u);
    Bytes plain = gnutlsCbc(key, ivBlock, cipher, false);
    Bytes expected = bytesOf(std::string("TolvanestAESCBC") + '\0');
    expected.insert(expected.end(), 16, 0x10);
    EXPECT_EQ(plain, expected);
}

TEST_F(AesEnvelope, SixteenCharactersFillThreeBlocksExactly)
{
    Bytes cipher = encrypt("0123456789abcdef");
    // 15 + 16 + 1 = 32 bytes fill two blocks, so the padding is a whole third block.
    ASSERT_EQ(cipher.size(), 48u);
    EXPECT_EQ(gnutlsCbc(key, ivBlock, cipher, false), envelopePlaintext("0123456789abcdef"));
}

TEST_F(AesEnvelope, LengthIsOptional)
{
    Buffer cipher(aesCbcEncrypt("value", nullptr));
    EXPECT_NE(cipher, nullptr);
}

TEST_F(AesEnvelope, EveryLengthUpTo300RoundTripsAndGnutlsAgrees)
{
    for (size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += static_cast<char>('!' + (i * 7 + n) % 94);

        // Ours, decrypted by GnuTLS and by us.
        Bytes cipher = encrypt(text);
        // The plaintext is n + 16 bytes, padded strictly up to the next block: n = 5 gives 21
        // bytes and 32, and n = 16 gives 32 bytes and 48.
        ASSERT_EQ(cipher.size(), ((n + 16) / 16 + 1) * 16);
        EXPECT_EQ(gnutlsCbc(key, ivBlock, cipher, false), envelopePlaintext(text));
        Text back = decrypt(cipher);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back.get()), text);

        // GnuTLS's envelope, and a page's value without marker, decrypted by us.
        Text fromGnutls = decrypt(gnutlsCbc(key, ivBlock, envelopePlaintext(text), true));
        ASSERT_NE(fromGnutls, nullptr);
        EXPECT_EQ(std::string(fromGnutls.get()), text);
        // Plain PKCS#7 of the bare text, with no marker and no zero, must decrypt to the same
        // text.
        Text unmarked = decrypt(gnutlsCbc(key, ivBlock, pkcs7(bytesOf(text)), true));
        ASSERT_NE(unmarked, nullptr);
        EXPECT_EQ(std::string(unmarked.get()), text);
    }
}

TEST_F(AesEnvelope, DecryptedPlaintextsByShape)
{
    // Plaintext before padding -> the text aesCbcDecrypt hands back.
    struct Case {
        const char* name;
        std::string plain;
        std::string text;
    } cases[] = {
        {"one-block page value", "short value", "short value"},
        {"unmarked ends at its first zero", std::string("abc\0def", 7), "abc"},
        {"marked ends at its first zero", std::string("TolvanestAESCBCab\0cd", 20), "ab"},
        {"marker alone", "TolvanestAESCBC", ""},
        {"marker cut short is no marker", "TolvanestAESCB", "TolvanestAESCB"},
        {"marker in other case is no marker", "tolvanestAESCBCx", "tolvanestAESCBCx"},
        {"marker twice loses one", "TolvanestAESCBCTolvanestAESCBCx", "TolvanestAESCBCx"},
        {"empty", "", ""},
    };
    // Each case is padded and encrypted by GnuTLS; the result ends at the first zero, and the
    // exact-case marker is removed once at most.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text text = decrypt(gnutlsCbc(key, ivBlock, pkcs7(bytesOf(c.plain)), true));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text.get()), c.text);
    }
}

TEST_F(AesEnvelope, RemovingTheMarkerIsLogged)
{
    util_test::LogCapture log;
    Text text = decrypt(encrypt("value"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(log.contains("[Normal] AES: Remove prefix")) << log.text();
}

TEST_F(AesEnvelope, IncompleteCiphertextFailsOutOfRange)
{
    for (size_t length : {0, 1, 15, 17, 31, 33}) {
        SCOPED_TRACE(length);
        util_test::LogCapture log;
        testing::internal::CaptureStdout();
        // The data is random, so any failure comes from the length check alone.
        Bytes cipher = randomBytes(length + 1);  // never an empty vector: its data() may be null
        Text text(aesCbcDecrypt(cipher.data(), length, key.data(), ivBlock.data()));
        // stdout is flushed before capture ends so that the printed lines are all caught.
        std::fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, nullptr);
        // The printed value is the remainder length % 16: 17 and 33 give 1, and 0 gives 0.
        EXPECT_EQ(printed, "p->Buse: " + std::to_string(length % 16) + "\nbufsize: 16\n");
        EXPECT_TRUE(log.contains("[Warning] Error code 65 = 0x41 at ")) << log.text();
        EXPECT_TRUE(log.contains(" line in AES.cpp")) << log.text();
    }
}

TEST_F(AesEnvelope, BadPaddingFailsAsInvalidData)
{
    auto withTail = [](std::initializer_list<uint8_t> tail) {
        // 15 marker bytes plus 17 more make exactly 32 bytes; gnutlsCbc adds no padding, so the
        // overwritten tail is the padding that is checked.
        Bytes plain = bytesOf("TolvanestAESCBCsecret value....!");  // two blocks
        std::copy(tail.begin(), tail.end(), plain.end() - tail.size());
        return plain;
    };
    struct Case {
        const char* name;
        Bytes plain;
    } cases[] = {
        {"last byte 0", withTail({0})},
        {"last byte 17", withTail({17})},
        {"last byte 0xff", withTail({0xff})},
        {"bytes differ", withTail({3, 2, 3})},
        {"one differs among five", withTail({5, 5, 4, 5, 5})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        util_test::LogCapture log;
        EXPECT_EQ(decrypt(gnutlsCbc(key, ivBlock, c.plain, true)), nullptr);
        EXPECT_TRUE(log.contains("[Warning] Error code 64 = 0x40 at ")) << log.text();
    }
}

TEST_F(AesEnvelope, WrongKeyOrIvDoesNotGiveTheText)
{
    Bytes cipher = encrypt("the stored value");
    Bytes otherKey = key;
    otherKey[0] ^= 1;
    Text wrongKey(aesCbcDecrypt(cipher.data(), cipher.size(), otherKey.data(), ivBlock.data()));
    // A wrong key may fail the padding check or yield garbage; either outcome is accepted.
    EXPECT_TRUE(wrongKey == nullptr || std::string(wrongKey.get()) != "the stored value");
    // A wrong IV garbles only the first block: the marker is gone, the text is not returned.
    Bytes otherIv = ivBlock;
    otherIv[3] ^= 0x80;
    Text wrongIv(aesCbcDecrypt(cipher.data(), cipher.size(), key.data(), otherIv.data()));
    // The last block and its padding are unaffected by the IV, so a result is still expected.
    ASSERT_NE(wrongIv, nullptr);
    EXPECT_NE(std::string(wrongIv.get()), "the stored value");
}

TEST_F(AesEnvelope, NullArgumentsAreNamed)
{
    Bytes cipher = encrypt("x");
    struct Case {
        const char* name;
        const uint8_t* text;
        const uint8_t* key;
        const uint8_t* iv;
    } cases[] = {
        {"inputText", nullptr, key.data(), ivBlock.data()},
        {"inputKey", cipher.data(), nullptr, ivBlock.data()},
        {"inputIV", cipher.data(), key.data(), nullptr},
    };
    for (const Case& c : cases) {
        util_test::LogCapture log;
        EXPECT_EQ(aesCbcDecrypt(c.text, cipher.size(), c.key, c.iv), nullptr);
        EXPECT_TRUE(log.contains(std::string("Parameter ") + c.name + " is null at AES.cpp")) << log.text();
    }
    util_test::LogCapture log;
    int32_t length = 7;
    EXPECT_EQ(aesCbcEncrypt(nullptr, &length), nullptr);
    // On a null text the length output is left as it was.
    EXPECT_EQ(length, 7);
    EXPECT_TRUE(log.contains("Parameter inputText is null at AESService.cpp")) << log.text();
}

TEST_F(AesEnvelope, TheValueStoreKeyAndIvAreUsed)
{
    Bytes first = encrypt("same text");
    valueStoreIV[20] ^= 1;  // beyond the 16 IV bytes: no effect
    // Encryption takes no random input, so the same key, IV and text give the same bytes; each
    // change is undone before the next, so each difference comes from one byte.
    EXPECT_EQ(encrypt("same text"), first);
    valueStoreIV[0] ^= 1;
    EXPECT_NE(encrypt("same text"), first);
    valueStoreIV[0] ^= 1;
    valueStoreKey[31] ^= 1;
    EXPECT_NE(encrypt("same text"), first);
}
