// The stand-in's "WINDOW <title>" behaviour: a top-level window with the
// given title, shown for a while during a component call, so the service's
// top-window watcher has something to see.
#pragma once

#include <chrono>
#include <string>

namespace standin {

// Shows a top-level window titled `title` for `duration` on the calling
// thread (the thread of the component call), then removes it. A window that
// cannot be created is skipped; the call goes on as usual.
void showTopLevelWindowDuringCall(const std::string& title, std::chrono::milliseconds duration);

}  // namespace standin
