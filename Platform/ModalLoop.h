// The message loop of a modal window (a shown menu, a message box): the
// calling thread's messages are handled until the window's procedure says it
// has ended, or a quit arrives. Platform code only.
#pragma once

#include "Platform/WindowList.h"

namespace platform::modal_detail {

// Handles the calling thread's messages until `ended` is set by the window's
// procedure (which then calls wakeModalLoop), or until a quit arrives: the
// quit is posted again for the caller's own loop, and the result is true.
bool runModalLoop(WindowHandle window, const bool& ended);

// Called by the window's procedure when it has ended: the loop may be waiting
// inside the handling of a sent message, so it is woken by a posted message.
void wakeModalLoop(WindowHandle window);

}  // namespace platform::modal_detail
