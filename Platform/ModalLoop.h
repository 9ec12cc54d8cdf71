// The message loop of a modal window (a shown menu, a message box): the
// calling thread's messages are handled until the window's procedure says it
// has ended, or a quit arrives. And what a driver finds of such windows: the
// ones open now, each with the journal record that showed it. Platform code
// only.
#pragma once

#include "Platform/UiJournal.h"
#include "Platform/WindowList.h"

#include <string_view>
#include <vector>

namespace platform::modal_detail {

// Handles the calling thread's messages until `ended` is set by the window's
// procedure (which then calls wakeModalLoop), or until a quit arrives: the
// quit is posted again for the caller's own loop, and the result is true.
bool runModalLoop(WindowHandle window, const bool& ended);

// Called by the window's procedure when it has ended: the loop may be waiting
// inside the handling of a sent message, so it is woken by a posted message.
void wakeModalLoop(WindowHandle window);

// Whether the window is open and of the modal class; false with ENOENT if not.
bool isOpenModalWindow(WindowHandle window, std::string_view className);

// A modal window open now and the journal record that showed it.
struct ShownModalWindow {
    TopLevelWindow window;
    UiJournalRecord shown;
};

// The windows of the modal class in the window list whose `shownEvent` record
// (its "window" field naming them) is in the journal; a window listed a moment
// before its record is written is left out. Empty when the journal cannot be
// read.
std::vector<ShownModalWindow> listShownModalWindows(std::string_view className, std::string_view shownEvent);

}  // namespace platform::modal_detail
