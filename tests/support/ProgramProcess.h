// Programs a test starts as processes of their own, without a shell:
//
//   - this process's environment with some variables replaced or added, and
//     the argument vectors exec and posix_spawn take;
//   - a tool run to its end with its output collected (runTool);
//   - a program left running while the test talks to it, its output in a
//     file, killed when the test lets go of it (ProgramProcess);
//   - waiting for what such a program does, with a generous guard.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tolvanest_test {

// Repeats the check every 20 ms until it holds or the guard runs out.
bool eventually(const std::function<bool()>& check, int guardSeconds = 60);

// Counts the non-overlapping occurrences of `needle` in `text` (lines a
// program logged, say).
size_t countOf(const std::string& text, const std::string& needle);

// This process's environment with `extraEnvironment` ("NAME=value" each)
// replacing or adding variables, for a program a test starts.
std::vector<std::string> environmentWith(const std::vector<std::string>& extraEnvironment);
// The texts' pointers followed by a null, as exec and posix_spawn take them.
std::vector<char*> argumentPointers(std::vector<std::string>& texts);

// ---- a tool run to its end ---------------------------------------------------------------

struct ToolResult {
    int exitCode = -1;  // -1 when it could not run or was killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH), feeding `input` on its standard input,
// and waits up to timeoutSeconds (then it is killed). `extraEnvironment`
// entries ("NAME=value") are added to this process's environment.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = std::string(),
                   int timeoutSeconds = 60, const std::vector<std::string>& extraEnvironment = {});

// The tool is installed (found in PATH).
bool haveTool(const std::string& name);

// ---- a program left running --------------------------------------------------------------

struct ExitState {
    bool exited = false;  // it ended (by itself or by a signal) within the guard
    int code = -1;        // its exit status when it ended normally
    int signal = 0;       // the signal that ended it, else 0
};

// A program started by the test, its standard output and error appended to
// a file, its standard input empty; killed (SIGKILL) when it still runs as
// the object goes.
class ProgramProcess {
public:
    ProgramProcess() = default;
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Starts the program (a native path) with its arguments; `environment`
    // ("NAME=value") replaces or adds variables of the test's own. False
    // when it cannot start.
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& outputFile);
    int pid() const { return pid_; }
    bool running();
    // Waits for the end; kills it when the guard runs out (exited false).
    ExitState waitForExit(int guardSeconds = 60);
    void kill();

private:
    int pid_ = -1;
    ExitState exit_;
    bool reap(bool wait);
};

}  // namespace tolvanest_test
