// The top-window watcher (see TopWindowWatcher.h): the snapshot, the watching
// thread and the look at each window.
#include "TolvanestSession/TopWindowWatcher.h"

#include "Platform/WideText.h"
#include "TolvanestUtil/Log.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

// The single watcher of the process, shared by the starting thread and the watching thread.
TopWindowWatcher topWindowWatcher;

namespace {

// Titles of the input-method windows every program has; they are recorded
// but never raised.
constexpr char16_t kInputMethodTitleA[] = u"MSCTFIME UI";
// Compared against the title after it has been cut to kTitleRoom characters.
constexpr char16_t kInputMethodTitleB[] = u"Default IME";
// Longest title read, in wide characters.
constexpr size_t kTitleRoom = 511;

// Linear over the windows recorded so far, including those added earlier in the same pass.
bool isKnown(platform::WindowHandle window)
{
    for (int32_t i = 0; i < topWindowWatcher.count; ++i)
        if (topWindowWatcher.windowList[i] == window)
            return true;
    return false;
}

// Doubles the room of the list; false when it cannot grow.
bool growList()
{
    TopWindowWatcher& w = topWindowWatcher;
    // Refuses a doubling that would overflow int32_t. The capacity lives in the watcher, so a
    // grown room stays for later runs.
    if (w.capacity > INT32_MAX / 2)
        return false;
    const int32_t grown = w.capacity * 2;
    // realloc keeps the recorded handles. On failure the old list stays valid and in use.
    void* moved = realloc(w.windowList, sizeof(platform::WindowHandle) * static_cast<size_t>(grown));
    if (!moved)
        return false;
    w.windowList = static_cast<platform::WindowHandle*>(moved);
    w.capacity = grown;
    logNormalInt("Resize WNDListSize to ", grown);
    return true;
}

// The title is read, converted to UTF-16 and cut to 511 characters before the input-method windows
// are skipped. Every other window is set top-most.
void raise(platform::WindowHandle window)
{
    std::string title;
    platform::windowTitle(window, title);
    std::u16string wide = platform::utf16Of(title);
    if (wide.size() > kTitleRoom)
        wide.resize(kTitleRoom);
    if (wide == kInputMethodTitleA || wide == kInputMethodTitleB)
        return;
    logNormalWide("Set UI top: ", wide.c_str());
    platform::setWindowTopMost(window, true);
    logNormal("Set UI top: ", "Complete");
}

}  // namespace

// Windows of other processes are skipped unless allProcesses is set. In phase 1 each window is
// only recorded. In phase 2 a known window is passed over, and a new one is raised and then
// recorded, so each window is raised at most once. Returning false when the list cannot grow ends
// the enumeration.
bool topWindowEnumProc(platform::WindowHandle window, intptr_t)
{
    TopWindowWatcher& w = topWindowWatcher;
    if (!w.allProcesses && platform::windowProcessId(window) != w.targetProcess)
        return true;
    if (w.count == w.capacity && !growList()) {
        logError("", "Resizing WNDListSize failed");
        return false;
    }
    if (w.phase == 2) {
        if (isKnown(window))
            return true;
        raise(window);
    }
    w.windowList[w.count++] = window;
    return true;
}

void runTopWindowWatcher()
{
    TopWindowWatcher& w = topWindowWatcher;
    // Set by the thread itself. The phase-1 snapshot has already been taken on the starting
    // thread, so the windows it recorded are never raised.
    w.phase = 2;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(w.sleepLock);
            // Sleeps up to 300 ms. The predicate ends the wait at once when a stop arrives before
            // or during it, and ignores spurious wake-ups.
            w.wake.wait_for(hold, std::chrono::milliseconds(kTopWindowPeriodMs), [&w] { return w.stop.load(); });
        }
        // Checked again after the enumeration, so a stop that came during a pass ends the thread
        // before the next one.
        if (w.stop.load())
            return;
        platform::enumerateTopLevelWindows(topWindowEnumProc, 0);
        if (w.stop.load())
            return;
    }
}

void startTopWindowWatcher(uint32_t processId, bool allProcesses)
{
    TopWindowWatcher& w = topWindowWatcher;
    // A previous run, whether its thread is live or only its list remains, is ended first.
    if (w.thread.joinable() || w.windowList)
        stopTopWindowWatcher();

    w.targetProcess = processId;
    w.allProcesses = allProcesses;
    // Uses the capacity as it stands, which may already have been doubled by earlier runs.
    w.windowList =
        static_cast<platform::WindowHandle*>(calloc(static_cast<size_t>(w.capacity), sizeof(platform::WindowHandle)));
    if (!w.windowList) {
        LOG_ALLOC_FAILURE();
        w.allProcesses = false;
        return;
    }
    w.count = 0;
    w.phase = 1;
    // The snapshot runs on the caller's thread before the watching thread exists, so it cannot
    // race with phase 2.
    platform::enumerateTopLevelWindows(topWindowEnumProc, 0);

    // Must be cleared before the thread starts; a flag left true by the last stop would end the
    // new thread at once.
    w.stop.store(false);
    try {
        w.thread = std::thread(runTopWindowWatcher);
    } catch (const std::system_error& error) {
        logError("Start top window watcher: ", error.what());
        free(w.windowList);
        w.windowList = nullptr;
        w.count = 0;
        w.allProcesses = false;
    }
}

void stopTopWindowWatcher()
{
    TopWindowWatcher& w = topWindowWatcher;
    {
        // Under the sleep lock, so the thread cannot miss the wake-up between
        // looking at the flag and starting to wait.
        std::lock_guard<std::mutex> hold(w.sleepLock);
        w.stop.exchange(true);
    }
    w.wake.notify_all();
    // The stop flag stays true after the join; startTopWindowWatcher clears it.
    if (w.thread.joinable())
        w.thread.join();
    // The list is freed only after the join, because the thread reads it until it ends.
    free(w.windowList);
    w.windowList = nullptr;
    w.count = 0;
    w.allProcesses = false;
}
