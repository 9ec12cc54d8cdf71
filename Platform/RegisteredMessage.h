// Registered window messages: a message number for a name ("TaskbarCreated"),
// the same in every process of the user, for messages that programs which
// know nothing else of each other agree on.
//
// The names live in "<runtime folder>/messages/registered" (TOLVANEST_RUNTIME,
// see Platform/KnownFolders.h; the folder 0700, the file 0600 and never opened
// through a link), one name per line in the order they were first registered;
// the name on line n (from 0) has the number kFirstRegisteredMessage + n.
// Registration takes a lock on the file, so processes registering at the same
// time never give one name two numbers nor one number two names. Names are
// compared without regard to the case of A-Z. A number stays valid while the
// runtime folder lives.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// The number of the name, registered now when it is new. 0 on failure
// (errno): an empty name, one longer than 255 bytes or holding a control
// character (EINVAL), every number taken (ENOSPC), the file cannot be used.
uint32_t registerWindowMessage(std::string_view name);

}  // namespace platform
