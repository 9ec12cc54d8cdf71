// The windows of this process, for platform code above Window.cpp (session
// notices): Window.cpp keeps each one's record open, so only it can change
// their flags. Platform code only.
#pragma once

#include "Platform/TopLevelWindow.h"
#include "Platform/WindowRecord.h"

namespace platform::window_detail {

// Changes a flag of a window of this process; false (errno ENOENT) for a
// window of another process or none.
bool writeOwnWindowFlag(WindowHandle window, RecordFlag flag, bool value);

}  // namespace platform::window_detail
