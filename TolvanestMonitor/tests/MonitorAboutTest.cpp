// The About box with the real monitor: one at a time, its text in and out of
// debug mode, closed when debug mode switches, the installed components it
// lists from the service's data folder; and the driver tool that works the
// tray from outside.
#include "Platform/MessageBox.h"
#include "Platform/UiJournal.h"
#include "TolvanestMonitor/tests/MonitorFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace monitor_test {
namespace {

namespace fs = std::filesystem;

constexpr char kPublisherLine[] = "\nPublisher: Vellacor Test Publisher";

// The journal's records of the About box, oldest first.
std::vector<platform::UiJournalRecord> aboutRecords(const char* event)
{
    std::vector<platform::UiJournalRecord> records, found;
    platform::readUiJournal(records);
    for (const auto& record : records) {
        if (record.event == event && record.field("caption") == kAboutCaption)
            found.push_back(record);
    }
    return found;
}

// How the n-th About box ended, once it has.
std::string howAboutEnded(size_t n)
{
    std::vector<platform::UiJournalRecord> ended;
    eventually([&] { return (ended = aboutRecords("message-box-ended")).size() >= n; });
    return ended.size() >= n ? ended[n - 1].field("by") : "(not ended)";
}

TEST_F(MonitorTest, TheAboutBoxShowsOneAtATimeAndDebugModeClosesIt)
{
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();

    // Out of debug mode: the components (none) and the publisher.
    platform::OpenMessageBox box = openAbout();
    EXPECT_EQ(box.text, kPublisherLine);
    // A second double click and the About command while it shows do nothing.
    ASSERT_TRUE(platform::postNotifyIconCallback(trayWindow(), 0, platform::kMouseLeftButtonDoubleClick));
    postCommand(kAbout);
    // The menu works meanwhile: what it shows proves both requests were handled.
    EXPECT_NE(menuText().find("61004 About"), std::string::npos);
    EXPECT_EQ(platform::listOpenMessageBoxes().size(), 1u);
    std::vector<platform::UiJournalRecord> shown = aboutRecords("message-box-shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].field("style"), "0x00010080");
    EXPECT_EQ(shown[0].field("icon"), "101");
    EXPECT_EQ(shown[0].field("owner"), "");
    EXPECT_EQ(inst.monitorLogged("[Normal] Click ShowMonitorAbout"), 1u);
    closeAbout(box);

    // Debug mode on closes the box that shows; the next one has the versions.
    box = openAbout();
    postCommand(kStartDebugMode);
    EXPECT_EQ(howAboutEnded(2), "close");
    box = openAbout();
    EXPECT_EQ(box.text,
              std::string("VellacorTolvanest\nServer version: 1.0.23.0510\nMonitor version: 1.0.20.0309\n\n") +
                  kPublisherLine);

    // Off from the menu while the box shows: the box closes, the next one is plain again.
    pickFromMenu(kDebugModeOff);
    EXPECT_EQ(howAboutEnded(3), "close");
    box = openAbout();
    EXPECT_EQ(box.text, kPublisherLine);
    EXPECT_TRUE(platform::confirmMessageBox(box.window));
    EXPECT_EQ(howAboutEnded(4), "confirm");
    EXPECT_EQ(quit().code, 0);
}

// ---- the installed components -----------------------------------------------------------

struct ComponentCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path in the data folder, contents
    std::string components;                                  // the lines shown, before the publisher
};

std::string big5(const char* hex)
{
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return bytes;
}

const std::vector<ComponentCase>& componentCases()
{
    static const std::vector<ComponentCase> cases = {
        {"NoDescriptionFile", {{"Comp/readme.txt", "x"}}, ""},
        {"OldDisplayNameAndItsOldVersion",
         {{"Comp/OldDisplayName.txt", "Old signer"}, {"Comp/OldVersion.txt", "2.0"}, {"Comp/Version.txt", "9"}},
         "Old signer Version:2.0 \n"},
        {"LowerCaseNameIsNoDescriptionFile", {{"Comp/displayname.txt", "x"}, {"Comp/version.txt", "1"}}, ""},
        {"MissingVersionFile", {{"Comp/DisplayName.txt", "Signer"}}, "Signer Version: \n"},
        {"TwoInOneFolder",
         {{"Two/ADisplayName.txt", "First"}, {"Two/AVersion.txt", "1"}, {"Two/BDisplayName.txt", "Second"}},
         "First Version:1 \nSecond Version: \n"},
        // Depth first, by name; once a folder gave a line, later folders are not searched.
        {"NestedFolders",
         {{"A/B/DisplayName.txt", "Deep"},
          {"A/B/Version.txt", "3"},
          {"A/Z/DisplayName.txt", "Later"},
          {"B/DisplayName.txt", "Other"}},
         "Deep Version:3 \n"},
        {"Big5Names",
         {{"Comp/DisplayName.txt", big5("c3b1b3b9a4b8a5f3")}, {"Comp/Version.txt", big5("aaa9a5bb") + " 1.0"}},
         "簽章元件 Version:版本 1.0 \n"},
        // The list holds 511 characters: the second line is cut, the publisher line is gone.
        {"CutAt512Characters",
         {{"Big/ADisplayName.txt", std::string(290, 'a')}, {"Big/BDisplayName.txt", std::string(290, 'b')}},
         std::string(290, 'a') + " Version: \n" + std::string(210, 'b')},
    };
    return cases;
}

TEST_F(MonitorTest, TheAboutBoxListsTheInstalledComponents)
{
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();
    const std::string data = inst.dataFolder();
    for (const ComponentCase& c : componentCases()) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(data)) {
            if (entry.is_directory())
                fs::remove_all(entry.path());
        }
        for (const auto& [path, contents] : c.files)
            ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(data + "/" + path, contents));
        platform::OpenMessageBox box = openAbout();
        const std::string expected = c.components + kPublisherLine;
        EXPECT_EQ(box.text, expected.substr(0, 511));
        closeAbout(box);
    }
    EXPECT_EQ(quit().code, 0);
}

// ---- the driver tool ----------------------------------------------------------------------

struct ToolRun {
    int code = -1;
    std::string output;
};

ToolRun runTray(MonitorInstallation& inst, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = {TOLVANEST_TRAY_TOOL};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string output = inst.root() + "/tray-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    ToolRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.output = tolvanest_test::TestInstallation::readFile(output);
    return run;
}

TEST_F(MonitorTest, TheDriverToolWorksTheTray)
{
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();
    ASSERT_TRUE(waitForTimeline(2));
    const std::string window = platform::uiJournalWindowText(trayWindow());

    ToolRun icons = runTray(inst, {"icons"});
    EXPECT_EQ(icons.code, 0);
    EXPECT_EQ(icons.output,
              window + " 0 pid=" + std::to_string(monitor.pid()) + " image=104 tip=\"VellacorTolvanest\"\n");

    // The menu: shown by a right click, listed, dismissed; then a pick.
    EXPECT_EQ(runTray(inst, {"right-click"}).code, 0);
    ASSERT_TRUE(eventually([] { return !platform::listOpenMenus().empty(); }));
    ToolRun menus = runTray(inst, {"menus"});
    EXPECT_EQ(menus.code, 0);
    EXPECT_NE(menus.output.find(" owner=" + window + " pid="), std::string::npos) << menus.output;
    EXPECT_NE(menus.output.find("\n  61001 Stop\n  61003 Restart\n  > Language\n    61007 TradChinese\n"),
              std::string::npos)
        << menus.output;
    EXPECT_EQ(runTray(inst, {"dismiss"}).code, 0);
    ASSERT_TRUE(eventually([] { return platform::listOpenMenus().empty(); }));
    EXPECT_EQ(runTray(inst, {"right-click", window, "0"}).code, 0);
    ASSERT_TRUE(eventually([] { return !platform::listOpenMenus().empty(); }));
    EXPECT_EQ(runTray(inst, {"pick", "61011"}).code, 0);  // System hint: silent mode on
    ASSERT_TRUE(eventually([] { return platform::listOpenMenus().empty(); }));

    // Any command, posted; here the About box, then closed and confirmed.
    EXPECT_EQ(runTray(inst, {"command", "61004"}).code, 0);
    platform::OpenMessageBox box = waitForAbout();
    ToolRun boxes = runTray(inst, {"boxes"});
    EXPECT_EQ(boxes.output, platform::uiJournalWindowText(box.window) + " pid=" + std::to_string(monitor.pid()) +
                                " caption=\"VellacorTolvanest Monitor\"\n  \n  Publisher: Vellacor Test Publisher\n");
    EXPECT_EQ(runTray(inst, {"close"}).code, 0);
    waitUntilGone(box.window);
    EXPECT_EQ(runTray(inst, {"double-click"}).code, 0);
    box = waitForAbout();
    EXPECT_EQ(runTray(inst, {"confirm", platform::uiJournalWindowText(box.window)}).code, 0);
    waitUntilGone(box.window);

    // The shell restarts: the icon is back, with silent mode's setting still in place.
    ToolRun restart = runTray(inst, {"taskbar-created"});
    EXPECT_EQ(restart.code, 0);
    EXPECT_EQ(restart.output.rfind("1 icons dropped, ", 0), 0u) << restart.output;
    ASSERT_TRUE(eventually([] { return !platform::listNotifyIcons().empty(); }));
    EXPECT_EQ(platform::listNotifyIcons().front().image, 104u);

    // Nothing to act on, and wrong calls.
    EXPECT_EQ(runTray(inst, {"pick", "61001", "0000000000000001"}).code, 1);
    EXPECT_EQ(runTray(inst, {"confirm", "0000000000000001"}).code, 1);
    EXPECT_EQ(runTray(inst, {"pick"}).code, 2);
    EXPECT_EQ(runTray(inst, {"command", "70000"}).code, 2);
    EXPECT_EQ(runTray(inst, {"frobnicate"}).code, 2);

    // Quit from the menu through the tool.
    EXPECT_EQ(runTray(inst, {"right-click"}).code, 0);
    ASSERT_TRUE(eventually([] { return !platform::listOpenMenus().empty(); }));
    EXPECT_EQ(runTray(inst, {"pick", "40003"}).code, 0);
    ExitState end = monitor.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(runTray(inst, {"icons"}).output, "");
    EXPECT_EQ(runTray(inst, {"double-click"}).code, 1);
}

}  // namespace
}  // namespace monitor_test
