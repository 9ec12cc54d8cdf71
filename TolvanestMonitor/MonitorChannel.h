// The monitor's side of the message channel: the sender (the monitor is the
// only program that sends, and only TolvanestInstruction_Suicide), and the
// instructions its tray window takes by copy-data messages on the main
// thread. Its channel window "VellacorMonitor" and lock-mode poller are the
// shared receivers (TolvanestUtil/Message.h), started by the Keeper with the
// callbacks of ServiceControl.h.
#pragma once

#include "Platform/Window.h"

// Sends TolvanestInstruction_Suicide to the channel by window and by lock mode
// (sendIPCMsgWin), logging "Send message mode: " before and "Send message
// final result: " after. Null: the warning, false.
bool sendIPCMessage(const char* kcstrInputTo);

// The tray window's copy-data message: parsed and verified as the channel
// window does; then MonitorStart and Start set KeeperState to 1, Stop,
// Restart and Suicide run stopMainProgram, restartMainProgram and
// MonitorFinal, anything else is logged as unknown. A message that does not
// verify is only logged.
void handleTrayCopyData(const platform::CopyData* data);
