// The monitor of the build's program folder keeping the real service running,
// in an installation prepared as for the service tests: it launches the
// service, which answers curl; after the service is killed it is launched
// again with the attempt number 1 and logs the crash; Quit leaves nothing of
// the session running and no adapter copy behind. And debug mode: a key
// sequence typed in the About box (under an X display of the test's own)
// switches the service's log on, the tray menu switches it off.
#include "Platform/MessageBox.h"
#include "Platform/NotifyIcon.h"
#include "Platform/PopupMenu.h"
#include "Platform/Process.h"
#include "Platform/tests/XvfbServer.h"
#include "TolvanestMonitor/tests/MonitorTestSupport.h"
#include "TolvanestUtil/Message.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/HttpsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using monitor_test::eventually;
using service_test::ServiceUnderTest;

// Should a test stop early: what the monitor started goes with it.
struct SessionProcessesEnded {
    ~SessionProcessesEnded() { monitor_test::MonitorInstallation::endSessionProcesses(); }
};

// The session's running services.
std::vector<uint32_t> services()
{
    return platform::findProcessesByName("VellacorTolvanestMain.exe", platform::ProcessScope::ThisSession);
}

// Echo through curl, as a page sends it; the decoded reply values (empty when
// no reply came).
std::map<std::string, std::string> echoByCurl(const ServiceUnderTest& service)
{
    const std::string port = std::to_string(service.ports()[0]);
    tolvanest_test::HttpReply reply = tolvanest_test::curlRequest(
        service.caFile(),
        {"-H", "Host: localhost:" + port, "-H", std::string("Origin: ") + service_test::kPageOrigin, "--data",
         "Parameter=" + service_test::parameterFieldOf({{"FunctionName", "Echo"},
                                                        {"PathID", service_test::kPathId},
                                                        {"minServerVersion", service_test::kServiceVersion}}),
         "https://localhost:" + port + "/"});
    std::map<std::string, std::string> values;
    if (reply.curlExit == 0)
        tolvanest_test::parseReplyBody(reply.body, values);
    return values;
}

// The words of a process's command line.
std::vector<std::string> commandLineOf(uint32_t pid)
{
    std::string text = tolvanest_test::TestInstallation::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\0', at);
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

TEST(MonitorServiceTest, TheMonitorKeepsTheRealServiceRunningAndQuitLeavesNothing)
{
    ServiceUnderTest service;
    SessionProcessesEnded sessionProcessesEnded;
    const std::string root = service.installation().root();
    fs::create_directories(root + "/sanitizer");
    const std::string bin = fs::path(TOLVANEST_SERVICE_PROGRAM).parent_path().string();
    monitor_test::ProgramProcess monitor;
    ASSERT_TRUE(monitor.start(bin + "/VellacorTolvanestMonitor.exe", {},
                              {std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                               ":log_path=" + root + "/sanitizer/asan"},
                              root + "/monitor-output.txt"));

    // Launched with attempt 0; a page's Echo opens a session.
    ASSERT_TRUE(eventually([&] {
        return service.logText().find("VellacorTolvanest initialization: Success") != std::string::npos;
    })) << service.logText();
    ASSERT_EQ(services().size(), 1u);
    const uint32_t first = services()[0];
    EXPECT_EQ(commandLineOf(first).back(), "0");
    std::map<std::string, std::string> values;
    ASSERT_TRUE(eventually([&] { return (values = echoByCurl(service))["result"] == "0"; })) << service.logText();
    EXPECT_EQ(values["ServerVersion"], service_test::kServiceVersion);
    EXPECT_EQ(values["SessionID"].size(), 12u);

    // Killed, it is back with attempt 1 and says it crashed.
    ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
        return service_test::countOf(service.logText(), "VellacorTolvanest initialization: Success") == 2;
    })) << service.logText();
    EXPECT_NE(service.logText().find("[VellacorTolvanest][Warning] Detected Tolvanest crash"), std::string::npos);
    ASSERT_EQ(services().size(), 1u);
    EXPECT_NE(services()[0], first);
    EXPECT_EQ(commandLineOf(services()[0]).back(), "1");
    EXPECT_TRUE(eventually([&] { return echoByCurl(service)["result"] == "0"; }));

    // Quit: the monitor stops the service and ends; nothing is left.
    EXPECT_TRUE(sendIPCMsgByWindow("VellacorMonitor", kInstructionSuicide));
    monitor_test::ExitState end = monitor.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(eventually([] { return services().empty(); }));
    std::vector<platform::ProcessEntry> left;
    platform::listProcessesIn(platform::ProcessScope::ThisSession, left);
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(service.adapterCopies().empty());
    EXPECT_TRUE(platform::listNotifyIcons().empty());
    EXPECT_TRUE(fs::is_empty(root + "/sanitizer")) << root;
}

// Everything logged into the debug-mode log folder on the desktop.
std::string debugLogText(const std::string& folder)
{
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        text += tolvanest_test::TestInstallation::readFile(entry.path().string());
    return text;
}

TEST(MonitorServiceTest, AKeySequenceSwitchesTheServicesLogOnAndTheMenuOff)
{
    ServiceUnderTest service;
    SessionProcessesEnded sessionProcessesEnded;
    tolvanest_test::TestInstallation& inst = service.installation();
    // No log settings of the installation: found before the temp folder's,
    // they would have the service log from its start, and the first pulse
    // would switch it off.
    ASSERT_TRUE(fs::remove(inst.windows() + "/VellacorTolvanest.ini"));
    platform_test::XvfbServer server;
    ASSERT_TRUE(server.running());
    const std::string root = inst.root();
    fs::create_directories(root + "/sanitizer");
    const std::string bin = fs::path(TOLVANEST_SERVICE_PROGRAM).parent_path().string();
    monitor_test::ProgramProcess monitor;
    ASSERT_TRUE(monitor.start(bin + "/VellacorTolvanestMonitor.exe", {},
                              {std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                                   ":log_path=" + root + "/sanitizer/asan",
                               "LC_ALL=en_US.UTF-8"},
                              root + "/monitor-output.txt"));
    ASSERT_TRUE(eventually([&] { return echoByCurl(service)["result"] == "0"; }));
    // The service serves before it opens the debug-mode event; a switch made
    // before that would pass it by (it follows only switches made later).
    ASSERT_EQ(services().size(), 1u);
    const std::string maps = "/proc/" + std::to_string(services()[0]) + "/maps";
    ASSERT_TRUE(eventually([&] {
        return tolvanest_test::TestInstallation::readFile(maps).find("/objects/VellacorTolvanest_DEBUG_MODE") !=
               std::string::npos;
    }));
    const std::string iniFile = inst.temp() + "/VellacorTolvanest.ini";
    const std::string logFolder = inst.desktop() + "/TolvanestLog";
    EXPECT_FALSE(fs::exists(iniFile));
    EXPECT_FALSE(fs::exists(logFolder));

    // The About box, and the 7-key sequence typed in it, each key held.
    ASSERT_FALSE(platform::listNotifyIcons().empty());
    const platform::WindowHandle tray = platform::listNotifyIcons().front().window;
    ASSERT_TRUE(platform::postNotifyIconCallback(tray, 0, platform::kMouseLeftButtonDoubleClick));
    ASSERT_TRUE(eventually([] { return !platform::listOpenMessageBoxes().empty(); }));
    for (const char* key : {"t", "o", "l", "v", "l", "o", "g"}) {
        ASSERT_TRUE(platform_test::XvfbServer::keyDown(key));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(platform_test::XvfbServer::keyUp(key));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // Debug mode on: the log settings file, and the service logs into the
    // desktop's log folder from the pulse on.
    ASSERT_TRUE(eventually([&] { return fs::exists(iniFile); }));
    EXPECT_TRUE(eventually([] { return platform::listOpenMessageBoxes().empty(); }));
    const std::string serviceOn = "[VellacorTolvanest][Normal] Log state: Enable";
    ASSERT_TRUE(eventually([&] { return debugLogText(logFolder).find(serviceOn) != std::string::npos; }))
        << debugLogText(logFolder) << "\nini: " << tolvanest_test::TestInstallation::readFile(iniFile)
        << "\noutput: " << tolvanest_test::TestInstallation::readFile(root + "/monitor-output.txt");
    // The monitor's own logging started there too (the match itself came before).
    const std::string monitorOn = "_SID][Normal] Log state: Enable";
    EXPECT_NE(debugLogText(logFolder).find(monitorOn), std::string::npos);
    EXPECT_EQ(echoByCurl(service)["result"], "0");

    // Off from the menu: the file goes, the service says so and logs no more.
    ASSERT_TRUE(platform::postNotifyIconCallback(tray, 0, platform::kMouseRightButtonDown));
    platform::WindowHandle menu = platform::kNoWindow;
    ASSERT_TRUE(eventually([&] {
        auto menus = platform::listOpenMenus();
        menu = menus.empty() ? platform::kNoWindow : menus.front().window;
        return menu != platform::kNoWindow;
    }));
    ASSERT_TRUE(platform::pickMenuItem(menu, 61015));
    ASSERT_TRUE(eventually([&] { return !fs::exists(iniFile); }));
    const std::string serviceOff = "[VellacorTolvanest][Normal] Log state: Disable";
    ASSERT_TRUE(eventually([&] { return debugLogText(logFolder).find(serviceOff) != std::string::npos; }))
        << debugLogText(logFolder);
    const std::string logged = debugLogText(logFolder);
    EXPECT_EQ(echoByCurl(service)["result"], "0");
    EXPECT_EQ(debugLogText(logFolder), logged);

    EXPECT_TRUE(sendIPCMsgByWindow("VellacorMonitor", kInstructionSuicide));
    monitor_test::ExitState end = monitor.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(eventually([] { return services().empty(); }));
    EXPECT_TRUE(fs::is_empty(root + "/sanitizer")) << root;
}

}  // namespace
