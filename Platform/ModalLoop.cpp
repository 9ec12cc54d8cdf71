// The message loop of a modal window (see ModalLoop.h).
#include "Platform/ModalLoop.h"

#include "Platform/AsciiText.h"
#include "Platform/Window.h"

#include <cerrno>

namespace platform::modal_detail {
namespace {

// Posted by a modal window to itself when it has ended; nothing else sends it.
constexpr uint32_t kModalWake = 0x8000;

// How often the loop looks whether the window has ended, should its wake-up be lost.
constexpr uint32_t kEndCheckMs = 500;

}  // namespace

bool runModalLoop(WindowHandle window, const bool& ended)
{
    while (!ended) {
        WindowMessage message;
        WaitOutcome outcome = waitWindowMessage(message, kEndCheckMs);
        if (outcome == WaitOutcome::Quit) {
            postQuitMessage(static_cast<int32_t>(message.wParam));
            return true;
        }
        if (outcome == WaitOutcome::Message && !(message.window == window && message.message == kModalWake))
            dispatchWindowMessage(message);
    }
    return false;
}

void wakeModalLoop(WindowHandle window) { postWindowMessage(window, kModalWake, 0, 0); }

bool isOpenModalWindow(WindowHandle window, std::string_view className)
{
    TopLevelWindow entry;
    if (!readTopLevelWindow(window, entry) || !equalNoCase(entry.className, className)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

std::vector<ShownModalWindow> listShownModalWindows(std::string_view className, std::string_view shownEvent)
{
    std::vector<ShownModalWindow> shown;
    std::vector<UiJournalRecord> records;
    for (const TopLevelWindow& window : listTopLevelWindows()) {
        if (!equalNoCase(window.className, className))
            continue;
        if (records.empty() && !readUiJournal(records))
            break;
        std::string windowText = uiJournalWindowText(window.handle);
        for (const UiJournalRecord& record : records) {
            if (record.event == shownEvent && record.field("window") == windowText) {
                shown.push_back({window, record});
                break;
            }
        }
    }
    return shown;
}

}  // namespace platform::modal_detail
