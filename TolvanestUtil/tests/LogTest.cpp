// The log front end: where setLog finds the settings file, what it writes,
// the message operations and their tags, switching off and on again, the
// prefix cut, and values that try to start a line of their own.
#include "TolvanestUtil/Log.h"

#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using log_test::FrontLogTest;
using tolvanest_test::TestInstallation;

namespace {

// setLog looks for VellacorTolvanest.ini by that exact name; this builds its path inside a native
// test folder.
std::string settingsIn(const std::string& nativeFolder) { return nativeFolder + "/VellacorTolvanest.ini"; }

// Every file under a native folder whose name contains `part`.
std::vector<std::string> filesNamedLike(const std::string& root, const std::string& part)
{
    // recursive_directory_iterator throws if root does not exist, which fails the test instead of
    // counting as no files.
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// No folder holds a settings file, so setLog returns false and logNormal is a no-op. The checks
// cover both .log files under the installation root and any QelLog-named file under the drive.
TEST_F(FrontLogTest, NoSettingsFileAnywhereLeavesLoggingOff)
{
    EXPECT_FALSE(setLog("VellacorTolvanest"));
    EXPECT_FALSE(logFrontState.logEnabled.load());
    logNormal("nothing ", "written");
    EXPECT_TRUE(filesNamedLike(inst.root(), ".log").empty());
    EXPECT_TRUE(filesNamedLike(inst.drive(), "QelLog").empty());
}

// Level 5 yields exactly three lines: the enable line with the settings path, the build-time line
// from setLog, and the state line. tempFolder() is joined without a separator, so it ends with
// one.
TEST_F(FrontLogTest, SettingsInTheTempFolder)
{
    writeSettings(settingsIn(inst.temp()), settingsText("5"));
    ASSERT_TRUE(setLog("VellacorTolvanest"));
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string settingsPath = platform::tempFolder() + "VellacorTolvanest.ini";
    EXPECT_EQ(log_test::textOf(lines[0]), "Log Enable '" + settingsPath + "'");
    EXPECT_TRUE(
        std::regex_match(log_test::textOf(lines[1]),
                         std::regex(R"(Log\.cpp \d+ setLog Compile Time : \w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d)")))
        << lines[1];
    EXPECT_EQ(log_test::textOf(lines[2]), "[VellacorTolvanest][Normal] Log state: Enable");
    // The state line is written at the debug level, which shows in its level tag.
    EXPECT_NE(lines[2].find(" [DEBUG] ["), std::string::npos);
}

// Both folders hold a settings file; the log file named in the Windows one is the one taken.
TEST_F(FrontLogTest, WindowsFolderComesBeforeTheTempFolder)
{
    writeSettings(settingsIn(inst.windows()), settingsText("5", "windows.log"));
    writeSettings(settingsIn(inst.temp()), settingsText("5", "temp.log"));
    ASSERT_TRUE(setLog("T"));
    EXPECT_STREQ(qelLogState.logFile, "C:\\logs\\windows.log");
}

TEST_F(FrontLogTest, BareNameSearchWhenNoFolderHasTheFile)
{
    // Not in the program, Windows or temp folder: the engine's own search
    // finds it in %HOMEDRIVE%%HOMEPATH%.
    writeSettings(settingsIn(inst.home()), settingsText("5", "home.log"));
    ASSERT_TRUE(setLog("T"));
    EXPECT_STREQ(qelLogState.logFile, "C:\\logs\\home.log");
}

// Run in a copy of this test program (see ProgramFolderComesFirst).
TEST(LogChild, SetLogFromTheProgramFolder)
{
    // The variable is set only by the parent in ProgramFolderComesFirst, so ordinary runs skip
    // this test.
    if (!std::getenv("TOLVANEST_LOG_CHILD"))
        GTEST_SKIP() << "only run as the child of ProgramFolderComesFirst";
    ASSERT_TRUE(setLog("Child"));
    logNormal("child ", "here");
}

TEST_F(FrontLogTest, ProgramFolderComesFirst)
{
    // A copy of this program in a folder of its own, with a settings file
    // beside it and another one in the Windows folder.
    char self[PATH_MAX];
    // readlink does not null-terminate, hence the one byte kept free and the terminator written
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string folder = inst.root() + "/program";
    std::filesystem::create_directories(folder);
    const std::string copy = folder + "/LogTestCopy";
    // copyFileExclusive takes Windows-style paths, so both native paths are converted first.
    ASSERT_TRUE(platform::copyFileExclusive(platform::toWindowsPath(self), platform::toWindowsPath(copy)));
    writeSettings(settingsIn(folder), settingsText("5", "program.log"));
    writeSettings(settingsIn(inst.windows()), settingsText("5", "windows.log"));

    // The child runs the copy limited to LogChild, so the copy's own folder is the program folder
    // setLog searches first. _exit(127) ends a child whose exec failed without running this
    // process's exit handlers.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TOLVANEST_LOG_CHILD", "1", 1);
        execl(copy.c_str(), copy.c_str(), "--gtest_filter=LogChild.SetLogFromTheProgramFolder", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto files = log_test::filesIn(logFolder());
    // A single program_<date>.log shows that the settings beside the program beat the ones in the
    // Windows folder.
    ASSERT_EQ(files, std::vector<std::string>{"program_" + log_test::today() + ".log"});
    auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(log_test::textOf(lines.back()), "[Child][Normal] child here");
}

// At level 3 the enable line is still written, tagged WARN, while both the Normal and the Error
// messages are dropped.
TEST_F(FrontLogTest, LevelBelowFiveWritesOnlyTheEnableLine)
{
    writeSettings(settingsIn(inst.temp()), settingsText("3"));
    EXPECT_TRUE(setLog("T"));
    logNormal("not ", "written");
    logError("not ", "written either");
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" [WARN ] "), std::string::npos);
    EXPECT_EQ(log_test::textOf(lines[0]).rfind("Log Enable '", 0), 0u);
}

// Engine, front end and log folder are reset for each level, so every run starts unconfigured. The
// two spaces after the stamp show the empty level tag, followed by the two five-digit ids.
TEST_F(FrontLogTest, LevelZeroOrEmptyConfiguresWithAnEmptyTag)
{
    for (const char* level : {"0", ""}) {
        log_test::resetEngine();
        log_test::resetFrontEnd();
        std::filesystem::remove_all(logFolder());
        std::filesystem::create_directories(logFolder());
        writeSettings(settingsIn(inst.temp()), settingsText(level));
        EXPECT_TRUE(setLog("T")) << '"' << level << '"';
        logNormal("not ", "written");
        auto lines = logLines();
        ASSERT_EQ(lines.size(), 1u);
        // The stamp, an empty tag, the ids.
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(^\S+ \S+  \[\d{5}-\d{5}\] Log Enable '.*'$)")))
            << lines[0];
    }
}

// A settings file with mode 0666 is writable by anyone; setLog refuses it and no log file appears.
TEST_F(FrontLogTest, SettingsOthersMayChangeAreIgnored)
{
    writeSettings(settingsIn(inst.temp()), settingsText("5"), 0666);
    EXPECT_FALSE(setLog("T"));
    EXPECT_TRUE(log_test::filesIn(logFolder()).empty());
}

// A null prefix returns false. A second call while enabled returns true but keeps the first prefix
// and log file.
TEST_F(FrontLogTest, NullPrefixAndSecondCall)
{
    EXPECT_FALSE(setLog(nullptr));
    writeSettings(settingsIn(inst.temp()), settingsText("5", "first.log"));
    ASSERT_TRUE(setLog("T"));
    // While enabled, setLog changes nothing (the changed settings wait).
    writeSettings(settingsIn(inst.temp()), settingsText("5", "second.log"));
    EXPECT_TRUE(setLog("Other"));
    EXPECT_STREQ(logFrontState.prefix, "T");
    EXPECT_STREQ(qelLogState.logFile, "C:\\logs\\first.log");
}

// A 100-character prefix comes out as 63 characters in the line's first bracket.
TEST_F(FrontLogTest, PrefixIsCutTo63Characters)
{
    const std::string prefix(100, 'p');
    enableLogging(prefix.c_str());
    logNormal("m", "v");
    auto texts = loggedTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "[" + std::string(63, 'p') + "][Normal] mv");
}

// Integers print in decimal, including the int32 maximum. Wide text is written as UTF-8: U+4E2D
// becomes E4 B8 AD and U+00E9 becomes C3 A9. A null message or value adds nothing.
TEST_F(FrontLogTest, MessageOperationsAndTheirTags)
{
    enableLogging("VellacorTolvanest");
    logNormal("Normal: ", "text");
    logWarning("Warning: ", "text");
    logError("Error: ", "text");
    logNormalInt("Normal int: ", -42);
    logWarningInt("Warning int: ", 2147483647);
    logErrorInt("Error int: ", 0);
    logNormalWide("Wide: ", u"\u4E2D\u00E9");
    logNormalWide("Wide null: ", nullptr);
    logNormal(nullptr, nullptr);
    logWarning("only message", nullptr);
    const std::vector<std::string> expected = {
        "[VellacorTolvanest][Normal] Normal: text",
        "[VellacorTolvanest][Warning] Warning: text",
        "[VellacorTolvanest][Error] Error: text",
        "[VellacorTolvanest][Normal] Normal int: -42",
        "[VellacorTolvanest][Warning] Warning int: 2147483647",
        "[VellacorTolvanest][Error] Error int: 0",
        "[VellacorTolvanest][Normal] Wide: \xE4\xB8\xAD\xC3\xA9",
        "[VellacorTolvanest][Normal] Wide null: ",
        "[VellacorTolvanest][Normal] ",
        "[VellacorTolvanest][Warning] only message",
    };
    EXPECT_EQ(loggedTexts(), expected);
}

// Disabling writes one final state line and zeroes the engine's configured flag and level. The
// mutex handle survives, and a later setLog reads the settings file again and reuses it.
TEST_F(FrontLogTest, DisableThenSetLogAgainReadsTheSettingsAgain)
{
    enableLogging();
    disableLogging();
    logNormal("after ", "disable");
    EXPECT_EQ(loggedTexts(), std::vector<std::string>{"[T][Normal] Log state: Disable"});
    EXPECT_FALSE(logFrontState.logEnabled.load());
    EXPECT_EQ(qelLogState.configured.load(), 0);
    EXPECT_EQ(qelLogState.level.load(), 0);
    platform::Handle mutex = qelLogState.mutex.load();

    writeSettings(settingsIn(inst.temp()), settingsText("5", "again.log"));
    ASSERT_TRUE(setLog("T"));
    EXPECT_STREQ(qelLogState.logFile, "C:\\logs\\again.log");
    EXPECT_EQ(qelLogState.mutex.load(), mutex);

    // Settings deleted meanwhile: logging stays off.
    disableLogging();
    ASSERT_EQ(unlink(settingsIn(inst.temp()).c_str()), 0);
    EXPECT_FALSE(setLog("T"));
}

// CR and LF inside values are written as the literal characters \r and \n, so a value holding a
// complete fake line stays inside one real line.
TEST_F(FrontLogTest, ValuesCannotStartALineOfTheirOwn)
{
    enableLogging();
    logNormal("Value: ", "x\r\n2030-01-01 00:00:00.000 [DEBUG] [00001-00001] [T][Error] forged");
    logNormalWide("Wide: ", u"a\nb");
    EXPECT_EQ(loggedTexts(),
              (std::vector<std::string>{
                  "[T][Normal] Value: x\\r\\n2030-01-01 00:00:00.000 [DEBUG] [00001-00001] [T][Error] forged",
                  "[T][Normal] Wide: a\\nb"}));
}

// logNullParameter keeps only the file name of the path, as a Warning. logAllocFailure writes two
// Error lines, one for the file and one for the line number.
TEST_F(FrontLogTest, SharedReports)
{
    enableLogging();
    logNullParameter("dirn", "/some/where/TolvanestMonitor.cpp", 77);
    logAllocFailure("/some/where/Json.cpp", 12);
    EXPECT_EQ(loggedTexts(), (std::vector<std::string>{"[T][Warning] Parameter dirn is null at TolvanestMonitor.cpp 77",
                                                       "[T][Error] Memory allocate fail at file: Json.cpp",
                                                       "[T][Error] Memory allocate fail at line: 12"}));
}

}  // namespace
