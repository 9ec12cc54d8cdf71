// Message boxes (see MessageBox.h): the box's window and modal loop, its
// journal records, and the driver's side.
#include "Platform/MessageBox.h"

#include "Platform/ModalLoop.h"
#include "Platform/UiJournal.h"
#include "Platform/WideText.h"
#include "Platform/Window.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace platform {
namespace {

// Sent by a driver to confirm the box; answered with 1 by a box still shown.
constexpr uint32_t kBoxConfirm = 0x8011;

// A box being shown, on the stack of its showMessageBox; reached by its
// window's procedure on the same thread.
struct ShownBox {
    WindowHandle window = kNoWindow;
    bool ended = false;
    MessageBoxEnd end = MessageBoxEnd::Closed;
};

std::mutex shownLock;
// Never freed: threads may still use it while the process ends.
std::map<WindowHandle, ShownBox*>* shownBoxes = new std::map<WindowHandle, ShownBox*>();

ShownBox* shownBoxOf(WindowHandle window)
{
    std::lock_guard<std::mutex> guard(shownLock);
    auto it = shownBoxes->find(window);
    return it == shownBoxes->end() ? nullptr : it->second;
}

intptr_t boxProcedure(WindowHandle window, uint32_t message, uintptr_t, intptr_t)
{
    ShownBox* shown = shownBoxOf(window);
    if (!shown || shown->ended)
        return 0;
    if (message != kBoxConfirm && message != kWindowClose)
        return 0;  // never the default procedure: the box's own loop removes its window
    shown->ended = true;
    shown->end = message == kBoxConfirm ? MessageBoxEnd::Confirmed : MessageBoxEnd::Closed;
    modal_detail::wakeModalLoop(window);
    return message == kBoxConfirm ? 1 : 0;
}

bool isMessageBox(WindowHandle box) { return modal_detail::isOpenModalWindow(box, kMessageBoxClass); }

}  // namespace

MessageBoxEnd showMessageBox(const MessageBoxRequest& request)
{
    static std::once_flag registered;
    std::call_once(registered, [] { registerWindowClass(kMessageBoxClass, boxProcedure); });
    std::string caption = utf8Of(request.caption);
    ShownBox shown;
    shown.window = createWindow(kMessageBoxClass, caption, true);
    if (shown.window == kNoWindow)
        return MessageBoxEnd::Failed;
    {
        std::lock_guard<std::mutex> guard(shownLock);
        (*shownBoxes)[shown.window] = &shown;
    }
    std::string windowText = uiJournalWindowText(shown.window);
    char style[16];
    snprintf(style, sizeof style, "0x%08x", request.style);
    appendUiJournal("message-box-shown", {{"window", windowText},
                                          {"owner", uiJournalWindowText(request.owner)},
                                          {"caption", caption},
                                          {"text", utf8Of(request.text)},
                                          {"style", style},
                                          {"icon", std::to_string(request.icon)}});

    if (modal_detail::runModalLoop(shown.window, shown.ended))
        shown.end = MessageBoxEnd::Quit;

    {
        std::lock_guard<std::mutex> guard(shownLock);
        shownBoxes->erase(shown.window);
    }
    destroyWindow(shown.window);
    // Journaled once the window is gone: a driver that reads the end finds no box left.
    const char* by = shown.end == MessageBoxEnd::Confirmed ? "confirm"
                     : shown.end == MessageBoxEnd::Closed  ? "close"
                                                           : "quit";
    appendUiJournal("message-box-ended", {{"window", windowText}, {"caption", caption}, {"by", by}});
    return shown.end;
}

std::vector<OpenMessageBox> listOpenMessageBoxes()
{
    std::vector<OpenMessageBox> open;
    for (const auto& [window, shown] : modal_detail::listShownModalWindows(kMessageBoxClass, "message-box-shown"))
        open.push_back({window.handle, window.processId, shown.field("caption"), shown.field("text")});
    return open;
}

bool confirmMessageBox(WindowHandle box)
{
    if (!isMessageBox(box))
        return false;
    intptr_t answer = 0;
    SendOutcome outcome = sendWindowMessage(box, kBoxConfirm, 0, 0, kDefaultSendTimeoutMs, &answer);
    if (outcome == SendOutcome::Answered && answer == 1)
        return true;
    errno = outcome == SendOutcome::Unanswered || (outcome == SendOutcome::NotDelivered && errno == ETIMEDOUT)
                ? ETIMEDOUT
                : ENOENT;
    return false;
}

bool closeMessageBox(WindowHandle box)
{
    if (!isMessageBox(box))
        return false;
    if (postWindowMessage(box, kWindowClose, 0, 0))
        return true;
    errno = ENOENT;
    return false;
}

}  // namespace platform
