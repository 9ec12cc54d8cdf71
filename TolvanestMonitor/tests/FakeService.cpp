// Stands in for the service VellacorTolvanestMain.exe in the monitor's tests:
// each start follows the behaviour a scenario file gives for it and notes what
// happened in a journal.
//
//   TOLVANEST_TEST_FAKE_SCENARIO  one behaviour per line; the n-th start of
//                                 the journal follows line n (the last line
//                                 repeats for later starts)
//   TOLVANEST_TEST_FAKE_JOURNAL   "start <argument> pid=<pid>" on each start,
//                                 "final pid=<pid>" when a Suicide or a
//                                 session lock ends it
// Behaviours:
//   exit <code>   ends at once with the code
//   crash         ends at once by SIGABRT (no core file)
//   run [<ms>]    listens on the service's channel "VellacorTolvanestMain.exe"
//                 with a final clean-up, as the service does: a Suicide (by
//                 window or lock mode) or a lock or disconnect of the session
//                 ends it with 0; with <ms>, it also ends by itself with 0 after
//                 that long (a healthy run that ends)
//   ignore        listens on nothing and never ends by itself
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Message.h"

#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kServiceChannel[] = "VellacorTolvanestMain.exe";

std::string journalPath;
std::atomic<bool> ended{false};

void appendToJournal(const std::string& line)
{
    FILE* file = fopen(journalPath.c_str(), "ae");
    if (!file)
        return;
    flock(fileno(file), LOCK_EX);
    fprintf(file, "%s\n", line.c_str());
    fflush(file);
    flock(fileno(file), LOCK_UN);
    fclose(file);
}

// Notes this start and gives its number among all starts (0 for the first).
size_t noteStart(const std::string& argument)
{
    FILE* file = fopen(journalPath.c_str(), "a+e");
    if (!file)
        return 0;
    flock(fileno(file), LOCK_EX);
    rewind(file);
    size_t starts = 0;
    char line[512];
    while (fgets(line, sizeof line, file))
        starts += strncmp(line, "start ", 6) == 0;
    fprintf(file, "start %s pid=%ld\n", argument.c_str(), static_cast<long>(getpid()));
    fflush(file);
    flock(fileno(file), LOCK_UN);
    fclose(file);
    return starts;
}

std::vector<std::string> scenarioLines(const char* path)
{
    std::vector<std::string> lines;
    std::ifstream in(path ? path : "");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Both receivers may take one Suicide: the first ends the run.
std::atomic<bool> finalTaken{false};

void onFinal()
{
    if (finalTaken.exchange(true))
        return;
    appendToJournal("final pid=" + std::to_string(getpid()));
    ended.store(true);
}

[[noreturn]] void endNow(int code)
{
    fflush(nullptr);
    _exit(code);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* journal = getenv("TOLVANEST_TEST_FAKE_JOURNAL");
    if (!journal)
        return 2;
    journalPath = journal;
    std::vector<std::string> lines = scenarioLines(getenv("TOLVANEST_TEST_FAKE_SCENARIO"));
    size_t start = noteStart(argc > 1 ? argv[1] : "");
    std::string behaviour = lines.empty() ? "exit 0" : lines[std::min(start, lines.size() - 1)];

    std::istringstream words(behaviour);
    std::string verb;
    words >> verb;
    if (verb == "exit") {
        int code = 0;
        words >> code;
        endNow(code);
    }
    if (verb == "crash") {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(SIGABRT, SIG_DFL);
        raise(SIGABRT);
        endNow(134);
    }
    if (verb == "ignore") {
        for (;;)
            pause();
    }
    if (verb != "run")
        return 3;
    long limitMs = -1;
    words >> limitMs;
    setLog("FakeService");
    IpcCallbacks.final = onFinal;
    startIpcReceivers(kServiceChannel);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!ended.load() && (limitMs < 0 || std::chrono::steady_clock::now() < deadline))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    endNow(0);
}
