// The sweep of the notification area (see TrayWindow.h, sweepTrayArea): a
// mouse move every 5 pixels over each window of the icons makes the shell
// notice icons whose programs have ended.
#include "Platform/ChildWindow.h"
#include "TolvanestMonitor/TrayWindow.h"
#include "TolvanestUtil/Log.h"

#include <cerrno>

namespace {

// Pixels between probe points on both axes. For example, a 100 by 40 client area gets x from 0 to
// 95 (20 values) and y from 0 to 35 (8 values), which makes 160 mouse-move messages.
constexpr int32_t kSweepStep = 5;

// Callback for enumerateChildWindows, run once for each child. The parameter is ignored, and
// returning true lets the enumeration reach the next child.
bool sweepTrayWindow(platform::WindowHandle child, intptr_t parameter)
{
    (void)parameter;
    if (child == platform::kNoWindow) {
        logWarningInt("NULL Handle, Error: ", errno);
        return true;
    }
    int32_t width = 0, height = 0;
    platform::windowClientSize(child, width, height);
    for (int32_t x = 0; x < width; x += kSweepStep) {
        for (int32_t y = 0; y < height; y += kSweepStep) {
            // Packs y into the high 16 bits and x into the low 16 bits, the layout a mouse-move
            // lParam carries. For example, x 10 and y 5 give 0x0005000A.
            const intptr_t position =
                static_cast<intptr_t>((static_cast<uint32_t>(y) << 16) | static_cast<uint32_t>(x));
            // Each send waits at most kDefaultSendTimeoutMs, so a window that does not answer
            // delays the sweep by that much per point, not indefinitely.
            platform::sendWindowMessage(child, platform::kWindowMouseMove, 0, position,
                                        platform::kDefaultSendTimeoutMs);
        }
    }
    return true;  // every child is swept
}

}  // namespace

void sweepTrayArea()
{
    // Follows Shell_TrayWnd, then TrayNotifyWnd, then SysPager. If any link is missing, pager is
    // left at kNoWindow and the error is logged.
    platform::WindowHandle pager = platform::findChildWindow(platform::kNoWindow, "Shell_TrayWnd");
    if (pager != platform::kNoWindow)
        pager = platform::findChildWindow(pager, "TrayNotifyWnd");
    if (pager != platform::kNoWindow)
        pager = platform::findChildWindow(pager, "SysPager");
    if (pager != platform::kNoWindow) {
        platform::enumerateChildWindows(pager, sweepTrayWindow, 0);
    } else {
        logErrorInt("Get SysPager Error: ", errno);
    }

    // Looked up separately, so the overflow icons are swept even when the pager chain failed.
    const platform::WindowHandle overflow = platform::findChildWindow(platform::kNoWindow, "NotifyIconOverflowWindow");
    if (overflow != platform::kNoWindow) {
        platform::enumerateChildWindows(overflow, sweepTrayWindow, 0);
    } else {
        logErrorInt("Get NotifyIconOverflowWindow Error: ", errno);
    }
}
