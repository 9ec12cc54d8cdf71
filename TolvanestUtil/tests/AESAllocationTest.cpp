// The AES envelope when memory runs out. The test program is linked with
// --wrap for allocZeroed and dupString, so the calls the envelope makes can be
// made to fail one at a time; nothing is left allocated and no partial or
// still-marked text is handed out.
#include "TolvanestUtil/AES.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "TolvanestUtil/tests/LogCapture.h"

namespace {
// Calls that still succeed before the next one fails; -1: none fails.
int allocZeroedLeft = -1;
int dupStringLeft = -1;

bool shouldFail(int& left)
{
    if (left < 0)
        return false;
    return left-- == 0;
}
}  // namespace

extern "C" char* __real__Z11allocZeroedm(size_t size);
extern "C" char* __wrap__Z11allocZeroedm(size_t size)
{
    return shouldFail(allocZeroedLeft) ? nullptr : __real__Z11allocZeroedm(size);
}
extern "C" char* __real__Z9dupStringPKc(const char* text);
extern "C" char* __wrap__Z9dupStringPKc(const char* text)
{
    return shouldFail(dupStringLeft) ? nullptr : __real__Z9dupStringPKc(text);
}

namespace {

class AesEnvelopeMemory : public testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 32; ++i)
            valueStoreKey[i] = valueStoreIV[i] = static_cast<uint8_t>(i * 5);
        cipher = aesCbcEncrypt("a stored value", &length);
        ASSERT_NE(cipher, nullptr);
    }
    void TearDown() override
    {
        allocZeroedLeft = dupStringLeft = -1;
        std::free(cipher);
    }
    char* decrypt() { return aesCbcDecrypt(cipher, static_cast<size_t>(length), valueStoreKey, valueStoreIV); }

    uint8_t* cipher = nullptr;
    int32_t length = 0;
};

TEST_F(AesEnvelopeMemory, FailedCopyWithoutTheMarkerGivesNullNotTheMarkedText)
{
    util_test::LogCapture log;
    dupStringLeft = 0;
    EXPECT_EQ(decrypt(), nullptr);
    EXPECT_TRUE(log.contains("Memory allocate fail at file: AES.cpp")) << log.text();
}

TEST_F(AesEnvelopeMemory, NoResultBufferGivesNull)
{
    util_test::LogCapture log;
    allocZeroedLeft = 0;
    EXPECT_EQ(decrypt(), nullptr);
    EXPECT_TRUE(log.contains("Memory allocate fail at file: AES.cpp")) << log.text();
}

TEST_F(AesEnvelopeMemory, EncryptFailsCleanlyAtEitherAllocation)
{
    for (int succeeding : {0, 1}) {
        SCOPED_TRACE(succeeding);
        util_test::LogCapture log;
        allocZeroedLeft = succeeding;
        int32_t out = -5;
        EXPECT_EQ(aesCbcEncrypt("another value", &out), nullptr);
        EXPECT_EQ(out, -5);
        EXPECT_TRUE(log.contains("Memory allocate fail at file: AESService.cpp")) << log.text();
    }
}

TEST_F(AesEnvelopeMemory, WithMemoryTheTextComesBack)
{
    char* text = decrypt();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a stored value");
    std::free(text);
}

}  // namespace
