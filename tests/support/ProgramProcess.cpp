// Programs a test starts (see ProgramProcess.h).
#include "tests/support/ProgramProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

// The process's own environment, which environmentWith copies entry by entry for every program
// started here.
extern char** environ;

namespace tolvanest_test {

// The check runs at least once, even with a guard of 0, and before the clock is read, so a check
// that holds just as the guard ends still returns true.
bool eventually(const std::function<bool()>& check, int guardSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    for (;;) {
        if (check())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // The search restarts after each match, so matches do not overlap: "aa" in "aaaa" counts 2,
    // not 3. An empty needle counts 0.
    for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extraEnvironment)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const std::string& extra : extraEnvironment)
            replaced = replaced || text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            environment.push_back(text);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return environment;
}

// The pointers point into the strings' own buffers, so `texts` must outlive them and must not be
// resized while a spawn uses them.
std::vector<char*> argumentPointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// ---- a tool run to its end ---------------------------------------------------------------

bool haveTool(const std::string& name)
{
    const char* path = getenv("PATH");
    // Without PATH, only /usr/bin and /bin are searched. Empty PATH entries are skipped rather
    // than read as the current folder.
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

ToolResult runTool(const std::vector<std::string>& argv, const std::string& input, int timeoutSeconds,
                   const std::vector<std::string>& extraEnvironment)
{
    ToolResult result;
    if (argv.empty())
        return result;
    int inPipe[2], outPipe[2], errPipe[2];
    // The pipes are close-on-exec so no other child inherits them. The dup2 actions give the tool
    // copies without that flag as 0, 1 and 2.
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
            close(fd);
        return result;
    }

    std::vector<std::string> environment = environmentWith(extraEnvironment);
    std::vector<char*> envp = argumentPointers(environment);
    std::vector<std::string> arguments(argv);
    std::vector<char*> args = argumentPointers(arguments);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so a timeout ends the tool and whatever it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    // Group 0 makes the tool the leader of a group numbered by its own pid, which kill(-pid, ...)
    // below reaches. The empty mask starts the tool with no signal blocked.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent drops the child's ends at once, so its reads see end of file once the tool and
    // its children close their outputs.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    // With SIGPIPE ignored, a write to a tool that closed its input fails with EPIPE and ends the
    // feeding, instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int inFd = inPipe[1];
    // Empty input closes the pipe at once so the tool reads end of file. Otherwise the write end
    // is made non-blocking so a write cannot stall the loop that also drains the outputs.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (outFd >= 0 || errFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0)
            fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        // Each wait is capped at one second and at the time left, so the deadline check runs at
        // least once a second.
        if (poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) {
            // No more reading: the tool goes, or the wait below could last for ever.
            kill(-pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == inFd) {
                ssize_t put = write(inFd, input.data() + written, input.size() - written);
                if (put > 0)
                    written += static_cast<size_t>(put);
                // A failed write, or the last byte sent, closes the input so the tool sees end of
                // file.
                if (put < 0 || written == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[8192];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == outFd ? result.out : result.err;
            if (got > 0) {
                sink.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                if (fds[i].fd == outFd) {
                    close(outFd);
                    outFd = -1;
                } else {
                    close(errFd);
                    errFd = -1;
                }
            }
        }
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0)
            close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timeout, or an end by a signal, leaves exitCode at -1 even though a status was collected.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

// ---- a program left running --------------------------------------------------------------

ProgramProcess::~ProgramProcess() { kill(); }

bool ProgramProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::string& outputFile)
{
    std::vector<std::string> env = environmentWith(environment);
    std::vector<char*> envp = argumentPointers(env);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args = argumentPointers(argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output is appended to the file (made 0600 if new) and stderr is a copy of it, so both
    // streams interleave there. Input is /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp, so the program is not looked up in PATH and must be a path.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    pid_ = pid;
    exit_ = ExitState{};
    return true;
}

// Returns true when no child is tracked or it was just collected, which fills exit_ and clears
// pid_. Returns false when a non-blocking wait finds the child still running or waitpid fails.
bool ProgramProcess::reap(bool wait)
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != pid_)
        return false;
    exit_.exited = true;
    exit_.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    exit_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid_ = -1;
    return true;
}

// Not const: a check that finds the program ended also collects it and records its exit state.
bool ProgramProcess::running() { return pid_ > 0 && !reap(false); }

ExitState ProgramProcess::waitForExit(int guardSeconds)
{
    eventually([&] { return !running(); }, guardSeconds);
    // The result of eventually is not used, so the state is checked again here. A program still
    // running is killed and reported with the default state: exited false, code -1.
    if (running()) {
        kill();
        return ExitState{};  // it hung
    }
    return exit_;
}

// Collecting right after SIGKILL leaves no zombie and clears pid_, so a later call, or the
// destructor, does nothing.
void ProgramProcess::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
}

}  // namespace tolvanest_test
