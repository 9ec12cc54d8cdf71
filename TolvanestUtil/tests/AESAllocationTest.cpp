// The AES envelope when memory runs out: the heap allocations the envelope
// makes fail one at a time (through the test seams' allocation hook); nothing
// is left allocated and no partial or still-marked text is handed out.
#include "TolvanestUtil/AES.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "TolvanestUtil/tests/LogCapture.h"
#include "tests/support/FaultInjection.h"

using fault_test::FaultSite;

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
        fault_test::clearFailures();
        std::free(cipher);
    }
    char* decrypt() { return aesCbcDecrypt(cipher, static_cast<size_t>(length), valueStoreKey, valueStoreIV); }

    uint8_t* cipher = nullptr;
    int32_t length = 0;
};

TEST_F(AesEnvelopeMemory, FailedCopyWithoutTheMarkerGivesNullNotTheMarkedText)
{
    util_test::LogCapture log;
    // The result buffer comes first, then the copy without the marker.
    fault_test::injectFailure(FaultSite::Heap, 1);
    EXPECT_EQ(decrypt(), nullptr);
    EXPECT_EQ(fault_test::injectedFailures(FaultSite::Heap), 1);
    EXPECT_TRUE(log.contains("Memory allocate fail at file: AES.cpp")) << log.text();
}

TEST_F(AesEnvelopeMemory, NoResultBufferGivesNull)
{
    util_test::LogCapture log;
    fault_test::injectFailure(FaultSite::Heap, 0);
    EXPECT_EQ(decrypt(), nullptr);
    EXPECT_TRUE(log.contains("Memory allocate fail at file: AES.cpp")) << log.text();
}

TEST_F(AesEnvelopeMemory, EncryptFailsCleanlyAtEitherAllocation)
{
    for (int succeeding : {0, 1}) {
        SCOPED_TRACE(succeeding);
        util_test::LogCapture log;
        fault_test::injectFailure(FaultSite::Heap, succeeding);
        int32_t out = -5;
        EXPECT_EQ(aesCbcEncrypt("another value", &out), nullptr);
        EXPECT_EQ(fault_test::injectedFailures(FaultSite::Heap), 1);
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
