// The value store: storing and reading under channel names in any letter
// case, the domain list on reads, the sliding expiry (on an injected clock),
// the full store and its sweep, refused and too-long inputs, a value that
// cannot be encrypted or decrypted, and that the value never reaches the log.
#include "TolvanestSession/TolvanestValue.h"

#include "TolvanestUtil/AES.h"
#include "TolvanestUtil/checkURL.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Tests of the channel value store, driven through setChannelValue and getChannelValue, with
// valueEntries read directly to see where and how an entry is held. Each test starts with every
// entry cleared, a fixed key and IV, a clock that returns fakeNow, and the default encryptor.
// Tests move time by assigning fakeNow, in seconds: a timeout of 1 minute puts the expiry 60
// later. Reads report "<null>" for no text, so a refused read (empty text) and a failed decryption
// (no text) can be told apart.
int64_t fakeNow = 0;
// This function is handed to setValueStoreClock, so the store sees exactly the time a test sets.
int64_t fakeClock() { return fakeNow; }

// An encryptor that fails every encryption by returning null, used to check that a value which
// cannot be encrypted is never stored.
uint8_t* failingEncryptor(const char*, int32_t*) { return nullptr; }

class ValueStoreTest : public log_test::FrontLogTest {
protected:
    // valueEntries and the key survive from test to test, so each test resets them. The key bytes
    // follow i × 7 + 1 (1, 8, 15, …) and the IV bytes follow i × 13 + 5, so every run encrypts the
    // same way.
    void SetUp() override
    {
        ASSERT_TRUE(inst.installSystemLibraries());
        enableLogging();
        for (int i = 0; i < 32; ++i) {
            valueStoreKey[i] = static_cast<uint8_t>(i * 7 + 1);
            valueStoreIV[i] = static_cast<uint8_t>(i * 13 + 5);
        }
        for (int i = 0; i < kValueStoreEntries; ++i)
            clearValueEntry(i);
        // The start time is non-zero, so that expiry 0, which stands for no timeout, cannot be a
        // real expiry. For example, a 1-minute entry stored now expires at 1700000060.
        fakeNow = 1700000000;
        setValueStoreClock(fakeClock);
        // Null puts the default encryptor back, as the recovery after failingEncryptor shows.
        setValueStoreEncryptor(nullptr);
    }
    // The clock and encryptor are reset so that code run after this suite uses the real ones.
    void TearDown() override
    {
        for (int i = 0; i < kValueStoreEntries; ++i)
            clearValueEntry(i);
        setValueStoreClock(nullptr);
        setValueStoreEncryptor(nullptr);
    }

    // The read as the dispatcher makes it; "<null>" for no text.
    static std::string read(const char* channel, const char* origin)
    {
        // The returned text is heap memory released with free, and null means no text.
        char* text = getChannelValue(channel, origin);
        std::string out = text ? text : "<null>";
        free(text);
        // getChannelValue builds unlockPatternList for its origin check, and the list must be
        // emptied again before it returns.
        EXPECT_TRUE(unlockPatternList.patterns.empty()) << "the pattern list outlived the read";
        return out;
    }

    // True when any logged text contains the piece.
    bool logged(const std::string& piece)
    {
        auto texts = loggedTexts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(piece) != std::string::npos; });
    }

    // An entry counts as used when its channel name is non-null.
    static int usedEntries()
    {
        return static_cast<int>(std::count_if(std::begin(valueEntries), std::end(valueEntries),
                                              [](const ValueEntry& e) { return e.channel != nullptr; }));
    }
};

TEST_F(ValueStoreTest, StoresEncryptedAndReadsBack)
{
    ASSERT_EQ(setChannelValue("token", "example.com", 0, "s3cret-value"), kValueStored);
    // The first value stored into an empty store lands in entry 0.
    const ValueEntry& entry = valueEntries[0];
    ASSERT_NE(entry.value, nullptr);
    // The value is held encrypted, so its length is a whole number of 16-byte blocks and the plain
    // text must not appear in it.
    EXPECT_EQ(entry.valueLength % 16, 0);
    std::string stored(reinterpret_cast<const char*>(entry.value), static_cast<size_t>(entry.valueLength));
    EXPECT_EQ(stored.find("s3cret-value"), std::string::npos) << "held in clear";

    EXPECT_EQ(read("token", "https://example.com"), "s3cret-value");
    // A second read returns the same text, so reading does not consume the value.
    EXPECT_EQ(read("token", "https://example.com"), "s3cret-value");
    EXPECT_TRUE(logged("TolvanestValue: No expired time"));

    // Storing the empty text is storing a value.
    ASSERT_EQ(setChannelValue("empty", "*", 0, ""), kValueStored);
    // The empty text is a stored value; a refused read also gives "", but the store call returned
    // kValueStored here.
    EXPECT_EQ(read("empty", "https://example.com"), "");
}

TEST_F(ValueStoreTest, ChannelNamesIgnoreLetterCase)
{
    ASSERT_EQ(setChannelValue("Session", "a.com", 0, "first"), kValueStored);
    // A name differing only in letter case finds the same entry and replaces its value, domain
    // list and timeout.
    ASSERT_EQ(setChannelValue("SESSION", "b.com", 5, "second"), kValueStored);
    EXPECT_EQ(usedEntries(), 1);
    EXPECT_STREQ(valueEntries[0].channel, "Session") << "keeps its first spelling";
    EXPECT_STREQ(valueEntries[0].domainList, "b.com");
    EXPECT_EQ(valueEntries[0].timeoutMinutes, 5);
    EXPECT_EQ(read("session", "https://b.com"), "second");
    // The replaced list no longer holds a.com, so the old origin is refused with empty text.
    EXPECT_EQ(read("session", "https://a.com"), "") << "the list was replaced";
}

TEST_F(ValueStoreTest, ReadsAreCheckedAgainstTheStoredList)
{
    // Entries are separated by "; ". A leading dot matches only subdomains, so example.com itself
    // is refused.
    ASSERT_EQ(setChannelValue("c", ".example.com; partner.org", 0, "v"), kValueStored);
    struct Case {
        const char* origin;
        const char* expected;
    };
    // Hosts are compared without letter case, and a trailing "/" is accepted. An origin carrying a
    // path such as "/page" is refused.
    const Case cases[] = {
        {"https://app.example.com", "v"}, {"http://a.b.example.com:8080", "v"},
        {"https://PARTNER.org/", "v"},    {"https://example.com", ""},
        {"https://evil.org", ""},         {"https://app.example.com/page", ""},  // no URL of the accepted form
        {"HTTPS://partner.org", "v"},                                            // schemes in any letter case
    };
    for (const Case& c : cases)
        EXPECT_EQ(read("c", c.origin), c.expected) << c.origin;
    // The refused origin is appended directly to the log text, with no space.
    EXPECT_TRUE(logged("TolvanestValue url check failhttps://evil.org"));
}

TEST_F(ValueStoreTest, EmptyListAllowsNothingWhateverAnEarlierReadAllowed)
{
    // "*" lets every origin read, while an empty list refuses every origin, even one that another
    // channel let in.
    ASSERT_EQ(setChannelValue("open", "*", 0, "yes"), kValueStored);
    ASSERT_EQ(setChannelValue("closed", "", 0, "no"), kValueStored);
    EXPECT_EQ(read("open", "https://example.com"), "yes");
    EXPECT_EQ(read("closed", "https://example.com"), "");
}

TEST_F(ValueStoreTest, UnknownChannelAndMissingArguments)
{
    // An unknown channel gives empty text, not null.
    EXPECT_EQ(read("nobody", "https://example.com"), "");
    EXPECT_TRUE(logged("TolvanestValue no current channelnobody"));
    EXPECT_EQ(read(nullptr, "https://example.com"), "");
    EXPECT_TRUE(logged("Parameter channel is null at"));
    EXPECT_EQ(read("nobody", nullptr), "");
    EXPECT_TRUE(logged("Parameter domain is null at"));

    // Each null argument and a negative timeout gives kValueBadRequest, and none of them takes an
    // entry.
    EXPECT_EQ(setChannelValue(nullptr, "*", 0, "v"), kValueBadRequest);
    EXPECT_EQ(setChannelValue("c", nullptr, 0, "v"), kValueBadRequest);
    EXPECT_TRUE(logged("Parameter domain_list is null at"));
    EXPECT_EQ(setChannelValue("c", "*", 0, nullptr), kValueBadRequest);
    EXPECT_TRUE(logged("Parameter value is null at"));
    EXPECT_EQ(setChannelValue("c", "*", -1, "v"), kValueBadRequest);
    EXPECT_EQ(usedEntries(), 0);

    // Indices just outside the store, -1 and kValueStoreEntries, must be accepted without a crash.
    clearValueEntry(-1);
    clearValueEntry(kValueStoreEntries);
}

TEST_F(ValueStoreTest, TimeoutSlidesWithEachSuccessfulRead)
{
    const int64_t start = fakeNow;
    ASSERT_EQ(setChannelValue("c", "example.com", 1, "v"), kValueStored);
    // A 1-minute timeout sets the expiry to start + 60.
    EXPECT_EQ(valueEntries[0].expiry, start + 60);

    // The expiry is passed only when the time is later than it, so a read at exactly start + 60
    // still succeeds. That read slides the expiry to now + 60 = start + 120.
    fakeNow = start + 60;  // not yet later than the expiry
    EXPECT_EQ(read("c", "https://example.com"), "v");
    EXPECT_EQ(valueEntries[0].expiry, start + 120);
    EXPECT_TRUE(logged("TolvanestValue update expired_time: " + std::to_string(start + 120)));

    // A refused origin does not renew it.
    fakeNow = start + 100;
    // A refused read leaves the expiry where it was.
    EXPECT_EQ(read("c", "https://other.com"), "");
    EXPECT_EQ(valueEntries[0].expiry, start + 120);

    // start + 121 is later than start + 120, so the read fails with a timeout and logs the old
    // expiry.
    fakeNow = start + 121;
    EXPECT_EQ(read("c", "https://example.com"), "");
    EXPECT_TRUE(logged("TolvanestValue: Timeout"));
    EXPECT_TRUE(logged("TolvanestValue expired_time: " + std::to_string(start + 120)));
    // An expired value is not renewed and keeps its place.
    EXPECT_EQ(valueEntries[0].expiry, start + 120);
    // A timed-out entry is not cleared by the read: it keeps its channel name, so it still
    // occupies its place.
    EXPECT_STREQ(valueEntries[0].channel, "c");
    fakeNow = start + 122;
    EXPECT_EQ(read("c", "https://example.com"), "");

    // Storing again starts it afresh.
    ASSERT_EQ(setChannelValue("c", "example.com", 1, "w"), kValueStored);
    // Storing again under the same channel starts a fresh expiry, and the value reads again.
    EXPECT_EQ(read("c", "https://example.com"), "w");
}

TEST_F(ValueStoreTest, TimeoutZeroNeverExpires)
{
    ASSERT_EQ(setChannelValue("c", "*", 0, "v"), kValueStored);
    // Timeout 0 gives expiry 0, and the value still reads twenty years later.
    EXPECT_EQ(valueEntries[0].expiry, 0);
    fakeNow += 20LL * 365 * 24 * 3600;
    EXPECT_EQ(read("c", "https://example.com"), "v");
}

TEST_F(ValueStoreTest, TimeoutTimesSixtyDoesNotOverflow)
{
    ASSERT_EQ(setChannelValue("c", "*", INT32_MAX, "v"), kValueStored);
    // The expiry is computed in 64 bits: 2147483647 × 60 = 128849018820 seconds, which would
    // overflow 32 bits. That is about 4085 years, so the value still reads 100 years later.
    EXPECT_EQ(valueEntries[0].expiry, fakeNow + static_cast<int64_t>(INT32_MAX) * 60);
    fakeNow += 100LL * 365 * 24 * 3600;
    EXPECT_EQ(read("c", "https://example.com"), "v");
}

TEST_F(ValueStoreTest, FullStoreRefusesAndLosesNothing)
{
    // Every entry is filled with a channel that never expires, so nothing can be swept.
    for (int i = 0; i < kValueStoreEntries; ++i)
        ASSERT_EQ(setChannelValue(("c" + std::to_string(i)).c_str(), "*", 0, std::to_string(i).c_str()), kValueStored);
    EXPECT_EQ(setChannelValue("c16", "*", 0, "16"), kValueNotStored);
    EXPECT_TRUE(logged("TolvanestValue: Full"));
    // The reads use capital "C" names, so they also check that lookup ignores letter case on a
    // full store.
    for (int i = 0; i < kValueStoreEntries; ++i)
        EXPECT_EQ(read(("C" + std::to_string(i)).c_str(), "https://a.example"), std::to_string(i));
    // An existing channel can still be overwritten.
    EXPECT_EQ(setChannelValue("C3", "*", 0, "three"), kValueStored);
    EXPECT_EQ(read("c3", "https://a.example"), "three");
}

TEST_F(ValueStoreTest, FullStoreSweepsExpiredEntriesIntoTheHighestCleared)
{
    for (int i = 0; i < kValueStoreEntries; ++i) {
        // Only entries 3 and 7 get a 1-minute timeout, so they expire at start + 60.
        const int timeout = (i == 3 || i == 7) ? 1 : 0;
        ASSERT_EQ(setChannelValue(("c" + std::to_string(i)).c_str(), "*", timeout, "v"), kValueStored);
    }
    // Nothing has expired yet.
    EXPECT_EQ(setChannelValue("new", "*", 0, "n"), kValueNotStored);

    // At start + 61 both expired entries are swept. The new value takes entry 7, the higher index,
    // and entry 3 is left free.
    fakeNow += 61;
    EXPECT_EQ(setChannelValue("new", "*", 0, "n"), kValueStored);
    EXPECT_STREQ(valueEntries[7].channel, "new");
    EXPECT_EQ(valueEntries[3].channel, nullptr) << "every expired entry is swept";
    EXPECT_EQ(read("new", "https://a.example"), "n");
    EXPECT_EQ(read("c3", "https://a.example"), "");
    EXPECT_EQ(read("c0", "https://a.example"), "v");
    // The swept place is free again.
    EXPECT_EQ(setChannelValue("newer", "*", 0, "m"), kValueStored);
    EXPECT_STREQ(valueEntries[3].channel, "newer");
}

TEST_F(ValueStoreTest, TooLongInputsAreRefusedWith61005)
{
    // A list exactly kMaxDomainListLength long is accepted. One character more is refused, and the
    // stored value of "d" is kept.
    std::string list(kMaxDomainListLength, '*');
    EXPECT_EQ(setChannelValue("c", list.c_str(), 0, "v"), kValueStored);
    ASSERT_EQ(setChannelValue("d", "*", 0, "kept"), kValueStored);
    list += "*";
    EXPECT_EQ(setChannelValue("d", list.c_str(), 0, "v"), kValueBadRequest);
    EXPECT_EQ(read("d", "https://example.com"), "kept");

    // A host longer than kMaxUnlockHostLength makes the read return the text "61005" instead of a
    // value.
    const std::string longHost = "https://" + std::string(kMaxUnlockHostLength + 1, 'a');
    EXPECT_EQ(read("d", longHost.c_str()), "61005");
    const std::string longestHost = "https://" + std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                    std::string(63, 'c') + "." + std::string(61, 'd');
    ASSERT_EQ(longestHost.size() - 8, kMaxUnlockHostLength);
    EXPECT_EQ(read("d", longestHost.c_str()), "kept");
}

TEST_F(ValueStoreTest, ValueThatCannotBeEncryptedIsNotStored)
{
    ASSERT_EQ(setChannelValue("c", "a.com", 2, "old"), kValueStored);
    // The 2-minute timeout set an expiry of start + 120. The refused overwrite below must not
    // change it.
    const int64_t expiry = valueEntries[0].expiry;

    setValueStoreEncryptor(failingEncryptor);
    fakeNow += 30;
    // When encryption fails, an overwrite under another letter case is refused and keeps the old
    // list, expiry and value. A new channel takes no entry.
    EXPECT_EQ(setChannelValue("C", "b.com", 0, "new"), kValueNotStored);
    EXPECT_TRUE(logged("Memory allocate fail at file: "));
    EXPECT_EQ(setChannelValue("other", "*", 0, "new"), kValueNotStored);
    EXPECT_EQ(usedEntries(), 1) << "no entry taken for a value that was not stored";

    setValueStoreEncryptor(nullptr);
    EXPECT_STREQ(valueEntries[0].domainList, "a.com");
    EXPECT_EQ(valueEntries[0].expiry, expiry);
    EXPECT_EQ(read("c", "https://a.com"), "old");
}

TEST_F(ValueStoreTest, ValueThatCannotBeDecryptedGivesNoText)
{
    ASSERT_EQ(setChannelValue("c", "*", 0, "v"), kValueStored);
    // Changing one key byte after storing makes decryption fail, so the read gives no text at all
    // and logs the allocation failure.
    valueStoreKey[0] ^= 0x5A;  // another run's key
    EXPECT_EQ(read("c", "https://example.com"), "<null>");
    EXPECT_TRUE(logged("Memory allocate fail at file: "));
}

TEST_F(ValueStoreTest, ValueNeverReachesTheLog)
{
    // The secret goes through a store, a good read, a refused read, a timeout, a second store and
    // a read in another letter case. No log text may contain "SECRET".
    const char* secret = "Pa55-SECRET-93c1";
    ASSERT_EQ(setChannelValue("c", "example.com", 1, secret), kValueStored);
    EXPECT_EQ(read("c", "https://example.com"), secret);
    EXPECT_EQ(read("c", "https://other.com"), "");
    fakeNow += 3600;
    EXPECT_EQ(read("c", "https://example.com"), "");
    ASSERT_EQ(setChannelValue("c", "example.com", 0, secret), kValueStored);
    EXPECT_EQ(read("C", "https://example.com"), secret);
    for (const std::string& text : loggedTexts())
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

}  // namespace
