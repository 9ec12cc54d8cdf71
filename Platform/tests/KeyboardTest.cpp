// The keyboard's state by virtual-key code under an Xvfb display of the
// test's own, keys held with xdotool: letters, digits, modifiers with their
// generic and side codes, PrintScreen; one connection per thread; no display;
// a display that goes away.
#include "Platform/Keyboard.h"
#include "Platform/tests/XvfbServer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;
using platform_test::XvfbServer;

// Runs the body on a thread of its own, so each test has its own display
// connection, closed when the thread ends.
void onFreshThread(const std::function<void()>& body)
{
    std::thread thread(body);
    thread.join();
}

// The codes held down now; empty when the keyboard cannot be read.
std::vector<int> codesDown()
{
    KeyboardSnapshot snapshot;
    std::vector<int> codes;
    if (readKeyboard(snapshot)) {
        for (int code = 0; code < 256; ++code) {
            if (snapshot.isDown(code))
                codes.push_back(code);
        }
    }
    return codes;
}

// Polls (generously) until the codes held down are the expected ones.
bool waitForCodes(const std::vector<int>& expected)
{
    for (int i = 0; i < 2000; ++i) {
        if (codesDown() == expected)
            return true;
        usleep(5000);
    }
    return false;
}

TEST(KeyboardTest, HeldKeysGiveTheirVirtualKeyCodes)
{
    XvfbServer server;
    ASSERT_TRUE(server.running());
    struct Case {
        const char* key;  // the X name xdotool presses
        std::vector<int> codes;
    };
    const std::vector<Case> cases = {
        {"a", {'A'}},
        {"q", {'Q'}},
        {"7", {'7'}},
        {"0", {'0'}},
        {"Print", {kKeyPrintScreen}},  // never kKeyPrint
        {"Shift_L", {kKeyShift, kKeyLeftShift}},
        // xdotool holds a right-hand modifier together with the left one.
        {"Shift_R", {kKeyShift, kKeyLeftShift, kKeyRightShift}},
        {"Control_L", {kKeyControl, kKeyLeftControl}},
        {"Control_R", {kKeyControl, kKeyLeftControl, kKeyRightControl}},
        {"Alt_L", {kKeyAlt, kKeyLeftAlt}},
        {"Return", {kKeyReturn}},
        {"F5", {0x74}},
        {"slash", {0xBF}},
    };
    onFreshThread([&] {
        ASSERT_TRUE(waitForCodes({}));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            ASSERT_TRUE(XvfbServer::keyDown(c.key));
            EXPECT_TRUE(waitForCodes(c.codes)) << codesDown().size();
            EXPECT_EQ(virtualKeyState(c.codes.back()), KeyState::Down);
            ASSERT_TRUE(XvfbServer::keyUp(c.key));
            EXPECT_TRUE(waitForCodes({}));
            EXPECT_EQ(virtualKeyState(c.codes.back()), KeyState::Up);
        }
        // Two keys at once.
        ASSERT_TRUE(XvfbServer::keyDown("Shift_L"));
        ASSERT_TRUE(XvfbServer::keyDown("b"));
        EXPECT_TRUE(waitForCodes({kKeyShift, 'B', kKeyLeftShift}));
        XvfbServer::keyUp("b");
        XvfbServer::keyUp("Shift_L");
        EXPECT_TRUE(waitForCodes({}));
    });
}

TEST(KeyboardTest, EveryThreadReadsThroughItsOwnConnection)
{
    XvfbServer server;
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(XvfbServer::keyDown("Print"));
    std::vector<KeyState> seen(4, KeyState::Unavailable);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            for (int n = 0; n < 200; ++n) {
                seen[i] = virtualKeyState(kKeyPrintScreen);
                if (seen[i] == KeyState::Down)
                    break;
                usleep(10000);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    XvfbServer::keyUp("Print");
    for (KeyState state : seen)
        EXPECT_EQ(state, KeyState::Down);
}

TEST(KeyboardTest, WithoutADisplayKeysAreUnavailable)
{
    tolvanest_test::ScopedEnvironment environment;
    environment.unset("DISPLAY");
    onFreshThread([] {
        EXPECT_EQ(virtualKeyState('A'), KeyState::Unavailable);
        KeyboardSnapshot snapshot;
        EXPECT_FALSE(readKeyboard(snapshot));
        EXPECT_EQ(errno, ENXIO);
        EXPECT_TRUE(snapshot.down.none());
    });
}

TEST(KeyboardTest, ADisplayThatGoesAwayMakesKeysUnavailableWithoutEndingTheProcess)
{
    XvfbServer server;
    ASSERT_TRUE(server.running());
    onFreshThread([&] {
        EXPECT_EQ(virtualKeyState('A'), KeyState::Up);
        server.stop();
        EXPECT_EQ(virtualKeyState('A'), KeyState::Unavailable);
        EXPECT_EQ(virtualKeyState('A'), KeyState::Unavailable);  // not tried again at once
    });
}

}  // namespace
