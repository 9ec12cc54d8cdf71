// The service's set of HTTPS daemons: for each of the three ports one daemon
// on 127.0.0.1 and one on [::1], each probed and started by itself, so a port
// may end up with only one of the two. This is what the service's start-up
// calls once the TLS credentials are loaded, and what it stops at shut-down.
//
//   TlsCredentials credentials;                       // Tolvanest/Key.h
//   if (!loadTlsCredentials(dataFolder, credentials)) ... end
//   HttpsDaemons daemons;
//   int running = startHttpsDaemons(ports, credentials, daemons);
//   releaseTlsCredentials(credentials);               // the key text is wiped
//   ...
//   stopHttpsDaemons(daemons);
//
// startHttpsService does those steps and logs the outcome the way the
// service's start-up does.
//
// Before the daemons start, the process's open-file soft limit is raised to
// its hard limit, and each daemon may hold (that limit - kReservedDescriptors)
// / 6 connections, so six full daemons still leave descriptors for the
// sessions, the log and the message channel. All three are logged:
//   "Open file limit (soft, hard): " "1024 20000"
//   "Open file soft limit now: " "20000"
//   "Connection limit per daemon: " "3290"
//   "Request deadline seconds: " "30"
#pragma once

#include "Tolvanest/Key.h"

#include <cstdint>

struct MHD_Daemon;

inline constexpr int kHttpsPortCount = 3;
inline constexpr int kHttpsDaemonCount = 6;
// Descriptors kept out of the daemons' connection limits: the 32 sessions and
// their adapter copies, the log, the message channel, the daemons' own
// listening, epoll and wake-up descriptors, with room to spare.
inline constexpr uint64_t kReservedDescriptors = 256;
// The least connection limit a daemon gets, however low the open-file limit.
inline constexpr unsigned kLeastConnectionLimit = 16;

struct HttpsDaemons {
    // [2 * i] on 127.0.0.1, [2 * i + 1] on [::1] for port i; null when not started.
    MHD_Daemon* daemons[kHttpsDaemonCount] = {};
    // This set started the request-deadline watcher (RequestDeadline.h).
    bool watchingDeadlines = false;
};

// Each daemon's connection limit for an open-file limit: (limit -
// kReservedDescriptors) / 6, at least kLeastConnectionLimit.
unsigned connectionLimitFor(uint64_t openFileLimit);

// Applies the body cap and request deadline settings (readMaxBodyBytes,
// readRequestDeadlineSeconds), raises the open-file limit and sets the
// connection limit from it (logged, see above), starts the request-deadline
// watcher, then for each port in order starts the IPv4 daemon (flags 0x20B,
// 127.0.0.1) and the IPv6 daemon (0x21B, ::1). Returns how many started.
int startHttpsDaemons(const int32_t ports[kHttpsPortCount], const TlsCredentials& credentials, HttpsDaemons& daemons);

// The start-up from the TLS credentials on: loads them (chosen by operating
// system), starts the daemons, wipes and frees the credentials, logs
// "HTTPS Mode" and then "VellacorTolvanest initialization: " with "Success"
// (a daemon runs) or "Fail" (none). Returns how many daemons started; -1,
// with nothing started or logged, when the credentials cannot be loaded.
int startHttpsService(const int32_t ports[kHttpsPortCount], const char16_t* dataFolder, HttpsDaemons& daemons);

// Stops every daemon that runs, for each port the IPv4 one first, then the
// request-deadline watcher, and writes the library messages still held back.
void stopHttpsDaemons(HttpsDaemons& daemons);
