// Message boxes: found by caption, journaled with caption, text, style and
// icon, confirmed from another process, closed by a posted close (as a
// program closes the About box by its title) and ended by a quit.
#include "Platform/MessageBox.h"
#include "Platform/tests/ChildProcess.h"
#include "Platform/tests/UiTestSupport.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace platform;
using namespace platform_test;

// The caption every box in these tests carries; drivers find the box by it, so it must match the
// char16_t caption given to showMessageBox for findWindow and the journal's caption field to
// agree.
constexpr char kCaption[] = "VellacorTolvanest Monitor";

class MessageBoxTest : public ::testing::Test {
protected:
    // The shared ownerLog pointer is aimed at this fixture's log_ before the owner window exists.
    // The destructor clears it only after the window is destroyed, so the pointer never outlives
    // log_.
    MessageBoxTest()
    {
        ownerLog = &log_;
        registerWindowClass(kOwnerClass, ownerProcedure);
        owner_ = createWindow(kOwnerClass, "Box owner", false);
    }
    ~MessageBoxTest() override
    {
        destroyWindow(owner_);
        unregisterWindowClass(kOwnerClass);
        ownerLog = nullptr;
    }

    // Declared first, so the installation exists before the constructor body runs and outlives the
    // destructor body; journal() reads what it holds.
    tolvanest_test::TestInstallation installation_;
    OwnerLog log_;
    WindowHandle owner_ = kNoWindow;
};

// The driver is a separate process while showMessageBox blocks this thread. Each failed check
// returns its own code, so driver.join() tells which step failed: 1 for no box or a findWindow
// mismatch, 4 for a wrong listing, 2 for a wrong window entry, 3 for a refused confirm.
TEST_F(MessageBoxTest, BoxIsFoundByCaptionJournaledAndConfirmedFromAnotherProcess)
{
    Child driver([] {
        WindowHandle box = waitForOpenBox(kCaption);
        if (box == kNoWindow || findWindow(nullptr, kCaption) != box)
            return 1;
        auto boxes = listOpenMessageBoxes();
        // The box belongs to the test process, which is the driver's parent; hence the comparison
        // with getppid().
        if (boxes.size() != 1 || boxes[0].text != "VellacorTolvanest\n版本：1.0.23.0510 \n" ||
            boxes[0].processId != static_cast<uint32_t>(getppid()))
            return 4;
        TopLevelWindow entry;
        if (!readTopLevelWindow(box, entry) || !entry.visible || entry.className != kMessageBoxClass)
            return 2;
        return confirmMessageBox(box) ? 0 : 3;
    });
    MessageBoxRequest request;
    request.owner = owner_;
    request.caption = u"VellacorTolvanest Monitor";
    request.text = u"VellacorTolvanest\n版本：1.0.23.0510 \n";
    // The style is journaled as eight zero-padded hex digits, so 0x10080 comes out as
    // "0x00010080"; the icon number is journaled in decimal.
    request.style = 0x10080;
    request.icon = 101;
    EXPECT_EQ(showMessageBox(request), MessageBoxEnd::Confirmed);
    EXPECT_EQ(driver.join(), 0);
    // Once the box has ended, nothing of it can be found by caption or listed.
    EXPECT_EQ(findWindow(nullptr, kCaption), kNoWindow);
    EXPECT_TRUE(listOpenMessageBoxes().empty());

    auto records = journal();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].event, "message-box-shown");
    EXPECT_EQ(records[0].field("owner"), uiJournalWindowText(owner_));
    EXPECT_EQ(records[0].field("caption"), kCaption);
    EXPECT_EQ(records[0].field("text"), "VellacorTolvanest\n版本：1.0.23.0510 \n");
    EXPECT_EQ(records[0].field("style"), "0x00010080");
    EXPECT_EQ(records[0].field("icon"), "101");
    EXPECT_EQ(records[1].event, "message-box-ended");
    // An equal window field ties the end record to the shown record of the same box.
    EXPECT_EQ(records[1].field("window"), records[0].field("window"));
    EXPECT_EQ(records[1].field("caption"), kCaption);
    EXPECT_EQ(records[1].field("by"), "confirm");
}

TEST_F(MessageBoxTest, CloseAndQuitEndTheBoxAndTheOwnerKeepsWorking)
{
    ASSERT_NE(owner_, kNoWindow);
    struct Case {
        const char* name;
        std::function<bool(WindowHandle box, WindowHandle owner)> drive;
        MessageBoxEnd end;
        const char* by;
    };
    const Case cases[] = {
        {"close posted by title",
         [](WindowHandle, WindowHandle) {
             // The box is found again by its caption rather than through the handle passed in.
             return postWindowMessage(findWindow(nullptr, kCaption), kWindowClose, 0, 0);
         },
         MessageBoxEnd::Closed, "close"},
        {"closeMessageBox", [](WindowHandle box, WindowHandle) { return closeMessageBox(box); }, MessageBoxEnd::Closed,
         "close"},
        {"quit posted to the owner",
         [](WindowHandle, WindowHandle owner) { return postWindowMessage(owner, kWindowQuit, 3, 0); },
         MessageBoxEnd::Quit, "quit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHandle shown = kNoWindow;
        bool answered = false, driven = false;
        // The driver sends to the owner only after the box is open. Getting 10 back for 9 shows
        // that the owner, whose thread is blocked in showMessageBox, still answers.
        std::thread driver([&] {
            shown = waitForOpenBox(kCaption);
            intptr_t result = 0;
            answered = sendWindowMessage(owner_, kWindowUserMessage + 1, 9, 0, kDefaultSendTimeoutMs, &result) ==
                           SendOutcome::Answered &&
                       result == 10;
            driven = shown != kNoWindow && c.drive(shown, owner_);
        });
        MessageBoxRequest request;
        request.caption = u"VellacorTolvanest Monitor";
        request.text = u"About";
        EXPECT_EQ(showMessageBox(request), c.end);
        // The flags are read only after join, because the driver thread writes them.
        driver.join();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(driven);
        EXPECT_FALSE(windowExists(shown));
        EXPECT_FALSE(confirmMessageBox(shown));  // gone
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(closeMessageBox(shown));
        WindowMessage message;
        // A quit must reappear on this thread's queue with its wParam of 3, while a close must
        // leave nothing behind. The 200 ms wait tells the two apart.
        WaitOutcome next = waitWindowMessage(message, 200);
        if (c.end == MessageBoxEnd::Quit) {
            EXPECT_EQ(next, WaitOutcome::Quit);
            EXPECT_EQ(message.wParam, 3u);
        } else {
            EXPECT_EQ(next, WaitOutcome::Timeout);
        }
        // Records pile up across the cases, so only the last one is checked.
        auto records = journal();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().event, "message-box-ended");
        EXPECT_EQ(records.back().field("by"), c.by);
    }
}

TEST_F(MessageBoxTest, OnlyBoxesAreDriven)
{
    ASSERT_NE(owner_, kNoWindow);
    // A window that is not a box is refused with ENOENT by both confirm and close, and is left
    // open.
    EXPECT_FALSE(confirmMessageBox(owner_));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(closeMessageBox(owner_));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(confirmMessageBox(kNoWindow));
    EXPECT_TRUE(windowExists(owner_));  // not closed
}

}  // namespace
