// The monitor as a real process in a throw-away installation of its own, and
// what a test reads back: the log every program writes, the fake service's
// journal, the worker stand-in's journal, the shell's icons and journal.
//
// MonitorInstallation lays out a TestInstallation with the system libraries
// in its system folder (unless asked not to), "C:\tmp", and logging at level 5
// into "C:\tmp\Monitor.log" for every program (the settings file in the
// Windows folder). Programs started through it get the fake service's
// scenario and journal, the worker's journal and a sanitizer report folder
// of the installation in their environment.
#pragma once

#include "tests/support/ProgramProcess.h"
#include "tests/support/TestInstallation.h"

#include <string>
#include <vector>

namespace monitor_test {

using tolvanest_test::countOf;
using tolvanest_test::eventually;
using tolvanest_test::ExitState;
using tolvanest_test::ProgramProcess;

// The lines of a text (LF or CR LF ends), without their ends.
std::vector<std::string> linesOf(const std::string& text);

class MonitorInstallation {
public:
    explicit MonitorInstallation(bool systemLibraries = true);
    ~MonitorInstallation();

    tolvanest_test::TestInstallation& installation() { return installation_; }
    const std::string& root() const { return installation_.root(); }
    // The service's data folder ("C:\ProgramData\VellacorTolvanestMain").
    std::string dataFolder() const { return installation_.programData() + "/VellacorTolvanestMain"; }
    // The monitor's settings file in the data folder.
    std::string settingsFile() const { return dataFolder() + "/VellacorTolvanestConfig"; }
    // The log settings debug mode writes into the temp folder.
    std::string debugModeIniFile() const { return installation_.temp() + "/VellacorTolvanest.ini"; }

    // The fake service's behaviour per start (FakeService.cpp).
    void setScenario(const std::vector<std::string>& lines);
    // What the programs get in their environment (scenario, journals,
    // sanitizer reports, no X display), plus `extra`, which replaces an
    // entry of the same name.
    std::vector<std::string> programEnvironment(const std::vector<std::string>& extra = {}) const;

    // Starts the monitor of a program folder (native path) with the
    // installation's environment and `extra`; its output in
    // "<root>/monitor-output.txt".
    bool startMonitor(ProgramProcess& monitor, const std::string& programFolder,
                      const std::vector<std::string>& extra = {}) const;

    // Every log file in "C:\tmp" named Monitor*.log, and counts in it.
    std::string logText() const;
    size_t logged(const std::string& text) const { return countOf(logText(), text); }
    bool waitForLog(const std::string& text, size_t count = 1, int guardSeconds = 60) const;
    // The same for the monitor's own lines (prefix "[TolvanestMonitor-").
    size_t monitorLogged(const std::string& text) const;
    bool waitForMonitorLog(const std::string& text, size_t count = 1, int guardSeconds = 60) const;

    // The fake service's journal; the arguments of its starts in order; the
    // number of its final clean-ups.
    std::string journal() const;
    std::vector<std::string> starts() const;
    size_t finals() const;
    bool waitForStarts(size_t count, int guardSeconds = 60) const;
    // The worker stand-in's journal lines.
    std::vector<std::string> workerJournal() const;
    // The shell's journal lines.
    std::vector<std::string> shellJournal() const;
    // The balloons the shell showed, in order (their texts, UTF-8).
    std::vector<std::string> balloons() const;
    // What the icon showed after it was added, in order: its image number
    // ("104") at each change, "balloon <text>" at each balloon.
    std::vector<std::string> iconTimeline() const;

    // Sanitizer reports the programs left (file names); none is expected.
    std::vector<std::string> sanitizerReports() const;

    // Ends every process of this installation's session but the test itself
    // (what a failed test leaves behind).
    static void endSessionProcesses();

private:
    tolvanest_test::TestInstallation installation_;
};

}  // namespace monitor_test
