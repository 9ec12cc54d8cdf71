// Holding back repeats of one log message. libmicrohttpd writes a line per
// connection for some failures (a connection closed before its first TLS
// byte, a garbage ClientHello), without saying which connection: a flood of
// such connections would write one line each. Its log sink takes every
// message through here:
//
//   - a message not seen within the window is written at once;
//   - the same text again within the window (10 s since its last line) is only
//     counted;
//   - once the window has passed, its next line carries the count of those
//     held back: "<message> (seen <n> more times since its last line)". A
//     message whose window has passed with repeats held back is also written
//     that way when any other message comes, and when the daemons stop
//     (flushRepeatedMessages).
//
// At most kRepeatTableSize different texts are counted at a time; a new text
// beyond them pushes out the one written longest ago (its count written first).
// The caller serialises the calls (the record has no lock of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int64_t kRepeatWindowMilliseconds = 10000;
inline constexpr size_t kRepeatTableSize = 16;

struct RepeatedMessage {
    std::string text;
    int64_t writtenAtMs;  // when its last line was written
    uint64_t heldBack;    // repeats since then, not written
};

struct RepeatedMessages {
    std::vector<RepeatedMessage> recent;  // at most kRepeatTableSize
};

// Takes one message that came at `nowMs` (any monotonic milliseconds) and
// appends the lines to write now, in order, to `lines` (none when it is held back).
void takeRepeatedMessage(RepeatedMessages& messages, const std::string& text, int64_t nowMs,
                         std::vector<std::string>& lines);

// Appends a line for every message with repeats held back and empties the record.
void flushRepeatedMessages(RepeatedMessages& messages, std::vector<std::string>& lines);
