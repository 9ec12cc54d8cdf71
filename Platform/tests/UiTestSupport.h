// Helpers of the menu and message-box tests: an owner window whose procedure
// records what it gets (and can run a test's action on a message), generous
// waits for open menus and boxes, and the journal's events.
#pragma once

#include "Platform/MessageBox.h"
#include "Platform/PopupMenu.h"
#include "Platform/UiJournal.h"
#include "Platform/Window.h"

#include <unistd.h>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform_test {

inline constexpr char kOwnerClass[] = "UiTestOwner";

// What the owner window got; an action run when it gets a given message.
struct OwnerLog {
    std::mutex lock;
    std::vector<platform::WindowMessage> messages;
    uint32_t actionMessage = 0;
    std::function<void()> action;

    size_t count(uint32_t message)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (const auto& m : messages)
            n += m.message == message;
        return n;
    }
    std::vector<uintptr_t> commands()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<uintptr_t> ids;
        for (const auto& m : messages) {
            if (m.message == platform::kWindowCommand)
                ids.push_back(m.wParam);
        }
        return ids;
    }
};
inline OwnerLog* ownerLog = nullptr;

inline intptr_t ownerProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::function<void()> action;
    if (ownerLog) {
        std::lock_guard<std::mutex> guard(ownerLog->lock);
        ownerLog->messages.push_back({window, message, wParam, lParam});
        if (message == ownerLog->actionMessage)
            action = ownerLog->action;
    }
    if (action)
        action();
    if (message == platform::kWindowUserMessage + 1)
        return static_cast<intptr_t>(wParam + 1);
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

// Polls until the condition holds, for up to about 20 s.
inline bool waitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 4000; ++i) {
        if (condition())
            return true;
        usleep(5000);
    }
    return condition();
}

// The first open menu, once there is one; kNoWindow after the wait.
inline platform::WindowHandle waitForOpenMenu()
{
    platform::WindowHandle found = platform::kNoWindow;
    waitUntil([&] {
        auto open = platform::listOpenMenus();
        found = open.empty() ? platform::kNoWindow : open.front().window;
        return found != platform::kNoWindow;
    });
    return found;
}

inline platform::WindowHandle waitForOpenBox(const std::string& caption)
{
    platform::WindowHandle found = platform::kNoWindow;
    waitUntil([&] {
        for (const auto& box : platform::listOpenMessageBoxes()) {
            if (box.caption == caption)
                found = box.window;
        }
        return found != platform::kNoWindow;
    });
    return found;
}

inline std::vector<platform::UiJournalRecord> journal()
{
    std::vector<platform::UiJournalRecord> records;
    platform::readUiJournal(records);
    return records;
}

inline std::vector<std::string> journalEvents()
{
    std::vector<std::string> events;
    for (const auto& record : journal())
        events.push_back(record.event);
    return events;
}

// Handles the calling thread's messages that are already waiting.
inline void drainMessages()
{
    platform::WindowMessage message;
    while (platform::waitWindowMessage(message, 200) == platform::WaitOutcome::Message)
        platform::dispatchWindowMessage(message);
}

}  // namespace platform_test
