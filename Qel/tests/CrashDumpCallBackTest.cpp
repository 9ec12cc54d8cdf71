// The crash-dump callback, called directly: which files count as dumps, the
// clean-up to the newest few, the retries of a dump that will not go, and the
// dump file itself (its name, its contents, replacing an older one, never
// writing through a link).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/CrashInterfaces.h"
#include "Qel/OS/Win32/Forensic/CrashDumpCallBack.h"
#include "Qel/tests/DumpFolderTest.h"
#include "tests/support/TestInstallation.h"

namespace {

namespace fs = std::filesystem;
using Qel::OS::Win32::Forensic::CrashDumpCallBack;
using tolvanest_test::TestInstallation;

using qel_test::dumpName;
// Every literal dump name in these tests begins with this prefix, and each callback is built with
// it, so the literals and the names from dumpName are the names the callback looks for.
constexpr const char* kPrefix = qel_test::kDumpPrefix;

// Adds to the dump-folder fixture a one-step way to place a file directly in the folder.
class QelCrashDumpCallBack : public qel_test::DumpFolderTest {
protected:
    // ASSERT_TRUE inside this helper returns only from put, so a failed write marks the test
    // failed while the test body still goes on.
    void put(const std::string& name, const std::string& contents = "old")
    {
        ASSERT_TRUE(TestInstallation::writeFile(folder + "/" + name, contents));
    }
};

// Names that must never count as dumps, whatever the limit.
const std::vector<std::string> kForeignNames = {
    "VellacorTolvanest123.dmp",          // too few digits
    "VellacorTolvanest170000000.dmp",    // nine digits
    "VellacorTolvanest17000000000.dmp",  // eleven digits
    "xVellacorTolvanest1700000000.dmp",  // something before the prefix
    "VellacorTolvanest1700000000.dmp.bak",
    "VellacorTolvanest1700000000xdmp",  // the '.' is a dot, not any character
    "VellacorTolvanest1700000000.DMP",
    "vellacortolvanest1700000000.dmp",
    "VellacorTolvanest17000000a0.dmp",
    "Other1700000000.dmp",
};

// isDumpFile takes the program's Windows path and is checked against the real folder behind it. A
// name counts only if it matches exactly, exists, and is a plain file.
TEST_F(QelCrashDumpCallBack, DumpFileNamesMatchWholeNamesOnly)
{
    CrashDumpCallBack callback(3, u"C:\\tmp", kPrefix);
    put("VellacorTolvanest1700000000.dmp");
    EXPECT_TRUE(callback.isDumpFile("C:\\tmp\\VellacorTolvanest1700000000.dmp"));
    // The native path of the same file is accepted as well as the "C:\tmp" form.
    EXPECT_TRUE(callback.isDumpFile(folder + "/VellacorTolvanest1700000000.dmp"));
    EXPECT_FALSE(callback.isDumpFile("C:\\tmp\\VellacorTolvanest1700000001.dmp"));  // not there
    for (const std::string& name : kForeignNames) {
        put(name);
        // Streaming the name into the expectation shows which foreign name was wrongly accepted.
        EXPECT_FALSE(callback.isDumpFile("C:\\tmp\\" + name)) << name;
    }
    // A directory carrying a well-formed dump name is not a dump.
    fs::create_directory(folder + "/VellacorTolvanest1500000000.dmp");
    EXPECT_FALSE(callback.isDumpFile("C:\\tmp\\VellacorTolvanest1500000000.dmp"));
    // Nor is a symbolic link, even one pointing at a real dump, so the check has to look at the
    // link itself and not at its target.
    fs::create_symlink(folder + "/VellacorTolvanest1700000000.dmp", folder + "/VellacorTolvanest1500000001.dmp");
    EXPECT_FALSE(callback.isDumpFile("C:\\tmp\\VellacorTolvanest1500000001.dmp"));
}

// In each scenario kept is the newest min(existing, max(maxCount, 1) - 1) times. One place is
// always left for the dump about to be written, so a limit of 3 with three dumps keeps two.
struct CleanUpCase {
    const char* name;
    int32_t maxCount;
    std::vector<int64_t> existing;  // dump times already in the folder
    std::vector<int64_t> kept;      // those left after the clean-up
};

// gtest prints a failing parameter through this overload, so a failure shows the case name instead
// of the struct's raw bytes.
void PrintTo(const CleanUpCase& c, std::ostream* out) { *out << c.name; }

class QelCrashDumpCleanUp : public QelCrashDumpCallBack, public ::testing::WithParamInterface<CleanUpCase> {};

TEST_P(QelCrashDumpCleanUp, KeepsTheNewestAndLeavesOtherFilesAlone)
{
    const CleanUpCase& c = GetParam();
    for (int64_t t : c.existing) {
        put(dumpName(t));
    }
    for (const std::string& name : kForeignNames) {
        put(name);
    }
    // The directory, the link and the dump inside "sub" all have dump names, yet none may be
    // deleted or counted toward the limit. The clean-up looks only at plain files directly in the
    // folder.
    fs::create_directory(folder + "/VellacorTolvanest1000000000.dmp");  // a folder with a dump's name
    fs::create_symlink(folder + "/" + kForeignNames[0], folder + "/VellacorTolvanest1000000001.dmp");
    ASSERT_TRUE(TestInstallation::writeFile(folder + "/sub/VellacorTolvanest1000000002.dmp", "in a subfolder"));

    CrashDumpCallBack callback(c.maxCount, u"C:\\tmp", kPrefix);
    // makeDumpFileName reads the clock itself, so its name may carry any second between these two
    // readings.
    const int64_t before = qel_test::nowSeconds();
    const std::string path = callback.makeDumpFileName();
    const int64_t after = qel_test::nowSeconds();

    // makeDumpFileName only returns a name and writes no file. The expected set therefore holds
    // the survivors and nothing new.
    std::set<std::string> expected(kForeignNames.begin(), kForeignNames.end());
    expected.insert({"VellacorTolvanest1000000000.dmp", "VellacorTolvanest1000000001.dmp", "sub"});
    for (int64_t t : c.kept) {
        expected.insert(dumpName(t));
    }
    EXPECT_EQ(names(), expected);
    EXPECT_TRUE(fs::exists(folder + "/sub/VellacorTolvanest1000000002.dmp"));

    bool named = false;
    // Each second in [before, after] is tried, because the call may have run across a second
    // boundary.
    for (int64_t t = before; t <= after; ++t) {
        named = named || path == "C:\\tmp\\" + dumpName(t);
    }
    EXPECT_TRUE(named) << path;
}

// In OldestByTheTimeInTheName the files are written in the order 1700000000, 1600000000,
// 1650000000, and the limit of 2 leaves one place. Keeping 1700000000, the first file written,
// shows that age comes from the number in the name, not from when the file was made.
INSTANTIATE_TEST_SUITE_P(
    Cases, QelCrashDumpCleanUp,
    ::testing::Values(CleanUpCase{"EmptyFolder", 3, {}, {}},
                      CleanUpCase{"BelowTheLimit", 3, {1600000001, 1600000002}, {1600000001, 1600000002}},
                      CleanUpCase{
                          "AtTheLimitTheOldestGoes", 3, {1600000003, 1600000001, 1600000002}, {1600000002, 1600000003}},
                      CleanUpCase{"FiveFromALargerLimitKeepTwo",
                                  3,
                                  {1600000005, 1600000001, 1600000004, 1600000002, 1600000003},
                                  {1600000004, 1600000005}},
                      CleanUpCase{"LimitOfOneClearsAll", 1, {1600000001, 1600000002}, {}},
                      CleanUpCase{"LimitBelowOneCountsAsOne", 0, {1600000001}, {}},
                      CleanUpCase{"OldestByTheTimeInTheName", 2, {1700000000, 1600000000, 1650000000}, {1700000000}}),
    [](const auto& info) { return std::string(info.param.name); });

// With the folder gone, makeDumpFileName still returns a name inside it, and onException must
// neither write a dump nor create the folder.
TEST_F(QelCrashDumpCallBack, AbsentFolderHasNoDumpsAndGetsNoDump)
{
    fs::remove_all(folder);
    CrashDumpCallBack callback(3, u"C:\\tmp", kPrefix);
    // rfind with position 0 is a starts-with test: it returns 0 only when the string begins with
    // the text.
    EXPECT_EQ(callback.makeDumpFileName().rfind("C:\\tmp\\VellacorTolvanest", 0), 0u);
    callback.onException(nullptr);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(QelCrashDumpCallBack, FolderJoinsThePrefixWithOneSeparator)
{
    // A folder given with a trailing backslash still yields exactly one backslash before the
    // prefix.
    CrashDumpCallBack trailing(3, u"C:\\tmp\\", kPrefix);
    EXPECT_EQ(trailing.makeDumpFileName().rfind("C:\\tmp\\VellacorTolvanest", 0), 0u);
}

// Deleting fails a given number of times; waiting only records the wait.
struct Flaky {
    // A negative value fails every delete, a positive value counts the failures still to come, and
    // zero lets deletes through.
    static inline int failuresLeft = 0;
    static inline int attempts = 0;
    static inline std::vector<int64_t> waits;
    // Injected as the callback's delete. It counts each attempt, fails while failuresLeft is
    // non-zero, and otherwise removes name relative to the directory descriptor with unlinkat.
    static bool deleteFile(int folder, const char* name)
    {
        ++attempts;
        if (failuresLeft != 0) {
            if (failuresLeft > 0) {
                --failuresLeft;
            }
            return false;
        }
        return unlinkat(folder, name, 0) == 0;
    }
    // The wait is only recorded, so the retry tests run without really sleeping.
    static void sleepSeconds(int64_t seconds) { waits.push_back(seconds); }
    // The state is static and shared by every test in the program, so each scenario has to call
    // this first.
    static void reset(int failures)
    {
        failuresLeft = failures;
        attempts = 0;
        waits.clear();
    }
};

// Three dumps at a limit of 3 force the oldest to be deleted before a name can be given. When the
// delete never succeeds, the test expects the callback to give up with "Retry timeout".
TEST_F(QelCrashDumpCallBack, UndeletableDumpIsTriedThreeTimesTwoSecondsApart)
{
    put(dumpName(1600000001));
    put(dumpName(1600000002));
    put(dumpName(1600000003));
    // The fourth argument injects the delete and sleep operations used for the clean-up.
    CrashDumpCallBack callback(3, u"C:\\tmp", kPrefix, {Flaky::deleteFile, Flaky::sleepSeconds});

    Flaky::reset(-1);  // never goes
    try {
        callback.makeDumpFileName();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Retry timeout");
    }
    // Three attempts take only two waits of 2 seconds, with none after the last attempt.
    EXPECT_EQ(Flaky::attempts, 3);
    EXPECT_EQ(Flaky::waits, (std::vector<int64_t>{2, 2}));

    // At crash time the same failure leaves no dump.
    Flaky::reset(-1);
    // onException has to absorb the same failure rather than throw. Afterwards no dump exists and
    // all three old dumps are still in place.
    const int64_t before = qel_test::nowSeconds();
    callback.onException(nullptr);
    EXPECT_TRUE(newDumps(before, qel_test::nowSeconds()).empty());
    EXPECT_EQ(Flaky::attempts, 3);
    EXPECT_EQ(names().size(), 3u);
}

TEST_F(QelCrashDumpCallBack, DumpThatGoesOnTheLastAttemptLetsTheDumpBeWritten)
{
    put(dumpName(1600000001));
    put(dumpName(1600000002));
    put(dumpName(1600000003));
    CrashDumpCallBack callback(3, u"C:\\tmp", kPrefix, {Flaky::deleteFile, Flaky::sleepSeconds});
    // The first two attempts fail and the third deletes 1600000001, so the waits are still two of
    // 2 seconds and the new dump is written.
    Flaky::reset(2);
    const int64_t before = qel_test::nowSeconds();
    callback.onException(nullptr);
    EXPECT_EQ(Flaky::attempts, 3);
    EXPECT_EQ(Flaky::waits, (std::vector<int64_t>{2, 2}));
    EXPECT_FALSE(fs::exists(folder + "/" + dumpName(1600000001)));
    EXPECT_EQ(newDumps(before, qel_test::nowSeconds()).size(), 1u);
}

// The lines of a dump file.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The loop ends once start reaches the size, so a trailing newline adds no empty last line.
    // For "a\nb\n", start goes 0, 2, 4 and the result is {"a", "b"}, while "a\n\nb" keeps its
    // empty middle line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool hasLine(const std::vector<std::string>& all, const std::string& line)
{
    // The match is on the whole line, so a longer line that only starts with the text does not
    // count.
    return std::find(all.begin(), all.end(), line) != all.end();
}

TEST_F(QelCrashDumpCallBack, DumpRecordsTheSignalTheThreadAndTheStack)
{
    CrashDumpCallBack callback(3, u"C:\\tmp", kPrefix);
    // The record holds the signal, the code, the faulting address and the instruction address. The
    // dump must show the last two as 16 hexadecimal digits.
    platform::ExceptionRecord record{SIGSEGV, 1, reinterpret_cast<const void*>(0x10),
                                     reinterpret_cast<const void*>(0x1234)};
    platform::ExceptionPointers pointers{&record, nullptr};
    const int64_t before = qel_test::nowSeconds();
    callback.onException(&pointers);
    const std::vector<std::string> dumps = newDumps(before, qel_test::nowSeconds());
    ASSERT_EQ(dumps.size(), 1u);

    struct stat st {};
    // lstat looks at the entry itself, and mode 0600 means only the owner may read and write the
    // dump.
    ASSERT_EQ(lstat((folder + "/" + dumps[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::vector<std::string> all = lines(TestInstallation::readFile(folder + "/" + dumps[0]));
    // This is only a floor; the exact layout is checked line by line below.
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(all.front(), "TolvanestCrashDump 1");
    EXPECT_EQ(all.back(), "end");
    EXPECT_TRUE(hasLine(all, "process " + std::to_string(getpid())));
    EXPECT_TRUE(hasLine(all, "thread " + std::to_string(gettid())));
    EXPECT_TRUE(hasLine(all, "type 0x0000000000000004"));
    EXPECT_TRUE(hasLine(all, "signal 11 SIGSEGV"));
    EXPECT_TRUE(hasLine(all, "code 1"));
    EXPECT_TRUE(hasLine(all, "address 0x0000000000000010"));
    EXPECT_TRUE(hasLine(all, "instruction 0x0000000000001234"));
    // "backtrace N" is followed by exactly N frame lines and then the "modules " line. With
    // backtrace at index 8 and N = 5, frames fill indexes 9 to 13 and modules sits at 14, which is
    // backtrace + frames + 1.
    auto backtrace =
        std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("backtrace ", 0) == 0; });
    ASSERT_NE(backtrace, all.end());
    // substr(10) skips the ten characters of "backtrace ".
    const int frames = std::stoi(backtrace->substr(10));
    EXPECT_GT(frames, 0);
    ASSERT_LT(backtrace + frames + 1, all.end());
    EXPECT_EQ((backtrace + frames + 1)->rfind("modules ", 0), 0u);
    auto handles =
        std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("handles ", 0) == 0; });
    ASSERT_NE(handles, all.end());
    // "handles N" is followed by N lines and then the final "end". With 30 lines and handles at
    // index 25, 30 - 25 - 2 = 3 handle lines sit at indexes 26 to 28. substr(8) skips "handles ".
    EXPECT_EQ(all.end() - handles - 2, std::stoi(handles->substr(8)));
}

TEST_F(QelCrashDumpCallBack, DumpWithoutExceptionInformationHasNoSignal)
{
    CrashDumpCallBack callback(3, u"C:\\tmp", kPrefix);
    const int64_t before = qel_test::nowSeconds();
    callback.onException(nullptr);
    const std::vector<std::string> dumps = newDumps(before, qel_test::nowSeconds());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string text = TestInstallation::readFile(folder + "/" + dumps[0]);
    // Even without exception information the file begins with the header line and still carries a
    // backtrace.
    EXPECT_EQ(text.rfind("TolvanestCrashDump 1\n", 0), 0u);
    EXPECT_EQ(text.find("\nsignal "), std::string::npos);
    EXPECT_NE(text.find("\nbacktrace "), std::string::npos);
}

// The dump's name is the crash second, so every name the call may pick is
// prepared: a plain older dump, a link to a victim, a hard link to a victim.
TEST_F(QelCrashDumpCallBack, SameNamedDumpIsReplacedAndLinksAreNotFollowed)
{
    // The victim lies outside the dump folder. Its contents show whether a dump was written
    // through a link.
    const std::string victim = installation.root() + "/victim";
    ASSERT_TRUE(TestInstallation::writeFile(victim, "precious"));
    for (const char* kind : {"file", "symlink", "hardlink"}) {
        SCOPED_TRACE(kind);
        // The folder is emptied between kinds, so each kind starts from only its own four prepared
        // names.
        for (const auto& entry : fs::directory_iterator(folder)) {
            fs::remove(entry.path());
        }
        const int64_t now = qel_test::nowSeconds();
        // Four seconds are prepared because the crash second is read inside onException, after
        // this loop, and may have moved on.
        for (int64_t t = now; t <= now + 3; ++t) {
            const std::string path = folder + "/" + dumpName(t);
            if (std::string(kind) == "file") {
                put(dumpName(t), "older dump");
            } else if (std::string(kind) == "symlink") {
                fs::create_symlink(victim, path);
            } else {
                fs::create_hard_link(victim, path);
            }
        }
        // A limit of 10 is well above the four prepared names, so the clean-up leaves all of them
        // to be met by the dump's own name.
        CrashDumpCallBack callback(10, u"C:\\tmp", kPrefix);
        callback.onException(nullptr);
        EXPECT_EQ(TestInstallation::readFile(victim), "precious");
        int written = 0;
        for (int64_t t = now; t <= now + 3; ++t) {
            const std::string path = folder + "/" + dumpName(t);
            // symlink_status keeps a symbolic link from counting unless it was replaced by a plain
            // file. A hard link to the victim still reads "precious" unless it was replaced, so
            // exactly one name holds the new header.
            if (fs::is_regular_file(fs::symlink_status(path)) &&
                TestInstallation::readFile(path).rfind("TolvanestCrashDump 1\n", 0) == 0) {
                ++written;
            }
        }
        EXPECT_EQ(written, 1);
    }
}

TEST_F(QelCrashDumpCallBack, ConstructionErrors)
{
    // A prefix holding either path separator, or one of 250 characters, is rejected when the
    // callback is built.
    EXPECT_THROW(CrashDumpCallBack(3, u"C:\\tmp", "sub\\Vellacor"), std::runtime_error);
    EXPECT_THROW(CrashDumpCallBack(3, u"C:\\tmp", "sub/Vellacor"), std::runtime_error);
    EXPECT_THROW(CrashDumpCallBack(3, u"C:\\tmp", std::string(250, 'a')), std::runtime_error);

    // With Dbghelp.dll gone, building the callback fails with the loader's message for that
    // library.
    fs::remove(installation.system32() + "/Dbghelp.dll");
    try {
        CrashDumpCallBack callback(3, u"C:\\tmp", kPrefix);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to load library. Library = C:\\Windows\\System32\\Dbghelp.dll, Error code = 126");
    }
}

}  // namespace
