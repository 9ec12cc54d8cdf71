// The service's HTTPS front end with a dispatcher that does nothing but answer
// {"result": "0"}, for the HTTPS load benchmark (bench/https-load.sh): it
// separates what the front end itself costs from what the session core behind
// it costs. Same start-up as the HTTPS test host (ports from TOLVANEST_PORTS,
// credentials from the data folder); runs until its standard input closes.
#include "Tolvanest/HttpsDaemonSet.h"
#include "Tolvanest/HttpsFrontEnd.h"
#include "Tolvanest/HttpsSettings.h"
#include "Tolvanest/Key.h"
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Tool.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace {

TolvanestJson* answerZero(TolvanestJson*, const char*)
{
    TolvanestJson* reply = newJsonMap();
    if (reply)
        setJsonResult(reply, 0);
    return reply;
}

}  // namespace

int main()
{
    char16_t* dataFolder = getCopyPath("VellacorTolvanestMain");
    if (!dataFolder)
        return 1;
    setPortProbeDataFolder(dataFolder);
    setRequestDispatcher(answerZero);
    int32_t ports[kHttpsPortCount] = {};
    TlsCredentials credentials;
    HttpsDaemons daemons;
    int running = 0;
    if (readServicePorts(ports) && loadTlsCredentials(dataFolder, credentials))
        running = startHttpsDaemons(ports, credentials, daemons);
    releaseTlsCredentials(credentials);
    printf(running ? "RUNNING %d\n" : "FAILED %d\n", running);
    fflush(stdout);
    char buffer[256];
    while (running && read(0, buffer, sizeof buffer) > 0) {
    }
    stopHttpsDaemons(daemons);
    setPortProbeDataFolder(nullptr);
    free(dataFolder);
    return running ? 0 : 1;
}
