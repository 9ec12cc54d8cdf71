// The monitor under test and what it leaves to read (see MonitorTestSupport.h).
#include "TolvanestMonitor/tests/MonitorTestSupport.h"

#include "Platform/Process.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace monitor_test {

namespace fs = std::filesystem;

// Splits only at LF and drops one CR just before it, so "a\r\nb\n" gives {"a", "b"} and "a\n\nb"
// gives {"a", "", "b"}. A final LF adds no empty line, and empty text gives no lines.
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
        // Skips the LF. When no LF was found, end is text.size(), so this passes the end and stops
        // the loop.
        at = end + 1;
    }
    return lines;
}

// ---- the installation -----------------------------------------------------------------------

MonitorInstallation::MonitorInstallation(bool systemLibraries)
{
    // The system libraries go in first. Failing here throws, so no folder or settings file is made
    // for that installation.
    if (systemLibraries && !installation_.installSystemLibraries())
        throw std::runtime_error("cannot install the system libraries");
    // "C:\tmp" in the log settings is this folder, where logText() reads. The sanitizer folder
    // must exist before programEnvironment() points the reports into it.
    fs::create_directories(installation_.drive() + "/tmp");
    fs::create_directories(root() + "/sanitizer");
    const std::string settings = installation_.windows() + "/VellacorTolvanest.ini";
    // The log settings use CR LF line ends and mode 0600. A failed write or chmod throws.
    if (!tolvanest_test::TestInstallation::writeFile(
            settings, "[VellacorTolvanest]\r\nLog File=C:\\tmp\\Monitor.log\r\nLog Level=5\r\n") ||
        chmod(settings.c_str(), 0600) != 0)
        throw std::runtime_error("cannot write the log settings");
    // The default scenario is a single "run" line, so a scenario file exists before any program is
    // started through the installation.
    setScenario({"run"});
}

// Any process a failed test left running in the session is ended with the installation.
MonitorInstallation::~MonitorInstallation() { endSessionProcesses(); }

void MonitorInstallation::setScenario(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    tolvanest_test::TestInstallation::writeFile(root() + "/scenario.txt", text);
}

// Any options from the test's own environment are kept, and log_path is joined after a ':'. For
// example, ASAN_OPTIONS=detect_leaks=1 becomes
// "ASAN_OPTIONS=detect_leaks=1:log_path=<root>/sanitizer/asan".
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
        // No X display unless a test brings its own.
        "DISPLAY=",
    };
    // An extra entry replaces the one of its name.
    for (const std::string& add : extra) {
        // The name keeps its '=', so "DISPLAY=:1" removes "DISPLAY=" but would not remove an entry
        // such as "DISPLAYX=".
        const std::string name = add.substr(0, add.find('=') + 1);
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const std::string& have) { return have.rfind(name, 0) == 0; }),
                          environment.end());
        // The replacement goes to the end of the list rather than to the place of the entry it
        // removed.
        environment.push_back(add);
    }
    return environment;
}

bool MonitorInstallation::startMonitor(ProgramProcess& monitor, const std::string& programFolder,
                                       const std::vector<std::string>& extra) const
{
    // The monitor is started with no arguments. Its output goes to one file per installation,
    // which later starts write to again.
    return monitor.start(programFolder + "/VellacorTolvanestMonitor.exe", {}, programEnvironment(extra),
                         root() + "/monitor-output.txt");
}

std::string MonitorInstallation::logText() const
{
    return tolvanest_test::TestInstallation::readLogFiles(installation_.drive() + "/tmp", "Monitor");
}

bool MonitorInstallation::waitForLog(const std::string& text, size_t count, int guardSeconds) const
{
    return eventually([&] { return logged(text) >= count; }, guardSeconds);
}

size_t MonitorInstallation::monitorLogged(const std::string& text) const
{
    // Counts lines, not occurrences. A line counts once, and only if it also carries the monitor's
    // "[TolvanestMonitor-" prefix.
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
        // Only lines that begin with "start " are kept. The argument is the text up to the last "
        // pid=", so "start 0 pid=42" gives "0". Without " pid=", the whole rest is kept.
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
    // The bool adds 1 for each line that begins with "final ".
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

namespace {

// A quoted text of the shell's journal at `at` (the opening quote), unescaped.
std::string unquote(const std::string& line, size_t at)
{
    std::string text;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            text += line[i];
            continue;
        }
        const char escaped = line[++i];
        if (escaped == 'n') {
            text += '\n';
        } else if (escaped == 'r') {
            text += '\r';
        } else if (escaped == 't') {
            text += '\t';
        } else if (escaped == 'x' && i + 2 < line.size()) {
            text += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += escaped;
        }
    }
    return text;
}

constexpr char kBalloonKey[] = " balloon=\"";

}  // namespace

// at + strlen - 1 is the key's own opening quote, which is where unquote() expects to start.
std::vector<std::string> MonitorInstallation::balloons() const
{
    std::vector<std::string> texts;
    for (const std::string& line : shellJournal()) {
        const size_t at = line.find(kBalloonKey);
        if (at != std::string::npos)
            texts.push_back(unquote(line, at + strlen(kBalloonKey) - 1));
    }
    return texts;
}

std::vector<std::string> MonitorInstallation::iconTimeline() const
{
    std::vector<std::string> timeline;
    // Only " modify " lines count, so the add that shows the icon first is never part of the
    // timeline. When a line has a balloon, the balloon is used and its image is not.
    for (const std::string& line : shellJournal()) {
        if (line.find(" modify ") == std::string::npos)
            continue;
        const size_t balloon = line.find(kBalloonKey);
        if (balloon != std::string::npos) {
            timeline.push_back("balloon " + unquote(line, balloon + strlen(kBalloonKey) - 1));
            continue;
        }
        const size_t at = line.find(" image=");
        if (at != std::string::npos)
            timeline.push_back(line.substr(at + 7, line.find(' ', at + 7) - at - 7));
    }
    return timeline;
}

std::vector<std::string> MonitorInstallation::sanitizerReports() const
{
    std::vector<std::string> reports;
    std::error_code error;
    // With the error_code form, a missing sanitizer folder gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(root() + "/sanitizer", error))
        reports.push_back(entry.path().filename().string());
    return reports;
}

void MonitorInstallation::endSessionProcesses()
{
    std::vector<platform::ProcessEntry> processes;
    platform::listProcessesIn(platform::ProcessScope::ThisSession, processes);
    // Every process in the session but this one is terminated, without a check of what it is.
    for (const platform::ProcessEntry& process : processes) {
        if (process.pid != platform::currentProcessId())
            platform::terminateProcessById(process.pid);
    }
}

}  // namespace monitor_test
