// What `./tolvanest run` does once the programs are built: scripts/run-system.sh
// against the program folder, in an installation where nothing exists yet. It
// lays out the folders, makes the TLS credentials and the example allow-list,
// prints how to reach the service and runs the monitor in the foreground,
// which starts the service; the curl line it prints, pasted into a shell as a
// person would, opens a session. SIGTERM (as Ctrl-C) then quits the monitor,
// which stops the service.
#include "Platform/Process.h"
#include "tests/support/HttpsTestSupport.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace tolvanest_test;
namespace fs = std::filesystem;

namespace {

// The parent process id of a process, from /proc/<pid>/stat.
pid_t parentOf(uint32_t pid)
{
    std::string stat = TestInstallation::readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');  // the command name may hold blanks
    int parent = -1;
    if (close != std::string::npos)
        sscanf(stat.c_str() + close + 1, " %*c %d", &parent);
    return parent;
}

// The first line of `text` that begins with `prefix`, without the prefix's leading blanks.
std::string lineStartingWith(const std::string& text, const std::string& prefix)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            return line.substr(line.find_first_not_of(' '));
    return std::string();
}

}  // namespace

TEST(RunScript, CleanInstallationServesTheCurlLineItPrints)
{
    TestInstallation installation;
    const std::vector<int32_t> ports = freeLoopbackPorts(3);
    // The allow-list goes into the installation, not into the build's program folder.
    const std::string allowList = installation.root() + "/AllowedOrigins.txt";
    ScopedEnvironment environment;
    environment.set("TOLVANEST_PORTS", portsSetting(ports));
    environment.set("TOLVANEST_ALLOWED_ORIGINS", allowList);
    // Should the test stop early: the service the monitor started goes too.
    struct EndSessionProcesses {
        ~EndSessionProcesses()
        {
            std::vector<platform::ProcessEntry> left;
            platform::listProcessesIn(platform::ProcessScope::ThisSession, left);
            for (const platform::ProcessEntry& process : left)
                platform::terminateProcessById(process.pid);
        }
    } endSessionProcesses;
    const std::string data = installation.programData() + "/VellacorTolvanestMain";
    ASSERT_FALSE(fs::exists(data + "/tls"));

    const std::string output = installation.root() + "/run-output.txt";
    const std::string bin = fs::path(TOLVANEST_SERVICE_PROGRAM).parent_path().string();
    // The script, then (it execs) the monitor; killed if the test leaves early.
    ProgramProcess run;
    ASSERT_TRUE(run.start("/bin/bash", {TOLVANEST_RUN_SCRIPT, bin}, {}, output));

    // The script has printed everything once it tells how to stop the service.
    const auto printedBy = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (TestInstallation::readFile(output).find("Stop the monitor and the service with Ctrl-C.") ==
               std::string::npos &&
           run.running() && std::chrono::steady_clock::now() < printedBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string printed = TestInstallation::readFile(output);
    ASSERT_TRUE(run.running()) << printed;
    EXPECT_NE(printed.find("https://localhost:" + std::to_string(ports[0]) + "/"), std::string::npos) << printed;
    EXPECT_NE(printed.find("VellacorTolvanest.ini"), std::string::npos) << printed;

    // What it laid out: the credentials (keys 0600, the CA's key destroyed)
    // and the example allow-list.
    for (const char* name : {"ca-cert.pem", "ec-cert.pem", "ec-key.pem", "rsa-cert.pem", "rsa-key.pem"})
        EXPECT_TRUE(fs::is_regular_file(data + "/tls/" + name)) << name;
    for (const char* name : {"ec-key.pem", "rsa-key.pem"}) {
        struct stat info {};
        ASSERT_EQ(stat((data + "/tls/" + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
    EXPECT_FALSE(fs::exists(data + "/tls/ca-key.pem"));
    EXPECT_NE(TestInstallation::readFile(allowList).find("\nhttps://localhost:8443\n"), std::string::npos);

    // The curl line as printed, run by a shell as a person pastes it; until
    // the service listens, curl cannot connect (exit 7) and it is tried again.
    const std::string curlLine = lineStartingWith(printed, "  curl ");
    ASSERT_FALSE(curlLine.empty()) << printed;
    EXPECT_NE(curlLine.find("-H 'Host: localhost:" + std::to_string(ports[0]) + "'"), std::string::npos);
    EXPECT_NE(curlLine.find("-H 'Origin: https://localhost:8443'"), std::string::npos);
    ToolResult opened;
    const auto servingBy = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
        opened = runTool({"/bin/bash", "-c", curlLine}, std::string(), 60);
        if (opened.exitCode != 7)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (run.running() && std::chrono::steady_clock::now() < servingBy);
    ASSERT_EQ(opened.exitCode, 0) << opened.err << TestInstallation::readFile(output);
    std::map<std::string, std::string> values;
    ASSERT_TRUE(parseReplyBody(opened.out, values)) << opened.out;
    EXPECT_EQ(values["result"], "0") << opened.out;
    EXPECT_EQ(values["ServerVersion"], "1.0.23.0510");
    ASSERT_EQ(values["SessionID"].size(), 12u) << opened.out;
    EXPECT_EQ(values["SessionID"].substr(8), "_SID");

    // The script became the monitor (exec), and the monitor started the service.
    std::vector<uint32_t> services =
        platform::findProcessesByName("VellacorTolvanestMain.exe", platform::ProcessScope::ThisSession);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(parentOf(services[0]), run.pid());

    // The tray, worked with the driver line as printed: the monitor's icon.
    const std::string iconsLine = lineStartingWith(printed, "  " + bin + "/TolvanestTray icons");
    ASSERT_FALSE(iconsLine.empty()) << printed;
    ToolResult icons = runTool({"/bin/bash", "-c", iconsLine.substr(0, iconsLine.find("  "))}, std::string(), 60);
    EXPECT_EQ(icons.exitCode, 0) << icons.err;
    EXPECT_NE(icons.out.find(" tip=\"VellacorTolvanest\""), std::string::npos) << icons.out;

    // SIGTERM, as Ctrl-C: the monitor quits, stopping the service cleanly
    // (the session's adapter copy removed), and nothing of the session is left.
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    const ExitState ended = run.waitForExit(60);
    EXPECT_TRUE(ended.exited && ended.code == 0) << TestInstallation::readFile(output);
    std::vector<platform::ProcessEntry> left;
    platform::listProcessesIn(platform::ProcessScope::ThisSession, left);
    EXPECT_TRUE(left.empty());
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(data + "/Tempfile", ignored))
        EXPECT_NE(entry.path().extension(), ".dll") << entry.path();
}
