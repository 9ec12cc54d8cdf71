// The Keeper: the thread that launches the service and launches it again when
// it ends. It first stops any service left from an earlier monitor and
// starts the monitor's channel receivers; then, while KeeperState is 1 (Start),
// it runs attempts 0 to 7 of "VellacorTolvanestMain.exe <attempt>", each
// launch waited for, and gives up for good after the eighth. A Stop makes it
// wait; a Restart (state 3) launches anew at attempt 0 whenever the service
// ends, without limit; a locked or disconnected session makes it sleep until
// the session is back.
#pragma once

// The thread body; returns only when it gives up.
void Keeper();
