// The calling thread's connection to the X display (see DisplayConnection.h).
#include "Platform/DisplayConnection.h"

#include "Platform/LayerHelpers.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <mutex>

namespace platform::display_detail {
namespace {

// Per-thread state. nextAttemptMs is the monotonic time before which threadDisplay will not try to
// open again. generation counts the successful opens. lost is set by the exit handler, and
// protocolError is set by the error handler.
struct ThreadConnection {
    Display* display = nullptr;
    bool lost = false;
    int64_t nextAttemptMs = 0;
    uint64_t generation = 0;
    bool protocolError = false;

    // A thread that ends with an open connection closes it here, because the object is
    // thread_local.
    ~ThreadConnection()
    {
        if (display)
            XCloseDisplay(display);
    }
};

ThreadConnection& threadConnection()
{
    thread_local ThreadConnection connection;
    return connection;
}

// Marks the connection of whichever thread runs the handler. Returning 0 keeps the error from
// being fatal, so the caller reads protocolErrorSeen() instead.
int onProtocolError(Display*, XErrorEvent*)
{
    threadConnection().protocolError = true;
    return 0;
}

// Called first when a connection breaks; quiet (the caller sees it as lost).
int onConnectionError(Display*) { return 0; }

// Called next; Xlib's own ends the process. Returning marks the connection lost.
void onConnectionErrorExit(Display*, void* connection) { static_cast<ThreadConnection*>(connection)->lost = true; }

// The handlers are process-wide, so they are installed only once. XInitThreads comes first,
// because it must run before the first XOpenDisplay for Xlib to be usable from several threads.
void installHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        XInitThreads();
        XSetErrorHandler(onProtocolError);
        XSetIOErrorHandler(onConnectionError);
    });
}

}  // namespace

_XDisplay* threadDisplay()
{
    ThreadConnection& connection = threadConnection();
    if (connection.display)
        return connection.display;
    // Throttle after a failed open. For example, a failure at 10000 ms sets nextAttemptMs to
    // 12000, so a call at 11000 returns null with ENXIO without trying.
    int64_t now = detail::monotonicMs();
    if (now < connection.nextAttemptMs) {
        errno = ENXIO;
        return nullptr;
    }
    installHandlers();
    connection.display = XOpenDisplay(nullptr);
    if (!connection.display) {
        connection.nextAttemptMs = now + kDisplayRetryMs;
        errno = ENXIO;
        return nullptr;
    }
    // A fresh connection starts not lost, and the raised generation tells callers to learn the
    // keyboard map again.
    connection.lost = false;
    connection.generation++;
    // The exit handler gets this thread's own connection object, which lives as long as the thread
    // and so outlasts the display.
    XSetIOErrorExitHandler(connection.display, onConnectionErrorExit, &connection);
    return connection.display;
}

uint64_t threadDisplayGeneration() { return threadConnection().generation; }

// Only a connection that is both open and flagged lost is dropped. Otherwise nothing changes and
// the result is false.
bool dropIfLost()
{
    ThreadConnection& connection = threadConnection();
    if (!connection.display || !connection.lost)
        return false;
    XCloseDisplay(connection.display);
    connection.display = nullptr;
    connection.lost = false;
    // After a drop, the next open waits kDisplayRetryMs, just as after a failed open.
    connection.nextAttemptMs = detail::monotonicMs() + kDisplayRetryMs;
    errno = ENXIO;
    return true;
}

void clearProtocolError() { threadConnection().protocolError = false; }

bool protocolErrorSeen() { return threadConnection().protocolError; }

}  // namespace platform::display_detail
