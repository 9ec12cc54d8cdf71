// The monitor under test and what it leaves to read (see MonitorTestSupport.h).
#include "TolvanestMonitor/tests/MonitorTestSupport.h"

#include "Platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace monitor_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& check, int guardSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    for (;;) {
        if (check())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// ---- a program ------------------------------------------------------------------------------

ProgramProcess::~ProgramProcess() { kill(); }

bool ProgramProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::string& outputFile)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(environment.begin(), environment.end(),
                                    [&](const std::string& add) { return add.rfind(name + "=", 0) == 0; });
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args, envp;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    pid_ = pid;
    exit_ = ExitState{};
    return true;
}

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

bool ProgramProcess::running() { return pid_ > 0 && !reap(false); }

ExitState ProgramProcess::waitForExit(int guardSeconds)
{
    eventually([&] { return !running(); }, guardSeconds);
    if (running()) {
        kill();
        return ExitState{};
    }
    return exit_;
}

void ProgramProcess::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
}

// ---- the installation -----------------------------------------------------------------------

MonitorInstallation::MonitorInstallation(bool systemLibraries)
{
    if (systemLibraries && !installation_.installSystemLibraries())
        throw std::runtime_error("cannot install the system libraries");
    fs::create_directories(installation_.drive() + "/tmp");
    fs::create_directories(root() + "/sanitizer");
    const std::string settings = installation_.windows() + "/VellacorTolvanest.ini";
    if (!tolvanest_test::TestInstallation::writeFile(
            settings, "[VellacorTolvanest]\r\nLog File=C:\\tmp\\Monitor.log\r\nLog Level=5\r\n") ||
        chmod(settings.c_str(), 0600) != 0)
        throw std::runtime_error("cannot write the log settings");
    setScenario({"run"});
}

MonitorInstallation::~MonitorInstallation() { endSessionProcesses(); }

void MonitorInstallation::setScenario(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    tolvanest_test::TestInstallation::writeFile(root() + "/scenario.txt", text);
}

std::vector<std::string> MonitorInstallation::programEnvironment(const std::vector<std::string>& extra) const
{
    // The sanitizer options ctest sets, with the reports kept in the installation.
    auto withLogPath = [&](const char* variable, const char* name) {
        const char* options = getenv(variable);
        return std::string(variable) + "=" + (options ? std::string(options) + ":" : std::string()) +
               "log_path=" + root() + "/sanitizer/" + name;
    };
    std::vector<std::string> environment{
        "TOLVANEST_TEST_FAKE_SCENARIO=" + root() + "/scenario.txt",
        "TOLVANEST_TEST_FAKE_JOURNAL=" + root() + "/service-journal.txt",
        "TOLVANEST_TEST_WORKER_JOURNAL=" + root() + "/worker-journal.txt",
        withLogPath("ASAN_OPTIONS", "asan"),
        withLogPath("UBSAN_OPTIONS", "ubsan"),
    };
    // An extra entry replaces the one of its name.
    for (const std::string& add : extra) {
        const std::string name = add.substr(0, add.find('=') + 1);
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const std::string& have) { return have.rfind(name, 0) == 0; }),
                          environment.end());
        environment.push_back(add);
    }
    return environment;
}

bool MonitorInstallation::startMonitor(ProgramProcess& monitor, const std::string& programFolder,
                                       const std::vector<std::string>& extra) const
{
    return monitor.start(programFolder + "/VellacorTolvanestMonitor.exe", {}, programEnvironment(extra),
                         root() + "/monitor-output.txt");
}

std::string MonitorInstallation::logText() const
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(installation_.drive() + "/tmp", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Monitor", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log")
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string& file : files)
        text += tolvanest_test::TestInstallation::readFile(file);
    return text;
}

bool MonitorInstallation::waitForLog(const std::string& text, size_t count, int guardSeconds) const
{
    return eventually([&] { return logged(text) >= count; }, guardSeconds);
}

size_t MonitorInstallation::monitorLogged(const std::string& text) const
{
    size_t count = 0;
    for (const std::string& line : linesOf(logText()))
        count += line.find("[TolvanestMonitor-") != std::string::npos && line.find(text) != std::string::npos;
    return count;
}

bool MonitorInstallation::waitForMonitorLog(const std::string& text, size_t count, int guardSeconds) const
{
    return eventually([&] { return monitorLogged(text) >= count; }, guardSeconds);
}

std::string MonitorInstallation::journal() const
{
    return tolvanest_test::TestInstallation::readFile(root() + "/service-journal.txt");
}

std::vector<std::string> MonitorInstallation::starts() const
{
    std::vector<std::string> arguments;
    for (const std::string& line : linesOf(journal())) {
        if (line.rfind("start ", 0) != 0)
            continue;
        std::string rest = line.substr(6);
        arguments.push_back(rest.substr(0, rest.rfind(" pid=")));
    }
    return arguments;
}

size_t MonitorInstallation::finals() const
{
    size_t count = 0;
    for (const std::string& line : linesOf(journal()))
        count += line.rfind("final ", 0) == 0;
    return count;
}

bool MonitorInstallation::waitForStarts(size_t count, int guardSeconds) const
{
    return eventually([&] { return starts().size() >= count; }, guardSeconds);
}

std::vector<std::string> MonitorInstallation::workerJournal() const
{
    return linesOf(tolvanest_test::TestInstallation::readFile(root() + "/worker-journal.txt"));
}

std::vector<std::string> MonitorInstallation::shellJournal() const
{
    return linesOf(tolvanest_test::TestInstallation::readFile(installation_.runtime() + "/icons/journal"));
}

std::vector<std::string> MonitorInstallation::sanitizerReports() const
{
    std::vector<std::string> reports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root() + "/sanitizer", error))
        reports.push_back(entry.path().filename().string());
    return reports;
}

void MonitorInstallation::endSessionProcesses()
{
    std::vector<platform::ProcessEntry> processes;
    platform::listProcessesIn(platform::ProcessScope::ThisSession, processes);
    for (const platform::ProcessEntry& process : processes) {
        if (process.pid != platform::currentProcessId())
            platform::terminateProcessById(process.pid);
    }
}

}  // namespace monitor_test
