// The whole-request deadline (see RequestDeadline.h): the table of
// connections, their clocks and the watcher thread.
#include "Tolvanest/RequestDeadline.h"

#include "Tolvanest/HttpsSettings.h"
#include "TolvanestUtil/Log.h"

#include <sys/socket.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A clock that is not running.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// One connection of any daemon; in the table from its start notification to
// its close notification.
struct TrackedConnection {
    int socket;
    Clock::time_point deadline;  // kNoDeadline while its request is being handled
    bool shut;                   // its deadline passed and its socket was shut
    TrackedConnection* previous;
    TrackedConnection* next;
};

struct DeadlineTable {
    std::mutex lock;
    std::condition_variable wake;  // the watcher's sleep; told when it must stop
    TrackedConnection* first = nullptr;
    size_t count = 0;
    unsigned watchers = 0;  // callers of startRequestDeadlineWatch not yet stopped
    bool stopping = false;
    std::thread watcher;
};

// Never destroyed: the process may end (exit) while the watcher still runs.
DeadlineTable& table()
{
    static DeadlineTable* instance = new DeadlineTable;
    return *instance;
}

std::atomic<unsigned> deadlineSeconds{kDefaultRequestDeadlineSeconds};

Clock::duration deadlineSpan() { return std::chrono::seconds(deadlineSeconds.load()); }

TrackedConnection* trackedOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<TrackedConnection*>(info->socket_context) : nullptr;
}

// Shuts the socket of every connection past its deadline; the earliest
// deadline still running, or kNoDeadline. Called with the lock held.
Clock::time_point shutExpired(DeadlineTable& t, Clock::time_point now, unsigned& shut)
{
    Clock::time_point earliest = kNoDeadline;
    for (TrackedConnection* c = t.first; c; c = c->next) {
        if (c->shut || c->deadline == kNoDeadline)
            continue;
        if (c->deadline <= now) {
            // The daemon reads end-of-stream and closes the connection; its
            // close notification removes the entry before the descriptor goes.
            shutdown(c->socket, SHUT_RDWR);
            c->shut = true;
            c->deadline = kNoDeadline;
            ++shut;
        } else if (c->deadline < earliest) {
            earliest = c->deadline;
        }
    }
    return earliest;
}

void watch()
{
    DeadlineTable& t = table();
    std::unique_lock<std::mutex> hold(t.lock);
    while (!t.stopping) {
        unsigned shut = 0;
        const Clock::time_point now = Clock::now();
        Clock::time_point next = shutExpired(t, now, shut);
        if (shut != 0) {
            hold.unlock();
            logWarning("Request deadline passed, connections closed: ", std::to_string(shut).c_str());
            hold.lock();
            continue;  // look again: time passed while the line was written
        }
        // A clock that starts later ends later than one span from now, so
        // sleeping at most one span never misses a deadline.
        if (next == kNoDeadline || next > now + deadlineSpan())
            next = now + deadlineSpan();
        t.wake.wait_until(hold, next);
    }
}

}  // namespace

void setRequestDeadlineSeconds(unsigned seconds)
{
    if (seconds > 0)
        deadlineSeconds.store(seconds);
}

unsigned requestDeadlineSeconds() { return deadlineSeconds.load(); }

void startRequestDeadlineWatch()
{
    DeadlineTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.watchers++ == 0) {
        t.stopping = false;
        t.watcher = std::thread(watch);
    }
}

void stopRequestDeadlineWatch()
{
    DeadlineTable& t = table();
    std::thread ending;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        if (t.watchers == 0 || --t.watchers != 0)
            return;
        t.stopping = true;
        ending = std::move(t.watcher);
    }
    t.wake.notify_all();
    if (ending.joinable())
        ending.join();
}

void requestDeadlineNotify(void* closure, struct MHD_Connection* connection, void** socketContext,
                           enum MHD_ConnectionNotificationCode code)
{
    (void)closure;
    DeadlineTable& t = table();
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info)
            return;
        auto* tracked = new (std::nothrow)
            TrackedConnection{info->connect_fd, Clock::now() + deadlineSpan(), false, nullptr, nullptr};
        if (!tracked) {
            LOG_ALLOC_FAILURE();
            return;
        }
        std::lock_guard<std::mutex> hold(t.lock);
        tracked->next = t.first;
        if (t.first)
            t.first->previous = tracked;
        t.first = tracked;
        ++t.count;
        *socketContext = tracked;
        return;
    }
    auto* tracked = static_cast<TrackedConnection*>(*socketContext);
    if (code != MHD_CONNECTION_NOTIFY_CLOSED || !tracked)
        return;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        if (tracked->previous)
            tracked->previous->next = tracked->next;
        else
            t.first = tracked->next;
        if (tracked->next)
            tracked->next->previous = tracked->previous;
        --t.count;
    }
    *socketContext = nullptr;
    delete tracked;
}

void stopRequestClock(struct MHD_Connection* connection)
{
    TrackedConnection* tracked = trackedOf(connection);
    if (!tracked)
        return;
    DeadlineTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    tracked->deadline = kNoDeadline;
}

void restartRequestClock(struct MHD_Connection* connection)
{
    TrackedConnection* tracked = trackedOf(connection);
    if (!tracked)
        return;
    const Clock::time_point deadline = Clock::now() + deadlineSpan();
    DeadlineTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    if (!tracked->shut)
        tracked->deadline = deadline;
}

size_t trackedConnectionCount()
{
    DeadlineTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.count;
}
