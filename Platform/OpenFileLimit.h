// The process's limit on open descriptors (files and sockets together).
//
// Linux starts most processes with a soft limit of 1024 and a much higher hard
// limit; a server that must hold many connections raises its soft limit to
// the hard one once, at start-up. Programs it starts inherit the raised limit.
#pragma once

#include <cstdint>

namespace platform {

struct OpenFileLimit {
    uint64_t soft = 0;
    uint64_t hard = 0;  // kOpenFilesUnlimited when the system sets none
};

inline constexpr uint64_t kOpenFilesUnlimited = UINT64_MAX;

// The limits in effect; false (errno set) when they cannot be read.
bool readOpenFileLimit(OpenFileLimit& limit);

// Raises the soft limit to the hard one and reports the limits before and
// after. A hard limit of "unlimited" is taken as the most the kernel allows
// one process (fs.nr_open). False (errno set) when the limits cannot be read
// or the kernel refuses the change; `after` then holds what still applies.
bool raiseOpenFileLimit(OpenFileLimit& before, OpenFileLimit& after);

}  // namespace platform
