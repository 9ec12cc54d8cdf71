// Requests from outside to end a program that runs in the foreground (Ctrl-C
// in its terminal, SIGTERM from a service manager or `kill`, its terminal
// going away), delivered as one call on a thread of their own, as console
// control events are on Windows.
#pragma once

namespace platform {

// Installs the handler: SIGINT, SIGTERM and SIGHUP are blocked in the calling
// thread, and so in every thread it starts afterwards, and one thread of their
// own takes them. The handler runs on that thread for the first request; later
// ones are taken and dropped. Call it before the program starts any other
// thread (a thread started earlier would still get the default action, which
// ends the process). Programs started afterwards get the default handling
// back (Platform/Process.h). False (errno) when the thread cannot be started;
// the signals then keep their default action.
bool setConsoleControlHandler(void (*handler)());

}  // namespace platform
