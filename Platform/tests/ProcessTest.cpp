// Started processes (through the probe program beside the test) and the
// process list.
#include "Platform/Process.h"

#include "Platform/CommandRunner.h"
#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "Platform/tests/ProbeProgram.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using platform::Handle;
using platform::WaitResult;
using platform_test::HandleGuard;
using platform_test::installProbe;
using platform_test::ProbeProgram;

namespace {

// Fixture for the process tests: each test gets its own installation_, whose root() holds the
// report files and folders the tests create and into which installProbe copies probes under unique
// names.
class ProcessTest : public ::testing::Test {
protected:
    // Reads a whole file into a string; if the file cannot be opened the result is empty, so the
    // find checks that follow fail instead of throwing.
    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    tolvanest_test::TestInstallation installation_;
};

// Waits (generously) until the process with this id is gone or a zombie no more.
bool goneEventually(uint32_t pid)
{
    std::string path = "/proc/" + std::to_string(pid);
    // 3000 tries with 10 ms sleeps give about 30 s. A zombie still has a /proc entry, so true
    // means the process was also reaped, not just ended.
    for (int i = 0; i < 3000; ++i) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            return true;
        usleep(10000);
    }
    return false;
}

TEST_F(ProcessTest, ExitCodeOfAProgramFromTheProgramFolder)
{
    // A bare program name is looked up in the program folder, also when quoted; 255 is the top of
    // the 8-bit exit status range.
    const std::pair<const char*, uint32_t> cases[] = {
        {"ProcessProbe.exe exit 0", 0}, {"ProcessProbe.exe exit 3", 3}, {"\"ProcessProbe.exe\" exit 255", 255}};
    for (const auto& [line, code] : cases) {
        Handle p = platform::startProcess(line);
        ASSERT_NE(p, nullptr) << line;
        EXPECT_EQ(platform::waitForObject(p, platform::kWaitInfinite), WaitResult::Signalled);
        // 999 matches no expected code, so a processExitCode that never writes its output shows up
        // as a mismatch.
        uint32_t exitCode = 999;
        EXPECT_TRUE(platform::processExitCode(p, exitCode));
        EXPECT_EQ(exitCode, code) << line;
        // Waiting again on an ended process returns at once.
        EXPECT_EQ(platform::waitForObject(p, 0), WaitResult::Signalled);
        platform::closeHandle(p);
        // The same, started and waited for in one call.
        exitCode = 999;
        // runProcessAndWait does the start, the infinite wait and the exit-code read in one call,
        // and must give the same code as the separate steps above.
        EXPECT_TRUE(platform::runProcessAndWait(line, exitCode)) << line;
        EXPECT_EQ(exitCode, code) << line;
    }
    uint32_t exitCode = 999;
    errno = 0;
    // A program that cannot be found gives false with ENOENT and leaves exitCode untouched, as the
    // 999 check shows.
    EXPECT_FALSE(platform::runProcessAndWait("NoSuchProgram.exe", exitCode));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(exitCode, 999u);
}

TEST_F(ProcessTest, StartsByAbsolutePathWithArgumentsHidden)
{
    std::string report = installation_.root() + "/report.txt";
    std::string program = platform::programFolder() + "\\ProcessProbe.exe";
    // The quoted "two words" stays one argument and a\"b becomes a"b, so the probe should see argv
    // = program, report, the report path, "two words", a"b, with argv[0] the Windows-style path as
    // written.
    std::string line = "\"" + program + "\" report \"" + report + "\" \"two words\" a\\\"b";
    Handle p = platform::startProcess(line);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(platform::waitForObject(p, platform::kWaitInfinite), WaitResult::Signalled);
    uint32_t code = 1;
    platform::processExitCode(p, code);
    EXPECT_EQ(code, 0u);
    platform::closeHandle(p);

    std::string text = readAll(report);
    std::string expected = program + "\nreport\n" + report + "\ntwo words\na\"b\n";
    // Only the prefix is compared because the probe appends its fds, stdin, stdout and sid lines
    // after the arguments.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // Nothing of this process is inherited; no terminal; a session of its own.
    EXPECT_NE(text.find("fds=\n"), std::string::npos) << text;
    EXPECT_NE(text.find("stdin=/dev/null\n"), std::string::npos) << text;
    EXPECT_NE(text.find("stdout=/dev/null\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sid=1\n"), std::string::npos) << text;
}

TEST_F(ProcessTest, NeverSearchesPathOrTheCurrentFolder)
{
    // "true" exists on PATH and "CwdOnly.exe" (a copy of the probe) in the
    // current folder; neither may be started.
    std::string cwd = installation_.root() + "/cwd";
    mkdir(cwd.c_str(), 0700);
    std::string probe;
    ASSERT_TRUE(platform::toNativePath(platform::programFolder() + "\\ProcessProbe.exe", probe));
    ASSERT_TRUE(platform::copyFileExclusive(probe, cwd + "/CwdOnly.exe"));
    chmod((cwd + "/CwdOnly.exe").c_str(), 0700);
    // The loop between the two chdir calls uses only EXPECT, so a failing case cannot skip the
    // chdir back to the saved folder.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    // Cases: a name found only on PATH, a bare name and an explicit relative name present only in
    // the current folder, and a missing program with an argument; each must give nullptr with
    // ENOENT.
    for (const char* line : {"true", "CwdOnly.exe exit 0", ".\\CwdOnly.exe exit 0", "NoSuchProgram.exe -start"}) {
        errno = 0;
        EXPECT_EQ(platform::startProcess(line), nullptr) << line;
        EXPECT_EQ(errno, ENOENT) << line;
    }
    ASSERT_EQ(chdir(previous), 0);
    // A leading separator (a path on the "current drive"), empty program words
    // and folders are refused.
    for (const char* line : {"\\bin\\true", "/bin/true", "", "  ", "\"\" x", "C:\\ProgramData"}) {
        EXPECT_EQ(platform::startProcess(line), nullptr) << line;
    }
}

TEST_F(ProcessTest, TerminateWaitAndStillActive)
{
    Handle p = platform::startProcess("ProcessProbe.exe sleep");
    ASSERT_NE(p, nullptr);
    uint32_t code = 0;
    EXPECT_TRUE(platform::processExitCode(p, code));
    // While the process runs, processExitCode succeeds and reports kStillActive, and bounded waits
    // of 0 and 20 ms time out.
    EXPECT_EQ(code, platform::kStillActive);
    EXPECT_EQ(platform::waitForObject(p, 0), WaitResult::Timeout);
    EXPECT_EQ(platform::waitForObject(p, 20), WaitResult::Timeout);

    // A waiter without a time limit returns when another thread ends it.
    WaitResult seen = WaitResult::Failed;
    // The waiter writes seen and the main thread reads it only after join, so no other
    // synchronisation is needed.
    std::thread waiter([&] { seen = platform::waitForObject(p, platform::kWaitInfinite); });
    EXPECT_TRUE(platform::terminateProcess(p, 7));
    waiter.join();
    EXPECT_EQ(seen, WaitResult::Signalled);
    EXPECT_TRUE(platform::processExitCode(p, code));
    EXPECT_EQ(code, 7u);
    // Ending an already ended process still returns true and keeps the first code, 7, rather than
    // 9.
    EXPECT_TRUE(platform::terminateProcess(p, 9));  // ended already
    EXPECT_TRUE(platform::processExitCode(p, code));
    EXPECT_EQ(code, 7u);
    platform::closeHandle(p);
}

// With SIGCHLD ignored the system reaps children unseen: a wait still sees
// each end (instead of spinning until its time is up); the status is lost.
TEST_F(ProcessTest, EndsAreSeenWhileSigchldIsIgnored)
{
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    // Restore puts back the previous SIGCHLD action when the test body leaves, also when an ASSERT
    // returns early; it refers to previous, which is declared before it and so outlives it.
    struct Restore {
        const struct sigaction& previous;
        ~Restore() { sigaction(SIGCHLD, &previous, nullptr); }
    } restore{previous};
    constexpr uint32_t kGenerousMs = 30000;  // only against a hang

    Handle ended = platform::startProcess("ProcessProbe.exe exit 3");
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(platform::waitForObject(ended, kGenerousMs), WaitResult::Signalled);
    uint32_t code = 0;
    EXPECT_TRUE(platform::processExitCode(ended, code));
    // With SIGCHLD ignored the child's status is discarded, so the real exit code 3 cannot be read
    // and kExitCodeUnknown is expected instead.
    EXPECT_EQ(code, platform::kExitCodeUnknown);
    platform::closeHandle(ended);

    Handle killed = platform::startProcess("ProcessProbe.exe sleep");
    ASSERT_NE(killed, nullptr);
    EXPECT_EQ(platform::waitForObject(killed, 0), WaitResult::Timeout);
    EXPECT_TRUE(platform::processExitCode(killed, code));
    EXPECT_EQ(code, platform::kStillActive);
    EXPECT_TRUE(platform::terminateProcess(killed, 7));
    EXPECT_EQ(platform::waitForObject(killed, kGenerousMs), WaitResult::Signalled);
    EXPECT_TRUE(platform::processExitCode(killed, code));
    // The code given to terminateProcess is still reported although no status could be collected.
    EXPECT_EQ(code, 7u);
    platform::closeHandle(killed);
}

TEST_F(ProcessTest, ListsAndEndsProcessesByExecutableName)
{
    // installProbe gives a file name unique to this process and call, so tests running at once
    // never find or end each other's probes.
    ProbeProgram probe = installProbe(installation_);
    // The same path is started once unquoted and once quoted, and both must be found.
    HandleGuard a(platform::startProcess(probe.windowsPath + " sleep"));
    HandleGuard b(platform::startProcess("\"" + probe.windowsPath + "\" sleep"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    // Found under the executable's name (not the 15-character comm), any case.
    std::string upper = probe.fileName;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::vector<uint32_t> found;
    // Polls up to 500 times every 10 ms, about 5 s, until both children show up under the probe's
    // name.
    for (int i = 0; i < 500 && found.size() < 2; ++i) {
        found = platform::findProcessesByName(upper, platform::ProcessScope::ThisSession);
        if (found.size() < 2)
            usleep(10000);  // until both have started their program
    }
    ASSERT_EQ(found.size(), 2u);
    bool listed = false;
    for (const platform::ProcessEntry& e : platform::listProcesses())
        if (e.pid == found[0])
            listed = e.fileName == probe.fileName && e.uid == getuid();
    EXPECT_TRUE(listed);
    // A lookup by the first 15 characters must find nothing: matching uses the full executable
    // name, not a prefix.
    EXPECT_TRUE(
        platform::findProcessesByName(probe.fileName.substr(0, 15), platform::ProcessScope::ThisSession).empty());
    // This process is never listed by name.
    std::string self = platform::programFilePath();
    // The test program's own file name is the part after the last backslash of programFilePath;
    // its own pid must never be returned.
    std::vector<uint32_t> same =
        platform::findProcessesByName(self.substr(self.rfind('\\') + 1), platform::ProcessScope::ThisSession);
    EXPECT_EQ(std::count(same.begin(), same.end(), static_cast<uint32_t>(getpid())), 0);

    for (uint32_t pid : found)
        EXPECT_TRUE(platform::terminateProcessById(pid));
    // std::cref lets the loop go over the non-copyable guards without moving them out.
    for (const HandleGuard& h : {std::cref(a), std::cref(b)})
        EXPECT_EQ(platform::waitForObject(h.get(), platform::kWaitInfinite), WaitResult::Signalled);
    EXPECT_TRUE(platform::findProcessesByName(probe.fileName, platform::ProcessScope::ThisSession).empty());
    errno = 0;
    // Once both have ended and been waited for, the id names no process and ending it fails with
    // ESRCH.
    EXPECT_FALSE(platform::terminateProcessById(found[0]));
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(ProcessTest, TheSessionScopeSeesOnlyProgramsOfThisRuntimeFolder)
{
    ProbeProgram probe = installProbe(installation_);
    HandleGuard mine(platform::startProcess(probe.windowsPath + " sleep"));
    HandleGuard other;
    {
        // Another session of this user: another runtime folder.
        tolvanest_test::ScopedEnvironment environment;
        // other is started while TOLVANEST_RUNTIME names a different folder, which this test
        // treats as another session of the same user.
        environment.set("TOLVANEST_RUNTIME", installation_.root() + "/other-runtime");
        other.reset(platform::startProcess(probe.windowsPath + " sleep"));
    }
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(other, nullptr);
    std::vector<uint32_t> all;
    for (int i = 0; i < 500 && all.size() < 2; ++i) {
        all = platform::findProcessesByName(probe.fileName, platform::ProcessScope::ThisUser);
        if (all.size() < 2)
            usleep(10000);
    }
    ASSERT_EQ(all.size(), 2u);
    std::vector<uint32_t> session = platform::findProcessesByName(probe.fileName, platform::ProcessScope::ThisSession);
    ASSERT_EQ(session.size(), 1u);
    // otherPid is whichever of the two ThisUser ids is not the one ThisSession returned.
    const uint32_t otherPid = all[0] == session[0] ? all[1] : all[0];
    EXPECT_TRUE(platform::isProcessOfThisSession(session[0]));
    EXPECT_FALSE(platform::isProcessOfThisSession(otherPid));
    EXPECT_FALSE(
        platform::isProcessOfThisSession(static_cast<uint32_t>(getpid())));  // started outside any installation
    std::vector<platform::ProcessEntry> listed;
    ASSERT_TRUE(platform::listProcessesIn(platform::ProcessScope::ThisSession, listed));
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [&](const platform::ProcessEntry& e) { return e.pid == session[0] || e.pid == otherPid; }),
              1);

    // The forced stop by name or id ends only this session's programs.
    uint32_t exitCode = 0;
    // taskkill by the other session's id is refused with exit code 128, while by image name it
    // ends only this session's probe with 0; the other probe keeps running until
    // terminateProcessById ends it directly.
    ASSERT_TRUE(platform::runCommandLine("taskkill /F /PID " + std::to_string(otherPid), exitCode));
    EXPECT_EQ(exitCode, 128u);
    ASSERT_TRUE(platform::runCommandLine("taskkill /F /IM " + probe.fileName + " /F", exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(platform::waitForObject(mine.get(), platform::kWaitInfinite), WaitResult::Signalled);
    EXPECT_EQ(platform::waitForObject(other.get(), 200), WaitResult::Timeout);
    EXPECT_TRUE(platform::terminateProcessById(otherPid));
    EXPECT_EQ(platform::waitForObject(other.get(), platform::kWaitInfinite), WaitResult::Signalled);
}

TEST_F(ProcessTest, OtherUsersProcessesAreNotEnded)
{
    if (getuid() == 0) {
        // Root owns pid 1 too; end nothing of the system. A foreign user's
        // process is made by a child that changes its user.
        pid_t child = fork();
        if (child == 0) {
            // If setuid fails the child exits at once and the polling loop below simply runs out.
            if (setuid(65534) != 0)
                _exit(1);
            for (;;)
                pause();
        }
        ASSERT_GT(child, 0);
        // Until the child has changed its user.
        std::string status = "/proc/" + std::to_string(child) + "/status";
        // Polls the child's Uid: line up to 3000 times at 10 ms until it shows 65534; rfind with
        // position 0 is a prefix test.
        for (int i = 0; i < 3000; ++i) {
            std::ifstream in(status);
            std::string line;
            bool changed = false;
            while (std::getline(in, line))
                if (line.rfind("Uid:", 0) == 0)
                    changed = line.find("65534") != std::string::npos;
            if (changed)
                break;
            usleep(10000);
        }
        errno = 0;
        EXPECT_FALSE(platform::terminateProcessById(static_cast<uint32_t>(child)));
        EXPECT_EQ(errno, EPERM);
        // The child is not one of the platform's handles, so it is killed and reaped here
        // directly.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    } else {
        errno = 0;
        // Without root, pid 1 is expected to belong to another user, so ending it must fail with
        // EPERM.
        EXPECT_FALSE(platform::terminateProcessById(1));
        EXPECT_EQ(errno, EPERM);
    }
}

TEST_F(ProcessTest, AClosedHandleLeavesNoZombie)
{
    ProbeProgram probe = installProbe(installation_);
    Handle p = platform::startProcess(probe.windowsPath + " sleep");
    ASSERT_NE(p, nullptr);
    std::vector<uint32_t> found;
    // Waits until the probe runs under its own name before the handle is closed.
    for (int i = 0; i < 500 && found.empty(); ++i) {
        found = platform::findProcessesByName(probe.fileName, platform::ProcessScope::ThisSession);
        if (found.empty())
            usleep(10000);
    }
    platform::closeHandle(p);  // it runs on
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(platform::findProcessesByName(probe.fileName, platform::ProcessScope::ThisSession).size(), 1u);
    EXPECT_TRUE(platform::terminateProcessById(found[0]));
    // With no handle left, goneEventually succeeds only if the ended process was also reaped
    // instead of staying a zombie.
    EXPECT_TRUE(goneEventually(found[0]));
}

TEST(ProcessIdsTest, CurrentIds)
{
    EXPECT_EQ(platform::currentProcessId(), static_cast<uint32_t>(getpid()));
    // On Linux the main thread's id equals the process id, and any other thread gets a different
    // one.
    EXPECT_EQ(platform::currentThreadId(), static_cast<uint32_t>(getpid()));  // the main thread
    uint32_t other = 0;
    std::thread([&] { other = platform::currentThreadId(); }).join();
    EXPECT_NE(other, platform::currentThreadId());
}

}  // namespace
