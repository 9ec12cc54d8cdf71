// The fixture of the monitor's process tests: an installation of its own, the
// monitor of the test program folder (with the fake service and the worker
// stand-in beside it), and the ways a test talks to it.
#pragma once

#include "Platform/NotifyIcon.h"
#include "Platform/WindowList.h"
#include "TolvanestMonitor/tests/MonitorTestSupport.h"
#include "TolvanestUtil/Message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace monitor_test {

inline constexpr char kMonitorChannel[] = "VellacorMonitor";
inline constexpr char kTrayWindowClass[] = "VellacorTolvanestMonitor.exe";
inline constexpr char kServiceChannel[] = "VellacorTolvanestMain.exe";
inline constexpr char kGiveUpLine[] = "[Keeper] Restart main program too many times, shutdown Keeper";
inline constexpr char kLaunchLine[] = "[Normal] Start Tolvanest main program";

class MonitorTest : public ::testing::Test {
protected:
    explicit MonitorTest(bool systemLibraries = true) : inst(systemLibraries) {}

    void TearDown() override
    {
        monitor.kill();
        MonitorInstallation::endSessionProcesses();
        EXPECT_TRUE(inst.sanitizerReports().empty()) << "sanitizer reports in " << inst.root() << "/sanitizer";
    }

    bool startMonitor(const std::vector<std::string>& extra = {})
    {
        return inst.startMonitor(monitor, MONITOR_TEST_DIR, extra);
    }

    // The monitor's icon (its tray window was created).
    static bool trayIconShown() { return !platform::listNotifyIcons().empty(); }
    // The channel window of the monitor, or of the service (the fake runs).
    static bool listening(const char* channel) { return platform::findWindow(channel, nullptr) != platform::kNoWindow; }

    // Start-up has passed the tray window, the Keeper has launched the service
    // and runs the monitor's channel.
    void waitUntilServing(size_t starts = 1)
    {
        ASSERT_TRUE(eventually(trayIconShown)) << inst.logText();
        ASSERT_TRUE(inst.waitForStarts(starts)) << inst.journal();
        ASSERT_TRUE(eventually([] { return listening(kMonitorChannel); })) << inst.logText();
        ASSERT_TRUE(inst.waitForMonitorLog("[Normal] IPC mode: ")) << inst.logText();
    }

    // The fake service of the latest start listens on its channel.
    void waitUntilServiceListens()
    {
        ASSERT_TRUE(eventually([] { return listening(kServiceChannel); })) << inst.journal() << inst.logText();
    }

    // Quits the monitor through its channel window; its exit.
    ExitState quit()
    {
        EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionSuicide));
        return monitor.waitForExit();
    }

    // Nothing changes for a while (no launch, no journal line): the Keeper waits.
    void expectNoNewStarts(size_t starts, std::chrono::milliseconds quiet = std::chrono::milliseconds(1500))
    {
        std::this_thread::sleep_for(quiet);
        EXPECT_EQ(inst.starts().size(), starts) << inst.journal();
    }

    MonitorInstallation inst;
    ProgramProcess monitor;
};

}  // namespace monitor_test
