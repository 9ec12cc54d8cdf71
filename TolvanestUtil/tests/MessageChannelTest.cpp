// The message channel at work: each instruction by window and by lock mode
// with its callbacks and log lines, refused messages, session notices, a
// second receiver on one channel, the sender's two paths, and the receivers
// that end their process (run in the probe program, a process of its own).
#include "Platform/KernelObjects.h"
#include "Platform/SessionNotice.h"
#include "Platform/SystemInfo.h"
#include "Platform/TestHooks.h"
#include "Platform/WideText.h"
#include "Platform/Window.h"
#include "TolvanestUtil/Message.h"
#include "TolvanestUtil/ToolSystem.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

// Runs the message channel's receivers either on threads of this process (WindowReceiver,
// LockModeReceiver) or in spawned probe processes (Probe), then checks the log lines, the callback
// counters and the exit codes. Receivers on threads share the globals IpcCallbacks and ipcStopFlag
// with the tests, so ChannelTest resets them around each test. Log lines written by a probe reach
// the same log as this process's lines, tagged "[Probe]" instead of "[T]". A probe must be waited
// on with waitUntilListening before anything is sent to it. Lock-mode signals are named mutexes
// held by LockSignal, and window messages go through the sender functions.
extern char** environ;

namespace {

using log_test::FrontLogTest;
using tolvanest_test::TestInstallation;
namespace fs = std::filesystem;

// The channel every test receives on. It is both the window's title and class name and the prefix
// of the lock-mode mutex names.
constexpr char kChannel[] = "VellacorTolvanestMain.exe";

// Each callback counts its runs here, so a test can read the count before and after an
// instruction. The counters are atomic because receivers run the callbacks on their own threads or
// message loops.
std::atomic<int> startCalls{0}, stopCalls{0}, restartCalls{0}, finalCalls{0};
void onStart() { ++startCalls; }
void onStop() { ++stopCalls; }
void onRestart() { ++restartCalls; }
void onFinal() { ++finalCalls; }

// Repeats a check every 10 ms until it holds, for at most a minute (only so
// that a broken build does not hang).
template <typename Check>
bool eventually(Check check)
{
    // 6000 tries at 10 ms each make about 60 seconds. The check after the loop gives the condition
    // one last chance after the final sleep.
    for (int i = 0; i < 6000; ++i) {
        if (check())
            return true;
        usleep(10000);
    }
    return check();
}

// The wide name of a lock-mode mutex.
std::u16string lockName(const std::string& channel, const char* instruction)
{
    std::u16string wide;
    // The mutex name is the channel text followed directly by the instruction text, with no
    // separator, converted to UTF-16.
    platform::utf8ToUtf16(channel + instruction, wide);
    return wide;
}

// Holds a lock-mode mutex from this process (for another process's poller, or
// this process's poller on its own thread) until released.
class LockSignal {
public:
    LockSignal(const std::string& channel, const char* instruction)
    {
        UserMutexOutcome outcome;
        // The 5000 ms timeout lets the lock wait out a poller's brief look at the same mutex. If
        // the lock fails, mutex_ stays null and release does nothing.
        mutex_ = lockUserMutexWithOutcome(lockName(channel, instruction).c_str(), 5000, &outcome);
        EXPECT_NE(mutex_, nullptr);
    }
    ~LockSignal() { release(); }
    void release()
    {
        if (!mutex_)
            return;
        platform::releaseMutex(mutex_);
        platform::closeHandle(mutex_);
        mutex_ = nullptr;
    }

private:
    platform::Handle mutex_ = nullptr;
};

// The probe program (MessageChannelProbe.cpp) in a process of its own.
class Probe {
public:
    explicit Probe(std::vector<std::string> arguments, const std::vector<std::string>& environment = {},
                   const std::string& program = MESSAGE_CHANNEL_PROBE)
    {
        // The child gets this process's whole environment plus the extra "NAME=value" entries. An
        // added entry is appended after any existing entry with the same name.
        std::vector<std::string> env(environ, environ + countEnviron());
        for (const std::string& add : environment)
            env.push_back(add);
        // The program path becomes argv[0]. The argv and envp pointers point into the strings of
        // arguments and env, so both vectors must outlive the posix_spawn call.
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv, envp;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the child. The dup2 action then gives the child
        // only a stdout copy of the write end, without the flag.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's write end leaves the child's stdout as the only writer, so output()
        // sees end-of-file once the child exits.
        close(out[1]);
        out_ = out[0];
    }
    ~Probe()
    {
        // A probe still running at the end of a test is killed and reaped. Otherwise it would keep
        // the channel's window and mutex pollers alive into the next test.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    pid_t pid() const { return pid_; }
    // Exit code once it ended (128 + signal when killed by one); -1 while it
    // runs after the generous wait.
    int exitCode()
    {
        if (ended_)
            return code_;
        bool done = eventually([&] {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r != pid_)
                return false;
            // For example, a probe ended by SIGKILL (9) reports 137. A normal exit reports its own
            // status.
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        });
        // The result is cached: once reaped, the pid cannot be waited on again, so later calls
        // return code_.
        ended_ = done;
        return done ? code_ : -1;
    }
    bool running()
    {
        if (ended_)
            return false;
        int status = 0;
        // This is a non-blocking reap. It records the exit code the same way exitCode() does, so
        // either call can be the one that reaps.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return !ended_;
    }
    // Everything it printed (after it ended).
    std::string output()
    {
        std::string text;
        char buffer[512];
        ssize_t n;
        // The read blocks until the child has written or closed stdout. This is why output() is
        // called only after the probe ended.
        while ((n = read(out_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    static size_t countEnviron()
    {
        size_t n = 0;
        while (environ[n])
            ++n;
        return n;
    }
    // pid_ is -1 until posix_spawn fills it in. The destructor only kills a positive pid.
    pid_t pid_ = -1;
    // out_ is the read end of the pipe carrying the probe's stdout, and it is closed in the
    // destructor.
    int out_ = -1;
    // ended_ becomes true once the probe has been reaped by exitCode() or running(). From then on,
    // code_ holds its result.
    bool ended_ = false;
    int code_ = -1;
};

class ChannelTest : public FrontLogTest {
protected:
    void SetUp() override
    {
        // IpcCallbacks and ipcStopFlag are globals read by the receivers. Leftovers from an
        // earlier test would make callbacks run or pollers stop unexpectedly.
        IpcCallbacks = {};
        ipcStopFlag = false;
        startCalls = stopCalls = restartCalls = finalCalls = 0;
        enableLogging();
    }
    void TearDown() override
    {
        IpcCallbacks = {};
        ipcStopFlag = false;
    }

    // A mark is the current count of logged texts. Passing it as `from` limits later checks to
    // lines logged after it.
    size_t mark() { return loggedTexts().size(); }
    std::vector<std::string> textsSince(size_t from)
    {
        auto texts = loggedTexts();
        // The start index is clamped to the list size, so a mark beyond the current log gives an
        // empty list instead of an out-of-range iterator.
        return std::vector<std::string>(texts.begin() + static_cast<long>(std::min(from, texts.size())), texts.end());
    }
    bool logged(const std::string& text, size_t from = 0)
    {
        auto texts = textsSince(from);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    bool eventuallyLogged(const std::string& text, size_t from = 0)
    {
        return eventually([&] { return logged(text, from); });
    }
    size_t countLogged(const std::string& text, size_t from = 0)
    {
        auto texts = textsSince(from);
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }
    // Starts a probe receiving on the channel and waits until it listens.
    void waitUntilListening(Probe& probe, const std::string& channel)
    {
        // The wait ends early if the probe has died, so the assertion after it fails at once. A
        // live probe counts as listening only after it logged its start line and its window exists
        // with session notices registered.
        ASSERT_TRUE(eventually([&] {
            platform::TopLevelWindow entry;
            return !probe.running() ||
                   (logged("[Probe][Normal] Probe receivers: Started") &&
                    platform::readTopLevelWindow(platform::findWindow(channel.c_str(), nullptr), entry) &&
                    entry.sessionNotices);
        }));
        ASSERT_TRUE(probe.running());
    }
};

// The window receiver of a channel on a thread of this process.
class WindowReceiver {
public:
    explicit WindowReceiver(const char* channel) : channel_(channel)
    {
        // runWindowsIpcReceiver blocks in its message loop, so it gets a thread of its own. Its
        // window belongs to that thread.
        thread_ = std::thread([this] { runWindowsIpcReceiver(channel_.c_str()); });
        // Listening once its window is there and registered for session notices.
        EXPECT_TRUE(eventually([&] {
            // The handle is looked up again on each try, because the window appears some time
            // after the thread starts.
            window_ = platform::findWindow(channel_.c_str(), nullptr);
            platform::TopLevelWindow entry;
            return platform::readTopLevelWindow(window_, entry) && entry.sessionNotices;
        }));
    }
    ~WindowReceiver() { stop(); }
    platform::WindowHandle window() const { return window_; }
    // Ends its message loop and waits for the thread.
    void stop()
    {
        if (!thread_.joinable())
            return;
        // The quit message ends the receiver's loop, so the join can return. Without it the join
        // would wait forever.
        platform::postWindowMessage(window_, platform::kWindowQuit, 0, 0);
        thread_.join();
    }
    // Returns once every message posted to the window before has been handled.
    void sync()
    {
        // The session notices in the tests are broadcast without waiting, so this blocking send is
        // what lets the checks after it see their effects. The timeout is 10000 ms.
        EXPECT_EQ(platform::sendWindowMessage(window_, platform::kWindowUserMessage, 0, 0, 10000),
                  platform::SendOutcome::Answered);
    }

private:
    std::string channel_;
    std::thread thread_;
    platform::WindowHandle window_ = platform::kNoWindow;
};

// The lock-mode receiver of a channel on a thread of this process.
class LockModeReceiver {
public:
    explicit LockModeReceiver(const char* channel) : channel_(channel)
    {
        // The poller runs until ipcStopFlag is set. That flag is global, so it stops every
        // lock-mode receiver of this process at once.
        thread_ = std::thread([this] { runLockModeReceiver(channel_.c_str()); });
    }
    ~LockModeReceiver() { stop(); }
    void stop()
    {
        if (!thread_.joinable())
            return;
        // The flag stays set after stop(). A new LockModeReceiver needs it cleared first, as SetUp
        // and the lock-mode test do.
        ipcStopFlag = true;
        thread_.join();
    }

private:
    std::string channel_;
    std::thread thread_;
};

// ---- the window receiver --------------------------------------------------------------------

TEST_F(ChannelTest, WindowReceiverRunsEachInstructionWithItsLogLines)
{
    size_t start = mark();
    WindowReceiver receiver(kChannel);
    ASSERT_NE(receiver.window(), platform::kNoWindow);
    // Starting the receiver logs exactly these two lines: the channel name, then success.
    EXPECT_EQ(textsSince(start),
              (std::vector<std::string>{"[T][Normal] Windows API IPC message channel: VellacorTolvanestMain.exe",
                                        "[T][Normal] Start Windows API IPC message receiver: Success"}));
    platform::TopLevelWindow entry;
    ASSERT_TRUE(platform::readTopLevelWindow(receiver.window(), entry));
    // The window has the channel as its title. It is hidden and registered for session notices,
    // which the session tests rely on.
    EXPECT_EQ(entry.title, kChannel);
    EXPECT_FALSE(entry.visible);
    EXPECT_TRUE(entry.sessionNotices);

    // Every accepted message logs this verification line first. The case lines are compared after
    // it.
    const std::string verified = "[T][Normal] TolvanestMessage verify state: Success";
    struct Case {
        const char* instruction;
        bool registered;
        // registered chooses whether all four callbacks are set or cleared for the case. calls is
        // null where no callback is expected.
        std::vector<std::string> lines;  // after the verification line
        std::atomic<int>* calls;
    } cases[] = {
        {kInstructionStart,
         true,
         {"[T][Normal] Receive COPYDATA message: TolvanestInstruction_Start",
          "[T][Normal] Receive message: TolvanestInstruction_Start", "[T][Normal] Execute start function"},
         &startCalls},
        {kInstructionStop,
         true,
         {"[T][Normal] Receive COPYDATA message: TolvanestInstruction_Stop",
          "[T][Normal] Receive message: TolvanestInstruction_Stop", "[T][Normal] Execute stop function"},
         &stopCalls},
        {kInstructionRestart,
         true,
         {"[T][Normal] Receive COPYDATA message: TolvanestInstruction_Restart",
          "[T][Normal] Receive message: TolvanestInstruction_Restart", "[T][Normal] Execute restart function"},
         &restartCalls},
        // The service registers none of these: they are only logged.
        {kInstructionStart,
         false,
         {"[T][Normal] Receive COPYDATA message: TolvanestInstruction_Start",
          "[T][Normal] Receive message: TolvanestInstruction_Start", "[T][Normal] No start function"},
         &startCalls},
        {kInstructionStop,
         false,
         {"[T][Normal] Receive COPYDATA message: TolvanestInstruction_Stop",
          "[T][Normal] Receive message: TolvanestInstruction_Stop", "[T][Normal] No stop function"},
         &stopCalls},
        {kInstructionRestart,
         false,
         {"[T][Normal] Receive COPYDATA message: TolvanestInstruction_Restart",
          "[T][Normal] Receive message: TolvanestInstruction_Restart", "[T][Normal] No restart function"},
         &restartCalls},
        // MonitorStart belongs to the lock mode only.
        {kInstructionMonitorStart,
         true,
         {"[T][Normal] Receive COPYDATA message: TolvanestInstruction_MonitorStart",
          "[T][Normal] Receive UNKNOW instruction: TolvanestInstruction_MonitorStart",
          "[T][Normal] Receive UNKNOW message: "},
         nullptr},
        // Suicide with a final clean-up: it runs on the receiver's thread and
        // the process goes on.
        {kInstructionSuicide,
         true,
         {"[T][Normal] Receive COPYDATA message: TolvanestInstruction_Suicide",
          "[T][Normal] Receive message: TolvanestInstruction_Suicide", "[T][Normal] Execute final function"},
         &finalCalls},
    };
    for (const Case& c : cases) {
        // The same instruction is sent once with callbacks and once without. For example, Start
        // logs "Execute start function" and counts one call, then logs "No start function" and
        // counts none.
        IpcCallbacks.start = c.registered ? onStart : nullptr;
        IpcCallbacks.stop = c.registered ? onStop : nullptr;
        IpcCallbacks.restart = c.registered ? onRestart : nullptr;
        IpcCallbacks.final = c.registered ? onFinal : nullptr;
        // A null counter (the MonitorStart case) has nothing to compare against, so 0 is read and
        // not checked.
        int before = c.calls ? c.calls->load() : 0;
        size_t from = mark();
        // The send returns after the receiver's handler has run.
        EXPECT_TRUE(sendIPCMsgByWindow(kChannel, c.instruction)) << c.instruction;
        std::vector<std::string> expected = {verified};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(textsSince(from), expected) << c.instruction << " registered " << c.registered;
        if (c.calls) {
            EXPECT_EQ(c.calls->load(), before + (c.registered ? 1 : 0)) << c.instruction;
        }
    }
    // SetUp cleared the flag, so one of the instructions above set it. The window receiver keeps
    // running anyway, as the receiver.stop() call below shows.
    EXPECT_TRUE(ipcStopFlag.load());
    // Start, Stop and Restart each ran once, in their registered cases. The unregistered cases
    // added nothing.
    EXPECT_EQ(startCalls + stopCalls + restartCalls, 3);

    // When its loop ends, the window goes and the thread says so.
    size_t from = mark();
    receiver.stop();
    EXPECT_FALSE(platform::windowExists(receiver.window()));
    // When the loop ends, the receiver logs its Fail warning. The same line appears when a second
    // receiver cannot get the window.
    EXPECT_EQ(
        textsSince(from),
        (std::vector<std::string>{"[T][Warning] [Catastrophic failure] Start Windows API IPC message receiver: Fail"}));
}

TEST_F(ChannelTest, MessagesThatDoNotVerifyAreOnlyLogged)
{
    // start and final are registered so that any message wrongly accepted would show up in the
    // counters checked at the end.
    IpcCallbacks.start = onStart;
    IpcCallbacks.final = onFinal;
    WindowReceiver receiver(kChannel);
    ASSERT_NE(receiver.window(), platform::kNoWindow);

    // Built ten seconds ago; with a wrong hash; for another instruction than
    // its hash; an empty block; text that is no message.
    static int64_t oldTime;
    // The variable is static so that the capture-less lambda below can read it. The hook makes
    // makeIPCMessage date the message ten seconds in the past.
    oldTime = getTimeValue() - 10;
    platform::testHooks.timeValue = [] { return oldTime; };
    TolvanestMessage* stale = makeIPCMessage(kMonitorSenderName, kChannel, kInstructionSuicide, "");
    // The hook is cleared at once, so the other messages carry the current time.
    platform::testHooks.timeValue = nullptr;
    TolvanestMessage* wrongHash = makeIPCMessage(kMonitorSenderName, kChannel, kInstructionSuicide, "");
    // One character of the hash is changed to a different value in every case: 'A' becomes 'B',
    // and anything else becomes 'A'.
    wrongHash->HashValue[5] = wrongHash->HashValue[5] == 'A' ? 'B' : 'A';
    TolvanestMessage* swapped = makeIPCMessage(kMonitorSenderName, kChannel, kInstructionStart, "");
    free(swapped->Instruction);
    // The old text is released with free and replaced with a strdup copy, so freeMessage can
    // release the field as it does the others. The hash still belongs to Start.
    swapped->Instruction = strdup(kInstructionSuicide);
    std::vector<std::string> texts;
    // Each message is formatted to text, copied into the list, and then both the text and the
    // message are released.
    for (TolvanestMessage* m : {stale, wrongHash, swapped}) {
        char* text = formatIPCMessage(m);
        texts.emplace_back(text);
        free(text);
        freeMessage(m);
    }
    texts.emplace_back("");
    texts.emplace_back("{\"From\":\"nobody\"}");

    size_t from = mark();
    for (const std::string& text : texts) {
        platform::CopyData data;
        // A non-empty text is sent with its terminating NUL. For example, 17 characters give a
        // size of 18. The empty text is sent as a zero-length block.
        data.size = static_cast<uint32_t>(text.size() + (text.empty() ? 0 : 1));
        data.bytes = text.c_str();
        // The block goes straight to the window, bypassing the sender, so malformed blocks can
        // reach the receiver.
        EXPECT_EQ(platform::sendCopyData(receiver.window(), 0, data, 10000), platform::SendOutcome::Answered);
    }
    // Each of the five texts is refused once with the same warning.
    EXPECT_EQ(countLogged("[T][Warning] [Warning] Verify TolvanestMessage fail", from), texts.size());
    // The replay line is expected among the refusals, and only the ten-second-old message differs
    // from a valid one in its time.
    EXPECT_TRUE(logged("[T][Warning] TolvanestMessage verify fail: Replay attack", from));
    EXPECT_EQ(startCalls + finalCalls, 0);
    // No Suicide was accepted, so the stop flag was never set.
    EXPECT_FALSE(ipcStopFlag.load());
}

TEST_F(ChannelTest, SessionNoticesMoveTheSwitchedOutFlag)
{
    std::atomic<bool> switchedOut{false};
    // With a switchedOut flag registered, the receiver moves the flag on session notices instead
    // of running final.
    IpcCallbacks.switchedOut = &switchedOut;
    IpcCallbacks.final = onFinal;
    WindowReceiver receiver(kChannel);
    ASSERT_NE(receiver.window(), platform::kNoWindow);
    struct Case {
        uint32_t code;
        const char* line;
        bool switchedOutAfter;
    } cases[] = {
        {platform::kSessionLock, "[T][Normal] Receive windows lock signal", true},
        {platform::kSessionUnlock, "[T][Normal] Receive windows unlock signal", false},
        {platform::kSessionConsoleDisconnect, "[T][Normal] Receive disconnect signal", true},
        {platform::kSessionConsoleConnect, "[T][Normal] Receive connect signal", false},
        {platform::kSessionRemoteDisconnect, "[T][Normal] Receive remote disconnect signal", true},
        {platform::kSessionLogon, "[T][Normal] Receive unknow system signal: 5", true},  // unchanged
        {platform::kSessionRemoteConnect, "[T][Normal] Receive remote connect signal", false},
        {platform::kSessionLogoff, "[T][Normal] Receive unknow system signal: 6", false},  // unchanged
    };
    for (const Case& c : cases) {
        size_t from = mark();
        // The notice is broadcast to the registered windows and expected to report 1. sync() then
        // waits until the receiver has handled it.
        EXPECT_EQ(platform::broadcastSessionNotice(c.code), 1);
        receiver.sync();
        EXPECT_EQ(textsSince(from), (std::vector<std::string>{c.line})) << c.code;
        EXPECT_EQ(switchedOut.load(), c.switchedOutAfter) << c.code;
    }
    EXPECT_EQ(finalCalls, 0);  // the flag is there: final is not run
}

TEST_F(ChannelTest, SessionLockWithoutAFlagRunsFinal)
{
    // Only final is registered, with no switchedOut flag, which is what decides the runsFinal
    // column.
    IpcCallbacks.final = onFinal;
    WindowReceiver receiver(kChannel);
    ASSERT_NE(receiver.window(), platform::kNoWindow);
    // As the service registers it: a lock or a disconnect runs final; an
    // unlock, a connect, a logon or a logoff only logs.
    struct Case {
        uint32_t code;
        bool runsFinal;
    } cases[] = {
        {platform::kSessionLock, true},
        {platform::kSessionConsoleDisconnect, true},
        {platform::kSessionRemoteDisconnect, true},
        {platform::kSessionUnlock, false},
        {platform::kSessionConsoleConnect, false},
        {platform::kSessionRemoteConnect, false},
        {platform::kSessionLogon, false},
        {platform::kSessionLogoff, false},
    };
    for (const Case& c : cases) {
        // The count is taken fresh for each case, so each notice is checked for adding exactly one
        // run or none.
        int before = finalCalls;
        EXPECT_EQ(platform::broadcastSessionNotice(c.code), 1);
        receiver.sync();
        EXPECT_EQ(finalCalls, before + (c.runsFinal ? 1 : 0)) << c.code;
    }
}

TEST_F(ChannelTest, SecondReceiverOnTheSameChannelGetsNoWindow)
{
    IpcCallbacks.start = onStart;
    WindowReceiver first(kChannel);
    ASSERT_NE(first.window(), platform::kNoWindow);
    size_t from = mark();
    // The first receiver owns the window, so the second call fails to create one and returns
    // straight away on this thread, logging only the Fail line.
    runWindowsIpcReceiver(kChannel);  // returns at once
    EXPECT_EQ(
        textsSince(from),
        (std::vector<std::string>{"[T][Warning] [Catastrophic failure] Start Windows API IPC message receiver: Fail"}));
    int windows = 0;
    // Windows are counted by class name, so only the first receiver's window has the channel as
    // its class.
    for (const auto& window : platform::listTopLevelWindows())
        windows += window.className == kChannel;
    EXPECT_EQ(windows, 1);
    // The first receiver still handles messages after the refused second start.
    EXPECT_TRUE(sendIPCMsgByWindow(kChannel, kInstructionStart));
    EXPECT_EQ(startCalls, 1);

    // Null channels.
    from = mark();
    // The window receiver logs both the null-parameter warning and its Fail line. The lock-mode
    // receiver logs only its warning, so three lines in all.
    runWindowsIpcReceiver(nullptr);
    runLockModeReceiver(nullptr);
    auto texts = textsSince(from);
    ASSERT_EQ(texts.size(), 3u);
    // rfind(prefix, 0) == 0 is a starts-with test. The rest of the line, after the file name, is
    // not compared.
    EXPECT_EQ(texts[0].rfind("[T][Warning] Parameter channel is null at MessageReceivers.cpp ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1], "[T][Warning] [Catastrophic failure] Start Windows API IPC message receiver: Fail");
    EXPECT_EQ(texts[2].rfind("[T][Warning] Parameter inputChannel is null at MessageReceivers.cpp ", 0), 0u)
        << texts[2];
}

// ---- the lock-mode receiver ------------------------------------------------------------------

TEST_F(ChannelTest, LockModeRunsStartStopAndRestart)
{
    struct Case {
        const char* instruction;
        bool registered;
        const char* received;
        const char* action;
        std::atomic<int>* calls;
    } cases[] = {
        {kInstructionStart, true, "Recivie start message", "[T][Normal] Execute start function", &startCalls},
        {kInstructionStop, true, "Recivie stop message", "[T][Normal] Execute stop function", &stopCalls},
        {kInstructionRestart, true, "Recivie restart message", "[T][Normal] Execute restart function", &restartCalls},
        {kInstructionStart, false, "Recivie start message", "[T][Normal] No start function", &startCalls},
        {kInstructionStop, false, "Recivie stop message", "[T][Normal] No stop function", &stopCalls},
        {kInstructionRestart, false, "Recivie restart message", "[T][Normal] No restart function", &restartCalls},
    };
    for (const Case& c : cases) {
        // Only the three callbacks this mode runs are set or cleared. final keeps what SetUp left.
        IpcCallbacks.start = c.registered ? onStart : nullptr;
        IpcCallbacks.stop = c.registered ? onStop : nullptr;
        IpcCallbacks.restart = c.registered ? onRestart : nullptr;
        int before = c.calls->load();
        size_t from = mark();
        // The previous case's stop() left the flag set. Without clearing it, the new poller would
        // stop at once.
        ipcStopFlag = false;
        LockModeReceiver receiver(kChannel);
        {
            // Held by another thread until the poller has seen it.
            LockSignal signal(kChannel, c.instruction);
            EXPECT_TRUE(eventuallyLogged(c.action, from)) << c.instruction;
        }
        receiver.stop();
        auto texts = textsSince(from);
        // The lock-mode line names the instruction in its own words, and the line right after it
        // must be the action for that case.
        auto at =
            std::find(texts.begin(), texts.end(), std::string("[T][Normal] IPC Message Lock Mode: ") + c.received);
        ASSERT_NE(at, texts.end()) << c.instruction;
        ASSERT_NE(at + 1, texts.end());
        EXPECT_EQ(*(at + 1), c.action);
        if (c.registered) {
            // The check is "at least one", because the poller can see the still-held mutex again
            // in a later cycle before the signal is released.
            EXPECT_GE(c.calls->load(), before + 1) << c.instruction;
        } else {
            EXPECT_EQ(c.calls->load(), before) << c.instruction;
        }
    }
    // Free mutexes are no signal.
    EXPECT_EQ(countLogged("[T][Normal] IPC Message Lock Mode: Recivie Suicide message"), 0u);
}

TEST_F(ChannelTest, LockModeMutexThatCannotBeMadeIsNoSignal)
{
    IpcCallbacks.start = onStart;
    IpcCallbacks.stop = onStop;
    // The Start mutex's name is taken by an event, so it cannot be made.
    std::string name = platform::userName() + "_" + kChannel + kInstructionStart;
    platform::Handle event = platform::createEvent(name);
    ASSERT_NE(event, nullptr);
    size_t from = mark();
    LockModeReceiver receiver(kChannel);
    {
        // Stop is looked at after Start in every cycle: once Stop ran, Start
        // was looked at.
        LockSignal signal(kChannel, kInstructionStop);
        EXPECT_TRUE(eventuallyLogged("[T][Normal] Execute stop function", from));
    }
    receiver.stop();
    EXPECT_EQ(startCalls, 0);
    // With its name taken, Start is skipped in every cycle, while Stop, looked at later in the
    // same cycle, still runs.
    EXPECT_FALSE(logged("[T][Normal] IPC Message Lock Mode: Recivie start message", from));

    // The outcomes behind it: cannot be made, acquired, held elsewhere.
    UserMutexOutcome outcome = UserMutexOutcome::Acquired;
    // The zero timeout makes each of these calls a single try. A taken name gives a null handle
    // with outcome Unavailable.
    EXPECT_EQ(lockUserMutexWithOutcome(lockName(kChannel, kInstructionStart).c_str(), 0, &outcome), nullptr);
    EXPECT_EQ(outcome, UserMutexOutcome::Unavailable);
    platform::closeHandle(event);
    platform::Handle held = lockUserMutexWithOutcome(lockName(kChannel, kInstructionStop).c_str(), 0, &outcome);
    EXPECT_NE(held, nullptr);
    EXPECT_EQ(outcome, UserMutexOutcome::Acquired);
    // The attempt comes from another thread while this thread holds Stop. This is what gives
    // HeldElsewhere instead of a null handle from a name clash.
    std::thread other([&] {
        UserMutexOutcome elsewhere = UserMutexOutcome::Acquired;
        EXPECT_EQ(lockUserMutexWithOutcome(lockName(kChannel, kInstructionStop).c_str(), 0, &elsewhere), nullptr);
        EXPECT_EQ(elsewhere, UserMutexOutcome::HeldElsewhere);
    });
    other.join();
    platform::releaseMutex(held);
    platform::closeHandle(held);
    // A null name gives a null handle with Unavailable, the same as a name that cannot be made.
    EXPECT_EQ(lockUserMutexWithOutcome(nullptr, 0, &outcome), nullptr);
    EXPECT_EQ(outcome, UserMutexOutcome::Unavailable);
}

// ---- receivers in a process of their own ------------------------------------------------------

TEST_F(ChannelTest, WindowSuicideWithoutFinalEndsTheProcess)
{
    // The probe's arguments are its mode, the channel and which callbacks to register. With "none"
    // it has no final to run.
    Probe probe({"receive", kChannel, "none"});
    waitUntilListening(probe, kChannel);
    EXPECT_TRUE(logged("[Probe][Normal] IPC mode: Cross platform + Windows API mode"));
    EXPECT_TRUE(sendIPCMsgByWindow(kChannel, kInstructionSuicide));
    // Exit code 0 means the process ended by itself through the Suicide path, not by a signal,
    // which would give 128 or more.
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_TRUE(logged("[Probe][Normal] Receive message: TolvanestInstruction_Suicide"));
    EXPECT_TRUE(logged("[Probe][Normal] Execute exit"));
    // The process ended: its window is gone.
    EXPECT_EQ(platform::findWindow(kChannel, nullptr), platform::kNoWindow);
}

TEST_F(ChannelTest, LockModeSuicideRunsFinalWhenRegisteredAndEndsTheProcess)
{
    // The same probe run is checked with final registered and without. In both cases Suicide must
    // end the process.
    for (bool withFinal : {true, false}) {
        size_t from = mark();
        Probe probe({"receive", kChannel, withFinal ? "final" : "none"});
        waitUntilListening(probe, kChannel);
        {
            LockSignal signal(kChannel, kInstructionSuicide);
            // exitCode() waits while the signal is still held, so the probe must see the held
            // mutex and exit before it is released.
            EXPECT_EQ(probe.exitCode(), 0);
        }
        EXPECT_TRUE(logged("[Probe][Normal] IPC Message Lock Mode: Recivie Suicide message", from));
        // The final line and the probe's callback line appear only when final was registered.
        EXPECT_EQ(logged("[Probe][Normal] IPC Message Lock Mode: Exec final function", from), withFinal);
        EXPECT_EQ(logged("[Probe][Normal] Probe callback: final", from), withFinal);
    }
}

TEST_F(ChannelTest, LockModeMonitorStartStartsTheWorker)
{
    std::string journal = inst.root() + "/worker.txt";
    // The extra environment entry gives the probe a journal file. The worker started by
    // MonitorStart writes to that file.
    Probe probe({"receive", kChannel, "none"}, {"TOLVANEST_TEST_WORKER_JOURNAL=" + journal});
    waitUntilListening(probe, kChannel);
    {
        LockSignal signal(kChannel, kInstructionMonitorStart);
        // The signal is held until the journal has content, since starting the worker is not
        // waited on.
        EXPECT_TRUE(eventually([&] { return !TestInstallation::readFile(journal).empty(); }));
    }
    // The first seven characters must be "-start" and a newline, the same argument the
    // hideNOWaitCommand line shows.
    EXPECT_EQ(TestInstallation::readFile(journal).substr(0, 7), "-start\n");
    EXPECT_TRUE(logged("[Probe][Normal] IPC Message Lock Mode: Recivie MonitorStart message"));
    EXPECT_TRUE(logged("[Probe][Normal] hideNOWaitCommand: VellacorTolvanestWorker.exe -start"));
    // MonitorStart starts the worker and leaves the receiver running.
    EXPECT_TRUE(probe.running());
}

TEST_F(ChannelTest, SessionLockWithoutFlagOrFinalEndsTheProcess)
{
    Probe probe({"receive", kChannel, "start"});
    waitUntilListening(probe, kChannel);
    // The logoff notice is only logged as unknown code 6 and leaves the probe running. The lock
    // that follows ends it.
    EXPECT_EQ(platform::broadcastSessionNotice(platform::kSessionLogoff), 1);
    EXPECT_EQ(platform::broadcastSessionNotice(platform::kSessionLock), 1);
    // The probe registered only start: with no switchedOut flag and no final, the lock notice ends
    // the process with 0.
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_TRUE(logged("[Probe][Normal] Receive unknow system signal: 6"));
    EXPECT_TRUE(logged("[Probe][Normal] Receive windows lock signal"));
}

TEST_F(ChannelTest, SecondProgramOnTheChannelGetsNoWindowButStillPolls)
{
    // The log lines one process wrote with this text since `from` (a line
    // carries "[<pid>-<thread>] " before its text).
    auto linesOf = [&](const Probe& probe, const std::string& text, size_t from) {
        char ids[32];
        // The pid is padded to five digits. For example, pid 4321 becomes "[04321-", which picks
        // one probe's lines out of the shared log.
        snprintf(ids, sizeof ids, "[%05d-", static_cast<int>(probe.pid()));
        auto lines = logLines();
        size_t count = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // `from` is an index into the raw lines, not into loggedTexts. A line counts when it
            // has the pid tag and ends with the text.
            if (i >= from && line.find(ids) != std::string::npos && line.size() >= text.size() &&
                line.compare(line.size() - text.size(), text.size(), text) == 0)
                ++count;
        }
        return count;
    };

    Probe first({"receive", kChannel, "start"});
    waitUntilListening(first, kChannel);
    platform::WindowHandle window = platform::findWindow(kChannel, nullptr);
    // The first probe must own the window. Otherwise the checks below would swap the two probes'
    // roles.
    ASSERT_EQ(platform::windowProcessId(window), static_cast<uint32_t>(first.pid()));

    // The mark is taken from logLines(), the same list linesOf reads, so its index matches.
    size_t from = logLines().size();
    Probe second({"receive", kChannel, "start"});
    ASSERT_TRUE(eventually(
        [&] { return !second.running() || linesOf(second, "[Probe][Normal] Probe receivers: Started", from) == 1; }));
    ASSERT_TRUE(second.running());
    EXPECT_EQ(
        linesOf(second, "[Probe][Warning] [Catastrophic failure] Start Windows API IPC message receiver: Fail", from),
        1u);
    EXPECT_EQ(linesOf(second, "[Probe][Normal] Start Windows API IPC message receiver: Success", from), 0u);
    int windows = 0;
    for (const auto& entry : platform::listTopLevelWindows())
        windows += entry.className == kChannel;
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(platform::findWindow(kChannel, nullptr), window);

    // Two pollers side by side: the brief look each takes at the mutexes is no
    // signal to the other (a Suicide taken from it would end both).
    usleep(1500 * 1000);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    for (const Probe* probe : {&first, &second}) {
        for (const char* received : {"Recivie Suicide message", "Recivie MonitorStart message", "Recivie start message",
                                     "Recivie stop message", "Recivie restart message"})
            EXPECT_EQ(linesOf(*probe, std::string("[Probe][Normal] IPC Message Lock Mode: ") + received, from), 0u)
                << received;
    }

    // A lock-mode signal reaches both; a window message only the owner of the window.
    {
        // One held mutex is seen by both pollers, so each probe's start callback runs.
        LockSignal signal(kChannel, kInstructionStart);
        EXPECT_TRUE(eventually([&] {
            return linesOf(first, "[Probe][Normal] Probe callback: start", from) > 0 &&
                   linesOf(second, "[Probe][Normal] Probe callback: start", from) > 0;
        }));
    }
    size_t beforeWindow = logLines().size();
    // The window path goes to the window's owner, so only the first probe logs the COPYDATA line.
    EXPECT_TRUE(sendIPCMsgByWindow(kChannel, kInstructionStart));
    const std::string copyData = "[Probe][Normal] Receive COPYDATA message: TolvanestInstruction_Start";
    EXPECT_EQ(linesOf(first, copyData, beforeWindow), 1u);
    EXPECT_EQ(linesOf(second, copyData, beforeWindow), 0u);
}

TEST_F(ChannelTest, WindowsXpRunsBothReceiversToo)
{
    // The extra environment entry sets the version the probe reports, which switches its IPC mode
    // line to "Windows API mode".
    Probe probe({"receive", kChannel, "start"}, {"TOLVANEST_OSVERSION=5.1.2600 x86"});
    waitUntilListening(probe, kChannel);
    EXPECT_TRUE(logged("[Probe][Normal] IPC mode: Windows API mode"));
    // The signal is held until the end of the test, long enough for the poller to see it.
    LockSignal signal(kChannel, kInstructionStart);
    EXPECT_TRUE(eventuallyLogged("[Probe][Normal] Probe callback: start"));
}

// ---- the sender ---------------------------------------------------------------------------------

TEST_F(ChannelTest, SenderUsesBothPathsAndReportsWhatWasDelivered)
{
    {
        // The probe registers final, so a Suicide over the window path runs final without ending
        // the process.
        Probe probe({"receive", kChannel, "final"});
        waitUntilListening(probe, kChannel);
        size_t from = mark();
        // sendIPCMsgWin tries both paths and logs a line for each, and the test looks for both
        // lines.
        EXPECT_TRUE(sendIPCMsgWin(kChannel));
        auto texts = textsSince(from);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "[T][Normal] sendIPCMsgWin: Windows API Mode"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "[T][Normal] sendIPCMsgWin: Lock Mode"), texts.end());
        // The window path ran final (the lock path may run it again and then
        // end the process).
        EXPECT_TRUE(eventuallyLogged("[Probe][Normal] Execute final function", from));
        EXPECT_TRUE(logged("[Probe][Normal] Probe callback: final", from));
    }

    // Nobody listens: the window is not found, but the mutex is still held
    // for its 100 ms, which counts as sent.
    size_t from = mark();
    // The window path alone fails when nothing listens.
    EXPECT_FALSE(sendIPCMsgByWindow("NobodyListens", kInstructionSuicide));
    // The combined send succeeds because the lock path counts holding the mutex as sent, as the
    // comment above says.
    EXPECT_TRUE(sendIPCMsgWin("NobodyListens"));
    // Two lines are logged: one from the window-only send and one from the window part of the
    // combined send.
    EXPECT_EQ(countLogged("[T][Error] sendIPCMsgWin can't find window NobodyListens", from), 2u);

    // While someone else holds the mutex, the lock path delivers nothing.
    {
        LockSignal other("NobodyListens", kInstructionSuicide);
        // The send runs on another thread, so the mutex this thread holds counts as held
        // elsewhere, and the lock path returns false.
        std::thread sender([] { EXPECT_FALSE(sendIPCMsgByLockMode("NobodyListens", kInstructionSuicide)); });
        sender.join();
    }

    from = mark();
    EXPECT_FALSE(sendIPCMsgWin(nullptr));
    auto texts = textsSince(from);
    ASSERT_EQ(texts.size(), 1u);
    // A null target gives a single warning line that starts with the parameter's name and the
    // sender's file.
    EXPECT_EQ(texts[0].rfind("[T][Warning] Parameter kcstrInputTo is null at MessageSender.cpp ", 0), 0u) << texts[0];
}

TEST_F(ChannelTest, AWindowThatDoesNotTakeTheMessageIsLogged)
{
    // A window whose thread never looks at its messages.
    platform::registerWindowClass("DeafWindow", platform::defaultWindowProcedure);
    std::promise<platform::WindowHandle> made;
    std::promise<void> release;
    // The owner thread creates the window and then waits on the future without ever reading its
    // messages. The window therefore exists but never answers.
    std::thread owner([&] {
        made.set_value(platform::createWindow("DeafWindow", "DeafWindow", false));
        release.get_future().wait();
    });
    // The handle comes back through the promise, so the window exists before anything is sent.
    ASSERT_NE(made.get_future().get(), platform::kNoWindow);
    size_t from = mark();
    EXPECT_FALSE(sendIPCMsgByWindow("DeafWindow", kInstructionSuicide));
    EXPECT_EQ(countLogged("[T][Error] sendIPCMsgWin window did not take message DeafWindow", from), 1u);
    // The window was found, so the failure is logged as not taken, never as not found.
    EXPECT_EQ(countLogged("[T][Error] sendIPCMsgWin can't find window DeafWindow", from), 0u);
    // The owner thread is released and joined before the class is unregistered, since its window
    // still uses that class.
    release.set_value();
    owner.join();
    platform::unregisterWindowClass("DeafWindow");
}

TEST_F(ChannelTest, LockModeSenderReachesAPollerOfAnotherProcess)
{
    Probe probe({"receive", kChannel, "start"});
    waitUntilListening(probe, kChannel);
    // The hold is 100 ms against a 50 ms poll; sent again should a busy
    // machine keep the poller from looking in time.
    bool seen = false;
    // The loop stops at the first send the probe reacts to, and gives up after 50 sends.
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
        EXPECT_TRUE(sendIPCMsgByLockMode(kChannel, kInstructionStart));
        // eventually returns early if the probe has died. The second check then makes sure the
        // callback line, and not the death, ended the wait.
        seen = eventually([&] { return logged("[Probe][Normal] Probe callback: start") || !probe.running(); }) &&
               logged("[Probe][Normal] Probe callback: start");
    }
    EXPECT_TRUE(seen);
}

// ---- the message constant setting ---------------------------------------------------------------

class MessageConstantSettingTest : public ::testing::Test {
protected:
    // The hash the probe computes for the sample message.
    std::string probeHash(const std::vector<std::string>& environment,
                          const std::string& program = MESSAGE_CHANNEL_PROBE)
    {
        // In "hash" mode the probe prints one hash and exits. The exit is waited for first so that
        // output() can read to end-of-file.
        Probe probe({"hash"}, environment, program);
        EXPECT_EQ(probe.exitCode(), 0);
        std::string out = probe.output();
        // Only one trailing newline is dropped, so the result compares directly with the expected
        // hex text.
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::string write(const std::string& path, const std::string& contents, mode_t mode)
    {
        EXPECT_TRUE(TestInstallation::writeFile(path, contents));
        // The mode is set after writing, because the tests depend on exact permission bits, which
        // the write alone does not guarantee.
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    TestInstallation installation_;
};

TEST_F(MessageConstantSettingTest, SettingFileReplacesTheBuiltInConstant)
{
    const std::string builtIn =
        "15EFB9EE88FF091CD7C5D4A241FDFA1ABD575F88676ADD507D81108C1EBF16CFB4CCE15A7DFE60E090AF630B383BE37C3F6F45DFFFDA5"
        "8E9EE50D83E23D10652";
    // The bytes 01 to 47 (hex) as the constant.
    const std::string counting =
        "9AD2A04968AF66450C49D64502294007F1F7727905A7F44E6E44613D6BD569C2F19BC9380ED2E5EC5930B937A663239E14654659ED3CA"
        "C5931408870E49148A4";
    std::string digits;
    // Each value i from 1 to 71 becomes two lowercase hex digits, 142 in all. For example, 10
    // gives "0a" and 71 gives "47". pair holds the two digits and a NUL.
    for (int i = 1; i <= 71; ++i) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", i);
        digits += pair;
    }
    EXPECT_EQ(probeHash({}), builtIn);

    // The file with a trailing newline is accepted and gives the other hash.
    std::string good = write(installation_.root() + "/constant.txt", digits + "\n", 0644);
    std::string open = write(installation_.root() + "/open.txt", digits, 0666);
    EXPECT_EQ(probeHash({"TOLVANEST_MESSAGE_CONSTANT=" + good}), counting);
    // A missing file also falls back to the built-in hash instead of failing.
    EXPECT_EQ(probeHash({"TOLVANEST_MESSAGE_CONSTANT=" + open}), builtIn);  // others may write it: ignored
    EXPECT_EQ(probeHash({"TOLVANEST_MESSAGE_CONSTANT=" + installation_.root() + "/missing.txt"}), builtIn);

    // "MessageConstant.txt" in the program folder.
    std::string folder = installation_.root() + "/program";
    fs::create_directories(folder);
    std::string copy = folder + "/MessageChannelProbe";
    // The copied probe looks for MessageConstant.txt in its own folder. With no such file, it uses
    // the built-in constant.
    fs::copy_file(MESSAGE_CHANNEL_PROBE, copy);
    chmod(copy.c_str(), 0755);
    EXPECT_EQ(probeHash({}, copy), builtIn);
    write(folder + "/MessageConstant.txt", digits, 0600);
    EXPECT_EQ(probeHash({}, copy), counting);
    // Making the file group-writable (0620) is enough for it to be ignored again.
    chmod((folder + "/MessageConstant.txt").c_str(), 0620);
    EXPECT_EQ(probeHash({}, copy), builtIn);
}

TEST_F(ChannelTest, ReceiverWithAnotherConstantRefusesTheMessage)
{
    // The same 142 hex digits as the setting test, so the probe uses a different constant from
    // this process.
    std::string digits;
    for (int i = 1; i <= 71; ++i) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", i);
        digits += pair;
    }
    std::string constant = inst.root() + "/constant.txt";
    ASSERT_TRUE(TestInstallation::writeFile(constant, digits));
    // The mode 0600 leaves the file writable only by its owner, which the setting test shows is
    // needed for the file to be used.
    chmod(constant.c_str(), 0600);
    Probe probe({"receive", kChannel, "start"}, {"TOLVANEST_MESSAGE_CONSTANT=" + constant});
    waitUntilListening(probe, kChannel);
    // The send still returns true: the window took the message, even though the probe then refuses
    // it when verifying.
    EXPECT_TRUE(sendIPCMsgByWindow(kChannel, kInstructionStart));
    EXPECT_TRUE(logged("[Probe][Warning] [Warning] Verify TolvanestMessage fail"));
    // The refused message runs no callback.
    EXPECT_FALSE(logged("[Probe][Normal] Probe callback: start"));
}

}  // namespace
