// The log engine: the ini reader's rules, configuration and the bare-name
// search, line format and level tags, file naming with date and rotation,
// escaping, and writers in several threads and processes at once.
#include "QelLog/QelLog.h"

#include "QelLog/tests/LogTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using log_test::EngineTest;
using tolvanest_test::TestInstallation;

namespace {

// Groups: 1 is the local stamp with milliseconds, 2 is a five-character level tag in brackets or
// nothing, 3 and 4 are two five-digit fields, and 5 is the text. With no tag the stamp is followed
// by two spaces, because the empty alternative still sits between two literal spaces. Group 3 is
// checked against the process id modulo 100000. Group 4 is never checked.
const std::regex kLinePattern(
    R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) (\[[A-Z ]{5}\]|) \[(\d{5})-(\d{5})\] (.*)$)");

// ---- the ini reader's helpers ---------------------------------------------------

TEST(IniSection, HeaderShapes)
{
    // A null name accepts a header with any name, even "[]". A non-null name is compared without
    // regard to case, after trimming blanks inside and outside the brackets. Any other text on the
    // line refuses it.
    const struct {
        const char* line;
        const char* name;
        bool expected;
    } cases[] = {
        {"[VellacorTolvanest]\n", "VellacorTolvanest", true},
        {"  [ vellacortolvanest ]  \r\n", "VellacorTolvanest", true},
        {"\t[VELLACORTOLVANEST]", "VellacorTolvanest", true},
        {"[VellacorTolvanest] x", "VellacorTolvanest", false},
        {"x [VellacorTolvanest]", "VellacorTolvanest", false},
        {"[VellacorTolvanestX]", "VellacorTolvanest", false},
        {"[Vellacor Tolvanest]", "VellacorTolvanest", false},
        {"[]", "VellacorTolvanest", false},
        {"[ ]", "", false},
        {"[]\n", nullptr, true},
        {"[Other]\n", nullptr, true},
        {"[", nullptr, false},
        {"]", nullptr, false},
        {"Log Level=5", nullptr, false},
        {"", nullptr, false},
    };
    // A null name is shown as "(any)" in the failure message, so streaming the null pointer is
    // avoided.
    for (const auto& c : cases)
        EXPECT_EQ(isIniSection(c.line, c.name), c.expected) << '"' << c.line << "\" " << (c.name ? c.name : "(any)");
}

// matchIniKey returns the rest of the line after the first '=', line end included. Trimming is
// left to trimIniValue. A leading blank, a ';' or a blank before '=' all mean no match.
TEST(IniKey, KeyMustStartTheLineAndTouchTheEqualsSign)
{
    // A null value means matchIniKey must return a null pointer.
    const struct {
        const char* line;
        const char* value;  // null: no match
    } cases[] = {
        {"Log Level=5\n", "5\n"},  {"log level=5", "5"},      {"LOG LEVEL=", ""},        {"Log Level==5", "=5"},
        {" Log Level=5", nullptr}, {"Log Level =5", nullptr}, {"Log Levels=5", nullptr}, {"Log Leve=5", nullptr},
        {";Log Level=5", nullptr}, {"Log Level 5", nullptr},
    };
    for (const auto& c : cases) {
        // On "Log Level==5" only the first '=' is consumed, so the value is "=5".
        const char* found = matchIniKey(c.line, "Log Level");
        if (!c.value)
            EXPECT_EQ(found, nullptr) << c.line;
        else
            EXPECT_STREQ(found, c.value) << c.line;
    }
}

// The value is trimmed in place. The line end always goes. Quotes are removed only when the value
// starts and ends with the same quote mark after the outer blanks; inner quotes are kept. Unpaired
// or mixed quotes leave the text as written.
TEST(IniValue, TrimRules)
{
    const struct {
        const char* raw;
        const char* trimmed;
    } cases[] = {
        {"C:\\x.log\r\n", "C:\\x.log"},
        {"  C:\\x.log\n", "  C:\\x.log"},  // leading blanks stay without quotes
        {"\"C:\\x.log\"\n", "C:\\x.log"},
        {"  'C:\\x.log'  \n", "C:\\x.log"},  // between the first and the last quote
        {"\"a\"b\"\n", "a\"b"},
        {"\"unpaired\n", "\"unpaired"},
        {"'mixed\"\n", "'mixed\""},
        {"\"\"", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // 64 bytes hold every raw case. The copy gives trimIniValue a writable buffer, since it
        // changes the string in place.
        char value[64];
        strcpy(value, c.raw);
        trimIniValue(value);
        EXPECT_STREQ(value, c.trimmed) << c.raw;
    }
}

// ---- getIniValue on files ----------------------------------------------------------

class IniFileTest : public EngineTest {
protected:
    // Writes the settings with the given permission bits and reads them back through the drive
    // mapping, where C:\s.ini is inst.drive()/s.ini.
    int read(const std::string& contents, const char* key, int outSize = 128, mode_t mode = 0644)
    {
        writeSettings(inst.drive() + "/s.ini", contents, mode);
        // The buffer is filled with 'z' first, so an empty result must come from getIniValue
        // itself, not from an earlier case.
        std::memset(value, 'z', sizeof value);
        return getIniValue(key, value, outSize, "C:\\s.ini");
    }
    // 300 bytes cover the largest outSize used below, which is 300 itself.
    char value[300];
};

// Only the first header of our section is read, and any later header ends it, even one with the
// same name. When a key appears twice, the first one wins.
TEST_F(IniFileTest, LookupResults)
{
    const struct {
        const char* name;
        std::string contents;
        const char* key;
        int result;
        const char* value;
    } cases[] = {
        {"Found", "[VellacorTolvanest]\r\nLog Level=5\r\n", "Log Level", 0, "5"},
        {"CaseOfKeyAndSection", "[vellacortolvanest]\nlog level=4\n", "Log Level", 0, "4"},
        {"EmptyValue", "[VellacorTolvanest]\nLog Level=\n", "Log Level", 0, ""},
        {"LastLineWithoutLineEnd", "[VellacorTolvanest]\nLog Level=3", "Log Level", 0, "3"},
        {"Quoted", "[VellacorTolvanest]\nLog File=\"C:\\a b\\x.log\"\n", "Log File", 0, "C:\\a b\\x.log"},
        {"NoSection", "[Other]\nLog Level=5\n", "Log Level", kIniNoSection, ""},
        {"EmptyFile", "", "Log Level", kIniNoSection, ""},
        {"KeyMissing", "[VellacorTolvanest]\nLog File=x\n", "Log Level", kIniNoKey, ""},
        {"KeyInNextSection", "[VellacorTolvanest]\n[Other]\nLog Level=5\n", "Log Level", kIniNoKey, ""},
        {"OnlyFirstSectionRead", "[VellacorTolvanest]\n[VellacorTolvanest]\nLog Level=5\n", "Log Level", kIniNoKey, ""},
        {"Indented", "[VellacorTolvanest]\n  Log Level=5\n", "Log Level", kIniNoKey, ""},
        {"BlankBeforeEquals", "[VellacorTolvanest]\nLog Level =5\n", "Log Level", kIniNoKey, ""},
        {"Comment", "[VellacorTolvanest]\n;Log Level=5\n", "Log Level", kIniNoKey, ""},
        {"FirstOfTwo", "[VellacorTolvanest]\nLog Level=1\nLog Level=2\n", "Log Level", 0, "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.contents, c.key), c.result) << c.name;
        // With kIniNoSection the contents of value are not promised, so they are not compared.
        if (c.result == 0 || c.result == kIniNoKey) {
            EXPECT_STREQ(value, c.value) << c.name;
        }
    }
}

TEST_F(IniFileTest, ValueLongerThanTheBufferIsRefused)
{
    // 3 + 200 + 4 gives a 207-character value. It is refused with 128 bytes and taken with 300.
    std::string file = "C:\\" + std::string(200, 'f') + ".log";
    EXPECT_EQ(read("[VellacorTolvanest]\nLog File=" + file + "\n", "Log File", 128), kIniValueTooLong);
    EXPECT_EQ(read("[VellacorTolvanest]\nLog File=" + file + "\n", "Log File", 300), 0);
    EXPECT_EQ(std::string(value), file);
    // The limit is outSize - 1 characters: 15 fit in 16 bytes, 16 do not.
    EXPECT_EQ(read("[VellacorTolvanest]\nLog Level=" + std::string(15, '7') + "\n", "Log Level", 16), 0);
    // Sixteen characters need 17 bytes with the terminator, so a 16-byte buffer refuses them.
    EXPECT_EQ(read("[VellacorTolvanest]\nLog Level=" + std::string(16, '7') + "\n", "Log Level", 16), kIniValueTooLong);
    // A quoted value counts without its quotes.
    EXPECT_EQ(read("[VellacorTolvanest]\nLog Level=\"" + std::string(15, '7') + "\"\n", "Log Level", 16), 0);
}

// The reader takes each line in pieces. Only the first piece of a line is tested as a key or a
// header, so text that a long line pushes into a later piece can never match.
TEST_F(IniFileTest, LongLinesAreLookedAtPieceByPiece)
{
    // A line longer than a piece goes on in the next piece; the reader still
    // finds the key in the line after it.
    std::string contents = "[VellacorTolvanest]\n;" + std::string(500, 'c') + "\nLog Level=5\n";
    // The ';' line runs to 502 characters, yet the key on the next line is still found with
    // 16-byte pieces.
    EXPECT_EQ(read(contents, "Log Level", 16), 0);
    EXPECT_STREQ(value, "5");
    // The tail of a long line is no line of its own: neither a key ...
    EXPECT_EQ(read("[VellacorTolvanest]\nX=abcdefghijklmLog Level=5\n", "Log Level", 16), kIniNoKey);
    // ... nor a section header, nor the header that ends the section.
    EXPECT_EQ(read(";" + std::string(254, 'a') + "[VellacorTolvanest]\nLog Level=4\n", "Log Level", 16), kIniNoSection);
    // "[Other]" starts the second piece in the same way. It does not end the section, and the key
    // after it is found.
    EXPECT_EQ(read("[VellacorTolvanest]\nX=" + std::string(13, 'b') + "[Other]\nLog Level=6\n", "Log Level", 16), 0);
    EXPECT_STREQ(value, "6");
    // A header longer than a piece still ends the section: the next section's
    // keys are not ours (16 bytes is the room "Log Level" is read into).
    const std::string nextSection = "[VellacorTolvanest]\nLog File=x\n[VellacorTolvanestMonitor]\nLog Level=5\n";
    // "[VellacorTolvanestMonitor]" is 26 characters, longer than a 16-byte piece. It still ends
    // our section, so its "Log Level" is not taken.
    EXPECT_EQ(read(nextSection, "Log Level", 16), kIniNoKey);
    EXPECT_EQ(read("[VellacorTolvanest]\n[" + std::string(300, 'o') + "]\nLog Level=5\n", "Log Level", 128), kIniNoKey);
    // A second "[VellacorTolvanest]" after the other section is ignored, since only the first
    // section is read.
    EXPECT_EQ(read(nextSection + "[VellacorTolvanest]\nLog Level=2\n", "Log Level", 16), kIniNoKey);
    // Keys before the long header are still found.
    EXPECT_EQ(read(nextSection, "Log File", 16), 0);
    EXPECT_STREQ(value, "x");
}

// Both a missing file and a null path report kIniFileNotOpened.
TEST_F(IniFileTest, FileThatCannotBeUsed)
{
    EXPECT_EQ(getIniValue("Log Level", value, 16, "C:\\missing.ini"), kIniFileNotOpened);
    EXPECT_EQ(getIniValue("Log Level", value, 16, nullptr), kIniFileNotOpened);
    // Settings others may change are not taken.
    EXPECT_EQ(read("[VellacorTolvanest]\nLog Level=5\n", "Log Level", 16, 0664), kIniFileNotOpened);
    // A file writable by group (0664) or by others (0646) is refused. Owner-only write (0600) is
    // accepted.
    EXPECT_EQ(read("[VellacorTolvanest]\nLog Level=5\n", "Log Level", 16, 0646), kIniFileNotOpened);
    EXPECT_EQ(read("[VellacorTolvanest]\nLog Level=5\n", "Log Level", 16, 0600), 0);
    // Buffers too small to hold any value.
    EXPECT_EQ(getIniValue("Log Level", value, 1, "C:\\s.ini"), kIniValueTooLong);
    // A buffer of one byte, or a null buffer, leaves no room for any value. It reports
    // kIniValueTooLong even though the file read just before is usable.
    EXPECT_EQ(getIniValue("Log Level", nullptr, 16, "C:\\s.ini"), kIniValueTooLong);
}

// ---- configuration -------------------------------------------------------------------

TEST_F(EngineTest, ConfigureWritesTheEnableLineAtItsOwnLevel)
{
    // The enable line is written whatever the level, with the tag of the configured level. Levels
    // "0", "" and "9" give no tag. " 2x" is read as 2.
    const struct {
        const char* level;
        const char* tag;
    } cases[] = {{"3", "[WARN ]"}, {"0", ""}, {"", ""}, {"5", "[DEBUG]"}, {"9", ""}, {" 2x", "[ERROR]"}};
    for (const auto& c : cases) {
        // Each case starts from a fresh engine and an empty log folder, so logLines sees only this
        // case's file.
        log_test::resetEngine();
        std::filesystem::remove_all(logFolder());
        std::filesystem::create_directories(logFolder());
        writeSettings(inst.drive() + "/s.ini", settingsText(c.level));
        ASSERT_EQ(configureLog("C:\\s.ini"), 0) << c.level;
        EXPECT_EQ(qelLogState.configured.load(), 1);
        // A second configureLog while configured returns -1 and writes no second line.
        EXPECT_EQ(configureLog("C:\\s.ini"), -1);
        auto lines = logLines();
        ASSERT_EQ(lines.size(), 1u) << c.level;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[0], match, kLinePattern)) << lines[0];
        EXPECT_EQ(match[2].str(), c.tag) << c.level;
        EXPECT_EQ(match[5].str(), "Log Enable 'C:\\s.ini'");
    }
}

// A failed configuration still stores "Log File" and "Log MaxSize". It leaves configured and level
// at 0, opens no mutex and creates no file.
TEST_F(EngineTest, WithoutLogLevelNothingIsConfigured)
{
    writeSettings(inst.drive() + "/s.ini", "[VellacorTolvanest]\nLog File=C:\\logs\\x.log\nLog MaxSize=77\n");
    EXPECT_EQ(configureLog("C:\\s.ini"), kIniNoKey);
    EXPECT_EQ(qelLogState.configured.load(), 0);
    EXPECT_EQ(qelLogState.level.load(), 0);
    // "Log File" and "Log MaxSize" are taken; the mutex waits for a first line.
    EXPECT_STREQ(qelLogState.logFile, "C:\\logs\\x.log");
    EXPECT_EQ(qelLogState.maxSize.load(), 77);
    EXPECT_EQ(qelLogState.mutex.load(), nullptr);
    EXPECT_TRUE(log_test::filesIn(logFolder()).empty());

    // Nor is the "Log Level" of the section after ours, whatever the length of its header.
    writeSettings(inst.drive() + "/s.ini",
                  "[VellacorTolvanest]\nLog File=C:\\logs\\x.log\n[VellacorTolvanestMonitor]\nLog Level=5\n");
    EXPECT_EQ(configureLog("C:\\s.ini"), kIniNoKey);
    EXPECT_EQ(qelLogState.configured.load(), 0);
    EXPECT_TRUE(log_test::filesIn(logFolder()).empty());

    // A failed open puts the file name back to kDefaultLogFile and the size limit back to 0.
    EXPECT_EQ(configureLog("C:\\missing.ini"), kIniFileNotOpened);
    EXPECT_STREQ(qelLogState.logFile, kDefaultLogFile);
    EXPECT_EQ(qelLogState.maxSize.load(), 0);
}

// The default file name puts the dated log in the drive root, next to s.ini. A quoted "Log File"
// is used without its quotes.
TEST_F(EngineTest, DefaultLogFileAndQuotedLogFile)
{
    writeSettings(inst.drive() + "/s.ini", "[VellacorTolvanest]\nLog Level=5\n");
    ASSERT_EQ(configureLog("C:\\s.ini"), 0);
    EXPECT_EQ(log_test::filesIn(inst.drive()),
              (std::vector<std::string>{"QelLog_" + log_test::today() + ".log", "s.ini"}));

    log_test::resetEngine();
    writeSettings(inst.drive() + "/s.ini", "[VellacorTolvanest]\nLog File=\"C:\\logs\\quoted.log\"\nLog Level=5\n");
    ASSERT_EQ(configureLog("C:\\s.ini"), 0);
    EXPECT_EQ(log_test::filesIn(logFolder()), std::vector<std::string>{"quoted_" + log_test::today() + ".log"});
}

// The mutex handle is taken once and kept across configurations. Resetting configured to 0 alone
// lets configureLog run again.
TEST_F(EngineTest, MutexIsOpenedOnceAcrossConfigurations)
{
    writeSettings(inst.drive() + "/s.ini", settingsText("5"));
    ASSERT_EQ(configureLog("C:\\s.ini"), 0);
    platform::Handle first = qelLogState.mutex.load();
    ASSERT_NE(first, nullptr);
    // Only the flag is cleared; the handle stays in qelLogState.mutex.
    qelLogState.configured.store(0);  // as disableLogging leaves it
    ASSERT_EQ(configureLog("C:\\s.ini"), 0);
    EXPECT_EQ(qelLogState.mutex.load(), first);
}

TEST_F(EngineTest, BareNameSearchOrder)
{
    // Candidates: the Windows folder, %HOMEDRIVE%%HOMEPATH%, %HOMEDRIVE%\tmp.
    const std::string inWindows = inst.windows() + "/VellacorTolvanest.ini";
    const std::string inHome = inst.home() + "/VellacorTolvanest.ini";
    const std::string inTmp = inst.drive() + "/tmp/VellacorTolvanest.ini";
    writeSettings(inWindows, settingsText("5", "windows.log"));
    writeSettings(inHome, settingsText("5", "home.log"));
    writeSettings(inTmp, settingsText("5", "tmp.log"));
    ASSERT_EQ(configureLog("VellacorTolvanest.ini"), 0);
    EXPECT_STREQ(qelLogState.logFile, "C:\\logs\\windows.log");

    log_test::resetEngine();
    ASSERT_EQ(unlink(inWindows.c_str()), 0);
    ASSERT_EQ(configureLog("VellacorTolvanest.ini"), 0);
    EXPECT_STREQ(qelLogState.logFile, "C:\\logs\\home.log");

    log_test::resetEngine();
    ASSERT_EQ(unlink(inHome.c_str()), 0);
    ASSERT_EQ(configureLog("VellacorTolvanest.ini"), 0);
    EXPECT_STREQ(qelLogState.logFile, "C:\\logs\\tmp.log");

    // A candidate without "Log File" is passed over; the last one is used
    // anyway when none has it.
    log_test::resetEngine();
    // This copy now lacks "Log File", so it is passed over for the next candidate that exists.
    writeSettings(inWindows, "[VellacorTolvanest]\nLog Level=5\n");
    ASSERT_EQ(configureLog("VellacorTolvanest.ini"), 0);
    EXPECT_STREQ(qelLogState.logFile, "C:\\logs\\tmp.log");

    log_test::resetEngine();
    ASSERT_EQ(unlink(inTmp.c_str()), 0);
    // The Windows copy still exists but has no "Log File", and home and tmp are gone. The tmp
    // path, the last candidate, is the one opened, so the result is kIniFileNotOpened.
    EXPECT_EQ(configureLog("VellacorTolvanest.ini"), kIniFileNotOpened);
    EXPECT_STREQ(qelLogState.logFile, kDefaultLogFile);
}

// Sets an environment variable for the life of the object, then restores it.
class ScopedVariable {
public:
    // The name is kept as a pointer, so it must outlive the object. String literals are used here.
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied into a string because the pointer from getenv may not survive
        // the setenv that follows.
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old)
            old_ = old;
        // The third argument, 1, replaces a value that already exists.
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// A bare name is looked for only in the candidate folders, never relative to the current folder.
TEST_F(EngineTest, BareNameWithoutAUsableCandidateIsNotReadFromTheCurrentFolder)
{
    // A settings file in the current folder, and no candidate folder that
    // can be used: no Windows folder, home and tmp candidates past 128 bytes.
    const std::string current = inst.root() + "/current";
    std::filesystem::create_directories(current);
    writeSettings(current + "/VellacorTolvanest.ini", settingsText("5", "current.log"));
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder is changed to the one that holds a valid settings file, so reading it
    // would visibly configure "current.log".
    std::filesystem::current_path(current);
    {
        // A Windows folder that is not absolute is not used.
        ScopedVariable windows("TOLVANEST_WINDIR", "not/absolute");
        // "C:\" plus 130 characters is 133, so the home and tmp candidates built from it pass 128
        // bytes and are dropped.
        ScopedVariable drive("HOMEDRIVE", "C:\\" + std::string(130, 'h'));
        ScopedVariable path("HOMEPATH", "\\home");
        EXPECT_EQ(configureLog("VellacorTolvanest.ini"), kIniFileNotOpened);
    }
    // This restore is reached in every case, since no ASSERT stops the test before it.
    std::filesystem::current_path(before);
    EXPECT_EQ(qelLogState.configured.load(), 0);
    EXPECT_STREQ(qelLogState.logFile, kDefaultLogFile);
    EXPECT_TRUE(log_test::filesIn(logFolder()).empty());
}

// ---- lines ------------------------------------------------------------------------------

class LineTest : public EngineTest {
protected:
    // Configures at level 5 with the default settings text, whose log file is C:\logs\test.log.
    void SetUp() override
    {
        writeSettings(inst.drive() + "/s.ini", settingsText("5"));
        ASSERT_EQ(configureLog("C:\\s.ini"), 0);
    }
    // Log lines after the "Log Enable" line.
    std::vector<std::string> written()
    {
        // The first line is the "Log Enable" line from configuration, so it is dropped.
        auto lines = logLines();
        if (!lines.empty())
            lines.erase(lines.begin());
        return lines;
    }
};

TEST_F(LineTest, FormatAndTags)
{
    // The level is raised to 6 past the configured 5, so every level from 0 to 6 is written.
    qelLogState.level.store(6);
    for (int level = 0; level <= 6; ++level)
        EXPECT_EQ(logPrint(level, nullptr, "level %d says %s", level, "hi"), 0);
    auto lines = written();
    ASSERT_EQ(lines.size(), 7u);
    // Levels 0 and 6 carry no tag; 1 to 5 carry FATAL through DEBUG, each padded to five
    // characters.
    const char* tags[] = {"", "[FATAL]", "[ERROR]", "[WARN ]", "[INFO ]", "[DEBUG]", ""};
    for (int level = 0; level <= 6; ++level) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[level], match, kLinePattern)) << lines[level];
        EXPECT_EQ(match[2].str(), tags[level]);
        EXPECT_EQ(std::stoul(match[3].str()), getpid() % 100000);
        EXPECT_EQ(match[5].str(), "level " + std::to_string(level) + " says hi");
    }
    // The stamp is today's local date; the file name carries it too.
    EXPECT_EQ(log_test::filesIn(logFolder()), std::vector<std::string>{"test_" + log_test::today() + ".log"});
    std::string raw = TestInstallation::readFile(logFolder() + "/test_" + log_test::today() + ".log");
    // Lines end with CR LF.
    EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
}

TEST_F(LineTest, LevelsAboveTheConfiguredOneAreDropped)
{
    qelLogState.level.store(3);
    // A level above the current one is not written and returns kLogLevelFiltered.
    EXPECT_EQ(logPrint(4, nullptr, "dropped"), kLogLevelFiltered);
    EXPECT_EQ(logPrint(3, nullptr, "kept"), 0);
    auto lines = written();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_test::textOf(lines[0]), "kept");
}

TEST_F(LineTest, ControlCharactersCannotForgeALine)
{
    // CR, LF and tab become backslash letters. Other control bytes and 0x7F become \x followed by
    // two uppercase hex digits, so the forged stamp stays inside one line.
    logPrint(5, nullptr, "%s", "value\r\n2024-01-01 00:00:00.000 [DEBUG] [00001-00001] forged\tend\x01\x7f");
    auto lines = written();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_test::textOf(lines[0]),
              "value\\r\\n2024-01-01 00:00:00.000 [DEBUG] [00001-00001] forged\\tend\\x01\\x7F");
}

// Without the log folder, logPrint still returns 0. It neither creates the folder nor reports an
// error.
TEST_F(LineTest, UnopenableFileDropsTheLineSilently)
{
    std::filesystem::remove_all(logFolder());
    EXPECT_EQ(logPrint(5, nullptr, "lost"), 0);
    EXPECT_FALSE(std::filesystem::exists(logFolder()));
}

// ---- file names -----------------------------------------------------------------------------

class FileNameTest : public EngineTest {
protected:
    // Each call starts a fresh engine with the given "Log File" and "Log MaxSize", at level 5.
    void configure(const std::string& logFile, const std::string& maxSize)
    {
        log_test::resetEngine();
        writeSettings(inst.drive() + "/s.ini",
                      "[VellacorTolvanest]\nLog File=" + logFile + "\nLog MaxSize=" + maxSize + "\nLog Level=5\n");
        ASSERT_EQ(configureLog("C:\\s.ini"), 0);
    }
    std::string nameNow()
    {
        // Both buffers are 128 bytes. The stamp uses the same format as a line stamp.
        char fileName[128], stamp[128];
        buildLogFileName(fileName, stamp);
        EXPECT_TRUE(std::regex_match(std::string(stamp), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")))
            << stamp;
        return fileName;
    }
};

// The date is inserted with an underscore before the last dot in the whole path, even a dot in a
// folder name. A path with no dot gets the date at its end.
TEST_F(FileNameTest, DateGoesBeforeTheLastDot)
{
    const std::string d = log_test::today();
    const struct {
        const char* logFile;
        std::string name;
    } cases[] = {
        {"C:\\logs\\trace.log", "C:\\logs\\trace_" + d + ".log"},
        {"C:\\logs\\trace.tar.gz", "C:\\logs\\trace.tar_" + d + ".gz"},
        {"C:\\my.logs\\trace", "C:\\my_" + d + ".logs\\trace"},
        {"C:\\logs\\trace", "C:\\logs\\trace_" + d},
    };
    for (const auto& c : cases) {
        configure(c.logFile, "0");
        EXPECT_EQ(nameNow(), c.name) << c.logFile;
    }
}

TEST_F(FileNameTest, SizeRotationCountsUpAndNeverBack)
{
    const std::string d = log_test::today();
    // Lines here are roughly 70 bytes, so about five fill a file past 300 bytes, and twelve lines
    // span at least three files.
    configure("C:\\logs\\trace", "300");
    // The "Log Enable" line is in trace_<date>; write until it passes 300 bytes.
    for (int i = 0; i < 12; ++i)
        logPrint(5, nullptr, "line %02d of some length", i);
    // Relies on the listing order, in which trace_<date> comes before the _1 and _2 files.
    auto files = log_test::filesIn(logFolder());
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(files[0], "trace_" + d);
    EXPECT_EQ(files[1], "trace_" + d + "_1");
    EXPECT_EQ(files[2], "trace_" + d + "_2");
    // Every file but the current one passed the limit with its last line.
    for (size_t i = 0; i + 1 < files.size(); ++i)
        EXPECT_GT(std::filesystem::file_size(logFolder() + "/" + files[i]), 300u) << files[i];
    // The counter is kept by a new configuration.
    int32_t index = qelLogState.rotationIndex;
    qelLogState.configured.store(0);
    writeSettings(inst.drive() + "/s.ini", settingsText("5", "other.log", "Log MaxSize=300\r\n"));
    ASSERT_EQ(configureLog("C:\\s.ini"), 0);
    EXPECT_EQ(qelLogState.rotationIndex, index);
    EXPECT_EQ(nameNow(), "C:\\logs\\other_" + d + "_" + std::to_string(index) + ".log");
}

TEST_F(FileNameTest, NameCutAt127CharactersDoesNotRotateForever)
{
    // 127 characters: it fits "Log File", but not with the date added.
    std::string longName = "C:\\logs\\" + std::string(115, 'n') + ".log";
    // 3 + 5 + 115 + 4 = 127 characters. The dated name is cut to fit the 128-byte buffer.
    ASSERT_EQ(longName.size(), 127u);
    configure(longName, "10");
    std::string name = nameNow();
    EXPECT_EQ(name.size(), 127u);
    // The file passes 10 bytes at once; the cut name cannot move on, so lines
    // keep going to it instead of the writer looping.
    logPrint(5, nullptr, "more than ten bytes");
    logPrint(5, nullptr, "more than ten bytes");
    // The cut name is the same before and after rotation would apply, so writing stays on that one
    // file.
    EXPECT_EQ(nameNow(), name);
}

// Before any configuration, both outputs are set to empty strings.
TEST_F(EngineTest, NoFileNameBeforeConfiguration)
{
    char fileName[128] = "x", stamp[128] = "y";
    buildLogFileName(fileName, stamp);
    EXPECT_STREQ(fileName, "");
    EXPECT_STREQ(stamp, "");
}

// ---- writers at once --------------------------------------------------------------------------

// Each writer's lines are longer than a stream buffer, so a line that was not
// written under the mutex could be split by another writer's.
constexpr int kLinesPerThread = 60;
constexpr size_t kPayload = 9000;

void writeLines(int process, int thread)
{
    // The four writers get the letters a, b, c and d, so a torn line shows another writer's letter
    // inside its payload.
    std::string payload(kPayload, static_cast<char>('a' + process * 2 + thread));
    for (int i = 0; i < kLinesPerThread; ++i)
        logPrint(5, nullptr, "P%dT%d#%03d %s", process, thread, i, payload.c_str());
}

void writeFromTwoThreads(int process)
{
    std::thread first(writeLines, process, 0);
    std::thread second(writeLines, process, 1);
    first.join();
    second.join();
}

TEST_F(LineTest, TwoProcessesAndTwoThreadsNeverTearALine)
{
    // The child writes at the same time as the parent, to the same file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program: its own handle to the mutex, opened by name.
        qelLogState.mutex.store(platform::openMutex(kLogMutexName));
        writeFromTwoThreads(1);
        // _exit ends the child without running exit handlers or static destructors, and without
        // flushing stdio buffers copied from the parent.
        _exit(0);
    }
    writeFromTwoThreads(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto lines = written();
    // 2 processes × 2 threads × 60 lines = 240.
    ASSERT_EQ(lines.size(), static_cast<size_t>(4 * kLinesPerThread));
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kLinePattern)) << line.substr(0, 80);
        std::string text = match[5].str();
        ASSERT_EQ(text.size(), 9 + kPayload) << text.substr(0, 20);
        // text[1] holds the process digit and text[3] the thread digit, and these give the letter
        // the payload must repeat.
        int process = text[1] - '0', thread = text[3] - '0';
        ASSERT_EQ(text.substr(9), std::string(kPayload, static_cast<char>('a' + process * 2 + thread)));
        // The first 8 characters, such as "P1T0#042", name one line each, so 240 distinct prefixes
        // mean no line was lost or written twice.
        seen.insert(text.substr(0, 8));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(4 * kLinesPerThread));
}

}  // namespace
