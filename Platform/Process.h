// Starting programs hidden, waiting for them, their exit codes, ending them, and
// finding running processes by executable file name.
//
// A program is always started by an absolute path, never through PATH, the
// current folder or a shell: the first word of the command line (split by the
// Windows rules, Platform/CommandLine.h) is a bare file name or a relative path,
// taken in the program folder ("VellacorTolvanestWorker.exe" -> <program
// folder>\VellacorTolvanestWorker.exe), or an absolute Windows-shaped path. The
// other words are its arguments; the first word as written is its argv[0].
// "Hidden" means no terminal: standard input, output and error are /dev/null
// and the program runs in a session of its own. It inherits the environment.
// No other descriptor of this process is inherited.
//
// A started process is reached through a platform::Handle (Platform/
// Handle.h): waitForObject waits for it to end, closeHandle lets it run
// on (it is reaped when it ends). Failures leave errno set.
#pragma once

#include "Platform/Handle.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The exit code of a process that is still running.
inline constexpr uint32_t kStillActive = 259;
// The exit code of a process that ended but whose status was lost: the system
// reaped it unseen (this process ignores SIGCHLD, or another wait took it).
inline constexpr uint32_t kExitCodeUnknown = 0xFFFFFFFFu;

// Starts the program; its handle, or null (errno: ENOENT when the program file
// does not exist, EINVAL for an empty command line).
Handle startProcess(std::string_view commandLine);

// The process's exit code: kStillActive while it runs; its exit status when it
// ended by itself; the code given to terminateProcess when ended that way;
// 128 + the signal number when a signal ended it otherwise; kExitCodeUnknown
// when its status was lost (unless terminateProcess ended it).
bool processExitCode(Handle process, uint32_t& exitCode);

// Starts the program (as startProcess does), waits for it without a time
// limit and gives its exit code (as processExitCode does); false (errno) when
// it cannot be started.
bool runProcessAndWait(std::string_view commandLine, uint32_t& exitCode);

// Ends the process at once (SIGKILL); its exit code becomes exitCode. True also
// when it had ended already.
bool terminateProcess(Handle process, uint32_t exitCode);

struct ProcessEntry {
    uint32_t pid = 0;
    uint32_t uid = 0;
    std::string fileName;  // the executable's file name, without its folder
};

// The running processes with their executable file names (/proc/<pid>/exe, or
// the first word of /proc/<pid>/cmdline where exe cannot be read; never the
// truncated comm). Processes that end while being read are left out.
std::vector<ProcessEntry> listProcesses();

// Which processes a look-up sees.
enum class ProcessScope {
    ThisUser,  // every process of this user
    // This user's processes of this session: those whose start-up environment
    // (/proc/<pid>/environ) gives, by the rule of runtimeFolderOf
    // (Platform/KnownFolders.h), the runtime folder this process's own
    // environment gives. Two sessions of one user (two desktops, two test
    // installations) never see each other's programs. A process whose
    // environment cannot be read is not seen.
    ThisSession,
};

// Whether the process belongs to this process's session (ProcessScope::ThisSession).
bool isProcessOfThisSession(uint32_t pid);

// listProcesses narrowed to a scope; false (errno) when the process list
// cannot be read at all.
bool listProcessesIn(ProcessScope scope, std::vector<ProcessEntry>& out);

// The ids of the running processes of the scope whose executable file name
// equals fileName without regard to case. This process itself is never listed.
std::vector<uint32_t> findProcessesByName(std::string_view fileName, ProcessScope scope);

// Ends the process with this id at once (SIGKILL), only when it belongs to this
// user (EPERM otherwise); ESRCH when there is no such process.
bool terminateProcessById(uint32_t pid);

uint32_t currentProcessId();
uint32_t currentThreadId();

}  // namespace platform
