// Started processes and the process list on Linux: posix_spawn by absolute
// path, pidfds to wait on and signal a started process, /proc to list them.
#include "Platform/Process.h"

#include "Platform/AsciiText.h"
#include "Platform/CommandLine.h"
#include "Platform/FileSystem.h"
#include "Platform/KernelHandle.h"
#include "Platform/KnownFolders.h"
#include "Platform/LayerHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

// Spawned programs get this environment as it stands at the moment of posix_spawn.
extern char** environ;

namespace platform {
namespace {

// Raw syscall; -1 on kernels without pidfd_open, and the handle then falls back to the pid for
// polling and killing.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A signal sent through the pidfd reaches the very process the pidfd was opened for, even if its
// id has since been reused.
int pidfdKill(int pidfd) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

using detail::monotonicMs;

// All state below is guarded by m; the child is reaped lazily, by whichever of wait, exitCode,
// terminate or the destructor first sees it ended.
struct ProcessHandle final : KernelHandle {
    ProcessHandle(pid_t p, int fd) : pid(p), pidfd(fd) {}

    ~ProcessHandle() override
    {
        std::lock_guard<std::mutex> lock(m);
        // A child still running goes to a detached thread that blocks in waitpid, so it does not
        // stay a zombie; that thread also closes the pidfd, which is why the early return skips
        // the close below.
        if (!reaped && !reapIfEnded()) {
            // Still running: somebody must collect it when it ends.
            pid_t p = pid;
            int fd = pidfd;
            try {
                // Captures copies, not this: the handle is gone as soon as the destructor returns.
                std::thread([p, fd] {
                    while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
                    }
                    if (fd >= 0)
                        close(fd);
                }).detach();
                return;
            } catch (const std::system_error&) {
                // No thread to be had: it stays a zombie until this process ends.
            }
        }
        // Reached when the child was reaped already or no thread could be started.
        if (pidfd >= 0)
            close(pidfd);
    }

    // Called with m held.
    bool reapIfEnded()
    {
        int st = 0;
        pid_t r;
        // WNOHANG gives 0 while the child runs; EINTR is retried.
        while ((r = waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r < 0 && errno == ECHILD) {
            // No such child any more: the system reaped it when it ended (SIGCHLD
            // ignored) or another wait took it. It has ended; its status is lost.
            reaped = true;
            statusKnown = false;
            return true;
        }
        // 0 (still running) or another error both mean "not ended yet".
        if (r != pid)
            return false;
        reaped = true;
        status = st;
        return true;
    }

    WaitResult wait(uint32_t timeoutMs) override
    {
        // Deadline in monotonic milliseconds, e.g. a 500 ms timeout at 1000 gives 1500; unused
        // when waiting without limit.
        int64_t deadline = timeoutMs == kWaitInfinite ? 0 : monotonicMs() + timeoutMs;
        for (;;) {
            {
                // The lock is held only for the reap check, never across poll, so exitCode or
                // terminate from another thread are not held up by a long wait.
                std::lock_guard<std::mutex> lock(m);
                if (reaped || reapIfEnded())
                    return WaitResult::Signalled;
            }
            int waitMs;
            if (timeoutMs == kWaitInfinite) {
                waitMs = -1;
            } else {
                int64_t left = deadline - monotonicMs();
                if (left <= 0)
                    return WaitResult::Timeout;
                // poll takes an int, so very long timeouts are clamped and the loop simply goes
                // around again.
                waitMs = static_cast<int>(left > INT_MAX ? INT_MAX : left);
            }
            // The pidfd turns readable when the process ends; the loop then reaps on its next
            // pass, and EINTR just loops.
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                if (poll(&p, 1, waitMs) < 0 && errno != EINTR)
                    return WaitResult::Failed;
            } else {
                // No pidfd (old kernel): look again shortly.
                usleep(static_cast<useconds_t>((waitMs < 0 || waitMs > 10 ? 10 : waitMs) * 1000));
            }
        }
    }

    // Maps the wait status: exit(3) gives 3; death by SIGTERM (15) gives 143; terminate(7)
    // followed by the SIGKILL it sent gives 7.
    bool exitCode(uint32_t& code)
    {
        std::lock_guard<std::mutex> lock(m);
        if (!reaped && !reapIfEnded()) {
            code = kStillActive;
            return true;
        }
        // statusKnown is false only after the ECHILD path, when no status exists to decode.
        if (!statusKnown) {
            code = terminatedHere ? terminateCode : kExitCodeUnknown;
        } else if (WIFEXITED(status)) {
            code = static_cast<uint32_t>(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            // terminateCode applies only when SIGKILL was the signal that ended it; if another
            // signal got there first, the usual 128 + signal is reported.
            code = terminatedHere && WTERMSIG(status) == SIGKILL ? terminateCode
                                                                 : 128u + static_cast<uint32_t>(WTERMSIG(status));
        } else {
            code = 0;
        }
        return true;
    }

    // Reaps first so a process that already ended is not signalled and counts as terminated.
    bool terminate(uint32_t code)
    {
        std::lock_guard<std::mutex> lock(m);
        if (reaped || reapIfEnded())
            return true;
        int rc = pidfd >= 0 ? pidfdKill(pidfd) : kill(pid, SIGKILL);
        // ESRCH means it ended between the reap and the signal; that is success, but terminateCode
        // is not recorded, so its real status is reported.
        if (rc != 0)
            return errno == ESRCH;
        // Set only once the signal went out, so a failed kill leaves the exit code untouched.
        terminatedHere = true;
        terminateCode = code;
        return true;
    }

    std::mutex m;
    pid_t pid;
    int pidfd;
    bool reaped = false;
    bool statusKnown = true;
    int status = 0;
    bool terminatedHere = false;
    uint32_t terminateCode = 0;
};

// The native path of the program named by the first word of a command line.
bool resolveProgram(const std::string& word, std::string& native)
{
    // A leading slash or backslash names neither a drive-letter path nor a path inside the program
    // folder, so it is refused.
    if (word.empty() || word[0] == '\\' || word[0] == '/') {
        errno = EINVAL;
        return false;
    }
    std::string windowsPath;
    if (hasDriveLetter(word)) {
        windowsPath = word;
    } else {
        std::string folder = programFolder();
        if (folder.empty())
            return false;
        // Joined with exactly one backslash: "bin\w.exe" under "C:\Prog" gives
        // "C:\Prog\bin\w.exe".
        windowsPath = folder + (folder.back() == '\\' ? "" : "\\") + word;
    }
    if (!toNativePath(windowsPath, native))
        return false;
    struct stat st {};
    // A missing program fails here with stat's ENOENT, the error startProcess promises.
    if (stat(native.c_str(), &st) != 0)
        return false;
    // A folder or device at that path is refused with EACCES.
    if (!S_ISREG(st.st_mode)) {
        errno = EACCES;
        return false;
    }
    return true;
}

// The text of a small /proc file; what was read before an error, "" when it
// cannot be opened.
std::string readSmallFile(const std::string& path)
{
    std::string text;
    detail::readWholeFile(path.c_str(), text);
    return text;
}

std::string lastPathPart(std::string_view path)
{
    size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The real user id of a process, from /proc/<pid>/status.
bool processUid(uint32_t pid, uint32_t& uid)
{
    // The Uid line holds real, effective, saved and filesystem ids; strtoul skips the whitespace
    // and reads the first, the real uid. "\nUid:" is 5 characters, hence the +5.
    std::string status = readSmallFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("\nUid:");
    if (at == std::string::npos)
        return false;
    const char* p = status.c_str() + at + 5;
    char* end = nullptr;
    unsigned long value = strtoul(p, &end, 10);
    if (end == p)
        return false;
    uid = static_cast<uint32_t>(value);
    return true;
}

// The executable's file name: /proc/<pid>/exe, else the first word of cmdline.
std::string processFileName(uint32_t pid)
{
    std::string base = "/proc/" + std::to_string(pid);
    char target[PATH_MAX];
    // readlink does not terminate the text; n gives its length. It fails for processes of other
    // users and for kernel threads.
    ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        // The kernel appends " (deleted)" to the link when the executable was removed; it is cut
        // off so the name still matches.
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return lastPathPart(path);
    }
    std::string cmdline = readSmallFile(base + "/cmdline");
    // Kernel threads have an empty cmdline, giving "" here, which readProcessList skips.
    std::string first(cmdline.c_str());  // up to the first zero byte
    return lastPathPart(first);
}

}  // namespace

Handle startProcess(std::string_view commandLine)
{
    std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty() || words[0].empty()) {
        errno = EINVAL;
        return nullptr;
    }
    std::string program;
    if (!resolveProgram(words[0], program))
        return nullptr;

    // argv points into the strings of words, which must outlive posix_spawn; argv[0] is the first
    // word as written, not the resolved path.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors this process inherited without close-on-exec stay here too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // An empty mask and default dispositions for every signal keep blocked or ignored signals of
    // this process (an ignored SIGCHLD, say) from reaching the program; SETSID gives it a session
    // without a terminal.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    // posix_spawn returns its error rather than setting errno, hence the copy below.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return nullptr;
    }
    // The child is not reaped yet, so its pid cannot have been reused before the pidfd is opened;
    // a failed open (-1) leaves the handle on pid-based fallbacks.
    return new ProcessHandle(pid, pidfdOpen(pid));
}

bool processExitCode(Handle process, uint32_t& exitCode)
{
    auto* h = handleAs<ProcessHandle>(process);
    return h && h->exitCode(exitCode);
}

bool runProcessAndWait(std::string_view commandLine, uint32_t& exitCode)
{
    Handle process = startProcess(commandLine);
    if (!process)
        return false;
    // errno is kept across closeHandle so a wait failure's cause survives; by then the child is
    // reaped, so the handle only closes its pidfd.
    bool ok = waitForObject(process, kWaitInfinite) == WaitResult::Signalled && processExitCode(process, exitCode);
    int saved = errno;
    closeHandle(process);
    errno = saved;
    return ok;
}

bool terminateProcess(Handle process, uint32_t exitCode)
{
    auto* h = handleAs<ProcessHandle>(process);
    return h && h->terminate(exitCode);
}

namespace {

// The runtime folder a process's start-up environment gives; false when the
// environment cannot be read.
bool runtimeFolderOfProcess(uint32_t pid, std::string& folder)
{
    std::string environment;
    // Bounds the environment read at 4 MiB.
    constexpr size_t kEnvironmentLimit = 4 * 1024 * 1024;
    std::string path = "/proc/" + std::to_string(pid) + "/environ";
    if (!detail::readWholeFile(path.c_str(), environment, kEnvironmentLimit))
        return false;
    std::string tolvanestRuntime, xdgRuntimeDir;
    bool haveTolvanest = false, haveXdg = false;
    size_t at = 0;
    // Entries are separated by zero bytes and the last may lack one: "A=1\0TOLVANEST_RUNTIME=/r\0"
    // gives tolvanestRuntime "/r". A later duplicate entry overrides an earlier one.
    while (at < environment.size()) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        std::string_view entry(environment.data() + at, end - at);
        if (entry.substr(0, 18) == "TOLVANEST_RUNTIME=") {
            tolvanestRuntime = entry.substr(18);
            haveTolvanest = true;
        } else if (entry.substr(0, 16) == "XDG_RUNTIME_DIR=") {
            xdgRuntimeDir = entry.substr(16);
            haveXdg = true;
        }
        at = end + 1;
    }
    // Null for an unset variable, as getenv gives, so this and ownRuntimeFolder apply one rule to
    // the same inputs.
    folder =
        runtimeFolderOf(haveTolvanest ? tolvanestRuntime.c_str() : nullptr, haveXdg ? xdgRuntimeDir.c_str() : nullptr);
    return true;
}

// This process's own runtime folder by the same rule.
std::string ownRuntimeFolder() { return runtimeFolderOf(getenv("TOLVANEST_RUNTIME"), getenv("XDG_RUNTIME_DIR")); }

// Reads /proc; false (errno) when it cannot be listed.
bool readProcessList(std::vector<ProcessEntry>& list)
{
    list.clear();
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    // Only all-digit, non-zero names are processes.
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0)
            continue;
        ProcessEntry e;
        e.pid = static_cast<uint32_t>(pid);
        // A /proc entry whose status cannot be read is treated as a process that ended meanwhile.
        if (!processUid(e.pid, e.uid))
            continue;  // ended meanwhile
        e.fileName = processFileName(e.pid);
        if (e.fileName.empty())
            continue;  // kernel threads
        list.push_back(std::move(e));
    }
    closedir(proc);
    return true;
}

// Whether an entry of the list is in the scope; `session` is this process's
// runtime folder (ThisSession only).
bool inScope(const ProcessEntry& e, ProcessScope scope, const std::string& session)
{
    // Compared with this process's real uid, matching the real uid read from status.
    if (e.uid != static_cast<uint32_t>(getuid()))
        return false;
    if (scope == ProcessScope::ThisUser)
        return true;
    std::string folder;
    // An empty session folder matches nothing.
    return !session.empty() && runtimeFolderOfProcess(e.pid, folder) && folder == session;
}

}  // namespace

std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> list;
    readProcessList(list);
    return list;
}

bool isProcessOfThisSession(uint32_t pid)
{
    std::string session = ownRuntimeFolder(), folder;
    return !session.empty() && runtimeFolderOfProcess(pid, folder) && folder == session;
}

bool listProcessesIn(ProcessScope scope, std::vector<ProcessEntry>& out)
{
    std::vector<ProcessEntry> all;
    out.clear();
    if (!readProcessList(all))
        return false;
    std::string session = ownRuntimeFolder();
    for (ProcessEntry& e : all) {
        if (inScope(e, scope, session))
            out.push_back(std::move(e));
    }
    return true;
}

std::vector<uint32_t> findProcessesByName(std::string_view fileName, ProcessScope scope)
{
    std::vector<uint32_t> found;
    std::vector<ProcessEntry> all;
    readProcessList(all);
    uint32_t self = currentProcessId();
    std::string session = ownRuntimeFolder();
    for (const ProcessEntry& e : all) {
        // The cheap checks come first; inScope may read the other process's environment.
        if (e.pid != self && equalNoCase(e.fileName, fileName) && inScope(e, scope, session))
            found.push_back(e.pid);
    }
    return found;
}

bool terminateProcessById(uint32_t pid)
{
    // pid_t is signed, so larger ids would turn negative, which kill and pidfd_open do not treat
    // as one process.
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
        errno = ESRCH;
        return false;
    }
    // The pidfd pins the process, so the user check and the signal concern the
    // same one even if the id is reused meanwhile.
    int fd = pidfdOpen(static_cast<pid_t>(pid));
    if (fd < 0)
        return false;
    uint32_t uid = 0;
    bool ok;
    // The pidfd is open already, so a failed read means the process ended.
    if (!processUid(pid, uid)) {
        errno = ESRCH;
        ok = false;
    } else if (uid != static_cast<uint32_t>(getuid())) {
        errno = EPERM;
        ok = false;
    } else {
        ok = pidfdKill(fd) == 0;
    }
    // close must not overwrite the errno reporting the outcome.
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

// The kernel's thread id, not a pthread_t.
uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace platform
