// The shell's notification area: icons added, changed and removed by their
// owner, the journal of each change, refused adds, clicks posted to the owner
// window, icons that vanish with their owner process or a shell restart.
#include "Platform/NotifyIcon.h"

#include "Platform/Window.h"
#include "Platform/tests/ChildProcess.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;
using platform_test::Child;
using platform_test::Signal;
namespace fs = std::filesystem;

// The callback message in every record with a message flag; the click test expects it back as the
// message delivered to the owner.
constexpr uint32_t kCallback = kWindowUserMessage + 1;

// The {} zeroes the record, so the tip copied below stays terminated. It copies at most capacity
// minus one characters and leaves the last element zero. All four flags are set, so an add takes
// the message, image, tip and balloon.
NotifyIconData iconData(WindowHandle window, uint32_t id, const char16_t* tip)
{
    NotifyIconData data{};
    data.cbSize = kNotifyIconDataSize;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = kNotifyIconHasMessage | kNotifyIconHasImage | kNotifyIconHasTip | kNotifyIconHasInfo;
    data.uCallbackMessage = kCallback;
    // Per the images test, resource 101 yields image 101, which is why entries and the journal
    // show image=101.
    data.hIcon = loadIconResource(101);
    for (size_t i = 0; tip[i] && i + 1 < sizeof data.szTip / sizeof data.szTip[0]; ++i)
        data.szTip[i] = tip[i];
    return data;
}

// Clears the whole field before copying, so no tail of an earlier text survives. capacity counts
// characters, not bytes, and one slot is always left for the terminator.
void setText(char16_t* field, size_t capacity, const char16_t* text)
{
    memset(field, 0, capacity * sizeof(char16_t));
    for (size_t i = 0; text[i] && i + 1 < capacity; ++i)
        field[i] = text[i];
}

class NotifyIconTest : public ::testing::Test {
protected:
    NotifyIconTest() { registerWindowClass("IconOwner", defaultWindowProcedure); }
    ~NotifyIconTest() override { unregisterWindowClass("IconOwner"); }

    // Reads one entry per line. If the journal file does not exist yet the stream fails and the
    // result is empty.
    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        std::ifstream in(inst.runtime() + "/icons/journal");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    tolvanest_test::TestInstallation inst;
};

TEST(NotifyIconImages, ResourceNumbersAreTheImages)
{
    // Resource numbers 1 to 65535 are their own image numbers; 0 and 65536 give kNoIcon.
    EXPECT_EQ(loadIconResource(104), 104u);
    EXPECT_EQ(loadIconResource(65535), 65535u);
    EXPECT_EQ(loadIconResource(0), kNoIcon);
    EXPECT_EQ(loadIconResource(65536), kNoIcon);
    EXPECT_TRUE(destroyIcon(105));
    EXPECT_FALSE(destroyIcon(kNoIcon));
}

TEST_F(NotifyIconTest, AddChangeRemoveAndTheJournal)
{
    WindowHandle window = createWindow("IconOwner", "", false);
    ASSERT_NE(window, kNoWindow);
    NotifyIconData data = iconData(window, 0, u"VellacorTolvanest");
    ASSERT_TRUE(shellNotifyIcon(kNotifyIconAdd, &data));
    std::vector<NotifyIconEntry> icons = listNotifyIcons();
    ASSERT_EQ(icons.size(), 1u);
    // An entry records the process that added it, as well as its window and id.
    EXPECT_EQ(icons[0].processId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(icons[0].window, window);
    EXPECT_EQ(icons[0].id, 0u);
    EXPECT_EQ(icons[0].callbackMessage, kCallback);
    EXPECT_EQ(icons[0].image, 101u);
    EXPECT_EQ(icons[0].tip, "VellacorTolvanest");
    // errno is cleared first so the EEXIST check proves this call set it. A second add for the
    // same window and id is refused.
    errno = 0;
    EXPECT_FALSE(shellNotifyIcon(kNotifyIconAdd, &data));
    EXPECT_EQ(errno, EEXIST);

    // A change applies the members it names; a balloon is journaled only.
    NotifyIconData change = data;
    // Only the named members change. The image becomes 104, but the tip is not among the flags, so
    // "not applied" is ignored. The balloon appears only in the journal.
    change.uFlags = kNotifyIconHasImage | kNotifyIconHasInfo;
    change.hIcon = loadIconResource(104);
    setText(change.szTip, 128, u"not applied");
    setText(change.szInfo, 256, u"VellacorTolvanest \"on\"\n\u555f\u52d5");
    setText(change.szInfoTitle, 64, u"Title");
    ASSERT_TRUE(shellNotifyIcon(kNotifyIconModify, &change));
    icons = listNotifyIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].image, 104u);
    EXPECT_EQ(icons[0].tip, "VellacorTolvanest");

    // A second icon of the window, without a callback.
    NotifyIconData second = iconData(window, 7, u"second");
    // With only the tip flag, this icon has no callback, and the journal shows image=0 although
    // hIcon is set.
    second.uFlags = kNotifyIconHasTip;
    ASSERT_TRUE(shellNotifyIcon(kNotifyIconAdd, &second));
    EXPECT_EQ(listNotifyIcons().size(), 2u);

    // Delete is keyed by window and id. After it, modify and delete of id 0 fail with ENOENT while
    // id 7 remains.
    ASSERT_TRUE(shellNotifyIcon(kNotifyIconDelete, &data));
    icons = listNotifyIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].id, 7u);
    errno = 0;
    EXPECT_FALSE(shellNotifyIcon(kNotifyIconModify, &data));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(shellNotifyIcon(kNotifyIconDelete, &data));
    ASSERT_TRUE(shellNotifyIcon(kNotifyIconDelete, &second));
    EXPECT_TRUE(listNotifyIcons().empty());

    // Bad records and calls.
    NotifyIconData wrongSize = data;
    // Any cbSize other than kNotifyIconDataSize is refused with EINVAL. A null record and the
    // unknown operation 3 are refused as well.
    wrongSize.cbSize = 952;
    errno = 0;
    EXPECT_FALSE(shellNotifyIcon(kNotifyIconAdd, &wrongSize));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(shellNotifyIcon(kNotifyIconAdd, nullptr));
    EXPECT_FALSE(shellNotifyIcon(3, &data));

    char hex[17];
    // The window is journaled as 16 zero-padded lowercase hex digits; 0x1234 becomes
    // 0000000000001234 in the refused-add test.
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(window));
    const std::string pid = " pid=" + std::to_string(getpid()) + " ";
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})";
    // Each line holds a sequence number, a millisecond timestamp, the pid, the operation and the
    // fields. The delete lines show image=104, the stored state, not the 101 in the record passed
    // in. In the balloon a quote is written \" and a newline \n; the backslashes are doubled here
    // because the lines are regexes.
    const std::vector<std::string> expected = {
        "1 " + stamp + pid + "add window=" + hex + " id=0 image=101 tip=\"VellacorTolvanest\"",
        "2 " + stamp + pid + "modify window=" + hex +
            R"( id=0 image=104 tip="VellacorTolvanest" balloon="VellacorTolvanest \\"on\\"\\n啟動" balloon-title="Title")",
        "3 " + stamp + pid + "add window=" + hex + " id=7 image=0 tip=\"second\"",
        "4 " + stamp + pid + "delete window=" + hex + " id=0 image=104 tip=\"VellacorTolvanest\"",
        "5 " + stamp + pid + "delete window=" + hex + " id=7 image=0 tip=\"second\"",
    };
    std::vector<std::string> lines = journal();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i] << "\n" << expected[i];
    // The journal is readable and writable by its owner only.
    EXPECT_EQ(fs::status(inst.runtime() + "/icons/journal").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    destroyWindow(window);
}

TEST_F(NotifyIconTest, TheEnvironmentSwitchRefusesEveryAdd)
{
    tolvanest_test::ScopedEnvironment environment;
    environment.set("TOLVANEST_NOTIFY_ICON_ADD_FAILS", "1");
    // Window 0x1234 was never created. Once the switch is cleared the add succeeds anyway, so an
    // add does not require the window to exist.
    NotifyIconData data = iconData(0x1234, 0, u"refused");
    errno = 0;
    EXPECT_FALSE(shellNotifyIcon(kNotifyIconAdd, &data));
    EXPECT_EQ(errno, EPERM);
    EXPECT_TRUE(listNotifyIcons().empty());
    std::vector<std::string> lines = journal();
    ASSERT_EQ(lines.size(), 1u);
    // A refused add writes no icon but is still journaled, as add-refused.
    EXPECT_NE(lines[0].find(" add-refused window=0000000000001234 id=0 image=101 tip=\"refused\""), std::string::npos)
        << lines[0];
    // An empty value turns the switch off again.
    environment.set("TOLVANEST_NOTIFY_ICON_ADD_FAILS", "");
    EXPECT_TRUE(shellNotifyIcon(kNotifyIconAdd, &data));
    EXPECT_TRUE(shellNotifyIcon(kNotifyIconDelete, &data));
}

TEST_F(NotifyIconTest, AClickIsPostedToTheOwnerWindow)
{
    std::promise<WindowHandle> made;
    std::atomic<uint32_t> gotMessage{0};
    std::atomic<uintptr_t> gotId{0};
    std::atomic<intptr_t> gotMouse{0};
    // The procedure lambda captures nothing, so it reaches this test's atomics through these
    // static pointers.
    static std::atomic<uint32_t>* seenMessage;
    static std::atomic<uintptr_t>* seenId;
    static std::atomic<intptr_t>* seenMouse;
    seenMessage = &gotMessage;
    seenId = &gotId;
    seenMouse = &gotMouse;
    registerWindowClass("ClickOwner", [](WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
        // gotMessage is written last because the wait loop polls it. Once it is nonzero, the id
        // and mouse values are already stored.
        if (m == kCallback) {
            *seenId = wp;
            *seenMouse = lp;
            *seenMessage = m;
        }
        return defaultWindowProcedure(w, m, wp, lp);
    });
    // The window lives on its own thread, which runs the message loop, so the posted callback is
    // dispatched there while this thread polls.
    std::thread owner([&] {
        WindowHandle window = createWindow("ClickOwner", "", false);
        made.set_value(window);
        WindowMessage message;
        while (getWindowMessage(message))
            dispatchWindowMessage(message);
        destroyWindow(window);
    });
    WindowHandle window = made.get_future().get();
    ASSERT_NE(window, kNoWindow);
    NotifyIconData data = iconData(window, 3, u"click me");
    ASSERT_TRUE(shellNotifyIcon(kNotifyIconAdd, &data));
    // The owner should receive the icon's callback message with the icon id as wParam and the
    // mouse event as lParam, as the checks below expect.
    ASSERT_TRUE(postNotifyIconCallback(window, 3, kMouseRightButtonDown));
    // Polls every 10 ms for up to 6000 rounds, which is 60 seconds.
    for (int i = 0; i < 6000 && gotMessage.load() == 0; ++i)
        usleep(10000);
    EXPECT_EQ(gotMessage.load(), kCallback);
    EXPECT_EQ(gotId.load(), 3u);
    EXPECT_EQ(gotMouse.load(), static_cast<intptr_t>(kMouseRightButtonDown));

    errno = 0;
    // An unknown id gives ENOENT. An icon added without the message flag has no callback to post
    // and gives EINVAL.
    EXPECT_FALSE(postNotifyIconCallback(window, 4, kMouseRightButtonDown));
    EXPECT_EQ(errno, ENOENT);
    NotifyIconData silent = iconData(window, 5, u"no callback");
    silent.uFlags = kNotifyIconHasTip;
    ASSERT_TRUE(shellNotifyIcon(kNotifyIconAdd, &silent));
    errno = 0;
    EXPECT_FALSE(postNotifyIconCallback(window, 5, kMouseLeftButtonDoubleClick));
    EXPECT_EQ(errno, EINVAL);

    EXPECT_TRUE(shellNotifyIcon(kNotifyIconDelete, &data));
    EXPECT_TRUE(shellNotifyIcon(kNotifyIconDelete, &silent));
    // The quit ends getWindowMessage's loop, so the owner thread destroys its window and can be
    // joined.
    postWindowMessage(window, kWindowQuit, 0, 0);
    owner.join();
    unregisterWindowClass("ClickOwner");
}

TEST_F(NotifyIconTest, IconsVanishWithTheirOwnerProcess)
{
    Signal added;
    // The child adds an icon for a window number that is never created, reports it, then pauses
    // until it is killed.
    Child child([&] {
        NotifyIconData data = iconData(0x4242, 1, u"child");
        if (!shellNotifyIcon(kNotifyIconAdd, &data))
            return 1;
        added.post();
        for (;;)
            pause();
    });
    // Waits for the child's post so the icon exists before it is listed.
    ASSERT_TRUE(added.await());
    std::vector<NotifyIconEntry> icons = listNotifyIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].processId, static_cast<uint32_t>(child.pid()));
    kill(child.pid(), SIGKILL);
    child.join();
    EXPECT_TRUE(listNotifyIcons().empty());
    // Icon files are named by the window in 16 hex digits, a dash, and the id in 8 hex digits:
    // window 0x4242 with id 1 gives 0000000000004242-00000001.icon.
    EXPECT_FALSE(fs::exists(inst.runtime() + "/icons/0000000000004242-00000001.icon"));
}

TEST_F(NotifyIconTest, IconsDroppedByAShellRestartAreGoneForTheirOwnerToo)
{
    NotifyIconData data = iconData(0x77, 0, u"dropped");
    ASSERT_TRUE(shellNotifyIcon(kNotifyIconAdd, &data));
    // A restarted shell knows no icon.
    for (const auto& entry : fs::directory_iterator(inst.runtime() + "/icons"))
        if (entry.path().extension() == ".icon")
            fs::remove(entry.path());
    errno = 0;
    // With its file gone the icon is unknown, so modify fails with ENOENT even though the owner
    // never deleted it.
    EXPECT_FALSE(shellNotifyIcon(kNotifyIconModify, &data));
    EXPECT_EQ(errno, ENOENT);
    // Added again, as the owner does when told the shell restarted.
    ASSERT_TRUE(shellNotifyIcon(kNotifyIconAdd, &data));
    EXPECT_EQ(listNotifyIcons().size(), 1u);
    EXPECT_TRUE(shellNotifyIcon(kNotifyIconModify, &data));
    EXPECT_TRUE(shellNotifyIcon(kNotifyIconDelete, &data));
    EXPECT_TRUE(listNotifyIcons().empty());
}

}  // namespace
