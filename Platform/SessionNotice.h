// Session notices: what happens to the user's desktop session (locked,
// unlocked, connected, disconnected, ...) delivered as kWindowSessionChange
// messages (Platform/Window.h) to the windows that registered for them, with
// the notice's code as wParam.
//
// Nothing in the system watches a real desktop session; the notices are
// injected with broadcastSessionNotice, for example by the test tool
// "TolvanestSessionNotice" (Platform/tools/SessionNotice.cpp).
#pragma once

#include "Platform/WindowList.h"

#include <cstdint>
#include <string_view>

namespace platform {

// The notice codes (as the programs compare them).
inline constexpr uint32_t kSessionConsoleConnect = 1;
inline constexpr uint32_t kSessionConsoleDisconnect = 2;
inline constexpr uint32_t kSessionRemoteConnect = 3;
inline constexpr uint32_t kSessionRemoteDisconnect = 4;
inline constexpr uint32_t kSessionLogon = 5;
inline constexpr uint32_t kSessionLogoff = 6;
inline constexpr uint32_t kSessionLock = 7;
inline constexpr uint32_t kSessionUnlock = 8;
inline constexpr uint32_t kSessionRemoteControl = 9;
inline constexpr uint32_t kSessionCreate = 10;
inline constexpr uint32_t kSessionTerminate = 11;

// Registers (or withdraws) a window of this process for the notices of the
// user's session. False (errno ENOENT) for a window of another process.
bool registerSessionNotices(WindowHandle window);
bool unregisterSessionNotices(WindowHandle window);

// Posts the notice to every registered window of this user; the number of
// windows it reached.
int broadcastSessionNotice(uint32_t code);

// The code of a notice's name ("console-connect", "console-disconnect",
// "remote-connect", "remote-disconnect", "logon", "logoff", "lock", "unlock",
// "remote-control", "create", "terminate") or of a decimal number; false when
// the text is neither.
bool sessionNoticeCode(std::string_view text, uint32_t& code);

}  // namespace platform
