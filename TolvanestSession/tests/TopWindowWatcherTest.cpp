// The top-window watcher on the user's window list: only windows that appear
// while it runs are raised, once; the service's own windows or every
// process's; the input-method windows recorded but never raised; the list
// growing past 256; and a window the stand-in component shows during a call.
#include "TolvanestSession/TopWindowWatcher.h"

#include "AdapterProject/IVellacorCAPIATL.h"
#include "Platform/Window.h"
#include "Platform/tests/ChildProcess.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tests of the top-window watcher using real windows of one registered class, opened in this
// process or in a child process. A test starts the watcher for this process id and creates
// windows. It then polls platform::isWindowTopMost through eventually() and counts log texts to
// see which windows were raised, and how many times. WindowChild lets a test decide exactly when
// another process's window appears. TearDown stops the watcher and destroys every window a test
// made.
constexpr char kTestClass[] = "WatcherTestWindow";

// Waits (without judging speed) until the condition holds; false only when
// it never does within a generous limit.
bool eventually(const std::function<bool()>& condition)
{
    // The limit of 20 seconds, with polls every 20 ms, only bounds a hang. A slow machine waits
    // longer but does not fail.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class WatcherTest : public log_test::FrontLogTest {
protected:
    void SetUp() override
    {
        // The window class is registered once for the whole process, however many tests run SetUp.
        static std::once_flag registered;
        std::call_once(registered, [] { platform::registerWindowClass(kTestClass, platform::defaultWindowProcedure); });
        enableLogging();
    }
    void TearDown() override
    {
        // The watcher is stopped even when a test failed before its own stop, which is harmless
        // because a second stop is allowed.
        stopTopWindowWatcher();
        for (platform::WindowHandle window : windows_)
            platform::destroyWindow(window);
    }

    platform::WindowHandle makeWindow(const std::string& title)
    {
        platform::WindowHandle window = platform::createWindow(kTestClass, title, true);
        EXPECT_NE(window, platform::kNoWindow) << title;
        windows_.push_back(window);
        return window;
    }

    // Counts the log texts that contain the piece, so a test can require that a window was raised
    // exactly once.
    int count(const std::string& piece)
    {
        auto texts = loggedTexts();
        return static_cast<int>(std::count_if(
            texts.begin(), texts.end(), [&](const std::string& t) { return t.find(piece) != std::string::npos; }));
    }

    std::vector<platform::WindowHandle> windows_;
};

// A process of the same user that opens a window titled `title` when told.
class WindowChild {
public:
    // The child waits for go_, creates its window, posts created_, then waits for done_, so its
    // window lives until finish. It exits with 1 if go_ never arrives and with 2 if the window
    // could not be made.
    explicit WindowChild(const std::string& title)
        : child_([this, title] {
              if (!go_.await())
                  return 1;
              platform::WindowHandle window = platform::createWindow(kTestClass, title, true);
              created_.post();
              done_.await();
              return window == platform::kNoWindow ? 2 : 0;
          })
    {
    }
    // Finishing in the destructor means a failed test never leaves the child waiting.
    ~WindowChild() { finish(); }

    // Opens the window and waits until it exists.
    platform::WindowHandle open(const std::string& title)
    {
        go_.post();
        EXPECT_TRUE(created_.await());
        // The window is looked up by class and title, because its handle is made in the other
        // process.
        return platform::findWindow(kTestClass, title.c_str());
    }
    // The finished_ guard makes a second call return 0 without joining again. Posting go_ as well
    // wakes a child that was never opened, so it can reach done_ and exit.
    int finish()
    {
        if (finished_)
            return 0;
        finished_ = true;
        go_.post();
        done_.post();
        return child_.join();
    }

private:
    platform_test::Signal go_, created_, done_;
    platform_test::Child child_;
    bool finished_ = false;
};

TEST_F(WatcherTest, RaisesOnlyOwnWindowsThatAppearDuringTheCall)
{
    // A window that exists before the watcher starts is never raised.
    const platform::WindowHandle before = makeWindow("Before the call");
    WindowChild child("Child window");

    // With false, only windows of this process id are raised.
    startTopWindowWatcher(static_cast<uint32_t>(getpid()), false);
    const platform::WindowHandle other = child.open("Child window");
    ASSERT_NE(other, platform::kNoWindow);
    const platform::WindowHandle dialog = makeWindow("Sign here");

    // The look that raises the dialog began after the child's window existed.
    ASSERT_TRUE(eventually([&] { return platform::isWindowTopMost(dialog); }));
    EXPECT_FALSE(platform::isWindowTopMost(before));
    EXPECT_FALSE(platform::isWindowTopMost(other)) << "another process's window under \"topuidetect\"";

    // Raised once: put back, it stays where it was put for the rest of the run.
    ASSERT_TRUE(platform::setWindowTopMost(dialog, false));
    const platform::WindowHandle marker = makeWindow("Later");
    ASSERT_TRUE(eventually([&] { return platform::isWindowTopMost(marker); }));
    EXPECT_FALSE(platform::isWindowTopMost(dialog));
    stopTopWindowWatcher();

    EXPECT_EQ(count("Set UI top: Sign here"), 1);
    // Two windows were raised in this run, the dialog and the marker, and the completion text is
    // expected once for each.
    EXPECT_EQ(count("Set UI top: Complete"), 2);
    EXPECT_EQ(count("Child window"), 0);
    // The stop frees the list and clears allProcesses.
    EXPECT_EQ(topWindowWatcher.windowList, nullptr);
    EXPECT_FALSE(topWindowWatcher.allProcesses);
    EXPECT_EQ(child.finish(), 0);
}

TEST_F(WatcherTest, AllProcessesRaisesWindowsOfAChildProcess)
{
    const platform::WindowHandle before = makeWindow("Before the call");
    WindowChild child("Child dialog");

    // With true, windows of any process are raised, including the child's.
    startTopWindowWatcher(static_cast<uint32_t>(getpid()), true);
    EXPECT_TRUE(topWindowWatcher.allProcesses);
    const platform::WindowHandle other = child.open("Child dialog");
    ASSERT_NE(other, platform::kNoWindow);

    ASSERT_TRUE(eventually([&] { return platform::isWindowTopMost(other); }));
    EXPECT_FALSE(platform::isWindowTopMost(before));
    stopTopWindowWatcher();
    EXPECT_FALSE(topWindowWatcher.allProcesses) << "cleared by the stop";
    EXPECT_EQ(count("Set UI top: Child dialog"), 1);
    EXPECT_EQ(child.finish(), 0);
}

TEST_F(WatcherTest, WindowsAfterTheStopAreLeftAlone)
{
    startTopWindowWatcher(static_cast<uint32_t>(getpid()), false);
    stopTopWindowWatcher();
    // A second stop must do nothing.
    stopTopWindowWatcher();  // a second stop is harmless
    const platform::WindowHandle late = makeWindow("After the call");
    // Waiting two periods leaves room for at least one look, had the watcher still been running.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kTopWindowPeriodMs));
    EXPECT_FALSE(platform::isWindowTopMost(late));
}

// One look at a window, as the watching thread makes it, without the thread.
TEST_F(WatcherTest, InputMethodWindowsAreRecordedButNotRaised)
{
    // "Default IME" and "MSCTFIME UI" are recorded but never raised. "default IME" differs only in
    // letter case, so it is raised.
    const platform::WindowHandle imeA = makeWindow("Default IME");
    const platform::WindowHandle imeB = makeWindow("MSCTFIME UI");
    const platform::WindowHandle almost = makeWindow("default IME");
    const platform::WindowHandle dialog = makeWindow("Dialog");

    // The watcher's state is set up by hand: this process, a zeroed list of the current capacity,
    // and phase 2, under which the checks below show new windows being raised.
    TopWindowWatcher& w = topWindowWatcher;
    w.targetProcess = static_cast<uint32_t>(getpid());
    w.allProcesses = false;
    w.windowList = static_cast<platform::WindowHandle*>(calloc(static_cast<size_t>(w.capacity), sizeof *w.windowList));
    ASSERT_NE(w.windowList, nullptr);
    w.count = 0;
    w.phase = 2;

    for (platform::WindowHandle window : {imeA, imeB, almost, dialog})
        EXPECT_TRUE(topWindowEnumProc(window, 0));
    EXPECT_EQ(w.count, 4);
    EXPECT_TRUE(std::find(w.windowList, w.windowList + w.count, imeA) != w.windowList + w.count);
    EXPECT_TRUE(std::find(w.windowList, w.windowList + w.count, imeB) != w.windowList + w.count);
    EXPECT_FALSE(platform::isWindowTopMost(imeA));
    EXPECT_FALSE(platform::isWindowTopMost(imeB));
    EXPECT_TRUE(platform::isWindowTopMost(almost)) << "titles are compared with letter case";
    EXPECT_TRUE(platform::isWindowTopMost(dialog));

    // Known windows are not looked at again.
    ASSERT_TRUE(platform::setWindowTopMost(dialog, false));
    // A window already in the list is not looked at again, so it stays lowered and the count stays
    // 4.
    EXPECT_TRUE(topWindowEnumProc(dialog, 0));
    EXPECT_EQ(w.count, 4);
    EXPECT_FALSE(platform::isWindowTopMost(dialog));
    // Windows that are recorded but not raised leave no log text.
    EXPECT_EQ(count("Default IME"), 0);
    EXPECT_EQ(count("MSCTFIME UI"), 0);

    // The stop frees the list even though no watching thread was started.
    stopTopWindowWatcher();  // frees the list
    EXPECT_EQ(w.windowList, nullptr);
}

TEST_F(WatcherTest, ListGrowsPast256To512AndKeepsItsRoom)
{
    // The capacity survives from run to run, so it is reset here to its start value.
    topWindowWatcher.capacity = kTopWindowListStartCapacity;
    // One window more than the start capacity already exists, so the first look overflows the list
    // and doubles it to 512, logging once.
    for (int i = 0; i < kTopWindowListStartCapacity + 1; ++i)
        makeWindow("Window " + std::to_string(i));

    startTopWindowWatcher(static_cast<uint32_t>(getpid()), false);
    EXPECT_EQ(topWindowWatcher.capacity, 512);
    EXPECT_EQ(count("Resize WNDListSize to 512"), 1);
    const platform::WindowHandle dialog = makeWindow("Dialog");
    ASSERT_TRUE(eventually([&] { return platform::isWindowTopMost(dialog); }));
    stopTopWindowWatcher();
    // None of the windows made before the start is raised; only the last one, the dialog, is.
    for (size_t i = 0; i + 1 < windows_.size(); ++i)
        EXPECT_FALSE(platform::isWindowTopMost(windows_[i])) << i;

    // The next run starts with room for 512.
    EXPECT_EQ(topWindowWatcher.capacity, 512);
    // The second run starts with room for 512, so no further resize is logged.
    startTopWindowWatcher(static_cast<uint32_t>(getpid()), false);
    stopTopWindowWatcher();
    EXPECT_EQ(count("Resize WNDListSize to"), 1);
}

// The stand-in component shows "WINDOW <title>" for a while during the call;
// the watcher of the calling process raises it meanwhile.
TEST_F(WatcherTest, RaisesTheWindowTheComponentShowsDuringACall)
{
    // Registers the component's class id to its library so that CoCreateInstance below can find
    // it.
    ASSERT_NE(inst.writeComRegistry("{7D98FA21-EB22-41CB-AA15-F659C1B5956B}=" STANDIN_COMPONENT_LIBRARY "\n"), "");
    // COM is set up before the instance is created. The inner scope releases the component pointer
    // before CoUninitialize.
    CoInitialize(nullptr);
    {
        IVellacorCAPIATLPtr component;
        ASSERT_EQ(CoCreateInstance(CLSID_VellacorCAPIATL, nullptr, CLSCTX_ALL, IID_IVellacorCAPIATL,
                                   reinterpret_cast<void**>(&component)),
                  S_OK);
        const platform::WindowHandle before = makeWindow("Browser");

        startTopWindowWatcher(static_cast<uint32_t>(getpid()), false);
        _bstr_t result;
        // The title after "WINDOW " is the window the component shows during the call. The call
        // returns only after that window is gone, so it must be raised while the call is still
        // running.
        EXPECT_EQ(component->CAPISelectCert(_bstr_t("WINDOW Select a certificate"), 0, 0, result.GetAddress()), S_OK);
        stopTopWindowWatcher();

        EXPECT_EQ(count("Set UI top: Select a certificate"), 1);
        // The browser window, which existed before the start, stays where it was.
        EXPECT_FALSE(platform::isWindowTopMost(before));
        EXPECT_EQ(platform::findWindow(nullptr, "Select a certificate"), platform::kNoWindow)
            << "the component's window is gone after the call";
    }
    CoUninitialize();
}

}  // namespace
