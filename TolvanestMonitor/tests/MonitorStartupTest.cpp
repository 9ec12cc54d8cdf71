// The monitor's start-up as a process: one instance per session, the hand-over
// to a tray window that exists, a refused icon, the worker started only when
// absent, a monitor that was killed, and the tag without a random source.
// Everything that may end the start-up happens before the worker or the
// service is started.
#include "Platform/KernelObjects.h"
#include "Platform/NotifyIcon.h"
#include "Platform/Process.h"
#include "Platform/SystemInfo.h"
#include "Platform/Window.h"
#include "TolvanestMonitor/tests/MonitorFixture.h"
#include "TolvanestUtil/ToolSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace monitor_test {
namespace {

namespace fs = std::filesystem;

// Holds a per-user mutex on a thread of this test until released.
class HeldMutex {
public:
    explicit HeldMutex(const char16_t* name)
    {
        UserMutexOutcome outcome;
        handle_ = lockUserMutexWithOutcome(name, 5000, &outcome);
        EXPECT_NE(handle_, nullptr);
    }
    ~HeldMutex()
    {
        platform::releaseMutex(handle_);
        platform::closeHandle(handle_);
    }

private:
    platform::Handle handle_;
};

// Nothing of an installation was started or made: no service, no worker, no
// data folder, no icon, no tray window.
void expectNothingStarted(MonitorInstallation& inst)
{
    EXPECT_TRUE(inst.starts().empty()) << inst.journal();
    EXPECT_TRUE(inst.workerJournal().empty());
    EXPECT_TRUE(platform::listNotifyIcons().empty());
    EXPECT_EQ(platform::findWindow(kMonitorChannel, nullptr), platform::kNoWindow);
}

TEST_F(MonitorTest, ASecondInstanceWaitsForTheMutexThenEndsTouchingNothing)
{
    HeldMutex running(u"VellacorTolvanestMonitor.exe");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(startMonitor());
    ExitState end = monitor.waitForExit();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    // It waited for the mutex (2 s) before it gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    expectNothingStarted(inst);
    EXPECT_FALSE(fs::exists(inst.dataFolder()));
    EXPECT_TRUE(inst.shellJournal().empty());
}

// The procedure of a tray window of the test's own; what it was posted.
std::atomic<int> aboutRequests{0};
std::atomic<uintptr_t> aboutWParam{99};
std::atomic<intptr_t> aboutLParam{0};

intptr_t recordingTrayProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == platform::kWindowUserMessage + 1) {
        aboutWParam = wParam;
        aboutLParam = lParam;
        ++aboutRequests;
    }
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

TEST_F(MonitorTest, AnExistingTrayWindowIsAskedForItsAboutBoxAndNothingStarts)
{
    ASSERT_TRUE(platform::registerWindowClass(kTrayWindowClass, recordingTrayProcedure));
    std::promise<platform::WindowHandle> made;
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        made.set_value(platform::createWindow(kTrayWindowClass, "", false));
        while (!stop.load()) {
            platform::WindowMessage message;
            if (platform::waitWindowMessage(message, 50) == platform::WaitOutcome::Message)
                platform::dispatchWindowMessage(message);
        }
    });
    ASSERT_NE(made.get_future().get(), platform::kNoWindow);

    ASSERT_TRUE(startMonitor());
    ExitState end = monitor.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(eventually([] { return aboutRequests.load() == 1; }));
    EXPECT_EQ(aboutWParam.load(), 0u);
    EXPECT_EQ(aboutLParam.load(), static_cast<intptr_t>(platform::kMouseLeftButtonDoubleClick));
    stop = true;
    owner.join();
    platform::unregisterWindowClass(kTrayWindowClass);
    expectNothingStarted(inst);
}

TEST_F(MonitorTest, AnIconTheShellRefusesEndsTheMonitorBeforeAnythingStarts)
{
    ASSERT_TRUE(startMonitor({"TOLVANEST_NOTIFY_ICON_ADD_FAILS=1"}));
    ExitState end = monitor.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    expectNothingStarted(inst);
    std::vector<std::string> shell = inst.shellJournal();
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_NE(shell[0].find(" add-refused "), std::string::npos) << shell[0];
    EXPECT_NE(shell[0].find(" image=101 tip=\"VellacorTolvanest\""), std::string::npos) << shell[0];
    // The window went with the refusal, without a destroy (which would quit).
    EXPECT_EQ(platform::findWindow(kTrayWindowClass, nullptr), platform::kNoWindow);
    EXPECT_EQ(inst.monitorLogged("Send message mode: "), 0u);
}

TEST_F(MonitorTest, AWorkerThatRunsIsNotStartedAgain)
{
    HeldMutex worker(u"VellacorTolvanestWatchdog");
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    EXPECT_TRUE(inst.workerJournal().empty());
    ExitState end = quit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(inst.workerJournal().empty());
}

TEST_F(MonitorTest, QuitEndsTheServiceAndTheWorkerItStarted)
{
    // Kept open here, the single-instance mutex outlives the monitor: so it
    // shows whether the monitor released it or left it abandoned.
    platform::Handle instance = platform::createMutex(platform::userName() + "_VellacorTolvanestMonitor.exe");
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    waitUntilServiceListens();
    // The absent worker was started with "-watchdog" and holds its mutex.
    ASSERT_TRUE(eventually([&] { return inst.workerJournal() == std::vector<std::string>{"-watchdog"}; }));
    ASSERT_TRUE(eventually([] { return listening("VellacorTolvanestWatchdog"); }));
    std::vector<platform::NotifyIconEntry> icons = platform::listNotifyIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, "VellacorTolvanest");
    EXPECT_EQ(icons[0].callbackMessage, platform::kWindowUserMessage + 1);
    EXPECT_EQ(icons[0].window, platform::findWindow(kTrayWindowClass, nullptr));

    ExitState end = quit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(inst.finals(), 1u);
    EXPECT_EQ(inst.workerJournal(), (std::vector<std::string>{"-watchdog", "suicide"}));
    EXPECT_TRUE(platform::listNotifyIcons().empty());
    // Nothing of the session is left (the test itself is not of it: its own
    // start-up environment names no installation).
    EXPECT_TRUE(eventually([] {
        std::vector<platform::ProcessEntry> left;
        platform::listProcessesIn(platform::ProcessScope::ThisSession, left);
        return left.empty();
    }));
    EXPECT_EQ(inst.monitorLogged("[Normal] Execute final function"), 1u);
    UserMutexOutcome outcome = UserMutexOutcome::Unavailable;
    platform::Handle taken = lockUserMutexWithOutcome(u"VellacorTolvanestMonitor.exe", 0, &outcome);
    EXPECT_EQ(outcome, UserMutexOutcome::Acquired);
    platform::releaseMutex(taken);
    platform::closeHandle(taken);
    platform::closeHandle(instance);
    // The shell saw the icon added, its running image, and removed.
    std::string shell;
    for (const std::string& line : inst.shellJournal())
        shell += line + "\n";
    EXPECT_NE(shell.find(" add window="), std::string::npos) << shell;
    EXPECT_NE(shell.find(" modify window="), std::string::npos) << shell;
    EXPECT_NE(shell.find(" image=104 "), std::string::npos) << shell;
    EXPECT_NE(shell.find(" delete window="), std::string::npos) << shell;
}

TEST_F(MonitorTest, AfterAMonitorWasKilledTheNextOneRunsAndTakesOverTheService)
{
    // Kept open here, the killed monitor's mutex stays, abandoned.
    platform::Handle instance = platform::createMutex(platform::userName() + "_VellacorTolvanestMonitor.exe");
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    waitUntilServiceListens();
    monitor.kill();  // its single-instance mutex is left abandoned, its service runs on

    ProgramProcess next;
    ASSERT_TRUE(inst.startMonitor(next, MONITOR_TEST_DIR));
    // The Keeper of the new monitor stops the service left behind, then launches its own.
    ASSERT_TRUE(inst.waitForStarts(2)) << inst.journal() << inst.logText();
    EXPECT_EQ(inst.starts(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(inst.finals(), 1u);
    EXPECT_TRUE(eventually(trayIconShown));
    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionSuicide));
    ExitState end = next.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    platform::closeHandle(instance);
}

TEST_F(MonitorTest, AWorkerThatEndedHoldingItsMutexIsStartedAgain)
{
    // Kept open here, the mutex of a worker that was killed stays, abandoned.
    platform::Handle presence = platform::createMutex(platform::userName() + "_VellacorTolvanestWatchdog");
    ASSERT_NE(presence, nullptr);
    ProgramProcess worker;
    ASSERT_TRUE(worker.start(std::string(MONITOR_TEST_DIR) + "/VellacorTolvanestWorker.exe", {"-watchdog"},
                             inst.programEnvironment(), inst.root() + "/worker-output.txt"));
    ASSERT_TRUE(eventually([] { return listening("VellacorTolvanestWatchdog"); }));
    worker.kill();

    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    EXPECT_TRUE(eventually([&] {
        return inst.workerJournal() == std::vector<std::string>{"-watchdog", "-watchdog"};
    })) << inst.root();
    EXPECT_TRUE(eventually([] { return listening("VellacorTolvanestWatchdog"); }));
    EXPECT_EQ(quit().code, 0);
    EXPECT_EQ(inst.workerJournal().back(), "suicide");
    platform::closeHandle(presence);
}

TEST_F(MonitorTest, StartUpLogsTheSystemAndItsWordSizeWhenItIsKnown)
{
    const struct {
        const char* profile;  // TOLVANEST_OSVERSION
        const char* logged;   // null: no line
    } cases[] = {
        {"10.0.19045", "[Normal] Environment: Windows10 64 bit"},
        {"6.1.7601 x86", "[Normal] Environment: Windows7 32 bit"},
        {"6.4", nullptr},  // a version no flag stands for
    };
    size_t lines = 0, runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        ProgramProcess run;
        ASSERT_TRUE(inst.startMonitor(run, MONITOR_TEST_DIR, {std::string("TOLVANEST_OSVERSION=") + c.profile}));
        waitUntilServing(++runs);
        if (c.logged) {
            ++lines;
            EXPECT_EQ(inst.monitorLogged(c.logged), 1u) << inst.logText();
        }
        EXPECT_EQ(inst.monitorLogged("] Environment: "), lines);
        EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionSuicide));
        ExitState end = run.waitForExit();
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.code, 0);
    }
}

class MonitorWithoutSystemLibrariesTest : public MonitorTest {
protected:
    MonitorWithoutSystemLibrariesTest() : MonitorTest(false) {}
};

TEST_F(MonitorWithoutSystemLibrariesTest, WithoutTheRandomSourceTheTagIsEightZeros)
{
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    EXPECT_GT(inst.logged("[TolvanestMonitor-00000000_SID][Normal] Start Tolvanest main program"), 0u)
        << inst.logText();
    ExitState end = quit();
    EXPECT_EQ(end.code, 0);
}

}  // namespace
}  // namespace monitor_test
