// The crash handler in real crashes: a child program installs it as the
// service does and crashes; the child must still end by its signal, with one
// dump in "C:\tmp" and at most three kept. The child runs with the
// sanitizers' own signal handling switched off.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Qel/tests/DumpFolderTest.h"
#include "tests/support/TestInstallation.h"

// The process environment, copied into the child's environment with two variables replaced.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tolvanest_test::TestInstallation;

// The handle_ options stop AddressSanitizer from taking these signals itself, and
// allow_user_segv_handler=1 lets the child install its own handler. The handler under test
// therefore sees the crash, and the child's end shows the real signal.
constexpr char kChildAsanOptions[] =
    "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:"
    "allow_user_segv_handler=1:detect_stack_use_after_return=0:halt_on_error=1";

struct ChildResult {
    // -1 stays when the pipe cannot be made and no child is started.
    int status = -1;
    std::string output;
};

// Runs the crash child with `arguments`; the environment is this process's,
// with the child's sanitizer options and crash time limit. Waits at most a
// minute.
ChildResult runChild(const std::vector<std::string>& arguments, int timeLimitSeconds = 30)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // Inherited values of both variables are dropped so that the child sees only the values
        // added below.
        if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("TOLVANEST_CRASH_TIME_LIMIT=", 0) != 0) {
            environment.push_back(entry);
        }
    }
    environment.push_back(kChildAsanOptions);
    environment.push_back("TOLVANEST_CRASH_TIME_LIMIT=" + std::to_string(timeLimitSeconds));

    // The child program's path is both argv[0] and the path handed to execve.
    std::vector<std::string> argumentTexts = {QEL_CRASH_CHILD};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    // argv and envp point into the strings above, which stay alive until execve has run.
    std::vector<char*> argv, envp;
    for (auto& a : argumentTexts)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int output[2];
    // O_CLOEXEC closes both pipe ends on exec. The copy made by dup2 onto stdout does not inherit
    // that flag, so only stdout reaches the child program.
    if (pipe2(output, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        // A core size limit of zero keeps the crash from writing a core file.
        struct rlimit noCore {
            0, 0
        };
        setrlimit(RLIMIT_CORE, &noCore);
        execve(argv[0], argv.data(), envp.data());
        // Runs only when execve fails, and describe then reports "exit 127".
        _exit(127);
    }
    // The parent closes its write end so that read sees end-of-file once the child's stdout is
    // closed.
    close(output[1]);
    ChildResult result;
    char buffer[512];
    ssize_t got;
    // Reading continues until end-of-file, retrying reads cut short by a signal and stopping on
    // any other error.
    while ((got = read(output[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(output[0]);
    // Waiting starts after the output has ended. The child is polled every 10 milliseconds and
    // killed with SIGKILL if it has not ended within a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (waitpid(child, &result.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &result.status, 0);
            ADD_FAILURE() << "the child did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

std::string describe(int status)
{
    // For example, a child killed by SIGSEGV gives "signal 11", and one calling exit(3) gives
    // "exit 3".
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

using qel_test::dumpName;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Splits at each '\n'. A trailing newline adds no empty last line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool hasLine(const std::vector<std::string>& all, const std::string& line)
{
    return std::find(all.begin(), all.end(), line) != all.end();
}

class QelCrashHandler : public qel_test::DumpFolderTest {};

// mode is the child's only argument, and signalLine is the exact line its dump must contain.
struct CrashCase {
    const char* name;
    const char* mode;
    int signal;
    const char* signalLine;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.mode; }

class QelCrashHandlerSignals : public QelCrashHandler, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(QelCrashHandlerSignals, WritesOneDumpAndTheChildStillDiesByItsSignal)
{
    const CrashCase& c = GetParam();
    const int64_t before = qel_test::nowSeconds();
    ChildResult result = runChild({c.mode});
    const int64_t after = qel_test::nowSeconds();

    // The handler must not turn the crash into a normal exit; the child has to end by the same
    // signal.
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == c.signal) << describe(result.status) << "\n"
                                                                                   << result.output;
    // Exactly one dump is named for a second of the run, and it is the only entry in the folder.
    const std::vector<std::string> dumps = newDumps(before, after);
    ASSERT_EQ(dumps.size(), 1u) << result.output;
    EXPECT_EQ(names().size(), 1u);

    const std::vector<std::string> all = lines(TestInstallation::readFile(folder + "/" + dumps[0]));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "TolvanestCrashDump 1");
    EXPECT_EQ(all.back(), "end");
    EXPECT_TRUE(hasLine(all, c.signalLine));
    // The crashing thread reported its id before crashing.
    const std::vector<std::string> printed = lines(result.output);
    ASSERT_FALSE(printed.empty());
    // The child's last printed line must appear verbatim among the dump's lines.
    EXPECT_TRUE(hasLine(all, printed.back())) << printed.back();
}

// A stack overflow and a fault on a second thread both have to end by SIGSEGV and be recorded as
// such.
INSTANTIATE_TEST_SUITE_P(Signals, QelCrashHandlerSignals,
                         ::testing::Values(CrashCase{"SegmentationFault", "segv", SIGSEGV, "signal 11 SIGSEGV"},
                                           CrashCase{"BusError", "bus", SIGBUS, "signal 7 SIGBUS"},
                                           CrashCase{"IllegalInstruction", "ill", SIGILL, "signal 4 SIGILL"},
                                           CrashCase{"DivisionByZero", "fpe", SIGFPE, "signal 8 SIGFPE"},
                                           CrashCase{"Abort", "abort", SIGABRT, "signal 6 SIGABRT"},
                                           CrashCase{"StackOverflowOnTheAlternateStack", "overflow", SIGSEGV,
                                                     "signal 11 SIGSEGV"},
                                           CrashCase{"SecondThread", "thread-segv", SIGSEGV, "signal 11 SIGSEGV"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QelCrashHandler, SegmentationFaultReportsTheFaultingAddress)
{
    const int64_t before = qel_test::nowSeconds();
    ChildResult result = runChild({"segv"});
    const std::vector<std::string> dumps = newDumps(before, qel_test::nowSeconds());
    ASSERT_EQ(dumps.size(), 1u) << result.output;
    const std::vector<std::string> all = lines(TestInstallation::readFile(folder + "/" + dumps[0]));
    // In segv mode the child must fault at the address this line names.
    EXPECT_TRUE(hasLine(all, "address 0x0000000000000010"));
}

TEST_F(QelCrashHandler, KeepsThreeDumpsDeletingTheOldestAndNothingElse)
{
    const std::vector<std::string> foreign = {"VellacorTolvanest123.dmp", "xVellacorTolvanest1700000000.dmp",
                                              "VellacorTolvanest1700000000.dmp.bak"};
    for (const std::string& name : foreign) {
        ASSERT_TRUE(TestInstallation::writeFile(folder + "/" + name, "foreign"));
    }
    for (int64_t t : {1600000001, 1600000002, 1600000003, 1600000004, 1600000005}) {
        ASSERT_TRUE(TestInstallation::writeFile(folder + "/" + dumpName(t), "old dump"));
    }
    const int64_t before = qel_test::nowSeconds();
    ChildResult result = runChild({"segv"});
    const std::vector<std::string> dumps = newDumps(before, qel_test::nowSeconds());
    ASSERT_EQ(dumps.size(), 1u) << result.output;

    std::set<std::string> expected(foreign.begin(), foreign.end());
    // Five old dumps at a limit of three: 1600000001 to 1600000003 go, and 4, 5 and the new dump
    // remain.
    expected.insert({dumpName(1600000004), dumpName(1600000005), dumps[0]});
    EXPECT_EQ(names(), expected);

    // The next crash, in a later second, again keeps three: the oldest left goes.
    const int64_t first = qel_test::nowSeconds();
    // Waits for the next second so the second crash gets a different name from the first.
    while (qel_test::nowSeconds() == first) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ChildResult again = runChild({"abort"});
    EXPECT_TRUE(WIFSIGNALED(again.status) && WTERMSIG(again.status) == SIGABRT) << describe(again.status);
    // Among the three kept dumps, 1600000004 is now the oldest and must be the one removed.
    expected.erase(dumpName(1600000004));
    // Starting at first + 1 leaves out the first crash's dump.
    const std::vector<std::string> newer = newDumps(first + 1, qel_test::nowSeconds());
    ASSERT_EQ(newer.size(), 1u);
    expected.insert(newer[0]);
    EXPECT_EQ(names(), expected);
    for (const std::string& name : foreign) {
        EXPECT_EQ(TestInstallation::readFile(folder + "/" + name), "foreign");
    }
}

TEST_F(QelCrashHandler, WithoutTheFolderThereIsNoDumpButTheSameEnd)
{
    fs::remove_all(folder);
    ChildResult result = runChild({"segv"});
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGSEGV) << describe(result.status);
    // The handler must not create the missing folder.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(QelCrashHandler, StuckHandlerStillEndsTheProcessByItsSignal)
{
    const int64_t before = qel_test::nowSeconds();
    // A one-second crash time limit keeps the run short while a callback hangs.
    ChildResult result = runChild({"stuck"}, 1);
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGSEGV) << describe(result.status);
    // The stuck callback was registered last, so it ran first: no dump.
    EXPECT_TRUE(newDumps(before, qel_test::nowSeconds()).empty());
}

TEST_F(QelCrashHandler, OnlyTheFirstCrashingThreadIsHandled)
{
    const std::string marker = installation.root() + "/marker";
    const int64_t before = qel_test::nowSeconds();
    ChildResult result = runChild({"two-threads", marker});
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGSEGV) << describe(result.status);
    // A marker holding a single "handled" line shows that the handler ran for one thread only.
    EXPECT_EQ(TestInstallation::readFile(marker), "handled\n");
    const std::vector<std::string> dumps = newDumps(before, qel_test::nowSeconds());
    ASSERT_EQ(dumps.size(), 1u);
    const std::vector<std::string> all = lines(TestInstallation::readFile(folder + "/" + dumps[0]));
    EXPECT_TRUE(hasLine(all, "signal 11 SIGSEGV"));
    // The dump names the thread whose id the child printed last.
    EXPECT_TRUE(hasLine(all, lines(result.output).back()));
    EXPECT_EQ(all.back(), "end");
}

TEST_F(QelCrashHandler, InstallationErrorsReachTheCaller)
{
    ChildResult installed = runChild({"install"});
    // "exit 0" and "installed" show that installation succeeded and printed nothing else.
    EXPECT_EQ(describe(installed.status), "exit 0") << installed.output;
    EXPECT_EQ(installed.output, "installed\n");

    fs::remove(installation.system32() + "/Dbghelp.dll");
    ChildResult noDbghelp = runChild({"install"});
    // Installation errors reach the child as its exit code 3, and their message is printed.
    EXPECT_EQ(describe(noDbghelp.status), "exit 3");
    EXPECT_EQ(noDbghelp.output,
              "Failed to load library. Library = C:\\Windows\\System32\\Dbghelp.dll, Error code = 126\n");

    // Dbghelp.dll is still missing here, yet the error names kernel32.dll, so kernel32.dll is
    // loaded first.
    fs::remove(installation.system32() + "/kernel32.dll");
    ChildResult noKernel32 = runChild({"install"});
    EXPECT_EQ(describe(noKernel32.status), "exit 3");
    EXPECT_EQ(noKernel32.output,
              "Failed to load library. Library = C:\\Windows\\System32\\kernel32.dll, Error code = 126\n");
}

}  // namespace
