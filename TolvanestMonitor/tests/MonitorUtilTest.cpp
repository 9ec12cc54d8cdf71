// The monitor's utilities and the pieces that run without other processes:
// time texts, the random id, writing text files, folder levels, bounded
// appends, the desktop folder, the mutex release, the look-up by name, the
// sender's log lines, conversions by code page, the language of the locale,
// the text table, description file names, key sequences, the settings text
// and the sweep of the notification area.
#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "Platform/WideText.h"
#include "Platform/Window.h"
#include "TolvanestMonitor/AboutBox.h"
#include "TolvanestMonitor/MonitorChannel.h"
#include "TolvanestMonitor/MonitorSettings.h"
#include "TolvanestMonitor/ProcessControl.h"
#include "TolvanestMonitor/ServiceControl.h"
#include "TolvanestMonitor/TolvanestCheatCode.h"
#include "TolvanestMonitor/TrayWindow.h"
#include "TolvanestMonitor/UiTexts.h"
#include "TolvanestMonitor/Util.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/TestInstallation.h"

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
#include <functional>
#include <regex>
#include <string>
#include <thread>

// Declared here so the spawned child in the process test gets this test process's own environment,
// which carries the installation's runtime folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using log_test::FrontLogTest;

// Takes ownership of a malloc'd text returned by the code under test, copies it and frees it. A
// null result becomes the text "(null)", so a missing result can be compared like any other text.
std::string take(char* text)
{
    std::string copy = text ? text : "(null)";
    free(text);
    return copy;
}

// Gives the UTF-16 form of a UTF-8 text, for comparing with the char16_t results of the code under
// test.
std::u16string wide(const std::string& text) { return platform::utf16Of(text); }

// Repeats a check every 10 ms for up to a minute.
template <typename Check>
bool eventuallyTrue(Check check)
{
    // The check runs once more after the loop, and that last reading is the answer. So the check
    // must be harmless to repeat, and a condition that holds only briefly can still come back
    // false.
    for (int i = 0; i < 6000 && !check(); ++i)
        usleep(10000);
    return check();
}

// Keeps the permission bits, including set-id and sticky, through the 07777 mask. A path that
// cannot be stat'ed reads as 0, so a missing file fails any expected mode.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Tests that need the test installation or the captured log. The fixture supplies inst,
// enableLogging and loggedTexts.
class MonitorUtilTest : public FrontLogTest {
protected:
    // Maps a Windows-style path, as the monitor sees it, to the host path inside the test
    // installation, so the test can inspect what the monitor wrote.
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
        // struct tm counts years from 1900 and months from 0. So 2024-03 becomes tm_year 124 and
        // tm_mon 2, and the text shows them padded as "2024-03".
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(take(localTimeTextOf(t)), c.expected);
    }
    // The current time cannot be known in advance, so only the shape is checked: four-digit year,
    // then two-digit fields separated by dashes and one space.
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
        // If the value changed between the readings, the text may belong to either one. The result
        // is trusted only when the second reading equals the first.
        if (getTimeValue() == before) {
            EXPECT_EQ(text, expected);
            return;
        }
    }
    FAIL() << "the clock never stood still";
}

// The new texts of the utilities, each of their heap allocations failing in
// turn: the whole text or none, the failure logged, nothing left behind.
TEST_F(MonitorUtilTest, NewTextsAreWholeOrNullWhenMemoryRunsOut)
{
    // The system libraries are installed, as the random-id test also does, before any generator
    // runs.
    ASSERT_TRUE(inst.installSystemLibraries());
    enableLogging();
    struct tm march7 {};
    march7.tm_year = 2024 - 1900;
    march7.tm_mon = 2;
    march7.tm_mday = 7;
    march7.tm_hour = 9;
    march7.tm_min = 5;
    march7.tm_sec = 3;
    // Read once, before any failure is injected, so the expected folder does not come from a run
    // that was made to fail.
    const std::string desktop = platform::desktopFolder();
    // Builds a predicate that the whole text matches the pattern. The pattern pointer refers to a
    // string literal, so it outlives the returned lambda.
    auto matches = [](const char* pattern) {
        return [pattern](const std::string& text) { return std::regex_match(text, std::regex(pattern)); };
    };
    const struct {
        const char* name;
        std::function<char*()> make;
        std::function<bool(const std::string&)> isWhole;
    } cases[] = {
        {"random id", generateRandomId, matches("[0-9A-Z]{8}_SID")},
        {"local time", [&] { return localTimeTextOf(march7); }, matches("2024-03-07 09-05-03")},
        {"time value", getTimeValueText, matches("[0-9a-f]+")},
        {"desktop folder", getDesktopPathA, [&](const std::string& text) { return text == desktop; }},
        {"settings text", buildSettingsText,
         matches("isScreenShot=(true|false)\nsilentmode=(true|false)\nautocheckupdate=(true|false)\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback runs once per run of the sweep. 'after' only labels the run in failure
        // messages, and the sweep's result counts the runs that had a heap failure injected.
        const long failedRuns = fault_test::sweepFailures(fault_test::FaultSite::Heap, [&](long after) {
            const size_t linesBefore = loggedTexts().size();
            const std::string text = take(c.make());
            // A run in which no allocation failed must give the complete text.
            if (fault_test::injectedFailures(fault_test::FaultSite::Heap) == 0) {
                EXPECT_TRUE(c.isWhole(text)) << text;
                return;
            }
            // When an allocation failed, the maker must return null rather than a partial text,
            // and take turns that null into "(null)".
            EXPECT_EQ(text, "(null)") << "after " << after;
            const std::vector<std::string> texts = loggedTexts();
            ASSERT_GT(texts.size(), linesBefore) << "after " << after;
            // rfind with position 0 tests only for a match at the very start. So the first line
            // logged by this run must be the memory-failure message.
            EXPECT_EQ(texts[linesBefore].rfind("[T][Error] Memory allocate fail at file: ", 0), 0u)
                << texts[linesBefore];
        });
        // At least one run must have had an allocation fail; otherwise the null path of that maker
        // was never exercised.
        EXPECT_GT(failedRuns, 0);
    }
    // Checked after every maker's sweep, so an allocation leaked on any failure path is caught.
    EXPECT_FALSE(fault_test::heapLeaked());
}

TEST_F(MonitorUtilTest, RandomIdIsEightCharactersOfTheAlphabetThenSid)
{
    ASSERT_TRUE(inst.installSystemLibraries());
    // The id is eight characters from digits and upper-case letters, followed by the literal
    // "_SID".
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
    // The monitor's path and the host path name the same file.
    const std::string path = native("C:\\settings\\Config");
    // writeTextFile does not create folders, as the missing-folder case below shows, so the parent
    // is made first.
    fs::create_directories(fs::path(path).parent_path());
    for (const auto& c : cases) {
        // Each write replaces the file. Every '\n' becomes "\r\n", an empty text gives an empty
        // file, and the mode is checked after each write.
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
    // A link in the settings folder points at the target file. Writing through it must fail and
    // leave the target's bytes unchanged.
    ASSERT_EQ(symlink(target.c_str(), native("C:\\settings\\link").c_str()), 0);
    EXPECT_FALSE(writeTextFile(u"C:\\settings\\link", "changed\n"));
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(target), "kept");

    // A folder, a missing parent folder, a null or empty path and a null text each make the write
    // fail instead of creating anything.
    EXPECT_FALSE(writeTextFile(u"C:\\settings", "a folder\n"));
    EXPECT_FALSE(writeTextFile(u"C:\\missing\\Config", "no folder\n"));
    EXPECT_FALSE(writeTextFile(nullptr, "x"));
    EXPECT_FALSE(writeTextFile(u"", "x"));
    EXPECT_FALSE(writeTextFile(u"C:\\settings\\Config", nullptr));
}

TEST_F(MonitorUtilTest, CreateFolderLevelsMakesEveryFolderBeforeASeparator)
{
    // Both '\' and '/' separate levels. The last part, after the final separator, is taken as a
    // file name and is not created.
    createFolderLevels(u"C:\\levels\\a\\b/c\\file.txt");
    for (const char* folder : {"C:\\levels", "C:\\levels\\a", "C:\\levels\\a\\b", "C:\\levels\\a\\b\\c"})
        EXPECT_TRUE(fs::is_directory(native(folder))) << folder;
    EXPECT_FALSE(fs::exists(native("C:\\levels\\a\\b\\c\\file.txt")));
    // A trailing separator makes every level before it a folder. Folders that already exist do not
    // stop the call.
    createFolderLevels(u"C:\\levels\\a\\");  // existing folders are no error
    EXPECT_TRUE(fs::is_directory(native("C:\\levels\\a")));
    // Empty and null paths must simply return, without creating anything or crashing.
    createFolderLevels(u"");
    createFolderLevels(nullptr);
}

TEST(MonitorAppendBounded, AppendsWhatFitsAndAlwaysEnds)
{
    char field[kBoundedFieldSize] = {};
    // A null text appends nothing, so the field joins the two texts directly.
    appendBounded(field, "[VellacorTolvanest]\n");
    appendBounded(field, nullptr);
    appendBounded(field, "Log Level=5");
    EXPECT_STREQ(field, "[VellacorTolvanest]\nLog Level=5");

    const std::string longText(600, 'x');
    // The 600 characters cannot fit. The field is filled to one below its size and still ends with
    // a terminator.
    appendBounded(field, longText.c_str());
    EXPECT_EQ(strlen(field), kBoundedFieldSize - 1);
    // What was there before stays in front: the header line (20 characters) plus "Log Level=5"
    // (11) give the 31 characters compared.
    EXPECT_EQ(std::string(field).substr(0, 31), "[VellacorTolvanest]\nLog Level=5");
    // Once the field is full, more appends change nothing.
    appendBounded(field, "more");
    EXPECT_EQ(strlen(field), kBoundedFieldSize - 1);
}

TEST_F(MonitorUtilTest, DesktopFolderNarrowAndWide)
{
    const std::string desktop = platform::desktopFolder();
    ASSERT_FALSE(desktop.empty());
    // The narrow form is compared through take, which also frees it. The wide form below is freed
    // by the caller with free.
    EXPECT_EQ(take(getDesktopPathA()), desktop);
    char16_t* folder = getDesktopPath();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::u16string(folder), wide(desktop));
    free(folder);
}

TEST_F(MonitorUtilTest, ReleasedMutexIsFreeForAnotherThread)
{
    // Releasing a null handle must be harmless.
    releaseUserMutex(nullptr);
    // A timeout of 0 means the lock is tried once, without waiting.
    platform::Handle mutex = tryLockUserMutex(u"MonitorUtilTestMutex", 0);
    ASSERT_NE(mutex, nullptr);
    releaseUserMutex(mutex);
    // The second lock comes from another thread, so success shows the first lock was released and
    // is not merely re-entered by its owner.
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
    // No sleep program may run in this session beforehand, or the later checks would prove
    // nothing.
    EXPECT_FALSE(isProcessRunning(u"sleep"));
    // A program started with this installation's environment (its runtime folder).
    pid_t child = -1;
    char program[] = "/bin/sleep", seconds[] = "600";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    // The spawned program may not be listed at once, so the test polls instead of checking once.
    EXPECT_TRUE(eventuallyTrue([] { return isProcessRunning(u"sleep"); }));
    // Names are compared without regard to case.
    EXPECT_TRUE(isProcessRunning(u"SLEEP"));
    kill(child, SIGKILL);
    // waitpid reaps the killed child, so it is gone from the process table before the test checks
    // that the name is no longer found.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(isProcessRunning(u"sleep"));
    EXPECT_FALSE(isProcessRunning(u"NoSuchProgram.exe"));
    EXPECT_FALSE(isProcessRunning(nullptr));
    EXPECT_FALSE(killProcessByName(nullptr));
    // Only the two null-argument calls log a parameter warning. Counting them shows each null is
    // reported once and the other calls log none.
    size_t nulls = 0;
    for (const std::string& text : loggedTexts())
        nulls += text.find("][Warning] Parameter ") != std::string::npos;
    EXPECT_EQ(nulls, 2u);
}

TEST_F(MonitorUtilTest, StoppingAProgramThatDoesNotRunSucceedsWithItsLogLines)
{
    enableLogging();
    // Stopping a program that is not running still counts as success.
    EXPECT_TRUE(killProcessByName("NoSuchProgram.exe"));
    // The sequence shows the path taken. The window-message mode finds no window, the lock mode is
    // tried next, and the overall result is success, followed by the kill and shutdown lines.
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
    // A null message is refused.
    EXPECT_FALSE(sendIPCMessage(nullptr));
}

}  // namespace

namespace {

TEST_F(MonitorUtilTest, QuitRunsOnceAndASecondCallerWaitsForItsEnd)
{
    enableLogging();
    // The first and last log lines of one send. MonitorFinal's run makes two sends, so a finished
    // run logs each of them twice.
    const std::string firstStep = "[T][Normal] Send message mode: Windows api mode";
    const std::string lastStep = "[T][Normal] Send message final result: Success";
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (const std::string& line : loggedTexts())
            n += line == text;
        return n;
    };
    // secondDoneEarly records whether the second caller returned before the first run had
    // finished.
    std::atomic<bool> firstDone{false}, secondDoneEarly{false};
    std::thread first([&] {
        MonitorFinal();
        firstDone = true;
    });
    // The second call comes while the first runs (it has begun sending).
    ASSERT_TRUE(eventuallyTrue([&] { return count(firstStep) >= 1; }));
    std::thread second([&] {
        MonitorFinal();
        // Fewer than two final results means the first run's second send had not ended. Returning
        // then, with first not done, would mean the second caller did not wait.
        secondDoneEarly = !firstDone.load() && count(lastStep) < 2;
    });
    first.join();
    second.join();
    EXPECT_FALSE(secondDoneEarly.load());
    // The run leaves the quit request set.
    EXPECT_TRUE(monitorQuitRequested.load());
    // One run: the service's stop and the worker's Suicide, once each.
    EXPECT_EQ(count("[T][Normal] sendIPCMsgWin: Windows API Mode"), 2u);
    // The watchdog's window is looked for once, so its stop was sent only once across both
    // callers.
    EXPECT_EQ(count("[T][Error] sendIPCMsgWin can't find window VellacorTolvanestWatchdog"), 1u);
    // After a finished run, a further call sends nothing more; the count stays at two.
    MonitorFinal();  // later calls return at once
    EXPECT_EQ(count("[T][Normal] sendIPCMsgWin: Windows API Mode"), 2u);
}

}  // namespace

namespace {

// ---- conversions by code page --------------------------------------------------------------

TEST(MonitorWideConversion, NarrowTextOfACodePageBecomesWide)
{
    // Each case gives a code page, the narrow bytes, whether conversion succeeds and the expected
    // wide text.
    const struct {
        const char* name;
        int32_t codePage;
        std::string text;
        bool converted;
        std::u16string wide;
    } cases[] = {
        {"utf8", 65001, "2024-03-07 09-05-03 \xe6\x97\xa5", true, u"2024-03-07 09-05-03 日"},
        {"big5", 950, "\xc3\xb1\xb3\xb9\xa4\xb8\xa5\xf3", true, u"簽章元件"},
        {"empty", 65001, "", true, u""},
        {"lengthCounts", 65001, std::string("ab\0cd", 5), true, std::u16string(u"ab\0cd", 5)},
        {"unknownCodePage", 1252, "abc", false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is passed explicitly, so embedded zeros are converted too, as in the
        // lengthCounts case.
        BSTR wide = toWideWithCodePage(c.codePage, c.text.data(), static_cast<int32_t>(c.text.size()));
        EXPECT_EQ(wide != nullptr, c.converted);
        if (wide) {
            // SysStringLen gives the stored length, so a result holding zeros is compared in full.
            EXPECT_EQ(std::u16string(wide, SysStringLen(wide)), c.wide);
        }
        SysFreeString(wide);
        // The whole-text form stops at the first zero and gives "" for what
        // cannot be converted.
        const std::u16string whole = c.wide.substr(0, c.wide.find(u'\0'));
        EXPECT_EQ(wideTextOf(c.codePage, c.text.c_str()), c.converted ? whole : u"");
    }
    // A null text or a negative length gives null instead of a string.
    EXPECT_EQ(toWideWithCodePage(65001, nullptr, 3), nullptr);
    EXPECT_EQ(toWideWithCodePage(65001, "abc", -1), nullptr);
    EXPECT_EQ(wideTextOf(65001, nullptr), u"");
    // The program-wide code page is never touched.
    EXPECT_EQ(programCodePage.load(), 65001);
}

TEST(MonitorWideFields, ComposedAndReplacedTextsKeepWhatFits)
{
    char16_t field[8];
    // The field holds 8 char16_t, so at most 7 characters plus the terminator. "abc" + "" +
    // "defgh" is 8 characters and is cut to "abcdefg".
    composeWide(field, {u"abc", u"", u"defgh"});
    EXPECT_EQ(std::u16string(field), u"abcdefg");
    // Replacing "b" with "XYZ" gives the 9 characters "aXYZcdefg", which are cut to the 7 that
    // fit: "aXYZcde".
    replaceInWide(field, u"b", u"XYZ");
    EXPECT_EQ(std::u16string(field), u"aXYZcde");
    replaceInWide(field, u"Q", u"R");  // no occurrence: as it was
    EXPECT_EQ(std::u16string(field), u"aXYZcde");
    // An empty list leaves an empty, terminated field.
    composeWide(field, {});
    EXPECT_EQ(std::u16string(field), u"");
}

// ---- the language of the user's locale ------------------------------------------------------

struct LocaleCase {
    // The values of LC_ALL, LC_MESSAGES and LANG for the case. An empty value stands for a
    // variable with no locale in it.
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    // The code detectLanguage returns. The cases pair 1 with traditional Chinese, 8 with
    // simplified, 4 with Japanese and 2 with English.
    int32_t language;
    const char* detected;  // the name logged
    const char* chosen;    // the line that says which
};

class MonitorLanguageTest : public FrontLogTest {};

TEST_F(MonitorLanguageTest, TheLocaleChoosesTheLanguage)
{
    // Taiwan, Hong Kong and Macau choose traditional Chinese; other zh locales, and plain zh,
    // choose simplified. English locales are chosen by name, and anything else falls back to
    // English with a "(default)" line. For those, the detected name is the locale in lower case.
    const LocaleCase cases[] = {
        {"zh_TW.UTF-8", "", "", 1, "chinese (traditional)_taiwan.950", "Language: Language_TradChinese"},
        {"zh_HK", "", "", 1, "chinese (traditional)_taiwan.950", "Language: Language_TradChinese"},
        {"zh_MO.UTF-8", "", "", 1, "chinese (traditional)_taiwan.950", "Language: Language_TradChinese"},
        {"zh_CN.GB18030", "", "", 8, "chinese (simplified)_china.936", "Language: Language_SimpChinese"},
        {"zh_SG", "", "", 8, "chinese (simplified)_china.936", "Language: Language_SimpChinese"},
        {"zh", "", "", 8, "chinese (simplified)_china.936", "Language: Language_SimpChinese"},
        {"ja_JP.UTF-8", "", "", 4, "japanese_japan.932", "Language: Language_Japan"},
        {"en_GB.UTF-8", "", "", 2, "english_united states.1252", "Language: Language_English"},
        {"de_DE.UTF-8", "", "", 2, "de_de.utf-8", "Language (default): Language_English"},
        {"C", "", "", 2, "c", "Language (default): Language_English"},
        {"POSIX", "", "", 2, "posix", "Language (default): Language_English"},
        {"", "", "", 2, "", "Language (default): Language_English"},
        // Windows names of locales are read the same way.
        {"Chinese (Simplified)_China.936", "", "", 8, "chinese (simplified)_china.936",
         "Language: Language_SimpChinese"},
        {"German_Germany.1252", "", "", 2, "german_germany.1252", "Language (default): Language_English"},
        // LC_ALL, then LC_MESSAGES, then LANG.
        {"", "ja_JP", "de_DE", 4, "japanese_japan.932", "Language: Language_Japan"},
        {"", "", "zh_TW.Big5", 1, "chinese (traditional)_taiwan.950", "Language: Language_TradChinese"},
        {"en_US", "ja_JP", "zh_TW", 2, "english_united states.1252", "Language: Language_English"},
    };
    enableLogging();
    for (const LocaleCase& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll) + "/" + c.lcMessages + "/" + c.lang);
        // All three variables are set for every case, so no value from an earlier case affects the
        // next one.
        tolvanest_test::ScopedEnvironment environment;
        environment.set("LC_ALL", c.lcAll);
        environment.set("LC_MESSAGES", c.lcMessages);
        environment.set("LANG", c.lang);
        const size_t before = loggedTexts().size();
        EXPECT_EQ(detectLanguage(), c.language);
        const std::vector<std::string> texts = loggedTexts();
        // Each detection logs exactly two lines: the detected name, then the choice.
        ASSERT_EQ(texts.size(), before + 2);
        EXPECT_EQ(texts[before], std::string("[T][Normal] Detect language: ") + c.detected);
        EXPECT_EQ(texts[before + 1], std::string("[T][Normal] ") + c.chosen);
    }
}

// ---- the text table -----------------------------------------------------------------------

TEST(MonitorUiTexts, EachLanguageHasEveryTextAndTheAboutTextsTheirPlaceholders)
{
    const struct {
        int32_t language;
        UiTextSlot slot;
        std::u16string text;
    } samples[] = {
        {kLanguageEnglish, kTextSwitchTo, u"Switch to"},
        {kLanguageEnglish, kTextScreenshotSaved, u"Output ==FileName== to desktop success"},
        {kLanguageTradChinese, kTextMenuQuit, u"離開"},
        {kLanguageJapanese, kTextMenuLanguage, u"語言"},
        {kLanguageJapanese, kTextVersionLabel, u"バージョン："},
        {kLanguageSimpChinese, kTextScreenshotSaved, u"已成功輸出 ==FileName== 至桌面"},
        {kLanguageSimpChinese, kTextTurnOnDebugMode, u"开启除错模式"},
        {3, kTextMenuAbout, u"About"},  // an unknown language: English
    };
    for (const auto& sample : samples) {
        // loadUiTexts reads the language from uiLanguage, so the language must be stored before
        // the table is loaded.
        uiLanguage.store(sample.language);
        loadUiTexts();
        EXPECT_EQ(uiText(sample.slot), sample.text) << sample.language << " " << sample.slot;
    }
    for (int32_t language : {kLanguageTradChinese, kLanguageEnglish, kLanguageJapanese, kLanguageSimpChinese}) {
        uiLanguage.store(language);
        loadUiTexts();
        // Every slot must have a text in every supported language.
        for (size_t slot = 0; slot < kUiTextSlots; ++slot)
            EXPECT_FALSE(uiText(static_cast<UiTextSlot>(slot)).empty()) << language << " " << slot;
        // The debug About text carries all four placeholders. The normal one carries only the
        // installer version and publisher, and none of the others.
        const std::u16string debug = uiText(kTextAboutDebug), normal = uiText(kTextAboutNormal);
        for (const char16_t* placeholder :
             {u"=ServerVersion=", u"=MonitorVersion=", u"=InstallerVersion=", u"=Publisher="})
            EXPECT_NE(debug.find(placeholder), std::u16string::npos) << language;
        EXPECT_NE(normal.find(u"=InstallerVersion="), std::u16string::npos) << language;
        EXPECT_NE(normal.find(u"=Publisher="), std::u16string::npos) << language;
        for (const char16_t* placeholder : {u"=ServerVersion=", u"=MonitorVersion=", u"=TolvanestName="})
            EXPECT_EQ(normal.find(placeholder), std::u16string::npos) << language;
    }
    // uiLanguage is shared by the whole program, so it is set back to English for the tests that
    // follow.
    uiLanguage.store(kLanguageEnglish);
}

// ---- description files, key sequences, the settings text -----------------------------------

TEST(MonitorAboutBox, DescriptionFilesEndWithDisplayNameTxt)
{
    // A path counts only if it ends exactly in "DisplayName.txt". So OldDisplayName.txt counts,
    // while a different case or a further suffix does not.
    const struct {
        const char* path;
        bool description;
    } cases[] = {
        {"C:\\Data\\Comp\\DisplayName.txt", true},
        {"C:\\Data\\Comp\\OldDisplayName.txt", true},
        {"C:\\DisplayName.txt", true},         // 18 characters
        {"\\DisplayName.txt", true},           // 16
        {"DisplayName.txt", true},             // 15: longer than 14
        {"C:\\Data\\displayname.txt", false},  // case matters
        {"C:\\Data\\DisplayName.txt.bak", false},
        {"C:\\Data\\Version.txt", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDisplayNameFile(c.path), c.description) << (c.path ? c.path : "(null)");
}

TEST_F(MonitorUtilTest, ComponentsOfNoFolderAreOnlyAWarning)
{
    enableLogging();
    // componentList is shared, so it is emptied first; any text found afterwards comes from this
    // scan.
    componentList[0] = u'\0';
    scanComponents(nullptr);
    EXPECT_EQ(componentList[0], u'\0');
    const std::vector<std::string> texts = loggedTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The warning names the null parameter and its source file.
    EXPECT_NE(texts[0].find("[T][Warning] Parameter dirn is null at AboutBox.cpp "), std::string::npos) << texts[0];
}

TEST_F(MonitorUtilTest, ComponentScanPassesOverPathsTooLongToHold)
{
    // A folder whose path takes 510 or 511 of the 512 characters, holding a
    // folder and a description file: their paths do not fit. Listed first,
    // before the one component whose paths fit.
    for (size_t folderLength : {510u, 511u}) {
        SCOPED_TRACE(folderLength);
        // Grows the folder path in parts of at most 200 'A's, each after a '\'. For 510:
        // "C:\Scan510" is 10 characters, then 211, then 412. The last part is min(200, 510 - 412 -
        // 1) = 97 characters, which makes exactly 510.
        const std::string scan = "C:\\Scan" + std::to_string(folderLength);
        std::string folder = scan;
        while (folder.size() < folderLength) {
            const size_t room = std::min<size_t>(200, folderLength - folder.size() - 1);
            folder += "\\" + std::string(room, 'A');
        }
        ASSERT_EQ(folder.size(), folderLength);
        // The sub-folder x, and the description file beside it, give paths longer than the 512
        // characters can hold. Only ZComp may appear in the list.
        ASSERT_TRUE(fs::create_directories(native(folder + "\\x")));
        ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(native(folder + "\\x\\DisplayName.txt"), "Hidden"));
        ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(native(folder + "\\DisplayName.txt"), "Cut"));
        ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(native(scan + "\\ZComp\\DisplayName.txt"), "Signer"));
        ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(native(scan + "\\ZComp\\Version.txt"), "1.2.3"));

        componentList[0] = u'\0';
        scanComponents(wide(scan).c_str());
        // A listed component reads "name, version label, version", then a space and a newline.
        EXPECT_EQ(std::u16string(componentList), u"Signer " + uiText(kTextVersionLabel) + u"1.2.3 \n");
    }
}

TEST_F(MonitorUtilTest, ComponentScanStaysInsideItsFolder)
{
    // A folder whose name holds a '\' would read as folders on the way once
    // joined to its path: these climb out to a description file beside the
    // scanned folder, and sort before the one component inside it.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(native("C:\\Other\\DisplayName.txt"), "Outsider"));
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(native("C:\\Scan\\ZComp\\DisplayName.txt"), "Signer"));
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(native("C:\\Scan\\ZComp\\Version.txt"), "1.2.3"));
    for (const char* name : {"..\\Other", "A\\..\\..\\Other"}) {
        SCOPED_TRACE(name);
        // On the host, '\' is an ordinary character in a name, so each name is made as a single
        // folder whose name holds the backslashes.
        const std::string folder = native("C:\\Scan") + "/" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        componentList[0] = u'\0';
        scanComponents(u"C:\\Scan");
        EXPECT_EQ(std::u16string(componentList), u"Signer " + uiText(kTextVersionLabel) + u"1.2.3 \n");
        // The folder is removed, so the next name is scanned beside ZComp alone.
        ASSERT_EQ(rmdir(folder.c_str()), 0);
    }
}

TEST_F(MonitorUtilTest, KeySequencesHoldAtMost63Codes)
{
    enableLogging();
    // A zero code ends the sequence early, whatever count is given, so only 'A' and 'B' are kept.
    const int32_t stopsAtZero[] = {'A', 'B', 0, 'C'};
    CheatCode* sequence = initCheatCode(stopsAtZero, 4);
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->length, 2);
    EXPECT_EQ(sequence->codes[0], 'A');
    EXPECT_EQ(sequence->codes[1], 'B');
    EXPECT_NE(sequence->action, nullptr);
    // The sequence is allocated with malloc-compatible memory, and the caller frees it.
    free(sequence);

    std::vector<int32_t> codes(64, 'K');
    // 63 codes is the most accepted; 64 are refused with an error line.
    sequence = initCheatCode(codes.data(), 63);
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->length, 63);
    free(sequence);
    EXPECT_EQ(initCheatCode(codes.data(), 64), nullptr);
    EXPECT_EQ(initCheatCode(nullptr, 3), nullptr);
    // Only the refused length and the null input log anything: two lines in all.
    const std::vector<std::string> texts = loggedTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "[T][Error]  Init cheat code error, input too long");
    EXPECT_NE(texts[1].find("[T][Warning] Parameter inputCheatCode is null at TolvanestCheatCode.cpp "),
              std::string::npos)
        << texts[1];
}

TEST(MonitorSettingsText, ThreeLinesInTheirOrder)
{
    // The three settings are program-wide flags. The text shows their current values, one per
    // line, in a fixed order.
    isScreenShot.store(true);
    silentMode.store(false);
    autoCheckUpdate.store(false);
    EXPECT_EQ(take(buildSettingsText()), "isScreenShot=true\nsilentmode=false\nautocheckupdate=false\n");
    isScreenShot.store(false);
    autoCheckUpdate.store(true);
    EXPECT_EQ(take(buildSettingsText()), "isScreenShot=false\nsilentmode=false\nautocheckupdate=true\n");
}

// ---- the sweep of the notification area ---------------------------------------------------

TEST_F(MonitorUtilTest, TheSweepFindsNoShellWindowsAndSaysSo)
{
    enableLogging();
    const std::vector<std::string> expected = {
        "[T][Error] Get SysPager Error: 2",
        "[T][Error] Get NotifyIconOverflowWindow Error: 2",
    };
    // Without shell windows, the sweep logs a failure for each of the two windows it looks for,
    // and goes no further.
    sweepTrayArea();
    EXPECT_EQ(loggedTexts(), expected);
    // A window of the tray's class has no icon windows inside.
    ASSERT_TRUE(platform::registerWindowClass("Shell_TrayWnd", platform::defaultWindowProcedure));
    platform::WindowHandle tray = platform::createWindow("Shell_TrayWnd", "", false);
    ASSERT_NE(tray, platform::kNoWindow);
    sweepTrayArea();
    // The window and its class are removed, so no later test finds a tray window.
    platform::destroyWindow(tray);
    platform::unregisterWindowClass("Shell_TrayWnd");
    std::vector<std::string> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(loggedTexts(), twice);
}

}  // namespace
