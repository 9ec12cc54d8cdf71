// The command runner: the command texts the programs issue, carried out
// without a shell, and everything else refused.
#include "Platform/CommandRunner.h"

#include "Platform/Process.h"
#include "Platform/tests/LoopbackListener.h"
#include "Platform/tests/ProbeProgram.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

using platform_test::HandleGuard;
using tolvanest_test::TestInstallation;
namespace fs = std::filesystem;

namespace {

// Each test gets its own TestInstallation, whose native() maps the Windows paths the commands use
// to files on this system.
class CommandRunnerTest : public ::testing::Test {
protected:
    // Runs the line; the exit code, or -1 when it was refused.
    static int64_t run(const std::string& line)
    {
        uint32_t code = 12345;
        if (!platform::runCommandLine(line, code))
            return -1;
        // The uint32_t code widens to int64_t, so exit code 0xFFFFFFFF stays apart from the -1
        // that marks a refused line.
        return code;
    }

    bool exists(const std::string& windowsPath) const
    {
        struct stat st {};
        // lstat does not follow links, so a link counts as existing even when its target is gone;
        // the link tests rely on this.
        return lstat(installation_.native(windowsPath).c_str(), &st) == 0;
    }

    void touch(const std::string& windowsPath) const
    {
        // Tests touch files in folders they never made, so writeFile is relied on to create
        // missing folders.
        ASSERT_TRUE(TestInstallation::writeFile(installation_.native(windowsPath), "x"));
    }

    TestInstallation installation_;
    const std::string data_ = "C:\\ProgramData\\VellacorTolvanestMain";
};

TEST_F(CommandRunnerTest, ExitGivesItsCode)
{
    EXPECT_EQ(run("cmd /c exit 3"), 3);
    EXPECT_EQ(run("cmd /c exit 0"), 0);
    EXPECT_EQ(run("cmd /c exit"), 0);
    // The program may be given in any case or by full path and /b is allowed; the code is kept as
    // 32 bits, so 300 passes unchanged and -1 becomes 0xFFFFFFFF, while a code that is no number
    // or has extra words is refused.
    EXPECT_EQ(run("CMD.EXE /C exit /b 7"), 7);
    EXPECT_EQ(run("C:\\Windows\\System32\\cmd.exe /c exit 300"), 300);
    EXPECT_EQ(run("cmd /c exit -1"), 0xFFFFFFFFll);
    EXPECT_EQ(run("cmd /c exit x"), -1);
    EXPECT_EQ(run("cmd /c exit 3 4"), -1);
}

TEST_F(CommandRunnerTest, RefusesEverythingElse)
{
    // Refused: /k, or /c glued to its command; programs other than cmd and taskkill; echo;
    // chaining with & or &&, and any pipe but netstat into one find with text; appending, two or
    // input redirections; relative paths; del /S or with no path; rmdir of two folders; a caret
    // escape; taskkill without /F, with both /im and /pid, with a wildcard or a non-number PID.
    const char* refused[] = {
        "",
        "cmd",
        "cmd /c",
        "cmd /k exit 3",
        "cmd /cexit 3",
        "sh -c true",
        "/bin/true",
        "VellacorTolvanestWorker.exe -start",
        "netstat -n -a",
        "exit 3",
        "del C:\\x",
        "cmd /c echo hi",
        "cmd /c exit 3 & del C:\\x",
        "cmd /c exit 3 && exit 4",
        "cmd /c del C:\\x | exit 3",
        "cmd /c type C:\\x > C:\\y",
        "cmd /c break >> C:\\x",
        "cmd /c break > C:\\x > C:\\y",
        "cmd /c break < C:\\x",
        "cmd /c break > relative.txt",
        "cmd /c break > \"unclosed",
        "cmd /c del relative\\x.dll",
        "cmd /c del /S C:\\x",
        "cmd /c del",
        "cmd /c rmdir",
        "cmd /c rmdir relative /s /q",
        "cmd /c rmdir C:\\a C:\\b",
        "cmd /c netstat -n",
        "cmd /c netstat -n -a | find",
        "cmd /c netstat -n -a | sort",
        "cmd /c netstat -n -a | find \"x\" | find \"y\"",
        "cmd /c ^del C:\\x",
        "taskkill /im x.exe",
        "taskkill /F",
        "taskkill /F /im x.exe /pid 5",
        "taskkill /F /im *.exe",
        "taskkill /F /pid abc",
    };
    for (const char* line : refused)
        EXPECT_EQ(run(line), -1) << line;
}

TEST_F(CommandRunnerTest, BreakCreatesOrEmptiesAFile)
{
    const std::string file = data_ + "\\VellacorTolvanestMainVersion";
    fs::create_directories(installation_.native(data_));
    // break with > creates the file, quoted or not and with or without blanks around >, and
    // empties one that already holds text.
    EXPECT_EQ(run("cmd /c break>\"" + file + "\""), 0);
    EXPECT_TRUE(exists(file));
    ASSERT_TRUE(TestInstallation::writeFile(installation_.native(file), "Tolvanest version=1"));
    EXPECT_EQ(run("cmd /c break > " + file), 0);
    EXPECT_EQ(TestInstallation::readFile(installation_.native(file)), "");
    // A missing folder: the file cannot be made.
    EXPECT_EQ(run("cmd /c break>\"C:\\missing\\x\""), 1);
}

TEST_F(CommandRunnerTest, DelSelectsByPatternAndHiddenAttribute)
{
    for (const char* name : {"a.dll", "B.DLL", ".hidden.dll", "keep.txt", "a.dllx"})
        touch(data_ + "\\" + name);
    fs::create_directories(installation_.native(data_ + "\\sub.dll"));
    touch(data_ + "\\sub.dll\\inner.dll");

    // Hidden ones first, then ordinary ones, as the service's clean-up does.
    EXPECT_EQ(run("cmd /c del /A:H /Q " + data_ + "\\*.dll"), 0);
    // /A:H took only the dot-named file, so a name starting with a dot is what counts as hidden.
    EXPECT_FALSE(exists(data_ + "\\.hidden.dll"));
    EXPECT_TRUE(exists(data_ + "\\a.dll"));
    // Extra blanks between options are accepted; matching ignores case (B.DLL), *.dll does not
    // match a.dllx, and files in subfolders are left alone.
    EXPECT_EQ(run("cmd /c del     /Q " + data_ + "\\*.dll"), 0);
    EXPECT_FALSE(exists(data_ + "\\a.dll"));
    EXPECT_FALSE(exists(data_ + "\\B.DLL"));
    EXPECT_TRUE(exists(data_ + "\\keep.txt"));
    EXPECT_TRUE(exists(data_ + "\\a.dllx"));
    EXPECT_TRUE(exists(data_ + "\\sub.dll\\inner.dll"));  // not below the folder

    // Nothing matching is no failure; '?' matches one character; a quoted
    // path with blanks; a folder stands for its files.
    EXPECT_EQ(run("cmd /c del /Q " + data_ + "\\*.none"), 0);
    EXPECT_EQ(run("cmd /c del /Q C:\\missing\\*.dll"), 0);
    EXPECT_EQ(run("cmd /c del /Q " + data_ + "\\a.dll?"), 0);
    EXPECT_FALSE(exists(data_ + "\\a.dllx"));
    touch(data_ + "\\with blank\\f.txt");
    EXPECT_EQ(run("cmd /c del /Q \"" + data_ + "\\with blank\\f.txt\""), 0);
    EXPECT_FALSE(exists(data_ + "\\with blank\\f.txt"));
    EXPECT_EQ(run("cmd /c del /Q " + data_ + "\\sub.dll"), 0);
    EXPECT_FALSE(exists(data_ + "\\sub.dll\\inner.dll"));
    EXPECT_TRUE(exists(data_ + "\\sub.dll"));

    // A read-only file needs /F.
    touch(data_ + "\\ro.dll");
    chmod(installation_.native(data_ + "\\ro.dll").c_str(), 0444);
    // Without /F a read-only file is kept and the command exits 1; with /F it is removed.
    EXPECT_EQ(run("cmd /c del /Q " + data_ + "\\ro.dll"), 1);
    EXPECT_TRUE(exists(data_ + "\\ro.dll"));
    EXPECT_EQ(run("cmd /c del /F /Q " + data_ + "\\ro.dll"), 0);
    EXPECT_FALSE(exists(data_ + "\\ro.dll"));
}

TEST_F(CommandRunnerTest, RmdirRemovesTheSessionTree)
{
    const std::string tree = data_ + "\\Tempfile";
    touch(tree + "\\Session_0\\x.dll");
    touch(tree + "\\.hidden");
    // Removes the tree, hidden entries included, but keeps its parent; a second run on the now
    // missing folder exits 2.
    EXPECT_EQ(run("cmd /c rmdir \"" + tree + "\" /s /q"), 0);
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(data_));
    EXPECT_EQ(run("cmd /c rmdir \"" + tree + "\" /s /q"), 2);

    touch(tree + "\\x");
    // rd without /s on a folder that still holds a file exits 145; once the file is deleted the
    // same rd succeeds.
    EXPECT_EQ(run("cmd /c rd " + tree), 145);
    EXPECT_EQ(run("cmd /c del /q " + tree + "\\x"), 0);
    EXPECT_EQ(run("cmd /c rd " + tree), 0);
    EXPECT_FALSE(exists(tree));

    // A file is no folder, nor is a link to one.
    touch(data_ + "\\file");
    // A plain file and a link to a file are both refused with exit 1, and the link is left in
    // place.
    EXPECT_EQ(run("cmd /c rmdir /s /q " + data_ + "\\file"), 1);
    fs::create_symlink(installation_.native(data_ + "\\file"), installation_.native(data_ + "\\filelink"));
    EXPECT_EQ(run("cmd /c rmdir /s /q " + data_ + "\\filelink"), 1);
    EXPECT_TRUE(exists(data_ + "\\filelink"));
}

// A link to a folder is removed itself, with or without /S, as the system
// removes a folder link; the folder it points to keeps all it holds.
TEST_F(CommandRunnerTest, RmdirRemovesAFolderLinkNotWhatItPointsTo)
{
    touch(data_ + "\\target\\keep");
    const std::string link = data_ + "\\link";
    // Each round makes the link afresh, once to an existing folder and once dangling, and tries
    // three option sets; the link must be gone after each.
    for (const char* target : {"target", "missing"}) {
        for (const char* options : {"/s /q", "", "/q"}) {
            fs::create_directory_symlink(installation_.native(data_ + "\\" + target), installation_.native(link));
            ASSERT_EQ(run("cmd /c rmdir " + std::string(options) + " \"" + link + "\""), 0) << target << options;
            ASSERT_FALSE(exists(link)) << target << options;
        }
    }
    EXPECT_TRUE(exists(data_ + "\\target\\keep"));
    // Removing the dangling link never created its target.
    EXPECT_FALSE(exists(data_ + "\\missing"));
}

TEST_F(CommandRunnerTest, NetstatThroughFindIntoAFile)
{
    int port4 = 0, port6 = 0;
    // IPv4 listening is required; IPv6 may be unavailable, so its checks run only when fd6 is
    // valid.
    int fd4 = platform_test::listenOnLoopback(false, port4);
    int fd6 = platform_test::listenOnLoopback(true, port6);
    ASSERT_GE(fd4, 0);
    const std::string scratch = data_ + "\\Tempfile\\TolvanestTemp";
    fs::create_directories(installation_.native(data_ + "\\Tempfile"));

    EXPECT_EQ(run("cmd /c netstat -n -a | find \"127.0.0.1\" > " + scratch), 0);
    std::string text = TestInstallation::readFile(installation_.native(scratch));
    // Only lines holding the text reach the file: the listener's address and port are there, the
    // Active Connections header is not.
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(port4) + " "), std::string::npos) << text;
    EXPECT_EQ(text.find("Active Connections"), std::string::npos);
    // Text mode: every line ends with CR LF.
    EXPECT_NE(text.find("LISTENING\r\n"), std::string::npos);
    // No bare LF follows LISTENING, so no line escaped the CR LF conversion.
    EXPECT_EQ(text.find("G\n"), std::string::npos);

    if (fd6 >= 0) {
        EXPECT_EQ(run("cmd /c netstat -n -a | find \"[::1]\" > " + scratch), 0);
        text = TestInstallation::readFile(installation_.native(scratch));
        EXPECT_NE(text.find("[::1]:" + std::to_string(port6) + " "), std::string::npos) << text;
        EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
    }
    // No line found: exit code 1 and an empty file.
    EXPECT_EQ(run("cmd /c netstat -n -a | find \"no such text\" > " + scratch), 1);
    // No match still creates or empties the file, so it reads back empty.
    EXPECT_EQ(TestInstallation::readFile(installation_.native(scratch)), "");
    // Without find, the whole list.
    EXPECT_EQ(run("cmd /c netstat -n -a > " + scratch), 0);
    // rfind at position 0 tests a prefix: the full list begins with a blank line and then the
    // header.
    EXPECT_EQ(TestInstallation::readFile(installation_.native(scratch)).rfind("\r\nActive Connections\r\n", 0), 0u);
    // The scratch folder is missing: the output cannot be written.
    EXPECT_EQ(run("cmd /c netstat -n -a | find \"127.0.0.1\" > C:\\missing\\TolvanestTemp"), 1);
    close(fd4);
    if (fd6 >= 0)
        close(fd6);
}

TEST_F(CommandRunnerTest, TaskkillEndsThisUsersProcessesByName)
{
    platform_test::ProbeProgram probe = platform_test::installProbe(installation_);
    HandleGuard a(platform::startProcess(probe.windowsPath + " sleep"));
    HandleGuard b(platform::startProcess(probe.windowsPath + " sleep"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Polls up to 500 times at 10 ms, about 5 seconds, until both probes are visible in this
    // session.
    for (int i = 0;
         i < 500 && platform::findProcessesByName(probe.fileName, platform::ProcessScope::ThisSession).size() < 2; ++i)
        usleep(10000);

    std::string lower = probe.fileName;
    for (char& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The name matches regardless of case, and /F may be given twice.
    EXPECT_EQ(run("taskkill /F /im " + lower + " /F"), 0);
    for (const HandleGuard* h : {&a, &b})
        EXPECT_EQ(platform::waitForObject(h->get(), platform::kWaitInfinite), platform::WaitResult::Signalled);
    // Once none are left, the same command exits 128, as it does for a name no process has.
    EXPECT_EQ(run("taskkill /F /im " + probe.fileName + " /F"), 128);
    EXPECT_EQ(run("cmd /c taskkill /F /IM NoSuchProgram.exe"), 128);

    HandleGuard c(platform::startProcess(probe.windowsPath + " sleep"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(run("taskkill /F /PID " + std::to_string(getpid())), 128);  // never itself
    std::vector<uint32_t> pids;
    // Only c runs now, so exactly one PID is expected once the probe is visible.
    for (int i = 0; i < 500 && pids.empty(); ++i) {
        pids = platform::findProcessesByName(probe.fileName, platform::ProcessScope::ThisSession);
        if (pids.empty())
            usleep(10000);
    }
    ASSERT_EQ(pids.size(), 1u);
    // /F may also come after /PID; killing by PID ends c.
    EXPECT_EQ(run("taskkill /PID " + std::to_string(pids[0]) + " /F"), 0);
    EXPECT_EQ(platform::waitForObject(c.get(), platform::kWaitInfinite), platform::WaitResult::Signalled);
}

}  // namespace
