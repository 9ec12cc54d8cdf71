// Requests to end the program, taken by a thread of their own (see
// ConsoleControl.h).
#include "Platform/ConsoleControl.h"

#include <pthread.h>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

namespace platform {
namespace {

sigset_t requestSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

// A null handler is refused with EINVAL.
bool setConsoleControlHandler(void (*handler)())
{
    if (!handler) {
        errno = EINVAL;
        return false;
    }
    // The signals are blocked before the waiting thread starts, so it inherits the block and
    // sigwait receives them instead of their default action ending the process. Threads created
    // later by this caller inherit the block too.
    sigset_t set = requestSignals(), previous;
    int rc = pthread_sigmask(SIG_BLOCK, &set, &previous);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    try {
        std::thread([handler, set] {
            bool handled = false;
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0)
                    continue;
                // Only the first request runs the handler. Later requests are taken and dropped,
                // and the detached thread keeps waiting for the rest of the process's life.
                if (!handled) {
                    handled = true;
                    handler();
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        // If the thread cannot be started, the earlier mask is restored so the signals act as they
        // did before.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = EAGAIN;
        return false;
    }
    return true;
}

}  // namespace platform
