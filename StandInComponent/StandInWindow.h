// The stand-in's "WINDOW <title>" behaviour: a top-level window with the
// given title, shown for a while during a component call, so the service's
// top-window watcher has something to see.
#pragma once

#include <chrono>
#include <string>

namespace standin {

// Shows a top-level window titled `title` for `duration`, then removes it.
// Does nothing yet: it needs the platform layer's window list, which does not
// exist yet; once it does, this is the one place to fill in.
void showTopLevelWindowDuringCall(const std::string& title, std::chrono::milliseconds duration);

}  // namespace standin
