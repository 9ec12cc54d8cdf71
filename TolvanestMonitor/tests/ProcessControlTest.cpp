// Stopping the service by name, as processes: a service that ignores the
// Suicide instruction is ended; a copy under another case of the name is
// missed by the exact stop, seen by the caseless look-up and ended by the
// forced stop; a program of the same name in another session survives.
#include "TolvanestMonitor/tests/MonitorFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace monitor_test {
namespace {

namespace fs = std::filesystem;

constexpr char kLabel[] = "[VellacorTolvanestMonitor.exe] ";

// The pid of the fake service's latest start, from its journal.
int latestServicePid(const MonitorInstallation& inst)
{
    int pid = -1;
    for (const std::string& line : linesOf(inst.journal())) {
        size_t at = line.rfind(" pid=");
        if (line.rfind("start ", 0) == 0 && at != std::string::npos)
            pid = atoi(line.c_str() + at + 5);
    }
    return pid;
}

bool processGone(int pid)
{
    struct stat st {};
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0;
}

// A copy of the fake service under another file name, started by the test.
std::string copyOfService(const std::string& folder, const std::string& fileName)
{
    fs::create_directories(folder);
    std::string path = folder + "/" + fileName;
    fs::copy_file(std::string(MONITOR_TEST_DIR) + "/VellacorTolvanestMain.exe", path);
    return path;
}

TEST_F(MonitorTest, AServiceThatIgnoresSuicideIsEnded)
{
    inst.setScenario({"ignore"});
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    int pid = latestServicePid(inst);
    ASSERT_GT(pid, 0);

    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionStop));
    std::string success = std::string("[Normal] ") + kLabel + "kill VellacorTolvanestMain.exe shutdown state: Success";
    // The Keeper's own first stop found nothing; this one ends the service.
    ASSERT_TRUE(inst.waitForMonitorLog(success, 2)) << inst.logText();
    EXPECT_TRUE(eventually([&] { return processGone(pid); }));
    EXPECT_EQ(inst.monitorLogged("[Error] sendIPCMsgWin can't find window VellacorTolvanestMain.exe"), 2u);
    EXPECT_EQ(inst.monitorLogged("[Normal] Send message final result: Success"), 2u);
    EXPECT_EQ(
        inst.monitorLogged(std::string(kLabel) + "VellacorTolvanestMonitor.exe kill VellacorTolvanestMain.exe success"),
        2u);
    EXPECT_EQ(inst.monitorLogged("Start command kill mode"), 0u);
    EXPECT_EQ(quit().code, 0);
}

TEST_F(MonitorTest, ACopyUnderAnotherCaseIsEndedByTheForcedStopAndAnotherSessionsServiceSurvives)
{
    ASSERT_TRUE(startMonitor());
    waitUntilServing();
    waitUntilServiceListens();

    const std::string ignore = inst.root() + "/ignore.txt";
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(ignore, "ignore\n"));
    ProgramProcess lowerCase, otherSession;
    ASSERT_TRUE(lowerCase.start(copyOfService(inst.root() + "/lower", "vellacortolvanestmain.exe"), {"copy"},
                                inst.programEnvironment({"TOLVANEST_TEST_FAKE_SCENARIO=" + ignore,
                                                         "TOLVANEST_TEST_FAKE_JOURNAL=" + inst.root() + "/lower.txt"}),
                                inst.root() + "/lower-output.txt"));
    const std::string otherRuntime = inst.root() + "/other-runtime";
    fs::create_directories(otherRuntime);
    ASSERT_TRUE(otherSession.start(
        copyOfService(inst.root() + "/other", "VellacorTolvanestMain.exe"), {"other"},
        inst.programEnvironment({"TOLVANEST_RUNTIME=" + otherRuntime, "TOLVANEST_TEST_FAKE_SCENARIO=" + ignore,
                                 "TOLVANEST_TEST_FAKE_JOURNAL=" + inst.root() + "/other.txt"}),
        inst.root() + "/other-output.txt"));
    ASSERT_TRUE(
        eventually([&] { return fs::exists(inst.root() + "/lower.txt") && fs::exists(inst.root() + "/other.txt"); }));

    EXPECT_TRUE(sendIPCMsgByWindow(kMonitorChannel, kInstructionStop));
    std::string state = std::string(kLabel) + "kill VellacorTolvanestMain.exe shutdown state: ";
    ASSERT_TRUE(inst.waitForMonitorLog(state, 2)) << inst.logText();
    EXPECT_EQ(inst.finals(), 1u);
    EXPECT_EQ(inst.monitorLogged("[Error] " + std::string(kLabel) +
                                 "VellacorTolvanestMonitor.exe kill VellacorTolvanestMain.exe fail"),
              1u);
    EXPECT_EQ(inst.monitorLogged(std::string("[Normal] ") + kLabel + "Start command kill mode"), 1u);
    EXPECT_EQ(inst.monitorLogged("[Normal] Command: taskkill /F /im VellacorTolvanestMain.exe /F"), 1u);
    EXPECT_EQ(inst.monitorLogged("[Normal] " + state + "Success"), 2u) << inst.logText();

    ExitState lowerEnd = lowerCase.waitForExit();
    EXPECT_TRUE(lowerEnd.exited);
    EXPECT_EQ(lowerEnd.signal, SIGKILL);
    EXPECT_TRUE(otherSession.running());
    otherSession.kill();
    EXPECT_EQ(quit().code, 0);
}

}  // namespace
}  // namespace monitor_test
