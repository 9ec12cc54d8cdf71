// The monitor of the build's program folder keeping the real service running,
// in an installation prepared as for the service tests: it launches the
// service, which answers curl; after the service is killed it is launched
// again with the attempt number 1 and logs the crash; Quit leaves nothing of
// the session running and no adapter copy behind.
#include "Platform/NotifyIcon.h"
#include "Platform/Process.h"
#include "TolvanestMonitor/tests/MonitorTestSupport.h"
#include "TolvanestUtil/Message.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/HttpsTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using monitor_test::eventually;
using service_test::ServiceUnderTest;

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
    // Should the test stop early: what the monitor started goes with it.
    struct EndSessionProcesses {
        ~EndSessionProcesses() { monitor_test::MonitorInstallation::endSessionProcesses(); }
    } endSessionProcesses;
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

}  // namespace
