// Stands in for the worker program beside the channel probe and the monitor:
// appends its arguments, one line per start, to the file named by
// TOLVANEST_TEST_WORKER_JOURNAL. With "-start" (or anything else) it then
// ends. With "-watchdog" it does what the monitor expects of a running worker:
// it holds the worker's presence mutex and listens on the worker's channel
// "VellacorTolvanestWatchdog" until a Suicide instruction, then releases the
// mutex, appends "suicide" and ends with 0. A second "-watchdog" that finds
// the mutex held appends "presence held" and ends.
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Message.h"
#include "TolvanestUtil/Sibling.h"
#include "TolvanestUtil/ToolSystem.h"

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char* journalPath = nullptr;

bool appendLine(const char* line)
{
    FILE* file = fopen(journalPath, "ae");
    if (!file)
        return false;
    fprintf(file, "%s\n", line);
    fclose(file);
    return true;
}

// The Suicide asks the main thread to end, and waits until it has given the
// presence mutex back, so the mutex is never left abandoned.
std::atomic<bool> endAsked{false};
std::atomic<bool> released{false};

void onFinal()
{
    endAsked.store(true);
    while (!released.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int watchdog()
{
    setLog("WorkerStandIn");
    platform::Handle presence = tryLockUserMutex(kWorkerPresenceMutex);
    if (!presence) {
        appendLine("presence held");
        return 0;
    }
    IpcCallbacks.final = onFinal;
    startIpcReceivers(kWorkerChannel);
    while (!endAsked.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::releaseMutex(presence);
    platform::closeHandle(presence);
    appendLine("suicide");
    released.store(true);
    fflush(nullptr);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    journalPath = getenv("TOLVANEST_TEST_WORKER_JOURNAL");
    if (!journalPath)
        return 1;
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += std::string(i == 1 ? "" : " ") + argv[i];
    if (!appendLine(line.c_str()))
        return 1;
    if (argc == 2 && strcmp(argv[1], "-watchdog") == 0)
        return watchdog();
    return 0;
}
