// The user's list of top-level windows: every window that any process of this
// user has created (Platform/Window.h) and not yet destroyed, with its handle,
// owner process, class, title and the top-most and visible flags.
//
// A window is known by a small record file and an endpoint (a Unix-domain
// socket) in "<runtime folder>/windows" (TOLVANEST_RUNTIME, see
// Platform/KnownFolders.h; 0700, this user only). The owner keeps a lock on
// the record while the window exists, so a window "exists" only while the
// process that created it is alive and has not destroyed it: the files a
// crashed process leaves behind are found unlocked, removed by the next
// reader and never taken for a window.
//
// Window handles are our own values: (owner process id << 32) | a number that
// process draws for the window, never 0, never given to two live windows.
// Class names and titles are UTF-8 and compared without regard to the case of
// A-Z (as window classes and titles are found on Windows).
#pragma once

// WindowHandle, kNoWindow and TopLevelWindow.
#include "Platform/TopLevelWindow.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Every live top-level window of this user, of every process, oldest first.
// Stale records met on the way are removed.
std::vector<TopLevelWindow> listTopLevelWindows();

// Calls callback for every live top-level window (oldest first) until it
// returns false; parameter is handed through.
void enumerateTopLevelWindows(bool (*callback)(WindowHandle window, intptr_t parameter), intptr_t parameter);

// The first live window (oldest first) whose class and title match; a null
// class or title matches any. kNoWindow (errno ENOENT) when there is none.
WindowHandle findWindow(const char* className, const char* title);

// One window's entry; false (errno ENOENT) when it does not exist.
bool readTopLevelWindow(WindowHandle window, TopLevelWindow& out);

bool windowExists(WindowHandle window);

// The window's title; false when the window does not exist.
bool windowTitle(WindowHandle window, std::string& title);

// The id of the process that created the window; 0 when it does not exist.
uint32_t windowProcessId(WindowHandle window);

// Puts the window into (or out of) the top-most band; any process of the user
// may do this for any window. False (errno ENOENT) when it does not exist.
bool setWindowTopMost(WindowHandle window, bool topMost);

// Whether the window is in the top-most band; false also when it does not exist.
bool isWindowTopMost(WindowHandle window);

}  // namespace platform
