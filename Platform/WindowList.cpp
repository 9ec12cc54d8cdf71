// The user's list of top-level windows (see WindowList.h), read from the
// record files behind it (WindowRecord.h).
#include "Platform/WindowList.h"

#include "Platform/AsciiText.h"
#include "Platform/WindowRecord.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

using namespace window_detail;

std::vector<TopLevelWindow> listTopLevelWindows()
{
    // An unavailable windows folder yields an empty list, the same as having no windows.
    std::vector<TopLevelWindow> windows;
    std::string folder;
    if (!windowsFolder(folder))
        return windows;
    for (Record& record : readAllRecords(folder))
        windows.push_back(std::move(record.window));
    return windows;
}

void enumerateTopLevelWindows(bool (*callback)(WindowHandle window, intptr_t parameter), intptr_t parameter)
{
    if (!callback)
        return;
    // Each call reads the records afresh and walks that snapshot, so windows created or destroyed
    // during the callbacks do not change it.
    for (const TopLevelWindow& window : listTopLevelWindows()) {
        if (!callback(window.handle, parameter))
            break;
    }
}

WindowHandle findWindow(const char* className, const char* title)
{
    for (const TopLevelWindow& window : listTopLevelWindows()) {
        // The first match in oldest-first order wins, so of two windows with equal class and title
        // the older one is returned.
        if ((!className || equalNoCase(window.className, className)) && (!title || equalNoCase(window.title, title)))
            return window.handle;
    }
    errno = ENOENT;
    return kNoWindow;
}

bool readTopLevelWindow(WindowHandle window, TopLevelWindow& out)
{
    std::string folder;
    Record record;
    // A null handle, a missing folder, and a stale or unparsable record all come out as ENOENT.
    if (window == kNoWindow || !windowsFolder(folder) || !readRecord(folder, window, record)) {
        errno = ENOENT;
        return false;
    }
    out = std::move(record.window);
    return true;
}

bool windowExists(WindowHandle window)
{
    // Reading the whole record is what tells a live window from a stale one, and it removes a
    // stale one.
    TopLevelWindow ignored;
    return readTopLevelWindow(window, ignored);
}

bool windowTitle(WindowHandle window, std::string& title)
{
    TopLevelWindow entry;
    if (!readTopLevelWindow(window, entry))
        return false;
    title = entry.title;
    return true;
}

uint32_t windowProcessId(WindowHandle window)
{
    TopLevelWindow entry;
    return readTopLevelWindow(window, entry) ? entry.processId : 0;
}

bool setWindowTopMost(WindowHandle window, bool topMost)
{
    std::string folder;
    Record record;
    int fd = -1;
    // The record is kept open read-write so its flag byte is changed in place; the descriptor is
    // closed here whatever the write's result.
    if (window == kNoWindow || !windowsFolder(folder) || !readRecord(folder, window, record, O_RDWR, &fd)) {
        errno = ENOENT;
        return false;
    }
    bool ok = writeRecordFlag(fd, RecordFlag::TopMost, topMost);
    close(fd);
    return ok;
}

bool isWindowTopMost(WindowHandle window)
{
    TopLevelWindow entry;
    return readTopLevelWindow(window, entry) && entry.topMost;
}

}  // namespace platform
