// The monitor's sender and its tray window's instructions (see MonitorChannel.h).
#include "TolvanestMonitor/MonitorChannel.h"

#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/ServiceControl.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Message.h"

#include <cstring>

bool sendIPCMessage(const char* kcstrInputTo)
{
    if (!kcstrInputTo) {
        LOG_NULL_PARAMETER("kcstrInputTo");
        return false;
    }
    logNormal("Send message mode: ", "Windows api mode");
    const bool sent = sendIPCMsgWin(kcstrInputTo);
    if (sent) {
        logNormal("Send message final result: ", "Success");
    } else {
        logError("Send message final result: ", "Fail");
    }
    return sent;
}

void handleTrayCopyData(const platform::CopyData* data)
{
    // Every path below ends in freeMessage after the last read of the message's fields, so
    // Instruction and Message stay valid while compared and logged.
    TolvanestMessage* message = parseCopyDataMessage(data);
    if (!verifyMessage(message)) {
        logWarning("", "Verify TolvanestMessage fail");
        freeMessage(message);
        return;
    }
    const char* instruction = message->Instruction;
    logNormal("Receive COPYDATA message: ", instruction);
    // Start only sets the wanted state; the Keeper sees it in its wait loops, so nothing is
    // launched on this thread.
    if (strcmp(instruction, kInstructionMonitorStart) == 0 || strcmp(instruction, kInstructionStart) == 0) {
        KeeperState.store(kKeeperRun);
    } else if (strcmp(instruction, kInstructionStop) == 0) {
        // Stop, Restart and Suicide block the main thread while killProcessByName waits for the
        // service to end, about 3 s for each round of checks.
        stopMainProgram();
    } else if (strcmp(instruction, kInstructionRestart) == 0) {
        restartMainProgram();
    } else if (strcmp(instruction, kInstructionSuicide) == 0) {
        MonitorFinal();
    } else {
        // An unknown instruction only has both of its texts logged; nothing is answered.
        logNormal("Receive unknow instruction: ", instruction);
        logNormal("Receive unknow message: ", message->Message);
    }
    freeMessage(message);
}
