// A small host that brings up the HTTPS front end the way the service's
// start-up does, for the tests that need a whole running service (sessions,
// the adapter library and the stand-in component) behind real clients:
//
//   log set-up, program and data folders, the session core (initSessions),
//   the ports (TOLVANEST_PORTS), the TLS credentials chosen by operating
//   system, the six daemons, the key text wiped.
//
// It lives in the program folder, so sessions find the installed adapter
// there. It prints "RUNNING <daemons>" (or "FAILED <reason>") on its standard
// output and runs until its standard input closes; then it stops the daemons,
// releases every session and ends with 0.
#include "Tolvanest/HttpsDaemonSet.h"
#include "Tolvanest/HttpsSettings.h"
#include "Tolvanest/Key.h"
#include "TolvanestSession/TolvanestSession.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

int fail(const char* reason)
{
    printf("FAILED %s\n", reason);
    fflush(stdout);
    return 1;
}

}  // namespace

int main()
{
    setLog("VellacorTolvanest");

    char16_t* programFolder = getExecutePath();
    char16_t* dataFolder = getCopyPath("VellacorTolvanestMain");
    if (!programFolder || !programFolder[0] || !dataFolder || !dataFolder[0]) {
        free(programFolder);
        free(dataFolder);
        return fail("folders");
    }
    setPortProbeDataFolder(dataFolder);
    initSessions(dataFolder, programFolder);

    int32_t ports[kHttpsPortCount] = {};
    TlsCredentials credentials;
    HttpsDaemons daemons;
    int running = 0;
    const char* failure = nullptr;
    if (!readServicePorts(ports))
        failure = "ports";
    else if (!loadTlsCredentials(dataFolder, credentials))
        failure = "credentials";
    else
        running = startHttpsDaemons(ports, credentials, daemons);
    releaseTlsCredentials(credentials);
    logNormal("HTTPS Mode", "");

    if (failure) {
        fail(failure);
    } else if (running == 0) {
        logWarning("VellacorTolvanest initialization: ", "Fail");
        fail("daemons");
    } else {
        logNormal("VellacorTolvanest initialization: ", "Success");
        printf("RUNNING %d\n", running);
        fflush(stdout);
        char buffer[256];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
    }

    stopHttpsDaemons(daemons);
    {
        std::lock_guard<std::mutex> hold(sessionLock);
        for (int32_t index; (index = findOldestSession()) != -1;)
            releaseSessionSlot(index);
    }
    setPortProbeDataFolder(nullptr);
    free(programFolder);
    free(dataFolder);
    return failure || running == 0 ? 1 : 0;
}
