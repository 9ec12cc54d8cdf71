// The process entry of VellacorTolvanestMonitor.exe: WinMain with the command
// line after the program name, then the process ends at once, as the
// channel's receivers end it: the detached threads (Keeper, receivers) may
// still run, so no static destructor may run under them.
#include "TolvanestMonitor/TolvanestMonitor.h"

#include <unistd.h>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    const int code = WinMain(nullptr, nullptr, commandLine.c_str(), 0);
    fflush(nullptr);
    _exit(code);
}
