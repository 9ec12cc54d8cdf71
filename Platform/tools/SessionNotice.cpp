// TolvanestSessionNotice: injects a session notice (lock, unlock, connect,
// disconnect, ...) into the user's session, as the system would on a real
// desktop. Every window of this user that registered for session notices
// gets it.
//
//   TolvanestSessionNotice <notice>
//     <notice>: console-connect (1), console-disconnect (2), remote-connect (3),
//               remote-disconnect (4), logon (5), logoff (6), lock (7),
//               unlock (8), remote-control (9), create (10), terminate (11),
//               or the code as a number.
//
// Prints the number of windows reached; exit code 0, or 2 for a wrong call.
#include "Platform/SessionNotice.h"

#include <cstdio>

int main(int argc, char** argv)
{
    uint32_t code = 0;
    if (argc != 2 || !platform::sessionNoticeCode(argv[1], code)) {
        fprintf(stderr,
                "usage: TolvanestSessionNotice <console-connect|console-disconnect|remote-connect|"
                "remote-disconnect|logon|logoff|lock|unlock|remote-control|create|terminate|code>\n");
        return 2;
    }
    int reached = platform::broadcastSessionNotice(code);
    printf("%d\n", reached);
    return 0;
}
