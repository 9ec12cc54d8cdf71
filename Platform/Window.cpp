// Windows and their messages (see Window.h): the classes and windows of this
// process, each thread's message loop, posting and sending, the plain window.
#include "Platform/Window.h"

#include "Platform/AsciiText.h"
#include "Platform/OwnWindows.h"
#include "Platform/WindowEndpoint.h"
#include "Platform/WindowRecord.h"

#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

using namespace window_detail;

namespace {

// A registered class; the name keeps the case it was registered with, and the procedure is copied
// into each window created from the class.
struct ClassEntry {
    std::string name;
    WindowProcedure procedure;
};

// One window of this process. ownerThread is the gettid value of the creating thread; listenFd is
// the endpoint polled by that thread's loop; recordFd keeps the published record open so flags can
// be written and the record withdrawn; folder is kept so release uses the same folder as creation;
// destroying is set once destroyWindow starts.
struct WindowEntry {
    WindowHandle handle;
    std::string className;
    WindowProcedure procedure;
    pid_t ownerThread;
    int listenFd;
    int recordFd;
    std::string folder;
    bool destroying;
};

// The classes and windows of this process. Never freed: threads may still
// use them while the process ends.
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<ClassEntry>* classes = new std::vector<ClassEntry>();
// Entries are copied out under the lock before their files are released, because erasing from the
// vector invalidates pointers that findEntry handed out.
std::vector<WindowEntry>* windows = new std::vector<WindowEntry>();

// A fork while another thread holds the table lock must not leave the child
// with a lock nobody will release.
[[maybe_unused]] const int atforkRegistered = [] {
    // The prepare handler takes the lock before fork, and both the parent and child handlers
    // release it, so the child starts with the lock free and the tables unchanged mid-edit.
    pthread_atfork([] { pthread_mutex_lock(&tableLock); }, [] { pthread_mutex_unlock(&tableLock); },
                   [] { pthread_mutex_unlock(&tableLock); });
    // The lambda runs once during static initialization; the returned value exists only to make it
    // run.
    return 0;
}();

// Scoped holder of tableLock; copying is deleted so each guard unlocks once. The mutex is not
// recursive, so code holding a TableLock must not call procedureOf, findEntry-based helpers that
// lock, or any window procedure.
class TableLock {
public:
    TableLock() { pthread_mutex_lock(&tableLock); }
    ~TableLock() { pthread_mutex_unlock(&tableLock); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
};

// Caller holds the table lock.
WindowEntry* findEntry(WindowHandle handle)
{
    // Linear search; the pointer stays valid only while the lock is held and the vector is
    // unchanged.
    for (WindowEntry& entry : *windows) {
        if (entry.handle == handle)
            return &entry;
    }
    return nullptr;
}

// Callers erase the entry under the lock first and pass a copy, so the record and socket are
// released without holding the lock.
void releaseEntryFiles(const WindowEntry& entry)
{
    withdrawRecord(entry.folder, entry.handle, entry.recordFd);
    close(entry.listenFd);
}

// What each thread with windows keeps: a pending quit, and (at its end) the
// windows it still owns are destroyed.
struct ThreadQueue {
    bool quitPending = false;
    int32_t quitCode = 0;

    // Runs when a thread that called threadQueue ends: its windows are removed under the lock,
    // then their files are released outside it. Their procedures are not called.
    ~ThreadQueue()
    {
        pid_t self = gettid();
        std::vector<WindowEntry> left;
        {
            TableLock lock;
            for (auto it = windows->begin(); it != windows->end();) {
                if (it->ownerThread == self) {
                    left.push_back(*it);
                    it = windows->erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const WindowEntry& entry : left)
            releaseEntryFiles(entry);
    }
};

// The thread_local is built on first call, so only threads that called this get the destructor at
// their end.
ThreadQueue& threadQueue()
{
    thread_local ThreadQueue queue;
    return queue;
}

// A new handle: this process's id and a number drawn from a random start.
WindowHandle newHandle()
{
    // A function-local static is initialized once, even with several threads. If getrandom does
    // not fill all four bytes, the start is derived from the process id instead.
    static std::atomic<uint32_t> sequence{[] {
        uint32_t start = 0;
        if (getrandom(&start, sizeof start, 0) != sizeof start)
            start = static_cast<uint32_t>(getpid()) * 2654435761u;
        return start;
    }()};
    uint32_t number;
    // fetch_add wraps at 2^32; zero is skipped so the low half of a handle is never 0.
    do {
        number = sequence.fetch_add(1);
    } while (number == 0);
    // Process id 1234 (0x4D2) with number 7 gives the handle 0x000004D200000007.
    return (static_cast<uint64_t>(static_cast<uint32_t>(getpid())) << 32) | number;
}

// The procedure of a window of this process, or null.
WindowProcedure procedureOf(WindowHandle window, bool* ownedByThisThread = nullptr)
{
    // ownedByThisThread is written only when the window is found.
    TableLock lock;
    WindowEntry* entry = findEntry(window);
    if (!entry)
        return nullptr;
    if (ownedByThisThread)
        *ownedByThisThread = entry->ownerThread == gettid();
    return entry->procedure;
}

// The procedure is looked up under the lock but called without it, so it may create, destroy or
// send to windows. An unknown window gives 0.
intptr_t callProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    WindowProcedure procedure = procedureOf(window);
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Runs one sent message that a receiver took on connection.
void handleSent(int connection, WindowHandle window, const PacketHeader& header, const unsigned char* bytes)
{
    // When taking the message cannot be confirmed on the connection, the procedure is not run and
    // no answer is sent.
    if (!confirmTaken(connection))
        return;
    intptr_t result;
    // For copy-data the CopyData lives on this stack frame and points into the loop's reused
    // buffer, so it is valid only during the procedure call.
    if (header.hasCopyData) {
        CopyData data;
        data.tag = static_cast<uintptr_t>(header.copyTag);
        data.size = header.copySize;
        data.bytes = bytes;
        result = callProcedure(window, header.message, static_cast<uintptr_t>(header.wParam),
                               reinterpret_cast<intptr_t>(&data));
    } else {
        result = callProcedure(window, header.message, static_cast<uintptr_t>(header.wParam),
                               static_cast<intptr_t>(header.lParam));
    }
    sendAnswer(connection, result);
}

SendOutcome sendPacket(WindowHandle window, PacketHeader& header, const void* bytes, uint32_t timeoutMs,
                       intptr_t* result)
{
    std::string folder;
    // A missing or dead record fails before any connection is tried.
    if (window == kNoWindow || !windowsFolder(folder) || !liveRecordExists(folder, window)) {
        errno = ENOENT;
        return SendOutcome::NotDelivered;
    }
    // One deadline covers connecting, writing and both replies; a timeout of 5000 at monotonic
    // time 10000 means everything must finish by 15000.
    int64_t deadline = monotonicMs() + timeoutMs;
    int connection = connectEndpoint(endpointPath(folder, window), deadline);
    if (connection < 0)
        return SendOutcome::NotDelivered;
    header.kind = static_cast<uint32_t>(PacketKind::Send);
    header.window = window;
    SendOutcome outcome = SendOutcome::NotDelivered;
    PacketHeader reply;
    // A failed write, or no Taken reply, gives NotDelivered; Taken without an Answer gives
    // Unanswered; only Taken followed by Answer gives Answered with the result.
    if (!writePacket(connection, header, bytes, deadline)) {
        // not delivered
    } else if (!readReply(connection, reply, deadline) || reply.kind != static_cast<uint32_t>(PacketKind::Taken)) {
        errno = ETIMEDOUT;
    } else if (!readReply(connection, reply, deadline) || reply.kind != static_cast<uint32_t>(PacketKind::Answer)) {
        errno = ETIMEDOUT;
        outcome = SendOutcome::Unanswered;
    } else {
        if (result)
            *result = static_cast<intptr_t>(reply.lParam);
        outcome = SendOutcome::Answered;
    }
    close(connection);
    return outcome;
}

}  // namespace

bool window_detail::writeOwnWindowFlag(WindowHandle window, RecordFlag flag, bool value)
{
    // The flag is written while the lock is held, so the entry cannot be released and its recordFd
    // closed in between.
    TableLock lock;
    WindowEntry* entry = findEntry(window);
    if (!entry) {
        errno = ENOENT;
        return false;
    }
    return writeRecordFlag(entry->recordFd, flag, value);
}

// ---- classes and windows ---------------------------------------------------------------

bool registerWindowClass(std::string_view className, WindowProcedure procedure)
{
    if (className.empty() || !procedure) {
        errno = EINVAL;
        return false;
    }
    TableLock lock;
    for (const ClassEntry& entry : *classes) {
        // Names are compared without case, so registering "Foo" after "FOO" fails with EEXIST.
        if (equalNoCase(entry.name, className)) {
            errno = EEXIST;
            return false;
        }
    }
    classes->push_back({std::string(className), procedure});
    return true;
}

bool unregisterWindowClass(std::string_view className)
{
    TableLock lock;
    // Windows are checked first, so a class is never forgotten while a window of it exists in this
    // process.
    for (const WindowEntry& entry : *windows) {
        if (equalNoCase(entry.className, className)) {
            errno = EBUSY;
            return false;
        }
    }
    for (auto it = classes->begin(); it != classes->end(); ++it) {
        if (equalNoCase(it->name, className)) {
            classes->erase(it);
            return true;
        }
    }
    errno = ENOENT;
    return false;
}

WindowHandle createWindow(std::string_view className, std::string_view title, bool visible)
{
    // A copy of the class is taken so its name and procedure can be used after the lock is
    // released.
    ClassEntry windowClass;
    {
        TableLock lock;
        bool found = false;
        for (const ClassEntry& entry : *classes) {
            if (equalNoCase(entry.name, className)) {
                windowClass = entry;
                found = true;
                break;
            }
        }
        if (!found) {
            errno = ENOENT;
            return kNoWindow;
        }
    }
    std::string folder;
    if (!windowsFolder(folder))
        return kNoWindow;
    // Creates the thread's ThreadQueue now, so its destructor will run at this thread's end.
    threadQueue();  // so that the thread's windows go when it ends

    RecordFields fields;
    fields.processId = static_cast<uint32_t>(getpid());
    fields.className = windowClass.name;
    fields.title = std::string(title);
    fields.visible = visible;
    // A handle whose files are taken (a process of the same id that died
    // without cleaning up) is passed over.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // Each attempt draws a new handle. EADDRINUSE from the endpoint or EEXIST from the record
        // moves on to the next attempt; any other failure returns with that step's errno. After 64
        // taken handles the result is EEXIST.
        WindowHandle handle = newHandle();
        std::string endpoint = endpointPath(folder, handle);
        int listenFd = listenEndpoint(endpoint);
        if (listenFd < 0) {
            if (errno == EADDRINUSE)
                continue;
            return kNoWindow;
        }
        int recordFd = -1;
        if (!publishRecord(folder, handle, fields, recordFd)) {
            // errno is saved because close and unlink may change it; the endpoint is closed and
            // its file removed before another handle is tried.
            int saved = errno;
            close(listenFd);
            unlink(endpoint.c_str());
            if (saved == EEXIST)
                continue;
            errno = saved;
            return kNoWindow;
        }
        {
            TableLock lock;
            // The entry is listed before kWindowCreate runs, so the procedure can already use the
            // handle, for example to send to itself or write flags.
            windows->push_back(
                {handle, windowClass.name, windowClass.procedure, gettid(), listenFd, recordFd, folder, false});
        }
        if (windowClass.procedure(handle, kWindowCreate, 0, 0) == kRefuseWindow) {
            // Refused: it goes without a destroy message.
            WindowEntry refused;
            bool listed = false;
            {
                TableLock lock;
                // The window is searched again rather than kept by pointer, since the procedure
                // may have changed the vector. If the procedure already destroyed it, listed stays
                // false and nothing is released twice.
                for (auto it = windows->begin(); it != windows->end(); ++it) {
                    if (it->handle == handle) {
                        refused = *it;
                        windows->erase(it);
                        listed = true;
                        break;
                    }
                }
            }
            if (listed)
                releaseEntryFiles(refused);
            errno = ECANCELED;
            return kNoWindow;
        }
        return handle;
    }
    errno = EEXIST;
    return kNoWindow;
}

bool destroyWindow(WindowHandle window)
{
    WindowProcedure procedure;
    {
        TableLock lock;
        WindowEntry* entry = findEntry(window);
        if (!entry) {
            errno = ENOENT;
            return false;
        }
        // Only the owning thread may destroy a window; others get EPERM.
        if (entry->ownerThread != gettid()) {
            errno = EPERM;
            return false;
        }
        // A destroyWindow called from the window's own kWindowDestroy returns true here instead of
        // calling the procedure again.
        if (entry->destroying)
            return true;  // destroyed from its own kWindowDestroy
        entry->destroying = true;
        procedure = entry->procedure;
    }
    // The procedure runs without the lock. Meanwhile the entry stays listed but is no longer
    // polled, because destroying is set.
    procedure(window, kWindowDestroy, 0, 0);
    WindowEntry removed;
    {
        TableLock lock;
        // Searched again after the procedure; when the window is no longer listed, there is
        // nothing left to release and the result is still true.
        auto it = windows->begin();
        while (it != windows->end() && it->handle != window)
            ++it;
        if (it == windows->end())
            return true;
        removed = *it;
        windows->erase(it);
    }
    releaseEntryFiles(removed);
    return true;
}

// Every message other than kWindowClose gives 0, including kWindowCreate, so the default procedure
// never refuses a window.
intptr_t defaultWindowProcedure(WindowHandle window, uint32_t message, uintptr_t, intptr_t)
{
    if (message == kWindowClose)
        destroyWindow(window);
    return 0;
}

// ---- the message loop ---------------------------------------------------------------------

WaitOutcome waitWindowMessage(WindowMessage& message, uint32_t timeoutMs)
{
    ThreadQueue& queue = threadQueue();
    // For kWaitForever the deadline is 0 and never read.
    int64_t deadline = timeoutMs == kWaitForever ? 0 : monotonicMs() + timeoutMs;
    pid_t self = gettid();
    // Room for one message's copy-data bytes, reused for every message taken.
    std::unique_ptr<unsigned char[]> bytes;
    for (;;) {
        // A pending quit is checked at the top of every round, so it comes out before any message
        // still waiting on the endpoints.
        if (queue.quitPending) {
            queue.quitPending = false;
            message = {kNoWindow, kWindowQuit, static_cast<uintptr_t>(queue.quitCode), 0};
            return WaitOutcome::Quit;
        }
        // The poll set is rebuilt every round from the current table, so windows created or
        // destroyed by handlers are picked up.
        std::vector<pollfd> fds;
        std::vector<WindowHandle> handles;
        {
            TableLock lock;
            for (const WindowEntry& entry : *windows) {
                if (entry.ownerThread == self && !entry.destroying) {
                    fds.push_back({entry.listenFd, POLLIN, 0});
                    handles.push_back(entry.handle);
                }
            }
        }
        int wait = -1;
        if (timeoutMs != kWaitForever) {
            int64_t left = deadline - monotonicMs();
            // The wait is capped at 1000000 ms to fit poll's int; a timeout of 3000000000 ms polls
            // in capped steps, and the loop recomputes what is left each round.
            wait = left <= 0 ? 0 : static_cast<int>(left > 1000000 ? 1000000 : left);
        }
        int ready = poll(fds.data(), fds.size(), wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return WaitOutcome::Timeout;
        }
        // A poll that ends early because of the cap loops again until the real deadline passes.
        if (ready == 0) {
            if (timeoutMs != kWaitForever && monotonicMs() >= deadline)
                return WaitOutcome::Timeout;
            continue;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // The window may have been destroyed by a message handled just before.
            if (!procedureOf(handles[i]))
                break;
            PacketHeader header;
            // The buffer of kMaxCopyDataBytes (64 KiB) is allocated once per call, on the first
            // readable endpoint.
            if (!bytes)
                bytes.reset(new unsigned char[kMaxCopyDataBytes]);
            // A negative result means nothing usable was accepted; the next ready endpoint is
            // tried.
            int connection = acceptRequest(fds[i].fd, header, bytes.get(), kMaxCopyDataBytes);
            if (connection < 0)
                continue;
            // A copy-data message whose block did not come with it would
            // hand the procedure another program's number as an address.
            if (header.window != handles[i] || (header.message == kWindowCopyData && !header.hasCopyData)) {
                // Closed without a reply, so the sender gets no Taken and reports NotDelivered.
                close(connection);
                continue;
            }
            // A sent message is handled here and never returned; the loop starts a new round
            // afterwards.
            if (header.kind == static_cast<uint32_t>(PacketKind::Send)) {
                handleSent(connection, handles[i], header, bytes.get());
                close(connection);
                break;  // the handler may have changed this thread's windows
            }
            close(connection);
            // A posted packet claiming a copy-data block is dropped.
            if (header.hasCopyData)
                continue;  // copy-data is only ever sent
            message = {handles[i], header.message, static_cast<uintptr_t>(header.wParam),
                       static_cast<intptr_t>(header.lParam)};
            // A quit posted to one of this thread's windows is returned as Quit, with the message
            // filled in.
            return header.message == kWindowQuit ? WaitOutcome::Quit : WaitOutcome::Message;
        }
    }
}

bool getWindowMessage(WindowMessage& message)
{
    // Any outcome other than Message gives false, including a Timeout that comes from a failing
    // poll.
    return waitWindowMessage(message, kWaitForever) == WaitOutcome::Message;
}

intptr_t dispatchWindowMessage(const WindowMessage& message)
{
    return callProcedure(message.window, message.message, message.wParam, message.lParam);
}

// Only one quit is pending; a second call before the loop sees it replaces the exit code.
void postQuitMessage(int32_t exitCode)
{
    ThreadQueue& queue = threadQueue();
    queue.quitPending = true;
    queue.quitCode = exitCode;
}

// ---- posting and sending ---------------------------------------------------------------

bool postWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Copy-data cannot be posted, since a post carries no block.
    if (message == kWindowCopyData) {
        errno = EINVAL;
        return false;
    }
    std::string folder;
    if (window == kNoWindow || !windowsFolder(folder) || !liveRecordExists(folder, window)) {
        errno = ENOENT;
        return false;
    }
    // A post never waits for the receiver; only for room in its queue.
    constexpr int64_t kPostWaitMs = 1000;
    int64_t deadline = monotonicMs() + kPostWaitMs;
    int connection = connectEndpoint(endpointPath(folder, window), deadline);
    if (connection < 0)
        return false;
    PacketHeader header;
    header.kind = static_cast<uint32_t>(PacketKind::Post);
    header.window = window;
    header.message = message;
    header.wParam = wParam;
    header.lParam = lParam;
    // No bytes follow the header; success means the packet was written, not that it was handled.
    bool ok = writePacket(connection, header, nullptr, deadline);
    close(connection);
    return ok;
}

SendOutcome sendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              uint32_t timeoutMs, intptr_t* result)
{
    if (message == kWindowCopyData) {
        errno = EINVAL;  // sendCopyData carries the block
        return SendOutcome::NotDelivered;
    }
    bool own = false;
    // Only a window of the calling thread is called directly, with no timeout. A window of another
    // thread in this process goes through sendPacket like one of another process.
    if (WindowProcedure procedure = procedureOf(window, &own); procedure && own) {
        intptr_t answer = procedure(window, message, wParam, lParam);
        if (result)
            *result = answer;
        return SendOutcome::Answered;
    }
    PacketHeader header;
    header.message = message;
    header.wParam = wParam;
    header.lParam = lParam;
    return sendPacket(window, header, nullptr, timeoutMs, result);
}

SendOutcome sendCopyData(WindowHandle window, uintptr_t wParam, const CopyData& data, uint32_t timeoutMs,
                         intptr_t* result)
{
    // A size over 64 KiB gives EMSGSIZE, a nonzero size with null bytes gives EINVAL; size 0 with
    // null bytes is accepted.
    if (data.size > kMaxCopyDataBytes || (data.size && !data.bytes)) {
        errno = data.size > kMaxCopyDataBytes ? EMSGSIZE : EINVAL;
        return SendOutcome::NotDelivered;
    }
    bool own = false;
    if (WindowProcedure procedure = procedureOf(window, &own); procedure && own) {
        // The direct call passes the caller's own CopyData.
        intptr_t answer = procedure(window, kWindowCopyData, wParam, reinterpret_cast<intptr_t>(&data));
        if (result)
            *result = answer;
        return SendOutcome::Answered;
    }
    PacketHeader header;
    header.message = kWindowCopyData;
    header.wParam = wParam;
    header.hasCopyData = 1;
    header.copyTag = data.tag;
    header.copySize = data.size;
    return sendPacket(window, header, data.bytes, timeoutMs, result);
}

// ---- a plain window -----------------------------------------------------------------------

bool showPlainWindow(std::string_view title, std::chrono::milliseconds duration)
{
    static constexpr char kPlainClass[] = "TolvanestPlainWindow";
    static std::once_flag registered;
    // Registration runs once per process and its result is not checked; if the name is already
    // registered, createWindow uses that existing class.
    std::call_once(registered, [] { registerWindowClass(kPlainClass, defaultWindowProcedure); });
    WindowHandle window = createWindow(kPlainClass, title, true);
    if (window == kNoWindow)
        return false;
    int64_t deadline = monotonicMs() + duration.count();
    for (;;) {
        bool own = false;
        // Ends the loop when the window was destroyed meanwhile, for example by kWindowClose
        // through the default procedure.
        if (!procedureOf(window, &own))
            break;  // closed meanwhile
        int64_t left = deadline - monotonicMs();
        if (left <= 0)
            break;
        WindowMessage message;
        WaitOutcome outcome = waitWindowMessage(message, static_cast<uint32_t>(left));
        if (outcome == WaitOutcome::Timeout)
            break;
        if (outcome == WaitOutcome::Quit) {
            // The quit's exit code is posted again so the caller's own loop still sees it.
            postQuitMessage(static_cast<int32_t>(message.wParam));
            break;
        }
        dispatchWindowMessage(message);
    }
    // Destroys the window only if it still exists; the result is true even when it was closed
    // early.
    if (procedureOf(window))
        destroyWindow(window);
    return true;
}

}  // namespace platform
