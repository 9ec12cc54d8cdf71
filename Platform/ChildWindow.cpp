// Child windows (see ChildWindow.h): there are none here.
#include "Platform/ChildWindow.h"

#include <cerrno>

namespace platform {

WindowHandle findChildWindow(WindowHandle parent, const char* className)
{
    // Without a parent, the search goes to the top-level lookup by class. Any other parent has no
    // children, so it ends in ENOENT.
    if (parent == kNoWindow)
        return findWindow(className, nullptr);
    errno = ENOENT;
    return kNoWindow;
}

void enumerateChildWindows(WindowHandle parent, bool (*callback)(WindowHandle child, intptr_t parameter),
                           intptr_t parameter)
{
    (void)parent;
    (void)callback;
    (void)parameter;
}

bool windowClientSize(WindowHandle window, int32_t& width, int32_t& height)
{
    // The sizes are zeroed before the existence check, so they are set even on failure, and an
    // existing window reports 0 by 0.
    width = 0;
    height = 0;
    if (!windowExists(window)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

}  // namespace platform
