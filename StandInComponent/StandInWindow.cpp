// The stand-in's "WINDOW <title>" behaviour (see StandInWindow.h).
#include "StandInComponent/StandInWindow.h"

namespace standin {

void showTopLevelWindowDuringCall(const std::string&, std::chrono::milliseconds)
{
    // Intentionally empty until the platform layer has a window list.
}

}  // namespace standin
