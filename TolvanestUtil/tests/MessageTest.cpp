// The message itself: known hashes, the replay window and the other
// verification rules (with the clock replaced), parsing and formatting the
// wire text, reading a message without memory, and the message constant
// setting file.
#include "TolvanestUtil/Message.h"

#include "Platform/TestHooks.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"
#include "tests/support/FaultInjection.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using log_test::FrontLogTest;
using tolvanest_test::TestInstallation;

// The clock the tests set.
int64_t fakeNow = 0;
// Installed as the time hook by the fixture, so the message code reads `fakeNow` instead of the
// system clock; each test sets `fakeNow` before it builds or verifies a message.
int64_t fakeClock() { return fakeNow; }

// A message record from texts (owned by the caller, freed with freeMessage).
TolvanestMessage* messageOf(const char* from, const char* to, const char* instruction, const char* text,
                            const std::string& timeValue, const char* hash = nullptr)
{
    // `calloc` starts the record all-null, so it looks like what `parseIPCMessage` leaves for a
    // key that is absent.
    auto* m = static_cast<TolvanestMessage*>(calloc(1, sizeof(TolvanestMessage)));
    m->From = dupString(from);
    m->To = dupString(to);
    m->Instruction = dupString(instruction);
    m->Message = dupString(text);
    // The time text is split at offsets 0, 3, 7 and 11 into pieces of 3, 4, 4 and 5 characters, 16
    // in all. For example, "10fe1077" gives "10f", "e107", "7" and "". The `min` clamps keep
    // `substr` in range for short texts, so pieces past the end become empty strings, not null.
    static const size_t start[4] = {0, 3, 7, 11}, end[4] = {3, 7, 11, 16};
    for (int i = 0; i < 4; ++i) {
        size_t s = std::min(start[i], timeValue.size()), e = std::min(end[i], timeValue.size());
        m->TimeValue[i] = dupString(timeValue.substr(s, e - s).c_str());
    }
    // With the default null hash, the record stands for a message that has no HashValue key.
    m->HashValue = dupString(hash);
    return m;
}

// Copies the heap hash into a `std::string` and frees it. A null result becomes "", so `EXPECT_EQ`
// always compares two strings.
std::string hashOf(const TolvanestMessage* m)
{
    char* hash = computeMessageHash(m);
    std::string text = hash ? hash : "";
    free(hash);
    return text;
}

// The two samples of the protocol notes: the monitor's Suicide to the service
// and to the worker, with the built-in message constant.
constexpr char kSampleServiceText[] =
    "{\"From\":\"VellacorTolvanestMonitor.exe\", \"To\":\"VellacorTolvanestMain.exe\", "
    "\"Instruction\":\"TolvanestInstruction_Suicide\", \"Message\":\"\", \"TimeValue\":\"10fe1077\", "
    "\"HashValue\":"
    "\"15EFB9EE88FF091CD7C5D4A241FDFA1ABD575F88676ADD507D81108C1EBF16CFB4CCE15A7DFE60E090AF630B383BE37C3F6F"
    "45DFFFDA58E9EE50D83E23D10652\"}";
constexpr int64_t kSampleServiceTime = 0x10fe1077;  // 2024, day 5 of the month, 14:30:15
constexpr char kSampleWorkerHash[] =
    "3613D93F421EB7CD2BD6520D5F9FBD32CE9260FAE1CD8457AC74C9B38A11DA2D51D3857ED52A1B96D1F18CB87A6A12336A63E9F4BF90819F3D"
    "8E7B0"
    "74EE8F619";

// Every test starts with the hook installed and the clock at the sample's time. The destructor
// removes the hook so that later tests see the real clock again.
class MessageTest : public FrontLogTest {
protected:
    MessageTest()
    {
        platform::testHooks.timeValue = fakeClock;
        fakeNow = kSampleServiceTime;
    }
    ~MessageTest() override { platform::testHooks.timeValue = nullptr; }

    // The text of a message the monitor sends the service now; the caller frees it.
    static char* monitorMessageText(const char* instruction, const char* body)
    {
        // `makeIPCMessage` stamps the time through the hook. With `fakeNow` unchanged, the text
        // equals `kSampleServiceText` byte for byte.
        TolvanestMessage* made = makeIPCMessage(kMonitorSenderName, "VellacorTolvanestMain.exe", instruction, body);
        if (!made)
            return nullptr;
        char* text = formatIPCMessage(made);
        freeMessage(made);
        return text;
    }
};

// ---- the hash ------------------------------------------------------------------------------

TEST_F(MessageTest, HashOfKnownMessages)
{
    // Only the receiver differs between the two rows. Sender, instruction and empty message are
    // shared, so each expected hash pins how the To field enters the hash.
    struct Case {
        const char* to;
        const char* instruction;
        const char* text;
        const char* timeValue;
        const char* hash;
    } cases[] = {
        {"VellacorTolvanestMain.exe", "TolvanestInstruction_Suicide", "", "10fe1077",
         "15EFB9EE88FF091CD7C5D4A241FDFA1ABD575F88676ADD507D81108C1EBF16CFB4CCE15A7DFE60E090AF630B383BE37C3F6F45DFFFDA5"
         "8E9EE50D83E23D10652"},
        {"VellacorTolvanestWatchdog", "TolvanestInstruction_Suicide", "", "12e6e0e6", kSampleWorkerHash},
    };
    // These hashes must match the protocol samples exactly, so the four-piece time split and the
    // field order in `messageOf` must be the ones the sender hashes.
    for (const Case& c : cases) {
        TolvanestMessage* m = messageOf(kMonitorSenderName, c.to, c.instruction, c.text, c.timeValue);
        EXPECT_EQ(hashOf(m), c.hash) << c.to;
        freeMessage(m);
    }
    // Another sender, instruction and message text.
    TolvanestMessage* m = messageOf("Tester", "TestChannel", kInstructionStart, "hello", "111e39ff");
    EXPECT_EQ(hashOf(m),
              "7DBC15E5A2D13D4A42A1D154E32E41404DF342BA903E6909F585F6E1652A1FA244441DD20C02D15C2CA905E467019BFEB9BE90E8"
              "2BE9F2815248D2D2C3EA31E9");
    freeMessage(m);
    // A null record gives a null hash rather than a hash of empty fields.
    EXPECT_EQ(computeMessageHash(nullptr), nullptr);
}

TEST_F(MessageTest, HashCoversTheTextAsSentAndNullFieldsAsEmpty)
{
    // The pieces are hashed as they are: the same time in upper-case hex is
    // another text and another hash.
    TolvanestMessage* lower = messageOf("a", "b", kInstructionStop, "", "10fe1077");
    TolvanestMessage* upper = messageOf("a", "b", kInstructionStop, "", "10FE1077");
    // The time is hashed as text, not as a number, so "10fe1077" and "10FE1077" must hash
    // differently.
    EXPECT_NE(hashOf(lower), hashOf(upper));
    // A null field counts as the empty text.
    TolvanestMessage* withNull = messageOf("a", "b", kInstructionStop, nullptr, "10fe1077");
    // A null Message must hash like "". Otherwise a parsed record with the key missing and one
    // with an empty value would disagree.
    EXPECT_EQ(hashOf(withNull), hashOf(lower));
    freeMessage(lower);
    freeMessage(upper);
    freeMessage(withNull);
    // `freeMessage` must accept null, since parsing and building return null on failure.
    freeMessage(nullptr);
}

// ---- verification ----------------------------------------------------------------------------

TEST_F(MessageTest, ReplayWindowAcceptsZeroToTwoSecondsOnly)
{
    // Logging is turned on so that `loggedTexts` collects the refusal and success lines checked
    // below.
    enableLogging();
    // The window is now minus message time, from 0 to 2 inclusive. For example, now = message time
    // + 3 gives 3 and is refused; now = message time − 1 gives −1 and is refused as well.
    struct Case {
        int64_t now;  // the receiver's clock against the message's 0x10fe1077
        bool accepted;
    } cases[] = {
        {kSampleServiceTime, true},         {kSampleServiceTime + 1, true},
        {kSampleServiceTime + 2, true},     {kSampleServiceTime + 3, false},
        {kSampleServiceTime - 1, false},  // ahead of the receiver
        {kSampleServiceTime + 3600, false}, {0, false},
    };
    for (const Case& c : cases) {
        fakeNow = c.now;
        // The text is parsed again on each pass because the previous record was freed.
        TolvanestMessage* m = parseIPCMessage(kSampleServiceText);
        EXPECT_EQ(verifyMessage(m), c.accepted) << std::hex << c.now;
        freeMessage(m);
    }
    // Three cases are accepted (+0, +1, +2) and four refused (+3, −1, +3600, clock 0). The 0 case
    // runs last, so its three warning lines close the log.
    auto texts = loggedTexts();
    // The last refusal: the receiver's clock at 0, the message "ahead" of it.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], "[T][Warning] TolvanestMessage now time value: 0");
    EXPECT_EQ(texts[texts.size() - 2], "[T][Warning] TolvanestMessage message time value: 10fe1077");
    EXPECT_EQ(texts[texts.size() - 1], "[T][Warning] TolvanestMessage verify fail: Replay attack");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "[T][Normal] TolvanestMessage verify state: Success"), 3);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "[T][Warning] TolvanestMessage verify fail: Replay attack"), 4);
}

TEST_F(MessageTest, TamperedMissingOrMiscasedFieldsAreRefused)
{
    enableLogging();
    // The hash comparison is case-sensitive: the same digits in lower case must be refused.
    const std::string hash = kSampleWorkerHash;
    std::string lowerHash = hash;
    for (char& c : lowerHash)
        c = static_cast<char>(tolower(c));
    // The clock is set to the worker sample's time, so only the one changed field decides each
    // case.
    fakeNow = 0x12e6e0e6;
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* instruction;
        const char* text;
        std::string timeValue;
        std::string hashValue;
        bool accepted;
    } cases[] = {
        {"as sent", kMonitorSenderName, "VellacorTolvanestWatchdog", kInstructionSuicide, "", "12e6e0e6", hash, true},
        {"hash in lower case", kMonitorSenderName, "VellacorTolvanestWatchdog", kInstructionSuicide, "", "12e6e0e6",
         lowerHash, false},
        {"other sender", "VellacorTolvanestMonitor.ex", "VellacorTolvanestWatchdog", kInstructionSuicide, "",
         "12e6e0e6", hash, false},
        {"other receiver", kMonitorSenderName, "VellacorTolvanestMain.exe", kInstructionSuicide, "", "12e6e0e6", hash,
         false},
        {"other instruction", kMonitorSenderName, "VellacorTolvanestWatchdog", kInstructionStart, "", "12e6e0e6", hash,
         false},
        {"a message added", kMonitorSenderName, "VellacorTolvanestWatchdog", kInstructionSuicide, "x", "12e6e0e6", hash,
         false},
        {"time moved within the window", kMonitorSenderName, "VellacorTolvanestWatchdog", kInstructionSuicide, "",
         "12e6e0e5", hash, false},
        {"hash cut", kMonitorSenderName, "VellacorTolvanestWatchdog", kInstructionSuicide, "", "12e6e0e6",
         hash.substr(0, 127), false},
        {"no Message key", kMonitorSenderName, "VellacorTolvanestWatchdog", kInstructionSuicide, nullptr, "12e6e0e6",
         hash, false},
        {"no From key", nullptr, "VellacorTolvanestWatchdog", kInstructionSuicide, "", "12e6e0e6", hash, false},
    };
    for (const Case& c : cases) {
        TolvanestMessage* m = messageOf(c.from, c.to, c.instruction, c.text, c.timeValue, c.hashValue.c_str());
        EXPECT_EQ(verifyMessage(m), c.accepted) << c.name;
        freeMessage(m);
    }
    // A missing HashValue, or no message at all.
    TolvanestMessage* m =
        messageOf(kMonitorSenderName, "VellacorTolvanestWatchdog", kInstructionSuicide, "", "12e6e0e6");
    // A record whose HashValue is absent must be refused even when every other field matches the
    // sample.
    EXPECT_FALSE(verifyMessage(m));
    freeMessage(m);
    EXPECT_FALSE(verifyMessage(nullptr));
    auto texts = loggedTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "[T][Warning] TolvanestMessage verify state: Fail"),
              static_cast<long>(std::size(cases)));
}

// The text carries 9 non-hex characters after the 16 digits. Verification still succeeds, so they
// take part neither in the pieces, the hash nor the clock comparison.
TEST_F(MessageTest, TimeValueBeyondSixteenCharactersTakesNoPart)
{
    // A 16-digit time value with more characters after it: the text is cut to
    // 19 characters, and pieces and time come from the first 16 only.
    fakeNow = 0x111e39ff;
    // The hash is computed over the 16-digit value only. It is then put into a wire text whose
    // TimeValue has extra characters.
    TolvanestMessage* m = messageOf("Tester", "TestChannel", kInstructionStart, "hello", "00000000111e39ff");
    std::string hash = hashOf(m);
    freeMessage(m);
    std::string text =
        "{\"From\":\"Tester\", \"To\":\"TestChannel\", \"Instruction\":\"TolvanestInstruction_Start\", "
        "\"Message\":\"hello\", \"TimeValue\":\"00000000111e39ffzzzzzzzzz\", \"HashValue\":\"" +
        hash + "\"}";
    m = parseIPCMessage(text.c_str());
    ASSERT_NE(m, nullptr);
    // "00000000111e39ff" split at 3/4/4/5 gives "000", "0000", "0111" and "e39ff".
    EXPECT_STREQ(m->TimeValue[0], "000");
    EXPECT_STREQ(m->TimeValue[1], "0000");
    EXPECT_STREQ(m->TimeValue[2], "0111");
    EXPECT_STREQ(m->TimeValue[3], "e39ff");
    EXPECT_TRUE(verifyMessage(m));
    freeMessage(m);
}

// ---- the wire text ---------------------------------------------------------------------------

TEST_F(MessageTest, WireTextOfTheSampleParsesAndVerifies)
{
    TolvanestMessage* m = parseIPCMessage(kSampleServiceText);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->From, kMonitorSenderName);
    EXPECT_STREQ(m->To, "VellacorTolvanestMain.exe");
    EXPECT_STREQ(m->Instruction, kInstructionSuicide);
    EXPECT_STREQ(m->Message, "");  // an empty value is a value
    // "10fe1077" has only 8 characters, so the third piece is short ("7") and the fourth is empty.
    const char* pieces[4] = {"10f", "e107", "7", ""};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(m->TimeValue[i], pieces[i]) << i;
    EXPECT_TRUE(verifyMessage(m));

    // Formatting the record gives the same text back.
    char* text = formatIPCMessage(m);
    ASSERT_NE(text, nullptr);
    // A round trip must give back the same text byte for byte: key order, the ", " separators and
    // the uppercase hash must all match.
    EXPECT_STREQ(text, kSampleServiceText);
    free(text);
    freeMessage(m);
}

TEST_F(MessageTest, ParsingTakesKeysWithoutCaseAndLeavesMissingOnesNull)
{
    // Keys are matched without regard to case ("from", "TO"), escaped quotes are unescaped, and
    // Message and HashValue are left out here.
    TolvanestMessage* m = parseIPCMessage(
        "{\"from\":\"a \\\"quoted\\\" name\", \"TO\":\"b\", \"Instruction\":\"\", \"TimeValue\":\"1\"}");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->From, "a \"quoted\" name");
    EXPECT_STREQ(m->To, "b");
    EXPECT_STREQ(m->Instruction, "");
    EXPECT_EQ(m->Message, nullptr);
    EXPECT_EQ(m->HashValue, nullptr);
    // A one-character time value goes through the same split: "1", then three empty pieces.
    EXPECT_STREQ(m->TimeValue[0], "1");
    EXPECT_STREQ(m->TimeValue[1], "");
    EXPECT_STREQ(m->TimeValue[3], "");
    freeMessage(m);

    // No text, an empty text and a text that is no JSON: a record of nulls,
    // which never verifies.
    for (const char* text : {static_cast<const char*>(nullptr), "", "not json", "{\"From\":"}) {
        m = parseIPCMessage(text);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->From, nullptr);
        EXPECT_EQ(m->TimeValue[0], nullptr);
        EXPECT_FALSE(verifyMessage(m));
        freeMessage(m);
    }
}

TEST_F(MessageTest, MessageTheMonitorBuildsVerifies)
{
    char* text = monitorMessageText(kInstructionSuicide, "");
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strstr(text, "\"TimeValue\":\"10fe1077\""), nullptr) << text;
    EXPECT_NE(strstr(text, "\"Message\":\"\""), nullptr) << text;
    // Two seconds late is the upper edge of the window, so it must still verify.
    fakeNow += 2;  // received two seconds later
    TolvanestMessage* received = parseIPCMessage(text);
    EXPECT_TRUE(verifyMessage(received));
    freeMessage(received);
    // Same clock, sender, receiver and instruction as the sample, so the built text is the sample
    // itself.
    EXPECT_STREQ(text, kSampleServiceText);
    free(text);
}

// A receiver that runs out of memory while it reads a message never takes it:
// each heap allocation of taking the copy-data block, parsing and verifying
// fails in turn, and the message does not verify; nothing is left allocated.
TEST_F(MessageTest, MessageReadWithoutMemoryNeverVerifies)
{
    char* text = monitorMessageText(kInstructionStart, "note");
    ASSERT_NE(text, nullptr);
    platform::CopyData data;
    data.tag = 0;
    // The size counts the terminating zero, as the sender passes it in the copy-data block.
    data.size = static_cast<uint32_t>(strlen(text) + 1);
    data.bytes = text;

    // The body runs once per allocation, with that allocation made to fail. `verified` must equal
    // "no failure injected in this run", so a failure anywhere in the read must end in refusal.
    const long failedRuns = fault_test::sweepFailures(platform::FaultSite::Heap, [&](long after) {
        TolvanestMessage* received = parseCopyDataMessage(&data);
        const bool verified = verifyMessage(received);
        const bool failed = fault_test::injectedFailures(platform::FaultSite::Heap) > 0;
        EXPECT_EQ(verified, !failed) << "after " << after;
        freeMessage(received);
    });
    // The block, six values, four time pieces, the padded time and the hash.
    EXPECT_GE(failedRuns, 13);
    EXPECT_FALSE(fault_test::heapLeaked());
    free(text);
}

// ---- the message constant setting --------------------------------------------------------------

class MessageConstantFileTest : public ::testing::Test {
protected:
    // `chmod` sets the exact mode after writing, so the permission bits the check sees do not
    // depend on the umask.
    std::string write(const std::string& name, const std::string& contents, mode_t mode = 0644)
    {
        std::string path = installation_.root() + "/" + name;
        EXPECT_TRUE(TestInstallation::writeFile(path, contents));
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    TestInstallation installation_;
};

TEST_F(MessageConstantFileTest, TakenOnlyWhenWellFormedAndProtected)
{
    // Builds the bytes 1 to 71 as 142 uppercase hex digits, "01" through "47". A good file decodes
    // to out[i] == i + 1.
    std::string digits;
    for (int i = 1; i <= 71; ++i) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02X", i);
        digits += pair;
    }
    std::string lower = digits;
    for (char& c : lower)
        c = static_cast<char>(tolower(c));
    std::string withZero = digits;
    // Characters 20 and 21 are the eleventh byte. Writing "00" there puts a zero byte in an
    // otherwise valid constant, which must be refused.
    withZero.replace(20, 2, "00");
    struct Case {
        const char* name;
        std::string contents;
        mode_t mode;
        bool taken;
    } cases[] = {
        {"upper", digits, 0644, true},
        {"lower with blanks and line end", " " + lower + "\r\n", 0600, true},
        {"group writable", digits, 0664, false},
        {"world writable", digits, 0646, false},
        {"too short", digits.substr(2), 0644, false},
        {"too long", digits + "01", 0644, false},
        {"not hex", digits.substr(0, 140) + "0g", 0644, false},
        {"a zero byte", withZero, 0644, false},
        {"empty", "", 0644, false},
    };
    for (const Case& c : cases) {
        unsigned char out[kMessageConstantSize];
        // The buffer is filled with 0xEE so that a refusal can be seen to leave the output
        // untouched.
        memset(out, 0xEE, sizeof out);
        std::string path = write(c.name, c.contents, c.mode);
        EXPECT_EQ(readMessageConstantFile(path.c_str(), out), c.taken) << c.name;
        if (c.taken) {
            for (size_t i = 0; i < kMessageConstantSize; ++i)
                EXPECT_EQ(out[i], i + 1) << c.name;
        } else {
            EXPECT_EQ(out[0], 0xEE) << c.name;  // untouched
        }
    }
    unsigned char out[kMessageConstantSize];
    // A missing file and a null path are both refused.
    EXPECT_FALSE(readMessageConstantFile((installation_.root() + "/missing").c_str(), out));
    EXPECT_FALSE(readMessageConstantFile(nullptr, out));
    // Not through a link.
    std::string target = write("target", digits);
    std::string link = installation_.root() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(readMessageConstantFile(link.c_str(), out));
    // Owned by another user (not root).
    if (geteuid() == 0) {
        struct passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        std::string foreign = write("foreign", digits);
        ASSERT_EQ(chown(foreign.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_FALSE(readMessageConstantFile(foreign.c_str(), out));
    }
}

}  // namespace
