// The tray as a user works it, with the real monitor and the fake service:
// the menu for each state of things, the commands the menu never offers, the
// balloons of the service's launches and ends in each language with and
// without silent mode and a pending restart, the language commands, the
// settings file, the shell's restart and Quit.
#include "Platform/KnownFolders.h"
#include "Platform/NotifyIcon.h"
#include "Platform/PopupMenu.h"
#include "Platform/RegisteredMessage.h"
#include "TolvanestMonitor/tests/MonitorFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace monitor_test {
namespace {

namespace fs = std::filesystem;

constexpr char kDebugIni[] = "[VellacorTolvanest]\r\nLog File=C:\\tmp\\Monitor.log\r\nLog Level=5";

void writeSettings(MonitorInstallation& inst, const std::string& text)
{
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(inst.settingsFile(), text));
}

std::string readSettings(MonitorInstallation& inst)
{
    return tolvanest_test::TestInstallation::readFile(inst.settingsFile());
}

// ---- the menu, one row per factor that changes it ----------------------------------------

struct MenuCase {
    const char* name;
    const char* locale;    // LC_ALL of the monitor
    const char* settings;  // the settings file, or null for none
    bool debugMode;        // the log settings file of debug mode exists
    bool stopped;          // the service was stopped from the menu
    const char* menu;      // as journaled
};

constexpr char kEnglishRunning[] =
    "61001 Stop\n61003 Restart\n> Language\n  61007 TradChinese\n  [x] 61008 English\n  61013 Japanese\n"
    "  61010 SimpChinese\n[x] 61011 System hint\n61004 About\n---\n40003 Quit";

const MenuCase kMenuCases[] = {
    {"Running", "en_US.UTF-8", nullptr, false, false, kEnglishRunning},
    {"Stopped", "en_US.UTF-8", nullptr, false, true,
     "61002 Start\n> Language\n  61007 TradChinese\n  [x] 61008 English\n  61013 Japanese\n  61010 SimpChinese\n"
     "[x] 61011 System hint\n61004 About\n---\n40003 Quit"},
    {"SilentMode", "en_US.UTF-8", "isScreenShot=false\nsilentmode=true\nautocheckupdate=true\n", false, false,
     "61001 Stop\n61003 Restart\n> Language\n  61007 TradChinese\n  [x] 61008 English\n  61013 Japanese\n"
     "  61010 SimpChinese\n61011 System hint\n61004 About\n---\n40003 Quit"},
    {"DebugModeScreenshotsOff", "en_US.UTF-8", nullptr, true, false,
     "61001 Stop\n61003 Restart\n> Language\n  61007 TradChinese\n  [x] 61008 English\n  61013 Japanese\n"
     "  61010 SimpChinese\n[x] 61011 System hint\n61004 About\n---\n61012 Screenshots\n61015 Turn off debug mode\n"
     "---\n40003 Quit"},
    {"DebugModeScreenshotsOn", "en_US.UTF-8", "isScreenShot=true\nsilentmode=false\nautocheckupdate=true\n", true,
     false,
     "61001 Stop\n61003 Restart\n> Language\n  61007 TradChinese\n  [x] 61008 English\n  61013 Japanese\n"
     "  61010 SimpChinese\n[x] 61011 System hint\n61004 About\n---\n[x] 61012 Screenshots\n"
     "61015 Turn off debug mode\n---\n40003 Quit"},
    {"TraditionalChinese", "zh_TW.UTF-8", nullptr, true, false,
     "61001 停止\n61003 重新啟動\n> 語言\n  [x] 61007 繁體中文\n  61008 英文\n  61013 日文\n  61010 簡體中文\n"
     "[x] 61011 系統提示\n61004 關於\n---\n61012 螢幕截圖\n61015 關閉除錯模式\n---\n40003 離開"},
    {"Japanese", "ja_JP.UTF-8", nullptr, true, false,
     "61001 停止する\n61003 再起動する\n> 語言\n  61007 繁体字中国語\n  61008 英語\n  [x] 61013 日本語\n"
     "  61010 簡体字中国語\n[x] 61011 システムメッセージ\n61004 バージョン情報\n---\n61012 スクリーンショット\n"
     "61015 デバッグモードを停止する\n---\n40003 中止"},
    {"SimplifiedChinese", "zh_CN.UTF-8", nullptr, true, true,
     "61002 启动\n> 語言\n  61007 繁体中文\n  61008 英文\n  61013 日文\n  [x] 61010 简体中文\n[x] 61011 系统提示\n"
     "61004 关于\n---\n61012 萤幕截图\n61015 关闭除错模式\n---\n40003 退出"},
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

class MonitorMenuTest : public MonitorTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MonitorMenuTest, TheMenuOffersExactlyItsItems)
{
    const MenuCase& c = GetParam();
    if (c.settings) {
        writeSettings(inst, c.settings);
    }
    if (c.debugMode) {
        ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(inst.debugModeIniFile(), kDebugIni));
    }
    ASSERT_TRUE(startMonitor({std::string("LC_ALL=") + c.locale}));
    waitUntilServing();
    if (c.stopped) {
        postCommand(kStop);
        ASSERT_TRUE(eventually([&] {
            auto timeline = inst.iconTimeline();
            return !timeline.empty() && timeline.back() != "104" &&
                   std::find(timeline.begin(), timeline.end(), "105") != timeline.end();
        })) << inst.shellJournal().back();
    }
    EXPECT_EQ(menuText(), c.menu);
    EXPECT_EQ(quit().code, 0);
}

INSTANTIATE_TEST_SUITE_P(Factors, MonitorMenuTest, ::testing::ValuesIn(kMenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- balloons: event x silent mode x pending restart x language ----------------------------

struct BalloonCase {
    const char* name;
    const char* locale;
    const char* started;
    const char* stopped;
    const char* restarted;
};

const BalloonCase kBalloonCases[] = {
    {"English", "en_US.UTF-8", "VellacorTolvanest turned on", "VellacorTolvanest turned off",
     "VellacorTolvanest already restarted"},
    {"TraditionalChinese", "zh_HK.UTF-8", "VellacorTolvanest 已啟動", "VellacorTolvanest 已關閉",
     "VellacorTolvanest 已重新啟動"},
    {"Japanese", "ja_JP.UTF-8", "VellacorTolvanest 起動している", "VellacorTolvanest 停止している",
     "VellacorTolvanest 再起動している"},
    {"SimplifiedChinese", "zh_SG.UTF-8", "VellacorTolvanest 已启动", "VellacorTolvanest 已关闭",
     "VellacorTolvanest 已重新启动"},
};

void PrintTo(const BalloonCase& c, std::ostream* out) { *out << c.name; }

class MonitorBalloonTest : public MonitorTest, public ::testing::WithParamInterface<BalloonCase> {};

TEST_P(MonitorBalloonTest, LaunchesAndEndsShowTheirBalloonsUnlessSilentOrRestarting)
{
    const BalloonCase& c = GetParam();
    const std::string started = std::string("balloon ") + c.started;
    const std::string stopped = std::string("balloon ") + c.stopped;
    const std::string restarted = std::string("balloon ") + c.restarted;
    // Each step: the commands posted, then what the icon shows by its end.
    struct Step {
        std::vector<uint32_t> commands;
        std::vector<std::string> shows;
    };
    const std::vector<Step> steps = {
        // launched: silent off, no restart pending
        {{}, {"104", started}},
        // restarted: its end shows nothing, the launch the restarted text
        {{kRestart}, {"105", "104", restarted}},
        // stopped
        {{kStop}, {"105", stopped}},
        // silent mode: a launch, a restart (which stays pending), an end: nothing
        {{kSystemHint, kStart}, {"104"}},
        {{kRestart}, {"105", "104"}},
        {{kSystemHint, kStop}, {"105"}},
        // silent off again: the restart still pending shows at the next launch, once
        {{kStart}, {"104", restarted}},
        {{kStop}, {"105", stopped}},
    };

    ASSERT_TRUE(startMonitor({std::string("LC_ALL=") + c.locale}));
    waitUntilServing();
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        for (uint32_t command : step.commands)
            postCommand(command);
        expected.insert(expected.end(), step.shows.begin(), step.shows.end());
        ASSERT_TRUE(waitForTimeline(expected.size())) << ::testing::PrintToString(inst.iconTimeline());
        EXPECT_EQ(inst.iconTimeline(), expected);
    }
    // Each of the service's commands is logged as its click.
    EXPECT_EQ(inst.monitorLogged("[Normal] Click Tolvanest Restart"), 2u);
    EXPECT_EQ(inst.monitorLogged("[Normal] Click Tolvanest Stop"), 3u);
    EXPECT_EQ(inst.monitorLogged("[Normal] Click Tolvanest Start"), 2u);
    EXPECT_EQ(quit().code, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, MonitorBalloonTest, ::testing::ValuesIn(kBalloonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the settings file --------------------------------------------------------------------

struct SettingsCase {
    const char* name;
    const char* file;         // before the start; null: none
    const char* afterStart;   // what start-up leaves
    bool startedBalloon;      // the first launch shows its balloon (silent mode off)
    const char* afterSilent;  // after the System hint command flipped silent mode
};

const SettingsCase kSettingsCases[] = {
    {"None", nullptr, "isScreenShot=false\r\nsilentmode=false\r\nautocheckupdate=true\r\n", true,
     "isScreenShot=false\r\nsilentmode=true\r\nautocheckupdate=true\r\n"},
    {"OnlyScreenshotsOn", "isScreenShot=true", "isScreenShot=true\r\nsilentmode=false\r\nautocheckupdate=true\r\n",
     true, "isScreenShot=true\r\nsilentmode=true\r\nautocheckupdate=true\r\n"},
    // A missing switch in the middle: the ones after it keep what the file said.
    {"SilentModeMissing", "isScreenShot=true\nautocheckupdate=false\n",
     "isScreenShot=true\r\nsilentmode=false\r\nautocheckupdate=false\r\n", true,
     "isScreenShot=true\r\nsilentmode=true\r\nautocheckupdate=false\r\n"},
    // The false line wins; a complete file is left as it is.
    {"BothSilentModeLines", "silentmode=true\r\nisScreenShot=false\r\nsilentmode=false\r\nautocheckupdate=false\r\n",
     "silentmode=true\r\nisScreenShot=false\r\nsilentmode=false\r\nautocheckupdate=false\r\n", true,
     "isScreenShot=false\r\nsilentmode=true\r\nautocheckupdate=false\r\n"},
    {"SilentModeOn", "isScreenShot=false\nsilentmode=true\nautocheckupdate=true\n",
     "isScreenShot=false\nsilentmode=true\nautocheckupdate=true\n", false,
     "isScreenShot=false\r\nsilentmode=false\r\nautocheckupdate=true\r\n"},
    {"Garbage", "\x01\xff garbage isScreenShot=maybe\n",
     "isScreenShot=false\r\nsilentmode=false\r\nautocheckupdate=true\r\n", true,
     "isScreenShot=false\r\nsilentmode=true\r\nautocheckupdate=true\r\n"},
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class MonitorSettingsTest : public MonitorTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(MonitorSettingsTest, StartUpReadsAndCompletesTheFileAndACommandRewritesIt)
{
    const SettingsCase& c = GetParam();
    if (c.file) {
        writeSettings(inst, c.file);
    }
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();
    waitUntilServiceListens();
    EXPECT_EQ(readSettings(inst), c.afterStart);
    std::vector<std::string> launched = {"104"};
    if (c.startedBalloon)
        launched.push_back("balloon VellacorTolvanest turned on");
    EXPECT_EQ(inst.iconTimeline(), launched);

    postCommand(kSystemHint);
    EXPECT_TRUE(eventually([&] { return readSettings(inst) == c.afterSilent; })) << readSettings(inst);
    struct stat st {};
    ASSERT_EQ(stat(inst.settingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(quit().code, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, MonitorSettingsTest, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- commands the menu never offers -------------------------------------------------------

TEST_F(MonitorTest, CommandsTheMenuNeverOffersStillWork)
{
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();
    const std::string settingsBefore = readSettings(inst);

    // Debug mode on (61005), off (61006), on again (61014): the log settings
    // file comes and goes, each switch with its balloon.
    postCommand(kStartDebugMode);
    const std::string iniText = "[VellacorTolvanest]\r\nLog File=" + platform::desktopFolder() +
                                "\\TolvanestLog\\VellacorTolvanest.txt\r\nLog Level=5";
    EXPECT_TRUE(eventually([&] {
        return tolvanest_test::TestInstallation::readFile(inst.debugModeIniFile()) == iniText;
    })) << tolvanest_test::TestInstallation::readFile(inst.debugModeIniFile());
    postCommand(kStopDebugMode);
    ASSERT_TRUE(eventually([&] { return !fs::exists(inst.debugModeIniFile()); }));
    postCommand(kDebugModeOn);
    ASSERT_TRUE(eventually([&] { return fs::exists(inst.debugModeIniFile()); }));
    ASSERT_TRUE(eventually([&] { return inst.balloons().size() >= 4; }));
    EXPECT_EQ(inst.balloons(), (std::vector<std::string>{"VellacorTolvanest turned on", "Turn on debug mode",
                                                         "Turn off debug mode", "Turn on debug mode"}));
    // Debug mode off switched the monitor's logging off: the second click
    // came before it was back.
    EXPECT_EQ(inst.monitorLogged("[Normal] Click startDebugMode"), 1u) << inst.logText();
    EXPECT_EQ(inst.monitorLogged("[Normal] Click stopDebugMode"), 1u);
    EXPECT_EQ(inst.monitorLogged("[Normal] Log state: Disable"), 1u);

    // The upgrader, started hidden from the program folder.
    postCommand(kCheckUpdate);
    ASSERT_TRUE(inst.waitForMonitorLog("[Normal] ShellExecute error:0")) << inst.logText();
    EXPECT_EQ(inst.monitorLogged("[Normal] Check Tolvanest: "), 1u);
    EXPECT_TRUE(eventually([&] {
        auto lines = inst.workerJournal();
        return std::find(lines.begin(), lines.end(), "-checkupdate") != lines.end();
    }));

    // The upgrader's switch, kept in the settings file.
    postCommand(kAutoCheckUpdate);
    EXPECT_TRUE(eventually([&] {
        return readSettings(inst) == "isScreenShot=false\r\nsilentmode=false\r\nautocheckupdate=false\r\n";
    })) << readSettings(inst)
        << " was " << settingsBefore;

    // 40002 quits as Quit does.
    postCommand(kFinal);
    ExitState end = monitor.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(inst.monitorLogged("[Normal] Click MonitorFinal"), 1u);
    EXPECT_EQ(inst.finals(), 1u);
    EXPECT_TRUE(platform::listNotifyIcons().empty());
}

TEST_F(MonitorTest, DebugModeWhoseLogSettingsCannotBeWrittenIsSwitchedOnWithAWarning)
{
    // A folder where the log settings file goes: it cannot be written.
    ASSERT_TRUE(fs::create_directories(inst.debugModeIniFile()));
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();
    postCommand(kStartDebugMode);
    ASSERT_TRUE(inst.waitForMonitorLog("[Warning] [Warning] Write log ini file fail")) << inst.logText();
    // The rest of the switch goes on: the log folder, the balloon, the menu of debug mode.
    EXPECT_TRUE(eventually([&] { return fs::is_directory(inst.installation().desktop() + "/TolvanestLog"); }));
    ASSERT_TRUE(eventually([&] { return inst.balloons().size() >= 2; }));
    EXPECT_EQ(inst.balloons().back(), "Turn on debug mode");
    EXPECT_NE(menuText().find("\n61015 Turn off debug mode\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(inst.debugModeIniFile()));
    EXPECT_EQ(quit().code, 0);
}

// ---- languages ---------------------------------------------------------------------------

TEST_F(MonitorTest, EachLanguageIsChosenFromTheMenuWithItsBalloon)
{
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();
    const std::string settings = readSettings(inst);
    struct Switch {
        uint32_t command;
        const char* balloon;    // "<Switch to><name>", both in the new language
        const char* firstItem;  // the menu's first item then
    };
    const Switch switches[] = {
        {kTradChinese, "切換至繁體中文", "61001 停止"},
        {kJapanese, "に切り替え日本語", "61001 停止する"},
        {kSimpChinese, "切换至简体中文", "61001 停止"},
        {kEnglish, "Switch toEnglish", "61001 Stop"},
    };
    size_t balloons = inst.balloons().size();
    for (const Switch& s : switches) {
        pickFromMenu(s.command);
        ASSERT_TRUE(eventually([&] { return inst.balloons().size() > balloons; }));
        balloons = inst.balloons().size();
        EXPECT_EQ(inst.balloons().back(), s.balloon);
        const std::string menu = menuText();
        EXPECT_EQ(menu.substr(0, menu.find('\n')), s.firstItem) << menu;
    }
    // The language is not kept in the settings file.
    EXPECT_EQ(readSettings(inst), settings);
    EXPECT_EQ(quit().code, 0);
}

// ---- the shell restarts; Quit --------------------------------------------------------------

TEST_F(MonitorTest, TheShellsRestartBringsTheIconBackAsItStood)
{
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();
    ASSERT_TRUE(waitForTimeline(2));  // the launch: image 104 and its balloon
    const platform::WindowHandle window = trayWindow();

    // As the driver tool does it: every icon dropped, then the message to every window.
    EXPECT_EQ(platform::dropAllNotifyIcons(), 1u);
    EXPECT_TRUE(platform::listNotifyIcons().empty());
    const uint32_t taskbarCreated = platform::registerWindowMessage("TaskbarCreated");
    ASSERT_NE(taskbarCreated, 0u);
    ASSERT_TRUE(platform::postWindowMessage(window, taskbarCreated, 0, 0));
    ASSERT_TRUE(eventually([] { return !platform::listNotifyIcons().empty(); }));
    const platform::NotifyIconEntry icon = platform::listNotifyIcons().front();
    EXPECT_EQ(icon.window, window);
    EXPECT_EQ(icon.image, 104u);
    EXPECT_EQ(icon.tip, "VellacorTolvanest");
    const std::vector<std::string> shell = inst.shellJournal();
    EXPECT_NE(shell.back().find(" add window="), std::string::npos) << shell.back();
    EXPECT_EQ(shell.back().find(" balloon="), std::string::npos) << shell.back();

    // The icon works as before: its menu, then Quit from it.
    EXPECT_EQ(menuText(), kEnglishRunning);
    pickFromMenu(kQuit);
    ExitState end = monitor.waitForExit();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(inst.monitorLogged("[Normal] Click MonitorFinal"), 1u);
    EXPECT_EQ(inst.finals(), 1u);
    EXPECT_TRUE(platform::listNotifyIcons().empty());
    EXPECT_EQ(inst.monitorLogged("Add icon: "), 0u);
}

TEST_F(MonitorTest, AnIconTheRestartedShellRefusesIsLoggedAndTheMonitorRunsOn)
{
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();
    const platform::WindowHandle window = trayWindow();
    platform::dropAllNotifyIcons();
    // The refusal switch is read by the shell call in the monitor's process:
    // here the icon cannot come back because its record folder is gone.
    fs::remove_all(inst.installation().runtime() + "/icons");
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(inst.installation().runtime() + "/icons", "not a folder"));
    ASSERT_TRUE(platform::postWindowMessage(window, platform::registerWindowMessage("TaskbarCreated"), 0, 0));
    ASSERT_TRUE(inst.waitForMonitorLog("[Error] Add icon: fail")) << inst.logText();
    EXPECT_EQ(quit().code, 0);
}

}  // namespace
}  // namespace monitor_test
