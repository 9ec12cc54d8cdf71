// A top-level window as the user's window list (Platform/WindowList.h) shows
// it: its handle, owner process, class, title and flags.
//
// Window handles are our own values: (owner process id << 32) | a number that
// process draws for the window, never 0, never given to two live windows.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using WindowHandle = uint64_t;
inline constexpr WindowHandle kNoWindow = 0;

struct TopLevelWindow {
    WindowHandle handle = kNoWindow;
    uint32_t processId = 0;
    std::string className;
    std::string title;
    bool visible = false;         // shown (showPlainWindow); hidden receiver windows are not
    bool topMost = false;         // in the top-most band (setWindowTopMost)
    bool sessionNotices = false;  // registered for session notices (Platform/SessionNotice.h)
};

}  // namespace platform
