// Session ids: the session a request's "SessionId" names, and new ids
// "XXXXXXXX_SID" drawn from the system random source for pages that send none.
// Both look at the session table; call them with sessionLock held.
#pragma once

#include <cstddef>
#include <cstdint>

// The capacity of a session id buffer (bytes, with the zero).
inline constexpr size_t kSessionIdSize = 64;

// The slot whose id is the requested text, else the first taken slot, in
// index order, whose id occurs inside it (pages may send their id inside a
// longer text); -1 when none matches.
int32_t findRequestedSession(const char* requested);

// Writes a new session id "XXXXXXXX_SID" that no slot holds: eight characters
// of 0-9 and A-Z, each equally likely. False (logged) when the random source
// keeps failing or the ids drawn keep colliding.
bool generateSessionId(char* out, size_t capacity);
