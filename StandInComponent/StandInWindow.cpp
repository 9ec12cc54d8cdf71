// The stand-in's "WINDOW <title>" behaviour (see StandInWindow.h).
#include "StandInComponent/StandInWindow.h"

#include "Platform/Window.h"

namespace standin {

void showTopLevelWindowDuringCall(const std::string& title, std::chrono::milliseconds duration)
{
    // A plain top-level window of this process, listed for every process of
    // the user (the service's top-window watcher among them).
    platform::showPlainWindow(title, duration);
}

}  // namespace standin
