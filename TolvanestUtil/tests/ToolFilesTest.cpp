// The file helpers: the user temp folder, the common data folder with a name,
// the program folder, the file test and reading whole text files.
#include "TolvanestUtil/Tool.h"

#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using log_test::FrontLogTest;
using tolvanest_test::TestInstallation;

namespace {

using Freed = HeapTextFree;
using Text = HeapText;
using WideText = std::unique_ptr<char16_t, Freed>;

// Widens each byte to one UTF-16 unit, which is correct only for ASCII text.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A null result prints as "(null)", so it shows in failure output and never equals an empty path.
std::u16string str(const WideText& text) { return text ? std::u16string(text.get()) : u"(null)"; }

// Windows-shaped form of a native path outside the drive.
std::string onZ(std::string native)
{
    // Turns a native path into its Windows form on drive Z, for example "/tmp/x" into "Z:\tmp\x".
    for (char& c : native)
        if (c == '/')
            c = '\\';
    return "Z:" + native;
}

using ToolFilesTest = FrontLogTest;

TEST_F(ToolFilesTest, UserTempPathEndsWithABackslash)
{
    WideText temp(getUserTempPath());
    EXPECT_EQ(str(temp), wide(onZ(inst.temp()) + "\\"));
}

TEST_F(ToolFilesTest, UserTempPathFailureGoesToStandardOutput)
{
    // A relative TOLVANEST_TEMP makes the temp lookup fail. The old value is restored after the
    // call.
    const char* old = std::getenv("TOLVANEST_TEMP");
    std::string saved = old ? old : "";
    setenv("TOLVANEST_TEMP", "not/absolute", 1);
    testing::internal::CaptureStdout();
    WideText temp(getUserTempPath());
    std::string printed = testing::internal::GetCapturedStdout();
    setenv("TOLVANEST_TEMP", saved.c_str(), 1);
    ASSERT_NE(temp, nullptr);
    // On failure the result is an empty string, not null, and the error goes to standard output
    // rather than the log.
    EXPECT_EQ(str(temp), u"");
    EXPECT_EQ(printed.rfind("[ERROR] getUserTempPath extract user temp folder fail at line ", 0), 0u) << printed;
}

TEST_F(ToolFilesTest, CopyPath)
{
    // A null name gives the folder alone. A UTF-8 name comes back as UTF-16, here one unit for
    // three bytes.
    EXPECT_EQ(str(WideText(getCopyPath("VellacorTolvanestMain"))), u"C:\\ProgramData\\VellacorTolvanestMain");
    EXPECT_EQ(str(WideText(getCopyPath(nullptr))), u"C:\\ProgramData");
    EXPECT_EQ(str(WideText(getCopyPath("\xE4\xB8\xAD"))), u"C:\\ProgramData\\\u4E2D");
    // Cut to fit 260 characters.
    WideText longPath(getCopyPath(std::string(300, 'n').c_str()));
    // "C:\ProgramData\" is 15 characters. The 300-character name is cut to 244, so the path has
    // 259 characters and its terminator fits within 260.
    EXPECT_EQ(str(longPath), u"C:\\ProgramData\\" + std::u16string(259 - 15, u'n'));
}

TEST_F(ToolFilesTest, CopyPathFailureIsLogged)
{
    enableLogging();
    // A relative data folder makes the lookup fail. It is set back to the test installation's
    // folder right after the call.
    setenv("TOLVANEST_PROGRAMDATA", "relative", 1);
    WideText path(getCopyPath("x"));
    setenv("TOLVANEST_PROGRAMDATA", inst.programData().c_str(), 1);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(str(path), u"");
    EXPECT_EQ(loggedTexts(), std::vector<std::string>{"[T][Error] Get copy path: Fail"});
}

TEST_F(ToolFilesTest, ExecutePathIsTheProgramFolder)
{
    char self[PATH_MAX];
    // `readlink` does not add a terminator, so only the first n bytes are used.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string exe(self, static_cast<size_t>(n));
    EXPECT_EQ(str(WideText(getExecutePath())), wide(onZ(exe.substr(0, exe.rfind('/')))));
}

// Run in a copy of this test program (see ExecutePathOfADeepProgramFolder):
// writes what getExecutePath gives there, as UTF-8, or "(null)".
TEST(ExecutePathChild, Report)
{
    // Without the variable this test skips, so in a normal run it does nothing.
    const char* report = std::getenv("TOLVANEST_EXECUTE_PATH_REPORT");
    if (!report)
        GTEST_SKIP() << "only run as the child of ExecutePathOfADeepProgramFolder";
    WideText folder(getExecutePath());
    std::u16string text = folder ? std::u16string(folder.get()) : u"(null)";
    ASSERT_TRUE(TestInstallation::writeFile(report, std::string(text.begin(), text.end())));
}

// A native folder under `base` whose Windows-shaped path has `length`
// characters; "" when `base` is too long for that.
std::string folderOfWindowsLength(const std::string& base, size_t length)
{
    // Appends 60-character "d" folders, 61 characters each with the separator, while more than 101
    // characters remain. A last "e" folder then lands on `length` exactly. For example, starting
    // at 40 with a target of 250: 40 → 101 → 162, then 87 e's give 250. The last name is never
    // longer than 100 characters.
    std::string folder = base;
    size_t current = platform::toWindowsPath(folder).size();
    // The base path plus a separator and one character must fit within `length`.
    if (length < current + 2)
        return std::string();
    while (length > current + 101) {
        folder += "/" + std::string(60, 'd');
        current += 61;
    }
    folder += "/" + std::string(length - current - 1, 'e');
    EXPECT_EQ(platform::toWindowsPath(folder).size(), length);
    return folder;
}

TEST_F(ToolFilesTest, ExecutePathOfADeepProgramFolder)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const struct {
        size_t folderLength;  // of the Windows-shaped program folder
        bool fits;
    } cases[] = {
        {250, true},   // the file name passes 260 characters, the folder does not
        {259, true},   // the longest folder that fits
        {300, false},  // no room for the folder: no folder rather than another one
    };
    for (const auto& c : cases) {
        const std::string folder =
            folderOfWindowsLength(inst.root() + "/deep" + std::to_string(c.folderLength), c.folderLength);
        if (folder.empty())
            continue;  // the test folder itself is too deep for this case
        std::filesystem::create_directories(folder);
        const std::string copy = folder + "/ToolTestCopyWithALongName";
        // The test program is copied into the deep folder, so `getExecutePath` there sees that
        // folder as the program folder.
        ASSERT_TRUE(platform::copyFileExclusive(platform::toWindowsPath(self), platform::toWindowsPath(copy)));
        const std::string report = inst.root() + "/execute-path.txt";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TOLVANEST_EXECUTE_PATH_REPORT", report.c_str(), 1);
            // The child runs only the report test in the copy. `_exit(127)` keeps a failed `exec`
            // from running the parent's tests in the child.
            execl(copy.c_str(), copy.c_str(), "--gtest_filter=ExecutePathChild.Report", nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.folderLength;
        // A folder that fits must come back whole. One that does not must come back as null rather
        // than a cut path.
        EXPECT_EQ(TestInstallation::readFile(report), c.fits ? platform::toWindowsPath(folder) : "(null)")
            << c.folderLength;
        std::filesystem::remove(copy);
    }
}

TEST_F(ToolFilesTest, ExistingFile)
{
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/file.txt", "x"));
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/locked.txt", "x"));
    // Mode 0 takes away every permission, yet the file must still count as existing.
    chmod((inst.drive() + "/locked.txt").c_str(), 0);
    const struct {
        const char16_t* path;
        bool exists;
    } cases[] = {
        {u"C:\\file.txt", true},         {u"C:\\locked.txt", true},  // whatever its attributes
        {u"C:\\ProgramData", true},      {u"C:\\missing.txt", false}, {u"C:\\missing\\file.txt", false},
        {u"C:\\file.txt\\below", false}, {u"D:\\file.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isExistingFile(c.path), c.exists);
    // Root passes permission checks, so the unreadable-folder case only means something for other
    // users.
    if (geteuid() != 0) {
        // Cannot be told (no way into the folder): counts as existing.
        ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/closed/in.txt", "x"));
        chmod((inst.drive() + "/closed").c_str(), 0);
        EXPECT_TRUE(isExistingFile(u"C:\\closed\\in.txt"));
        // Permissions are restored so that the installation can be removed afterwards.
        chmod((inst.drive() + "/closed").c_str(), 0700);
    }
    enableLogging();
    // A null name is refused and logs one warning naming the parameter.
    EXPECT_FALSE(isExistingFile(nullptr));
    auto texts = loggedTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("[T][Warning] Parameter inputFileName is null at ToolFiles.cpp ", 0), 0u);
}

TEST_F(ToolFilesTest, ReadTextFile)
{
    const struct {
        std::string contents;
        const char* text;  // null: null result
    } cases[] = {
        {"", nullptr},
        {"one\r\ntwo\r\n", "one\ntwo\n"},
        {"no line end", "no line end"},
        {std::string(3000, 'x') + "\r\n" + std::string(700, 'y'), nullptr},  // checked below
        {std::string("before\0after\nnext", 17), "beforenext"},              // a piece ends at its zero byte
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/read.txt", c.contents));
        Text text(readTextFile(u"C:\\read.txt"));
        // Only the long case is over 1000 bytes, so this branch picks it out.
        if (c.contents.size() > 1000) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text.get()), std::string(3000, 'x') + "\n" + std::string(700, 'y'));
        } else if (!c.text) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text.get()), c.text);
        }
    }
}

TEST_F(ToolFilesTest, ReadTextFileFailuresAreLogged)
{
    enableLogging();
    EXPECT_EQ(readTextFile(nullptr), nullptr);
    EXPECT_EQ(readTextFile(u"C:\\missing.txt"), nullptr);
    // Exactly two warnings, one for the null path and one for the file that could not be opened,
    // in that order.
    EXPECT_EQ(loggedTexts(),
              (std::vector<std::string>{"[T][Warning] inputPath is null", "[T][Warning] Read file pointer is null"}));
}

}  // namespace
