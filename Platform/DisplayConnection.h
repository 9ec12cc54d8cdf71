// The calling thread's connection to the X display, for the keyboard and
// screen modules. Platform code only.
//
// Xlib is used one connection per thread, so no connection is ever shared
// between threads. A connection is opened on first use from $DISPLAY; when
// there is no display (DISPLAY unset, no server), the attempt is repeated at
// most every kDisplayRetryMs. A connection whose server went away is dropped
// without ending the process (Xlib would exit by default) and opened again
// later. Protocol errors are caught, never fatal: a request that fails shows
// up in protocolErrorSeen().
#pragma once

#include <cstdint>

struct _XDisplay;

namespace platform::display_detail {

inline constexpr int64_t kDisplayRetryMs = 2000;

// The calling thread's connection; null (errno ENXIO) when there is none to be had.
_XDisplay* threadDisplay();

// Increases each time the calling thread's connection is opened, so that what
// was learnt from an earlier connection (the keyboard map) is learnt again.
uint64_t threadDisplayGeneration();

// After requests on the connection: true when it was lost meanwhile; it is
// then closed and threadDisplay() tries again later.
bool dropIfLost();

// Protocol errors of the calling thread's requests.
void clearProtocolError();
bool protocolErrorSeen();

}  // namespace platform::display_detail
