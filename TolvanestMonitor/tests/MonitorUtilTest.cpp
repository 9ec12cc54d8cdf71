// The monitor's utilities and the pieces that run without other processes:
// time texts, the random id, writing text files, folder levels, bounded
// appends, the desktop folder, the mutex release, the look-up by name and the
// sender's log lines.
#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "Platform/WideText.h"
#include "TolvanestMonitor/MonitorChannel.h"
#include "TolvanestMonitor/ProcessControl.h"
#include "TolvanestMonitor/ServiceControl.h"
#include "TolvanestMonitor/Util.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using log_test::FrontLogTest;

std::string take(char* text)
{
    std::string copy = text ? text : "(null)";
    free(text);
    return copy;
}

std::u16string wide(const std::string& text) { return platform::utf16Of(text); }

// Repeats a check every 10 ms for up to a minute.
template <typename Check>
bool eventuallyTrue(Check check)
{
    for (int i = 0; i < 6000 && !check(); ++i)
        usleep(10000);
    return check();
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class MonitorUtilTest : public FrontLogTest {
protected:
    std::string native(const std::string& windowsPath) const { return inst.native(windowsPath); }
};

TEST(MonitorTimeText, LocalTimeAsDigitsWithDashes)
{
    const struct {
        int year, month, day, hour, minute, second;
        const char* expected;
    } cases[] = {
        {2024, 3, 7, 9, 5, 3, "2024-03-07 09-05-03"},
        {2023, 12, 31, 23, 59, 59, "2023-12-31 23-59-59"},
        {1999, 1, 1, 0, 0, 0, "1999-01-01 00-00-00"},
    };
    for (const auto& c : cases) {
        struct tm t {};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(take(localTimeTextOf(t)), c.expected);
    }
    EXPECT_TRUE(std::regex_match(take(getLocalTimeText()), std::regex(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d)")));
}

TEST(MonitorTimeText, TimeValueInLowerCaseHex)
{
    // The clock may tick between the two readings: look again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int64_t before = getTimeValue();
        const std::string text = take(getTimeValueText());
        char expected[32];
        snprintf(expected, sizeof expected, "%llx", static_cast<unsigned long long>(before));
        if (getTimeValue() == before) {
            EXPECT_EQ(text, expected);
            return;
        }
    }
    FAIL() << "the clock never stood still";
}

TEST_F(MonitorUtilTest, RandomIdIsEightCharactersOfTheAlphabetThenSid)
{
    ASSERT_TRUE(inst.installSystemLibraries());
    const std::string id = take(generateRandomId());
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-Z]{8}_SID"))) << id;
    EXPECT_NE(take(generateRandomId()), id);  // 36^8 ids
}

TEST_F(MonitorUtilTest, WriteTextFileWritesCrLfForThisUserAlone)
{
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"isScreenShot=false\nsilentmode=false\n", "isScreenShot=false\r\nsilentmode=false\r\n"},
        {"Log Level=5", "Log Level=5"},
        {"", ""},
        {"a\r\nb", "a\r\r\nb"},  // as text mode writes it
    };
    const std::string path = native("C:\\settings\\Config");
    fs::create_directories(fs::path(path).parent_path());
    for (const auto& c : cases) {
        ASSERT_TRUE(writeTextFile(u"C:\\settings\\Config", c.text)) << c.text;
        EXPECT_EQ(tolvanest_test::TestInstallation::readFile(path), c.bytes);
        EXPECT_EQ(modeOf(path), 0600u);
    }

    // A file others could read is narrowed to 0600 as it is written.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(writeTextFile(u"C:\\settings\\Config", "x\n"));
    EXPECT_EQ(modeOf(path), 0600u);

    // Never through a link: the link's target stays as it was.
    const std::string target = native("C:\\settings\\target");
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(target, "kept"));
    ASSERT_EQ(symlink(target.c_str(), native("C:\\settings\\link").c_str()), 0);
    EXPECT_FALSE(writeTextFile(u"C:\\settings\\link", "changed\n"));
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(target), "kept");

    EXPECT_FALSE(writeTextFile(u"C:\\settings", "a folder\n"));
    EXPECT_FALSE(writeTextFile(u"C:\\missing\\Config", "no folder\n"));
    EXPECT_FALSE(writeTextFile(nullptr, "x"));
    EXPECT_FALSE(writeTextFile(u"", "x"));
    EXPECT_FALSE(writeTextFile(u"C:\\settings\\Config", nullptr));
}

TEST_F(MonitorUtilTest, CreateFolderLevelsMakesEveryFolderBeforeASeparator)
{
    createFolderLevels(u"C:\\levels\\a\\b/c\\file.txt");
    for (const char* folder : {"C:\\levels", "C:\\levels\\a", "C:\\levels\\a\\b", "C:\\levels\\a\\b\\c"})
        EXPECT_TRUE(fs::is_directory(native(folder))) << folder;
    EXPECT_FALSE(fs::exists(native("C:\\levels\\a\\b\\c\\file.txt")));
    createFolderLevels(u"C:\\levels\\a\\");  // existing folders are no error
    EXPECT_TRUE(fs::is_directory(native("C:\\levels\\a")));
    createFolderLevels(u"");
    createFolderLevels(nullptr);
}

TEST(MonitorAppendBounded, AppendsWhatFitsAndAlwaysEnds)
{
    char field[kBoundedFieldSize] = {};
    appendBounded(field, "[VellacorTolvanest]\n");
    appendBounded(field, nullptr);
    appendBounded(field, "Log Level=5");
    EXPECT_STREQ(field, "[VellacorTolvanest]\nLog Level=5");

    const std::string longText(600, 'x');
    appendBounded(field, longText.c_str());
    EXPECT_EQ(strlen(field), kBoundedFieldSize - 1);
    EXPECT_EQ(std::string(field).substr(0, 31), "[VellacorTolvanest]\nLog Level=5");
    appendBounded(field, "more");
    EXPECT_EQ(strlen(field), kBoundedFieldSize - 1);
}

TEST_F(MonitorUtilTest, DesktopFolderNarrowAndWide)
{
    const std::string desktop = platform::desktopFolder();
    ASSERT_FALSE(desktop.empty());
    EXPECT_EQ(take(getDesktopPathA()), desktop);
    char16_t* folder = getDesktopPath();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::u16string(folder), wide(desktop));
    free(folder);
}

TEST_F(MonitorUtilTest, ReleasedMutexIsFreeForAnotherThread)
{
    releaseUserMutex(nullptr);
    platform::Handle mutex = tryLockUserMutex(u"MonitorUtilTestMutex", 0);
    ASSERT_NE(mutex, nullptr);
    releaseUserMutex(mutex);
    std::thread other([] {
        platform::Handle again = tryLockUserMutex(u"MonitorUtilTestMutex", 0);
        EXPECT_NE(again, nullptr);
        releaseUserMutex(again);
    });
    other.join();
}

TEST_F(MonitorUtilTest, ProcessesOfThisSessionAreFoundByNameWithoutRegardToCase)
{
    enableLogging();
    EXPECT_FALSE(isProcessRunning(u"sleep"));
    // A program started with this installation's environment (its runtime folder).
    pid_t child = -1;
    char program[] = "/bin/sleep", seconds[] = "600";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(eventuallyTrue([] { return isProcessRunning(u"sleep"); }));
    EXPECT_TRUE(isProcessRunning(u"SLEEP"));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(isProcessRunning(u"sleep"));
    EXPECT_FALSE(isProcessRunning(u"NoSuchProgram.exe"));
    EXPECT_FALSE(isProcessRunning(nullptr));
    EXPECT_FALSE(killProcessByName(nullptr));
    size_t nulls = 0;
    for (const std::string& text : loggedTexts())
        nulls += text.find("][Warning] Parameter ") != std::string::npos;
    EXPECT_EQ(nulls, 2u);
}

TEST_F(MonitorUtilTest, StoppingAProgramThatDoesNotRunSucceedsWithItsLogLines)
{
    enableLogging();
    EXPECT_TRUE(killProcessByName("NoSuchProgram.exe"));
    const std::vector<std::string> expected = {
        "[T][Normal] Send message mode: Windows api mode",
        "[T][Normal] sendIPCMsgWin: Windows API Mode",
        "[T][Error] sendIPCMsgWin can't find window NoSuchProgram.exe",
        "[T][Normal] sendIPCMsgWin: Lock Mode",
        "[T][Normal] Send message final result: Success",
        "[T][Normal] [VellacorTolvanestMonitor.exe] VellacorTolvanestMonitor.exe kill NoSuchProgram.exe success",
        "[T][Normal] [VellacorTolvanestMonitor.exe] kill NoSuchProgram.exe shutdown state: Success",
    };
    EXPECT_EQ(loggedTexts(), expected);
    EXPECT_FALSE(sendIPCMessage(nullptr));
}

}  // namespace

namespace {

TEST_F(MonitorUtilTest, QuitRunsOnceAndASecondCallerWaitsForItsEnd)
{
    enableLogging();
    const std::string firstStep = "[T][Normal] Send message mode: Windows api mode";
    const std::string lastStep = "[T][Normal] Send message final result: Success";
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (const std::string& line : loggedTexts())
            n += line == text;
        return n;
    };
    std::atomic<bool> firstDone{false}, secondDoneEarly{false};
    std::thread first([&] {
        MonitorFinal();
        firstDone = true;
    });
    // The second call comes while the first runs (it has begun sending).
    ASSERT_TRUE(eventuallyTrue([&] { return count(firstStep) >= 1; }));
    std::thread second([&] {
        MonitorFinal();
        secondDoneEarly = !firstDone.load() && count(lastStep) < 2;
    });
    first.join();
    second.join();
    EXPECT_FALSE(secondDoneEarly.load());
    EXPECT_TRUE(monitorQuitRequested.load());
    // One run: the service's stop and the worker's Suicide, once each.
    EXPECT_EQ(count("[T][Normal] sendIPCMsgWin: Windows API Mode"), 2u);
    EXPECT_EQ(count("[T][Error] sendIPCMsgWin can't find window VellacorTolvanestWatchdog"), 1u);
    MonitorFinal();  // later calls return at once
    EXPECT_EQ(count("[T][Normal] sendIPCMsgWin: Windows API Mode"), 2u);
}

}  // namespace
