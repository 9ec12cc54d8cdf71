// Starting and stopping the six HTTPS daemons (see HttpsDaemonSet.h).
#include "Tolvanest/HttpsDaemonSet.h"

#include "Platform/OpenFileLimit.h"
#include "Tolvanest/HttpsFrontEnd.h"
#include "Tolvanest/HttpsSettings.h"
#include "Tolvanest/RequestDeadline.h"
#include "TolvanestUtil/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace {

std::string limitText(uint64_t limit)
{
    // Open-file limits are shown as the word "unlimited" when they equal
    // platform::kOpenFilesUnlimited, and as decimal numbers otherwise.
    return limit == platform::kOpenFilesUnlimited ? std::string("unlimited") : std::to_string(limit);
}

// Raises the open-file soft limit to the hard one and sets each daemon's
// connection limit from what applies afterwards; logs all of it.
void setConnectionLimitFromOpenFiles()
{
    platform::OpenFileLimit before;
    platform::OpenFileLimit after;
    const bool raised = platform::raiseOpenFileLimit(before, after);
    // errno is saved straight after the raise attempt, before the logging calls below can change
    // it, so the warning reports why the raise failed.
    const int error = errno;
    logNormal("Open file limit (soft, hard): ", (limitText(before.soft) + " " + limitText(before.hard)).c_str());
    if (raised)
        logNormal("Open file soft limit now: ", limitText(after.soft).c_str());
    else
        logWarning("Open file soft limit not raised: ", strerror(error));
    // The limit comes from after.soft whether or not the raise succeeded.
    setConnectionLimit(connectionLimitFor(after.soft));
    logNormal("Connection limit per daemon: ", std::to_string(connectionLimit()).c_str());
}

}  // namespace

unsigned connectionLimitFor(uint64_t openFileLimit)
{
    // With an open-file limit of 256 or less, no descriptors are left after the reserve, so the
    // floor applies. The subtraction below only runs when it cannot wrap.
    if (openFileLimit <= kReservedDescriptors)
        return kLeastConnectionLimit;
    // Worked example: a soft limit of 20000 gives (20000 - 256) / 6 = 3290. A limit of 300 gives
    // 44 / 6 = 7, which rises to the floor of 16.
    const uint64_t share = (openFileLimit - kReservedDescriptors) / kHttpsDaemonCount;
    if (share < kLeastConnectionLimit)
        return kLeastConnectionLimit;
    // A very large limit, such as an unlimited one, is clamped to UINT_MAX rather than truncated
    // by the cast.
    return share > UINT_MAX ? UINT_MAX : static_cast<unsigned>(share);
}

int startHttpsDaemons(const int32_t ports[kHttpsPortCount], const TlsCredentials& credentials, HttpsDaemons& daemons)
{
    setMaxBodyBytes(readMaxBodyBytes());
    setRequestDeadlineSeconds(readRequestDeadlineSeconds());
    logNormal("Request deadline seconds: ", std::to_string(requestDeadlineSeconds()).c_str());
    setConnectionLimitFromOpenFiles();
    // The watcher is started only once for each set, so calling start again on the same set does
    // not start a second watcher.
    if (!daemons.watchingDeadlines) {
        startRequestDeadlineWatch();
        daemons.watchingDeadlines = true;
    }

    // One address per family, reused for every port.
    sockaddr_in loopback4{};
    loopback4.sin_family = AF_INET;
    loopback4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 loopback6{};
    loopback6.sin6_family = AF_INET6;
    loopback6.sin6_addr = in6addr_loopback;
    loopback6.sin6_flowinfo = 0;
    loopback6.sin6_scope_id = 0;

    // Each daemon is started and counted on its own, so the result is between 0 and 6. For
    // example, port index 2 fills slots 4 and 5.
    int running = 0;
    for (int i = 0; i < kHttpsPortCount; ++i) {
        loopback4.sin_port = htons(static_cast<uint16_t>(ports[i]));
        daemons.daemons[2 * i] =
            startDaemonOnPort(kDaemonFlagsIPv4, reinterpret_cast<const sockaddr*>(&loopback4), credentials.certificate,
                              credentials.privateKey, credentials.priorities);
        loopback6.sin6_port = htons(static_cast<uint16_t>(ports[i]));
        daemons.daemons[2 * i + 1] =
            startDaemonOnPort(kDaemonFlagsIPv6, reinterpret_cast<const sockaddr*>(&loopback6), credentials.certificate,
                              credentials.privateKey, credentials.priorities);
        running += (daemons.daemons[2 * i] != nullptr) + (daemons.daemons[2 * i + 1] != nullptr);
    }
    return running;
}

int startHttpsService(const int32_t ports[kHttpsPortCount], const char16_t* dataFolder, HttpsDaemons& daemons)
{
    TlsCredentials credentials;
    // When the credentials cannot be loaded, the function returns before any setting is applied,
    // any daemon is started or anything is logged.
    if (!loadTlsCredentials(dataFolder, credentials))
        return -1;
    const int running = startHttpsDaemons(ports, credentials, daemons);
    // The credentials are released whether or not any daemon started.
    releaseTlsCredentials(credentials);  // the key text is wiped before it is freed
    logNormal("HTTPS Mode", "");
    if (running == 0)
        logWarning("VellacorTolvanest initialization: ", "Fail");
    else
        logNormal("VellacorTolvanest initialization: ", "Success");
    return running;
}

void stopHttpsDaemons(HttpsDaemons& daemons)
{
    for (MHD_Daemon*& daemon : daemons.daemons) {
        if (daemon)
            MHD_stop_daemon(daemon);
        // Every slot is reset to null and the flag is cleared, so a second stop call only flushes
        // the library messages.
        daemon = nullptr;
    }
    if (daemons.watchingDeadlines) {
        stopRequestDeadlineWatch();
        daemons.watchingDeadlines = false;
    }
    // The flush comes after all daemons are stopped, so messages the log sink is still holding
    // back get written.
    flushLibraryMessages();
}
