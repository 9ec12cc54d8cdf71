// TolvanestTray: works the notification area, the popup menus and the message
// boxes of this user's programs from outside, as a user at the desktop would
// (nothing is drawn here: Platform/NotifyIcon.h, PopupMenu.h, MessageBox.h).
//
//   TolvanestTray icons                       the icons: window, id, process, image, tip
//   TolvanestTray right-click [<window> [<id>]]   a right button press on an icon
//   TolvanestTray double-click [<window> [<id>]]  a left double click on an icon
//   TolvanestTray menus                       the open menus, with their entries
//   TolvanestTray pick <id> [<menu>]          picks a menu item by its command id
//   TolvanestTray dismiss [<menu>]            closes a menu without a pick
//   TolvanestTray command <id> [<window>]     posts a menu command (any id, 0-65535) to a window
//   TolvanestTray boxes                       the open message boxes, with their texts
//   TolvanestTray confirm [<box>]             presses a box's button
//   TolvanestTray close [<box>]               closes a box
//   TolvanestTray taskbar-created             restarts the shell: drops every icon,
//                                             then sends "TaskbarCreated" to every window
//
// Windows are the 16 hex digits the listings show. Without one, the oldest
// icon (and its owner window for "command") is meant, or the oldest open menu
// or box, waited for up to 5 s. Exit code 0 when done, 1 when there was
// nothing to act on or the act failed (the reason on standard error), 2 for a
// wrong call.
#include "Platform/MessageBox.h"
#include "Platform/NotifyIcon.h"
#include "Platform/PopupMenu.h"
#include "Platform/RegisteredMessage.h"
#include "Platform/UiJournal.h"
#include "Platform/Window.h"

#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::WindowHandle;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kWrongCall = 2;
constexpr int kWaitSteps = 100;
constexpr useconds_t kWaitStepMicroseconds = 50000;

int usage()
{
    fprintf(stderr,
            "usage: TolvanestTray icons | right-click [<window> [<id>]] | double-click [<window> [<id>]]\n"
            "                     | menus | pick <id> [<menu>] | dismiss [<menu>] | command <id> [<window>]\n"
            "                     | boxes | confirm [<box>] | close [<box>] | taskbar-created\n");
    return kWrongCall;
}

int failed(const char* what)
{
    fprintf(stderr, "TolvanestTray: %s\n", what);
    return kFailed;
}

int failedWithErrno(const char* what)
{
    fprintf(stderr, "TolvanestTray: %s: %s\n", what, strerror(errno));
    return kFailed;
}

bool parseWindow(const char* text, WindowHandle& window)
{
    window = platform::uiJournalWindowOf(text);
    return window != platform::kNoWindow;
}

bool parseNumber(const char* text, uint32_t& number)
{
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value > UINT32_MAX)
        return false;
    number = static_cast<uint32_t>(value);
    return true;
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Each line of the text, indented by two blanks.
void printIndented(const std::string& text)
{
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        printf("  %s\n", text.substr(at, end - at).c_str());
        at = end + 1;
    }
}

// The oldest of what `find` finds, waiting for one up to about 5 s.
WindowHandle waitForOldest(const std::function<WindowHandle()>& find)
{
    for (int step = 0; step < kWaitSteps; ++step) {
        WindowHandle found = find();
        if (found != platform::kNoWindow)
            return found;
        usleep(kWaitStepMicroseconds);
    }
    return find();
}

WindowHandle oldestMenu()
{
    return waitForOldest([] {
        auto menus = platform::listOpenMenus();
        return menus.empty() ? platform::kNoWindow : menus.front().window;
    });
}

WindowHandle oldestBox()
{
    return waitForOldest([] {
        auto boxes = platform::listOpenMessageBoxes();
        return boxes.empty() ? platform::kNoWindow : boxes.front().window;
    });
}

int listIcons()
{
    for (const platform::NotifyIconEntry& icon : platform::listNotifyIcons())
        printf("%s %" PRIu32 " pid=%" PRIu32 " image=%" PRIuPTR " tip=%s\n",
               platform::uiJournalWindowText(icon.window).c_str(), icon.id, icon.processId, icon.image,
               quoted(icon.tip).c_str());
    return kDone;
}

// The first icon the notification area lists; false when none shows.
bool firstIcon(platform::NotifyIconEntry& icon)
{
    auto icons = platform::listNotifyIcons();
    if (icons.empty())
        return false;
    icon = icons.front();
    return true;
}

int click(int argc, char** argv, uint32_t mouseMessage)
{
    WindowHandle window = platform::kNoWindow;
    uint32_t id = 0;
    if (argc > 4 || (argc >= 3 && !parseWindow(argv[2], window)) || (argc == 4 && !parseNumber(argv[3], id)))
        return usage();
    if (argc == 2) {
        platform::NotifyIconEntry icon;
        if (!firstIcon(icon))
            return failed("no icon");
        window = icon.window;
        id = icon.id;
    }
    if (!platform::postNotifyIconCallback(window, id, mouseMessage))
        return failedWithErrno("no click");
    return kDone;
}

int listMenus()
{
    for (const platform::OpenMenu& menu : platform::listOpenMenus()) {
        printf("%s owner=%s pid=%" PRIu32 "\n", platform::uiJournalWindowText(menu.window).c_str(),
               platform::uiJournalWindowText(menu.owner).c_str(), menu.processId);
        printIndented(menu.menu);
    }
    return kDone;
}

int pick(int argc, char** argv)
{
    uint32_t id = 0;
    WindowHandle menu = platform::kNoWindow;
    if (argc < 3 || argc > 4 || !parseNumber(argv[2], id) || (argc == 4 && !parseWindow(argv[3], menu)))
        return usage();
    if (argc == 3 && (menu = oldestMenu()) == platform::kNoWindow)
        return failed("no open menu");
    if (!platform::pickMenuItem(menu, id))
        return failedWithErrno("not picked");
    return kDone;
}

int dismiss(int argc, char** argv)
{
    WindowHandle menu = platform::kNoWindow;
    if (argc > 3 || (argc == 3 && !parseWindow(argv[2], menu)))
        return usage();
    if (argc == 2 && (menu = oldestMenu()) == platform::kNoWindow)
        return failed("no open menu");
    if (!platform::dismissMenu(menu))
        return failedWithErrno("not dismissed");
    return kDone;
}

int command(int argc, char** argv)
{
    uint32_t id = 0;
    WindowHandle window = platform::kNoWindow;
    if (argc < 3 || argc > 4 || !parseNumber(argv[2], id) || id > 0xFFFF ||
        (argc == 4 && !parseWindow(argv[3], window)))
        return usage();
    if (argc == 3) {
        platform::NotifyIconEntry icon;
        if (!firstIcon(icon))
            return failed("no icon");
        window = icon.window;
    }
    if (!platform::postWindowMessage(window, platform::kWindowCommand, id, 0))
        return failedWithErrno("not posted");
    return kDone;
}

int listBoxes()
{
    for (const platform::OpenMessageBox& box : platform::listOpenMessageBoxes()) {
        printf("%s pid=%" PRIu32 " caption=%s\n", platform::uiJournalWindowText(box.window).c_str(), box.processId,
               quoted(box.caption).c_str());
        printIndented(box.text);
    }
    return kDone;
}

int endBox(int argc, char** argv, bool confirm)
{
    WindowHandle box = platform::kNoWindow;
    if (argc > 3 || (argc == 3 && !parseWindow(argv[2], box)))
        return usage();
    if (argc == 2 && (box = oldestBox()) == platform::kNoWindow)
        return failed("no open message box");
    const bool ended = confirm ? platform::confirmMessageBox(box) : platform::closeMessageBox(box);
    if (!ended)
        return failedWithErrno(confirm ? "not confirmed" : "not closed");
    return kDone;
}

int taskbarCreated(int argc)
{
    if (argc != 2)
        return usage();
    // The message first: icons dropped with no one told would stay gone.
    const uint32_t message = platform::registerWindowMessage("TaskbarCreated");
    if (message == 0)
        return failedWithErrno("TaskbarCreated");
    const size_t dropped = platform::dropAllNotifyIcons();
    size_t told = 0;
    for (const platform::TopLevelWindow& window : platform::listTopLevelWindows())
        told += platform::postWindowMessage(window.handle, message, 0, 0);
    printf("%zu icons dropped, %zu windows told\n", dropped, told);
    return kDone;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string verb = argv[1];
    if (verb == "icons" && argc == 2)
        return listIcons();
    if (verb == "right-click")
        return click(argc, argv, platform::kMouseRightButtonDown);
    if (verb == "double-click")
        return click(argc, argv, platform::kMouseLeftButtonDoubleClick);
    if (verb == "menus" && argc == 2)
        return listMenus();
    if (verb == "pick")
        return pick(argc, argv);
    if (verb == "dismiss")
        return dismiss(argc, argv);
    if (verb == "command")
        return command(argc, argv);
    if (verb == "boxes" && argc == 2)
        return listBoxes();
    if (verb == "confirm")
        return endBox(argc, argv, true);
    if (verb == "close")
        return endBox(argc, argv, false);
    if (verb == "taskbar-created")
        return taskbarCreated(argc);
    return usage();
}
