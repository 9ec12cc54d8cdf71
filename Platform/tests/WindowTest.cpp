// Windows and their messages: the window list, the message loop, post and
// send across threads and processes, a busy receiver, refused peers, stale
// endpoints, session notices, top-most flags and the plain window.
#include "Platform/SessionNotice.h"
#include "Platform/Window.h"
#include "Platform/WindowEndpoint.h"
#include "Platform/WindowRecord.h"
#include "Platform/tests/ChildProcess.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// Needed by posix_spawn below, so the spawned tool gets this process's environment, including any
// runtime folder variable set for the test.
extern char** environ;

namespace {

using namespace platform;
using platform_test::Child;
using platform_test::Signal;
namespace fs = std::filesystem;

// Class names match without regard to case, so "windowtestCLASS" is the same class, as the first
// test shows.
constexpr char kClass[] = "WindowTestClass";

// What the test procedure saw; reset by each test's fixture.
struct Seen {
    // Guards every field below; the receiver thread writes them while the test thread reads them.
    std::mutex lock;
    // Notified after each recorded message, and used for the hold handshake between the procedure
    // and the test.
    std::condition_variable changed;
    std::vector<WindowMessage> messages;
    std::vector<std::string> copies;  // copy-data bytes
    // Parallel to copies: the same index belongs to the same copy-data message.
    std::vector<uintptr_t> copyTags;
    // While set, the procedure waits in its first user message until cleared.
    bool holdFirst = false;
    // Set by the procedure once it is held inside the first user message, so the test knows the
    // receiver is busy.
    bool entered = false;

    // Runs inside the procedure on the receiver thread. It copies the copy-data bytes and tag at
    // once, so the record does not depend on lParam after the procedure returns.
    void record(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        std::unique_lock<std::mutex> guard(lock);
        messages.push_back({window, message, wParam, lParam});
        if (message == kWindowCopyData) {
            auto* data = reinterpret_cast<const CopyData*>(lParam);
            copies.emplace_back(static_cast<const char*>(data->bytes), data->size);
            copyTags.push_back(data->tag);
        }
        if (message == kWindowUserMessage && holdFirst) {
            entered = true;
            changed.notify_all();
            // The wait releases the lock so the test thread can clear holdFirst; until then the
            // procedure, and with it the receiver's whole loop, stays blocked.
            changed.wait(guard, [&] { return !holdFirst; });
        }
        changed.notify_all();
    }
    // Takes the lock, so the test thread may call it while the receiver records.
    size_t count(uint32_t message)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (const auto& m : messages)
            n += m.message == message;
        return n;
    }
    // Waits (generously) until the procedure has seen `n` of the message.
    bool waitFor(uint32_t message, size_t n)
    {
        // 2000 tries of 5 ms each give about ten seconds before the wait gives up.
        for (int i = 0; i < 2000; ++i) {
            if (count(message) >= n)
                return true;
            usleep(5000);
        }
        return false;
    }
};
// The procedure is a plain function pointer with no context, so it reaches the fixture's record
// through this pointer; while it is null nothing is recorded.
Seen* seen = nullptr;

// kWindowUserMessage + 1 answers twice its wParam (21 becomes 42), and copy-data answers 77. Every
// other message goes to the default procedure, which destroys the window on a close message.
intptr_t testProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (seen)
        seen->record(window, message, wParam, lParam);
    if (message == kWindowUserMessage + 1)
        return static_cast<intptr_t>(wParam * 2);
    if (message == kWindowCopyData)
        return 77;
    return defaultWindowProcedure(window, message, wParam, lParam);
}

// A thread that creates one window of kClass and runs its message loop until
// a quit. A second window of the thread ("<title> control") takes the quit,
// so the loop can be ended after the first window was closed.
class ReceiverThread {
public:
    // Blocks until the thread has created both windows and handed their handles through the
    // promise, so window() is valid on return. That wait is also what keeps the promise, captured
    // by reference, alive for as long as the thread uses it. If either window could not be
    // created, the thread returns without a loop.
    explicit ReceiverThread(const std::string& title, bool notices = false)
    {
        std::promise<std::pair<WindowHandle, WindowHandle>> made;
        auto future = made.get_future();
        thread_ = std::thread([&made, title, notices] {
            WindowHandle window = createWindow(kClass, title, false);
            WindowHandle control = createWindow(kClass, title + " control", false);
            // Only the first window is registered for session notices, never the control window.
            if (window != kNoWindow && notices)
                registerSessionNotices(window);
            made.set_value({window, control});
            if (window == kNoWindow || control == kNoWindow)
                return;
            WindowMessage message;
            while (getWindowMessage(message))
                dispatchWindowMessage(message);
        });
        std::tie(window_, control_) = future.get();
    }
    ~ReceiverThread() { stop(); }
    WindowHandle window() const { return window_; }
    // Ends the loop (the thread's windows go with it).
    void stop()
    {
        if (!thread_.joinable())
            return;
        if (control_ != kNoWindow)
            postWindowMessage(control_, kWindowQuit, 0, 0);
        thread_.join();
    }

private:
    std::thread thread_;
    WindowHandle window_ = kNoWindow;
    WindowHandle control_ = kNoWindow;
};

// Each test gets its own TestInstallation and registers kClass for its whole run. Windows made in
// a test body, including those of ReceiverThread objects, are gone before the destructor
// unregisters the class, which fails while a window of it exists.
class WindowTest : public ::testing::Test {
protected:
    WindowTest()
    {
        seen = &seen_;
        registerWindowClass(kClass, testProcedure);
    }
    ~WindowTest() override
    {
        unregisterWindowClass(kClass);
        seen = nullptr;
    }

    // Folder under the installation's runtime folder that holds each window's files.
    std::string windowsDir() const { return installation_.runtime() + "/windows"; }
    // Uses the error_code overload, so a missing folder gives an empty list instead of throwing;
    // names are matched by the handle's name as a prefix.
    std::vector<std::string> filesOf(WindowHandle window) const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(windowsDir(), error)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(window_detail::handleName(window), 0) == 0)
                names.push_back(name);
        }
        return names;
    }

    tolvanest_test::TestInstallation installation_;
    Seen seen_;
};

// ---- classes, windows and the list ---------------------------------------------------------

TEST_F(WindowTest, CreatedWindowIsListedFoundAndGoneWhenDestroyed)
{
    EXPECT_FALSE(registerWindowClass("windowtestCLASS", testProcedure));  // names without case
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(createWindow("NoSuchClass", "x", false), kNoWindow);
    EXPECT_EQ(errno, ENOENT);

    WindowHandle window = createWindow(kClass, "Hidden Title", false);
    ASSERT_NE(window, kNoWindow);
    // The creating process id sits in the upper 32 bits of the handle.
    EXPECT_EQ(window >> 32, static_cast<uint64_t>(getpid()));
    EXPECT_FALSE(unregisterWindowClass(kClass));  // a window of it exists
    EXPECT_EQ(errno, EBUSY);

    // A null class or title matches any, and both are matched without regard to case.
    EXPECT_EQ(findWindow(kClass, nullptr), window);
    EXPECT_EQ(findWindow("windowtestclass", nullptr), window);
    EXPECT_EQ(findWindow(nullptr, "hidden title"), window);
    EXPECT_EQ(findWindow(kClass, "Hidden Title"), window);
    EXPECT_EQ(findWindow(kClass, "Other"), kNoWindow);
    EXPECT_EQ(findWindow("Other", nullptr), kNoWindow);

    std::string title;
    EXPECT_TRUE(windowTitle(window, title));
    EXPECT_EQ(title, "Hidden Title");
    EXPECT_EQ(windowProcessId(window), static_cast<uint32_t>(getpid()));
    auto list = listTopLevelWindows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].handle, window);
    EXPECT_EQ(list[0].className, kClass);
    // A window created hidden is still listed, only with visible set to false.
    EXPECT_FALSE(list[0].visible);
    EXPECT_FALSE(list[0].topMost);

    WindowHandle second = createWindow(kClass, "Second", false);
    ASSERT_NE(second, kNoWindow);
    EXPECT_NE(second, window);
    list = listTopLevelWindows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].handle, window);  // oldest first
    EXPECT_EQ(list[1].handle, second);

    // Enumeration in the same order, until the callback says stop.
    static std::vector<WindowHandle> visited;
    visited.clear();
    enumerateTopLevelWindows(
        [](WindowHandle w, intptr_t limit) {
            visited.push_back(w);
            return visited.size() < static_cast<size_t>(limit);
        },
        5);
    EXPECT_EQ(visited, (std::vector<WindowHandle>{window, second}));
    visited.clear();
    enumerateTopLevelWindows(
        [](WindowHandle w, intptr_t limit) {
            visited.push_back(w);
            return visited.size() < static_cast<size_t>(limit);
        },
        1);
    EXPECT_EQ(visited, (std::vector<WindowHandle>{window}));

    seen_.messages.clear();
    // The window belongs to this thread, so its destroy message reaches the procedure before
    // destroyWindow returns.
    EXPECT_TRUE(destroyWindow(window));
    EXPECT_EQ(seen_.count(kWindowDestroy), 1u);
    EXPECT_FALSE(windowExists(window));
    EXPECT_FALSE(windowTitle(window, title));
    EXPECT_EQ(windowProcessId(window), 0u);
    // Destroying the window removes all of its files from the windows folder.
    EXPECT_TRUE(filesOf(window).empty());
    // A second destroy of the same handle fails.
    EXPECT_FALSE(destroyWindow(window));
    EXPECT_TRUE(destroyWindow(second));
    EXPECT_TRUE(listTopLevelWindows().empty());
}

// What a procedure saw of its window's creation.
std::atomic<int> createMessages{0};
// Set inside the create message: true only if findWindow already finds the window while its
// procedure is being told of its creation.
std::atomic<bool> listedWhileCreated{false};
std::atomic<int> destroyMessages{0};

// The template argument is the answer to the create message; kRefuseWindow makes createWindow fail
// with ECANCELED and removes the half-made window.
template <intptr_t kAnswer>
intptr_t creationProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == kWindowCreate) {
        ++createMessages;
        listedWhileCreated = findWindow("CreationClass", nullptr) == window;
        return kAnswer;
    }
    if (message == kWindowDestroy)
        ++destroyMessages;
    return defaultWindowProcedure(window, message, wParam, lParam);
}

TEST_F(WindowTest, CreationIsToldToTheProcedureWhichMayRefuseTheWindow)
{
    const struct {
        WindowProcedure procedure;
        bool refused;
    } cases[] = {{creationProcedure<0>, false}, {creationProcedure<kRefuseWindow>, true}};
    for (const auto& c : cases) {
        createMessages = 0;
        destroyMessages = 0;
        listedWhileCreated = false;
        ASSERT_TRUE(registerWindowClass("CreationClass", c.procedure));
        errno = 0;
        WindowHandle window = createWindow("CreationClass", "Created", false);
        EXPECT_EQ(createMessages.load(), 1);
        EXPECT_TRUE(listedWhileCreated.load());
        if (c.refused) {
            EXPECT_EQ(window, kNoWindow);
            EXPECT_EQ(errno, ECANCELED);
            EXPECT_EQ(findWindow("CreationClass", nullptr), kNoWindow);
            // A refused window leaves no file behind in the windows folder.
            EXPECT_TRUE(fs::is_empty(windowsDir()));
        } else {
            ASSERT_NE(window, kNoWindow);
            EXPECT_TRUE(windowExists(window));
            EXPECT_TRUE(destroyWindow(window));
        }
        // A refused window gets no destroy message.
        EXPECT_EQ(destroyMessages.load(), c.refused ? 0 : 1);
        EXPECT_TRUE(unregisterWindowClass("CreationClass"));
    }
}

TEST_F(WindowTest, WindowOfAnotherThreadCannotBeDestroyedAndGoesWithItsThread)
{
    std::promise<WindowHandle> made;
    Signal release;
    std::thread owner([&] {
        made.set_value(createWindow(kClass, "Owned", false));
        release.await();
    });
    WindowHandle window = made.get_future().get();
    ASSERT_NE(window, kNoWindow);
    // Only the owning thread may destroy its window; from here the call fails with EPERM.
    EXPECT_FALSE(destroyWindow(window));
    EXPECT_EQ(errno, EPERM);
    release.post();
    owner.join();
    // Once the owner thread has ended, its window and files are gone, although nobody destroyed
    // them.
    EXPECT_FALSE(windowExists(window));
    EXPECT_TRUE(filesOf(window).empty());
}

TEST_F(WindowTest, TopMostFlagIsSetByAnyoneAndReadBack)
{
    WindowHandle window = createWindow(kClass, "Raise me", false);
    ASSERT_NE(window, kNoWindow);
    EXPECT_FALSE(isWindowTopMost(window));
    EXPECT_TRUE(setWindowTopMost(window, true));
    EXPECT_TRUE(isWindowTopMost(window));
    // Another process of the user sees and changes the same flag.
    Child child([&] { return isWindowTopMost(window) && setWindowTopMost(window, false) ? 0 : 1; });
    EXPECT_EQ(child.join(), 0);
    EXPECT_FALSE(isWindowTopMost(window));
    std::string title;
    EXPECT_TRUE(windowTitle(window, title));  // the flag write leaves the record whole
    EXPECT_EQ(title, "Raise me");
    destroyWindow(window);
    // After the destroy, setting the flag fails and reading it gives false.
    EXPECT_FALSE(setWindowTopMost(window, true));
    EXPECT_FALSE(isWindowTopMost(window));
}

TEST_F(WindowTest, PlainWindowIsShownForItsTimeThenRemoved)
{
    // showPlainWindow blocks its thread for the given time, so the test polls for the title for up
    // to about ten seconds.
    std::thread shower([] { showPlainWindow("Component dialog", std::chrono::milliseconds(1500)); });
    WindowHandle window = kNoWindow;
    for (int i = 0; i < 2000 && window == kNoWindow; ++i) {
        window = findWindow(nullptr, "Component dialog");
        if (window == kNoWindow)
            usleep(5000);
    }
    ASSERT_NE(window, kNoWindow);
    TopLevelWindow entry;
    ASSERT_TRUE(readTopLevelWindow(window, entry));
    EXPECT_TRUE(entry.visible);
    EXPECT_EQ(entry.processId, static_cast<uint32_t>(getpid()));
    // The flag works on a plain window as on any other.
    EXPECT_TRUE(setWindowTopMost(window, true));
    EXPECT_TRUE(isWindowTopMost(window));
    // The join returns after about 1.5 s, when the window has been removed.
    shower.join();
    EXPECT_FALSE(windowExists(window));
}

TEST_F(WindowTest, CloseMessageEndsAPlainWindowEarly)
{
    std::atomic<bool> done{false};
    std::thread shower([&] {
        // Shown for an hour, so the join below returning at all proves that the close message
        // ended it.
        showPlainWindow("Closable", std::chrono::hours(1));
        done = true;
    });
    WindowHandle window = kNoWindow;
    for (int i = 0; i < 2000 && window == kNoWindow; ++i) {
        window = findWindow(nullptr, "Closable");
        if (window == kNoWindow)
            usleep(5000);
    }
    ASSERT_NE(window, kNoWindow);
    EXPECT_TRUE(postWindowMessage(window, kWindowClose, 0, 0));
    shower.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(windowExists(window));
}

// ---- the message loop, post and send ------------------------------------------------------

TEST_F(WindowTest, SentAndPostedMessagesReachTheProcedureOnItsThread)
{
    ReceiverThread receiver("Receiver");
    ASSERT_NE(receiver.window(), kNoWindow);

    intptr_t result = 0;
    EXPECT_EQ(sendWindowMessage(receiver.window(), kWindowUserMessage + 1, 21, 0, kDefaultSendTimeoutMs, &result),
              SendOutcome::Answered);
    // 21 doubled by the test procedure.
    EXPECT_EQ(result, 42);

    const char text[] = "{\"From\":\"x\"}";
    CopyData data;
    data.tag = 5;
    // sizeof counts the terminating zero, so the recorded copy is compared with that same length.
    data.size = sizeof text;
    data.bytes = text;
    result = 0;
    EXPECT_EQ(sendCopyData(receiver.window(), 0, data, kDefaultSendTimeoutMs, &result), SendOutcome::Answered);
    EXPECT_EQ(result, 77);
    // The send is answered only after the procedure ran, so the record is complete without
    // waiting.
    ASSERT_EQ(seen_.copies.size(), 1u);
    EXPECT_EQ(seen_.copies[0], std::string(text, sizeof text));
    EXPECT_EQ(seen_.copyTags[0], 5u);

    // An empty block and the largest one.
    std::string large(kMaxCopyDataBytes, 'x');
    data.size = 0;
    data.bytes = nullptr;
    EXPECT_EQ(sendCopyData(receiver.window(), 0, data, kDefaultSendTimeoutMs), SendOutcome::Answered);
    data.size = kMaxCopyDataBytes;
    data.bytes = large.data();
    EXPECT_EQ(sendCopyData(receiver.window(), 0, data, kDefaultSendTimeoutMs), SendOutcome::Answered);
    // One byte over the limit is not delivered, fails with EMSGSIZE and never reaches the
    // procedure, which is why copies stays at three.
    data.size = kMaxCopyDataBytes + 1;
    EXPECT_EQ(sendCopyData(receiver.window(), 0, data, kDefaultSendTimeoutMs), SendOutcome::NotDelivered);
    EXPECT_EQ(errno, EMSGSIZE);
    ASSERT_EQ(seen_.copies.size(), 3u);
    EXPECT_EQ(seen_.copies[1], "");
    EXPECT_EQ(seen_.copies[2], large);

    EXPECT_TRUE(postWindowMessage(receiver.window(), kWindowUserMessage + 2, 3, -4));
    // A post returns before the procedure runs, so the test waits for the record.
    ASSERT_TRUE(seen_.waitFor(kWindowUserMessage + 2, 1));
    {
        std::lock_guard<std::mutex> guard(seen_.lock);
        const WindowMessage& last = seen_.messages.back();
        EXPECT_EQ(last.window, receiver.window());
        EXPECT_EQ(last.wParam, 3u);
        EXPECT_EQ(last.lParam, -4);
    }
    EXPECT_FALSE(postWindowMessage(receiver.window(), kWindowCopyData, 0, 0));  // copy-data is sent only

    // Close: the default procedure destroys the window; the loop goes on.
    EXPECT_TRUE(postWindowMessage(receiver.window(), kWindowClose, 0, 0));
    ASSERT_TRUE(seen_.waitFor(kWindowDestroy, 1));
    EXPECT_FALSE(windowExists(receiver.window()));
    // Once the window is destroyed, a send is not delivered, even though the thread's loop still
    // runs.
    EXPECT_EQ(sendWindowMessage(receiver.window(), kWindowUserMessage + 1, 1, 0, 1000), SendOutcome::NotDelivered);
    EXPECT_FALSE(postWindowMessage(receiver.window(), kWindowUserMessage, 0, 0));
}

TEST_F(WindowTest, ACopyDataMessageReachesTheProcedureOnlyWithItsBlock)
{
    ReceiverThread receiver("Receiver");
    ASSERT_NE(receiver.window(), kNoWindow);
    // What a procedure would read as the block's address.
    constexpr intptr_t kNoBlock = 0x10;

    // As another program may write them: a copy-data message without a
    // block, sent and posted.
    std::string folder;
    ASSERT_TRUE(window_detail::windowsFolder(folder));
    // Raw packets are written with the window_detail helpers, past the checks of sendCopyData.
    for (window_detail::PacketKind kind : {window_detail::PacketKind::Send, window_detail::PacketKind::Post}) {
        SCOPED_TRACE(static_cast<uint32_t>(kind));
        // One deadline covers the connect, the write and the read of the reply.
        const int64_t deadline = window_detail::monotonicMs() + kDefaultSendTimeoutMs;
        int connection =
            window_detail::connectEndpoint(window_detail::endpointPath(folder, receiver.window()), deadline);
        ASSERT_GE(connection, 0);
        window_detail::PacketHeader header;
        header.kind = static_cast<uint32_t>(kind);
        header.window = receiver.window();
        header.message = kWindowCopyData;
        header.lParam = kNoBlock;
        ASSERT_TRUE(window_detail::writePacket(connection, header, nullptr, deadline));
        window_detail::PacketHeader reply;
        EXPECT_FALSE(window_detail::readReply(connection, reply, deadline));  // dropped: no "taken"
        close(connection);
    }

    // Nor through the calls: copy-data is sent only with its block.
    EXPECT_EQ(sendWindowMessage(receiver.window(), kWindowCopyData, 0, kNoBlock, kDefaultSendTimeoutMs),
              SendOutcome::NotDelivered);
    // A copy-data message sent through sendWindowMessage without a block is refused with EINVAL.
    EXPECT_EQ(errno, EINVAL);

    // The receiver goes on; none reached the procedure.
    intptr_t result = 0;
    // This answer shows the receiver still runs, and the count of 0 shows that neither the raw
    // packets nor the refused call reached the procedure.
    EXPECT_EQ(sendWindowMessage(receiver.window(), kWindowUserMessage + 1, 2, 0, kDefaultSendTimeoutMs, &result),
              SendOutcome::Answered);
    EXPECT_EQ(result, 4);
    EXPECT_EQ(seen_.count(kWindowCopyData), 0u);
}

TEST_F(WindowTest, QuitEndsTheLoopAndMessagesToOwnWindowsRunDirectly)
{
    // A window of this thread: sends to it run the procedure directly, with no loop running.
    WindowHandle window = createWindow(kClass, "Own", false);
    ASSERT_NE(window, kNoWindow);
    intptr_t result = 0;
    EXPECT_EQ(sendWindowMessage(window, kWindowUserMessage + 1, 4, 0, 1000, &result), SendOutcome::Answered);
    EXPECT_EQ(result, 8);

    // A message posted to one's own window comes out of the loop.
    EXPECT_TRUE(postWindowMessage(window, kWindowUserMessage + 3, 9, 0));
    WindowMessage message;
    // The posted message waits in this thread's queue until it is taken here; the call with
    // timeout 0 then returns Timeout at once because the queue is empty.
    ASSERT_EQ(waitWindowMessage(message, 10000), WaitOutcome::Message);
    EXPECT_EQ(message.message, kWindowUserMessage + 3);
    EXPECT_EQ(message.wParam, 9u);
    EXPECT_EQ(waitWindowMessage(message, 0), WaitOutcome::Timeout);

    // getWindowMessage returns false for the quit and still fills the message with the code; a
    // quit posted to a window of this thread has the same effect.
    postQuitMessage(3);
    EXPECT_FALSE(getWindowMessage(message));
    EXPECT_EQ(message.message, kWindowQuit);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_TRUE(postWindowMessage(window, kWindowQuit, 0, 0));
    EXPECT_FALSE(getWindowMessage(message));
    destroyWindow(window);
}

TEST_F(WindowTest, BusyReceiverNeverHangsTheSenderAndActsOnlyOnWhatItTook)
{
    ReceiverThread receiver("Busy");
    ASSERT_NE(receiver.window(), kNoWindow);
    // Set before any user message arrives, so the first kWindowUserMessage blocks inside record.
    seen_.holdFirst = true;

    // The first message is taken and keeps the receiver busy past its sender's
    // time: the sender learns it was taken but not answered.
    auto first = std::async(std::launch::async,
                            [&] { return sendWindowMessage(receiver.window(), kWindowUserMessage, 0, 0, 3000); });
    {
        std::unique_lock<std::mutex> guard(seen_.lock);
        // Waits, for at most 60 s, until the procedure is held inside the first message.
        ASSERT_TRUE(seen_.changed.wait_for(guard, std::chrono::seconds(60), [&] { return seen_.entered; }));
    }
    // While busy, another message is not taken in its sender's time.
    EXPECT_EQ(sendWindowMessage(receiver.window(), kWindowUserMessage + 1, 1, 0, 300), SendOutcome::NotDelivered);
    // The first sender's time runs out while its message is still held, so it learns the message
    // was taken but got no answer; only then is the procedure let go.
    EXPECT_EQ(first.get(), SendOutcome::Unanswered);
    {
        std::lock_guard<std::mutex> guard(seen_.lock);
        seen_.holdFirst = false;
        seen_.changed.notify_all();
    }
    // The message whose sender gave up is dropped; the next one is handled.
    intptr_t result = 0;
    EXPECT_EQ(sendWindowMessage(receiver.window(), kWindowUserMessage + 1, 5, 0, kDefaultSendTimeoutMs, &result),
              SendOutcome::Answered);
    EXPECT_EQ(result, 10);
    EXPECT_EQ(seen_.count(kWindowUserMessage), 1u);
    // One user message shows that the message refused earlier never ran once the receiver was
    // free.
    EXPECT_EQ(seen_.count(kWindowUserMessage + 1), 1u);
}

// ---- other processes -----------------------------------------------------------------------

TEST_F(WindowTest, WindowOfAnotherProcessAnswersItsMessages)
{
    Signal ready;
    // The lambda runs in a separate process; Signal carries the ready notice across to this one.
    Child child([&] {
        registerWindowClass("ChildClass", defaultWindowProcedure);
        WindowHandle window = createWindow("ChildClass", "Child window", false);
        if (window == kNoWindow)
            return 1;
        ready.post();
        WindowMessage message;
        while (getWindowMessage(message))
            dispatchWindowMessage(message);
        return 0;
    });
    ASSERT_TRUE(ready.await());
    WindowHandle window = findWindow("ChildClass", nullptr);
    ASSERT_NE(window, kNoWindow);
    EXPECT_EQ(windowProcessId(window), static_cast<uint32_t>(child.pid()));
    intptr_t result = -1;
    CopyData data;
    // The child's class uses the default procedure, which answers this copy-data with 0.
    EXPECT_EQ(sendCopyData(window, 0, data, kDefaultSendTimeoutMs, &result), SendOutcome::Answered);
    EXPECT_EQ(result, 0);
    // A quit posted to the child's window ends the child's loop, so the child returns 0.
    EXPECT_TRUE(postWindowMessage(window, kWindowQuit, 0, 0));
    EXPECT_EQ(child.join(), 0);
    EXPECT_FALSE(windowExists(window));
}

TEST_F(WindowTest, StaleEndpointOfACrashedProcessIsNoWindowAndIsCleanedUp)
{
    Signal ready;
    Child child([&] {
        registerWindowClass("CrashClass", defaultWindowProcedure);
        if (createWindow("CrashClass", "Crashed", false) == kNoWindow)
            return 1;
        ready.post();
        for (;;)
            pause();
    });
    ASSERT_TRUE(ready.await());
    WindowHandle window = findWindow("CrashClass", nullptr);
    ASSERT_NE(window, kNoWindow);
    // SIGKILL gives the child no chance to remove its window's files.
    kill(child.pid(), SIGKILL);
    child.join();

    // Its files are still there until someone looks.
    EXPECT_EQ(filesOf(window).size(), 2u);
    // findWindow sees that the owner is gone, reports no window and removes the stale files, as
    // the next line checks.
    EXPECT_EQ(findWindow("CrashClass", nullptr), kNoWindow);
    EXPECT_TRUE(filesOf(window).empty());
    EXPECT_FALSE(postWindowMessage(window, kWindowUserMessage, 0, 0));
    EXPECT_EQ(sendWindowMessage(window, kWindowUserMessage, 0, 0, 1000), SendOutcome::NotDelivered);
}

TEST_F(WindowTest, PeerOfAnotherUserIsRefused)
{
    // Changing to another user's ids needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ReceiverThread receiver("Guarded");
    ASSERT_NE(receiver.window(), kNoWindow);

    // The endpoint is reachable by the other user only through a descriptor
    // opened here (its folder is private) and a socket file it may write.
    std::string folder;
    ASSERT_TRUE(window_detail::windowsFolder(folder));
    std::string endpoint = window_detail::endpointPath(folder, receiver.window());
    // Lets the other user write to the socket file itself.
    ASSERT_EQ(chmod(endpoint.c_str(), 0666), 0);
    // The descriptor is opened while this process can still reach the private folder; after the
    // fork the child connects through /proc/self/fd, which names the same inherited descriptor.
    int endpointFd = open(endpoint.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(endpointFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d", endpointFd);
    window_detail::PacketHeader request;
    request.kind = static_cast<uint32_t>(window_detail::PacketKind::Send);
    request.window = receiver.window();
    request.message = kWindowUserMessage + 1;
    request.wParam = 1;
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;

    // Only system calls in the child: this process has threads.
    Child child([&] {
        // Groups and gid are dropped before uid, since after setuid the process could no longer
        // change them; codes 10 to 13 tell which step failed.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            return 10;
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 11;
        // Refused: the receiver closes the connection, before or after the
        // request was written, without a reply.
        if (send(fd, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
            return errno == EPIPE || errno == ECONNRESET ? 0 : 12;
        window_detail::PacketHeader reply;
        ssize_t n = recv(fd, &reply, sizeof reply, 0);
        return n <= 0 ? 0 : 13;
    });
    EXPECT_EQ(child.join(), 0);
    close(endpointFd);
    // The same request from this user is answered, and only that one ran.
    intptr_t result = 0;
    EXPECT_EQ(sendWindowMessage(receiver.window(), kWindowUserMessage + 1, 1, 0, kDefaultSendTimeoutMs, &result),
              SendOutcome::Answered);
    EXPECT_EQ(result, 2);
    // A count of 1 shows the request of the other user never ran.
    EXPECT_EQ(seen_.count(kWindowUserMessage + 1), 1u);
}

TEST_F(WindowTest, EndpointInARuntimeFolderWithALongPathIsReached)
{
    // Two 60-character components make the socket path longer than sun_path can hold, yet the send
    // below must still reach the receiver.
    std::string deep = installation_.root() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    fs::create_directories(deep);
    // Made private, as the runtime folder is expected to be.
    chmod(deep.c_str(), 0700);
    std::string previous = getenv("TOLVANEST_RUNTIME");
    setenv("TOLVANEST_RUNTIME", deep.c_str(), 1);
    {
        ReceiverThread receiver("Deep");
        ASSERT_NE(receiver.window(), kNoWindow);
        intptr_t result = 0;
        EXPECT_EQ(sendWindowMessage(receiver.window(), kWindowUserMessage + 1, 3, 0, kDefaultSendTimeoutMs, &result),
                  SendOutcome::Answered);
        EXPECT_EQ(result, 6);
    }
    // Restored only after the receiver's scope has ended and its thread has stopped.
    setenv("TOLVANEST_RUNTIME", previous.c_str(), 1);
}

// ---- session notices -----------------------------------------------------------------------

TEST_F(WindowTest, SessionNoticesReachOnlyRegisteredWindows)
{
    // Only this receiver asks for notices.
    ReceiverThread registered("Registered", true);
    ReceiverThread other("Other", false);
    ASSERT_NE(registered.window(), kNoWindow);
    ASSERT_NE(other.window(), kNoWindow);

    // The return value counts the windows reached: only the registered one.
    EXPECT_EQ(broadcastSessionNotice(kSessionLock), 1);
    ASSERT_TRUE(seen_.waitFor(kWindowSessionChange, 1));

    // The tool injects them the same way.
    std::string tool = TOLVANEST_SESSION_NOTICE_TOOL;
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool's standard output goes to the pipe; it prints how many windows it reached.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {tool.c_str(), "unlock", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The write end is closed here, so the read sees end of file once the tool exits.
    close(out[1]);
    char printed[32] = {};
    ssize_t n = read(out[0], printed, sizeof printed - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(n, 0);
    EXPECT_STREQ(printed, "1\n");
    ASSERT_TRUE(seen_.waitFor(kWindowSessionChange, 2));

    std::vector<uintptr_t> codes;
    {
        std::lock_guard<std::mutex> guard(seen_.lock);
        for (const auto& m : seen_.messages) {
            if (m.message != kWindowSessionChange)
                continue;
            EXPECT_EQ(m.window, registered.window());
            codes.push_back(m.wParam);
        }
    }
    // Lock from the direct call, then unlock from the tool, all to the registered window only.
    EXPECT_EQ(codes, (std::vector<uintptr_t>{kSessionLock, kSessionUnlock}));

    EXPECT_TRUE(unregisterSessionNotices(registered.window()));
    // Once unregistered, the window no longer counts, and a broadcast reaches none.
    EXPECT_EQ(broadcastSessionNotice(kSessionLogon), 0);
}

// The eight names map to codes 1 to 8, and plain decimal text is taken as its number. Names are
// case-sensitive, and empty text or digits with trailing characters are rejected.
TEST(SessionNoticeCodeTest, NamesAndNumbers)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t code;
    } cases[] = {
        {"console-connect", true, 1},
        {"console-disconnect", true, 2},
        {"remote-connect", true, 3},
        {"remote-disconnect", true, 4},
        {"logon", true, 5},
        {"logoff", true, 6},
        {"lock", true, 7},
        {"unlock", true, 8},
        {"12", true, 12},
        {"Lock", false, 0},
        {"", false, 0},
        {"7x", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t code = 0;
        EXPECT_EQ(sessionNoticeCode(c.text, code), c.ok) << c.text;
        // The code is checked only for text that was accepted.
        if (c.ok) {
            EXPECT_EQ(code, c.code) << c.text;
        }
    }
}

}  // namespace
