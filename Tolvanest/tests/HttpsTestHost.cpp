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
#include "TolvanestSession/TolvanestSession.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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
    HttpsDaemons daemons;
    int running = 0;
    const char* failure = nullptr;
    if (!readServicePorts(ports))
        failure = "ports";
    else if ((running = startHttpsService(ports, dataFolder, daemons)) < 0)
        failure = "credentials";
    else if (running == 0)
        failure = "daemons";

    if (failure) {
        fail(failure);
    } else {
        printf("RUNNING %d\n", running);
        fflush(stdout);
        char buffer[256];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
    }

    stopHttpsDaemons(daemons);
    {
        std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
        releaseAllSessions();
    }
    setPortProbeDataFolder(nullptr);
    free(programFolder);
    free(dataFolder);
    return failure ? 1 : 0;
}
