// Session notices (see SessionNotice.h): the registration flag in a window's
// record, and posting a notice to every registered window.
#include "Platform/SessionNotice.h"

#include "Platform/OwnWindows.h"
#include "Platform/Window.h"

namespace platform {

bool registerSessionNotices(WindowHandle window)
{
    return window_detail::writeOwnWindowFlag(window, window_detail::RecordFlag::SessionNotices, true);
}

bool unregisterSessionNotices(WindowHandle window)
{
    return window_detail::writeOwnWindowFlag(window, window_detail::RecordFlag::SessionNotices, false);
}

int broadcastSessionNotice(uint32_t code)
{
    int reached = 0;
    for (const TopLevelWindow& window : listTopLevelWindows()) {
        if (window.sessionNotices && postWindowMessage(window.handle, kWindowSessionChange, code, 0))
            ++reached;
    }
    return reached;
}

bool sessionNoticeCode(std::string_view text, uint32_t& code)
{
    static constexpr struct {
        const char* name;
        uint32_t code;
    } kNames[] = {
        {"console-connect", kSessionConsoleConnect},
        {"console-disconnect", kSessionConsoleDisconnect},
        {"remote-connect", kSessionRemoteConnect},
        {"remote-disconnect", kSessionRemoteDisconnect},
        {"logon", kSessionLogon},
        {"logoff", kSessionLogoff},
        {"lock", kSessionLock},
        {"unlock", kSessionUnlock},
        {"remote-control", kSessionRemoteControl},
        {"create", kSessionCreate},
        {"terminate", kSessionTerminate},
    };
    for (const auto& entry : kNames) {
        if (text == entry.name) {
            code = entry.code;
            return true;
        }
    }
    if (text.empty() || text.size() > 9)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    code = value;
    return true;
}

}  // namespace platform
