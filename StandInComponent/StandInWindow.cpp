// The stand-in's "WINDOW <title>" behaviour (see StandInWindow.h), on the
// platform layer's plain window, which appears in the user's window list.
#include "StandInComponent/StandInWindow.h"

#include "Platform/Window.h"

namespace standin {

void showTopLevelWindowDuringCall(const std::string& title, std::chrono::milliseconds duration)
{
    platform::showPlainWindow(title, duration);
}

}  // namespace standin
