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
#pragma once

#include "Tolvanest/Key.h"

#include <cstdint>

struct MHD_Daemon;

inline constexpr int kHttpsPortCount = 3;
inline constexpr int kHttpsDaemonCount = 6;

struct HttpsDaemons {
    // [2 * i] on 127.0.0.1, [2 * i + 1] on [::1] for port i; null when not started.
    MHD_Daemon* daemons[kHttpsDaemonCount] = {};
};

// Applies the body cap setting (readMaxBodyBytes), then for each port in order
// starts the IPv4 daemon (flags 0x0B, 127.0.0.1) and the IPv6 daemon (0x1B,
// ::1). Returns how many started.
int startHttpsDaemons(const int32_t ports[kHttpsPortCount], const TlsCredentials& credentials, HttpsDaemons& daemons);

// The start-up from the TLS credentials on: loads them (chosen by operating
// system), starts the daemons, wipes and frees the credentials, logs
// "HTTPS Mode" and then "VellacorTolvanest initialization: " with "Success"
// (a daemon runs) or "Fail" (none). Returns how many daemons started; -1,
// with nothing started or logged, when the credentials cannot be loaded.
int startHttpsService(const int32_t ports[kHttpsPortCount], const char16_t* dataFolder, HttpsDaemons& daemons);

// Stops every daemon that runs, for each port the IPv4 one first.
void stopHttpsDaemons(HttpsDaemons& daemons);
