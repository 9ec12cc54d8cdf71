// A listening program for the message channel tests: it runs both receivers
// of a channel with the callbacks it is told to register, or prints the hash
// of a fixed message (to show which message constant it uses).
//
//   MessageChannelProbe receive <channel> <slots>
//       <slots>: "none" or a comma list of start, stop, restart, final, flag.
//       Logs with the prefix "Probe"; each callback logs "Probe callback: "
//       with its name. Runs until the channel ends the process (or it is killed).
//   MessageChannelProbe hash
//       Prints computeMessageHash of the monitor's Suicide to the service at
//       the time value "10fe1077".
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Message.h"
#include "TolvanestUtil/Tool.h"

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> switchedOutFlag{false};

void onStart() { logNormal("Probe callback: ", "start"); }
void onStop() { logNormal("Probe callback: ", "stop"); }
void onRestart() { logNormal("Probe callback: ", "restart"); }
void onFinal() { logNormal("Probe callback: ", "final"); }

bool listed(const std::string& slots, const char* name)
{
    return ("," + slots + ",").find("," + std::string(name) + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "hash") == 0) {
        TolvanestMessage message = {};
        char from[] = "VellacorTolvanestMonitor.exe", to[] = "VellacorTolvanestMain.exe";
        char instruction[] = "TolvanestInstruction_Suicide", text[] = "";
        char piece0[] = "10f", piece1[] = "e107", piece2[] = "7", piece3[] = "";
        message.From = from;
        message.To = to;
        message.Instruction = instruction;
        message.Message = text;
        message.TimeValue[0] = piece0;
        message.TimeValue[1] = piece1;
        message.TimeValue[2] = piece2;
        message.TimeValue[3] = piece3;
        char* hash = computeMessageHash(&message);
        printf("%s\n", hash ? hash : "");
        free(hash);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "receive") == 0) {
        setLog("Probe");
        std::string slots = argv[3];
        if (listed(slots, "start"))
            IpcCallbacks.start = onStart;
        if (listed(slots, "stop"))
            IpcCallbacks.stop = onStop;
        if (listed(slots, "restart"))
            IpcCallbacks.restart = onRestart;
        if (listed(slots, "final"))
            IpcCallbacks.final = onFinal;
        if (listed(slots, "flag"))
            IpcCallbacks.switchedOut = &switchedOutFlag;
        startIpcReceivers(argv[2]);
        logNormal("Probe receivers: ", "Started");
        for (;;)
            pause();
    }
    fprintf(stderr, "usage: MessageChannelProbe receive <channel> <slots> | hash\n");
    return 2;
}
