// The monitor under an X display of the test's own (Xvfb), keys held with
// xdotool: the key sequences typed while the About box shows switch debug
// mode, and PrintScreen saves screenshots while they are switched on.
//
// Each key is held about 300 ms: the pollers look every 10 ms (PrintScreen)
// and 50 ms (sequences), and a plain "xdotool key" holds a key too briefly.
#include "Platform/KnownFolders.h"
#include "Platform/tests/XvfbServer.h"
#include "TolvanestMonitor/tests/MonitorFixture.h"

#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace monitor_test {
namespace {

namespace fs = std::filesystem;
using platform_test::XvfbServer;
using namespace std::chrono_literals;

// Presses and releases each key in turn, holding it for `hold`.
void typeKeys(const std::vector<std::string>& keys, std::chrono::milliseconds hold = 300ms)
{
    for (const std::string& key : keys) {
        ASSERT_TRUE(XvfbServer::keyDown(key)) << key;
        std::this_thread::sleep_for(hold);
        ASSERT_TRUE(XvfbServer::keyUp(key)) << key;
        std::this_thread::sleep_for(100ms);
    }
}

std::vector<std::string> keysOf(const std::string& text)
{
    std::vector<std::string> keys;
    for (char c : text)
        keys.emplace_back(1, c);
    return keys;
}

class MonitorDisplayTest : public MonitorTest {
protected:
    bool startWithDisplay()
    {
        return server.running() && startMonitor({kEnglishLocale, "DISPLAY=" + server.display()});
    }

    XvfbServer server;
};

TEST_F(MonitorDisplayTest, AKeySequenceTypedInTheAboutBoxSwitchesDebugMode)
{
    ASSERT_TRUE(startWithDisplay());
    waitUntilServing();

    // Typed without an About box: nothing (the poller starts with the first box).
    typeKeys(keysOf("tolvlog"));
    platform::OpenMessageBox box = openAbout();
    closeAbout(box);
    typeKeys(keysOf("tolvlog"));
    EXPECT_FALSE(fs::exists(inst.debugModeIniFile()));

    // The 7-key sequence in the box: debug mode on, the box closed, its balloon.
    box = openAbout();
    typeKeys(keysOf("tolvlog"));
    ASSERT_TRUE(eventually([&] { return fs::exists(inst.debugModeIniFile()); }));
    waitUntilGone(box.window);
    ASSERT_TRUE(eventually([&] { return !inst.balloons().empty() && inst.balloons().back() == "Turn on debug mode"; }));
    EXPECT_EQ(inst.monitorLogged("[Normal] Cheat code matched: 2"), 1u) << inst.logText();
    struct stat st {};
    ASSERT_EQ(stat(inst.debugModeIniFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((inst.installation().desktop() + "/TolvanestLog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The 13-key sequence begun in one box, its first key held long (it
    // counts once), and finished in the next: debug mode off.
    box = openAbout();
    EXPECT_NE(box.text.find("Server version: 1.0.23.0510"), std::string::npos) << box.text;
    typeKeys({"v"}, 1500ms);
    typeKeys(keysOf("ellac"));
    closeAbout(box);
    box = openAbout();
    typeKeys(keysOf("ordebug"));
    ASSERT_TRUE(eventually([&] { return !fs::exists(inst.debugModeIniFile()); }));
    waitUntilGone(box.window);
    ASSERT_TRUE(eventually([&] { return inst.balloons().back() == "Turn off debug mode"; }));
    EXPECT_EQ(inst.monitorLogged("[Normal] Cheat code matched: 1"), 1u);

    // What was typed is never logged.
    EXPECT_EQ(inst.monitorLogged("User pressed"), 0u);
    EXPECT_EQ(inst.monitorLogged("No display: "), 0u);
    EXPECT_EQ(quit().code, 0);
}

// The PNG's size and whether every pixel is white (the virtual screen's root).
struct Picture {
    bool read = false;
    uint32_t width = 0, height = 0;
    bool allWhite = false;
};

Picture readPicture(const std::string& path)
{
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return picture;
    }
    picture.read = true;
    picture.width = image.width;
    picture.height = image.height;
    picture.allWhite = std::all_of(pixels.begin(), pixels.end(), [](png_byte b) { return b == 0xFF; });
    return picture;
}

std::vector<std::string> pngFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".png")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(MonitorDisplayTest, PrintScreenSavesAScreenshotOnlyWhileTheyAreOn)
{
    ASSERT_TRUE(startWithDisplay());
    waitUntilServing();
    ASSERT_TRUE(waitForTimeline(2));
    const std::string desktop = inst.installation().desktop();

    // Off (the default): nothing.
    typeKeys({"Print"});
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(pngFilesIn(desktop).empty());
    EXPECT_EQ(inst.balloons().size(), 1u);

    // On: one picture of the whole screen per press, named in the language of the moment.
    postCommand(kScreenshots);
    ASSERT_TRUE(inst.waitForMonitorLog("[Normal] Click ScreenCutter"));
    struct Expected {
        const char* name;     // the file name's pattern
        const char* balloon;  // "%s" for the file's path
    };
    const Expected shots[] = {
        {R"(VellacorTolvanest Screenshots \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png)", "Output %s to desktop success"},
        {R"(VellacorTolvanest スクリーンショット \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png)", "デスクトップに %s を出力完了"},
    };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        if (i == 1) {
            pickFromMenu(kJapanese);
            ASSERT_TRUE(eventually([&] { return inst.balloons().size() == 3; }));
        }
        const size_t balloons = inst.balloons().size();
        typeKeys({"Print"});
        ASSERT_TRUE(eventually([&] { return pngFilesIn(desktop).size() == i + 1; }));
        ASSERT_TRUE(eventually([&] { return inst.balloons().size() == balloons + 1; }));
        std::string name;
        for (const std::string& file : pngFilesIn(desktop)) {
            if (std::regex_match(file, std::regex(shots[i].name)))
                name = file;
        }
        ASSERT_FALSE(name.empty()) << ::testing::PrintToString(pngFilesIn(desktop));
        const std::string path = desktop + "/" + name;
        const Picture picture = readPicture(path);
        EXPECT_TRUE(picture.read);
        EXPECT_EQ(picture.width, static_cast<uint32_t>(XvfbServer::kWidth));
        EXPECT_EQ(picture.height, static_cast<uint32_t>(XvfbServer::kHeight));
        EXPECT_TRUE(picture.allWhite);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string balloon = shots[i].balloon;
        balloon.replace(balloon.find("%s"), 2, platform::desktopFolder() + "\\" + name);
        EXPECT_EQ(inst.balloons().back(), balloon);
    }

    // A picture that cannot be saved is logged and claims no success.
    fs::rename(desktop, desktop + ".away");
    const size_t balloons = inst.balloons().size();
    typeKeys({"Print"});
    ASSERT_TRUE(inst.waitForMonitorLog("[Error] Save screenshot fail: "));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(inst.balloons().size(), balloons);
    fs::rename(desktop + ".away", desktop);
    EXPECT_EQ(quit().code, 0);
}

TEST_F(MonitorTest, WithoutADisplayScreenshotsAreUnavailableAndTheMonitorRunsOn)
{
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(
        inst.settingsFile(), "isScreenShot=true\nsilentmode=false\nautocheckupdate=true\n"));
    ASSERT_TRUE(startMonitor({kEnglishLocale}));
    waitUntilServing();
    ASSERT_TRUE(inst.waitForMonitorLog("[Warning] No display: key polling and screenshots are unavailable"));
    platform::OpenMessageBox box = openAbout();
    closeAbout(box);
    EXPECT_EQ(quit().code, 0);
    EXPECT_EQ(inst.monitorLogged("No display: "), 1u);
}

}  // namespace
}  // namespace monitor_test
