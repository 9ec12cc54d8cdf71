// Child windows: the windows inside a top-level window, found by class under
// their parent (FindWindowEx) or enumerated (EnumChildWindows), a window's
// client area, and the mouse moving over a window.
//
// Windows here are top-level only (Platform/Window.h makes no child windows):
// a search under a parent finds nothing (ENOENT), an enumeration calls
// nothing, and a window's client area is empty, as nothing is ever drawn.
// A search without a parent looks through the top-level windows.
#pragma once

#include "Platform/WindowList.h"

#include <cstdint>

namespace platform {

// The mouse moved over a window's client area: wParam the buttons held,
// lParam the position (x in the low 16 bits, y in the next 16).
inline constexpr uint32_t kWindowMouseMove = 0x0200;

// The first window of the class under `parent` (kNoWindow: among the
// top-level windows); kNoWindow with errno ENOENT when there is none.
WindowHandle findChildWindow(WindowHandle parent, const char* className);

// Calls the callback for every child window of `parent` until it returns false.
void enumerateChildWindows(WindowHandle parent, bool (*callback)(WindowHandle child, intptr_t parameter),
                           intptr_t parameter);

// The size of the window's client area; false (errno ENOENT) when the window
// does not exist.
bool windowClientSize(WindowHandle window, int32_t& width, int32_t& height);

}  // namespace platform
