// Starting a program hidden by its absolute path: the arguments it gets, its
// hidden start, and the error numbers of paths that cannot be started.
#include "Platform/ShellStart.h"
#include "Platform/tests/ProbeProgram.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <string>

namespace {

using namespace platform;

TEST(ShellStartTest, ProgramStartsHiddenWithItsParameters)
{
    tolvanest_test::TestInstallation installation;
    platform_test::ProbeProgram probe = platform_test::installProbe(installation);
    std::string report = installation.root() + "/report.txt";
    EXPECT_EQ(shellStartHidden(probe.windowsPath, "report " + report + " -checkupdate \"two words\""), 0);
    // It runs on its own; wait (generously) for what it wrote.
    std::string text;
    for (int i = 0; i < 4000 && text.find("sid=") == std::string::npos; ++i) {
        usleep(5000);
        text = tolvanest_test::TestInstallation::readFile(report);
    }
    EXPECT_EQ(text.substr(0, text.find("fds=")),
              probe.windowsPath + "\nreport\n" + report + "\n-checkupdate\ntwo words\n");
    EXPECT_NE(text.find("stdin=/dev/null\nstdout=/dev/null\nsid=1\n"), std::string::npos) << text;
}

TEST(ShellStartTest, PathsThatCannotBeStartedGiveTheirErrorNumber)
{
    tolvanest_test::TestInstallation installation;
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(installation.drive() + "/Folder/file.txt", "x"));
    struct Case {
        PathArg path;
        int error;
    };
    const Case cases[] = {
        {"C:\\Missing\\TolvanestUpgrader.exe", ENOENT},
        {"C:\\Folder", EACCES},
        {"TolvanestUpgrader.exe", EINVAL},  // relative: never looked up
        {"/usr/bin/true", EINVAL},          // a native path is no Windows path
        {"C:\\Fol\"der\\x.exe", EINVAL},
        {"", EINVAL},
        {static_cast<const char*>(nullptr), EINVAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shellStartHidden(c.path, "-checkupdate"), c.error) << c.path.text();
}

}  // namespace
