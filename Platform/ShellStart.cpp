// Starting a program hidden by its absolute path (see ShellStart.h).
#include "Platform/ShellStart.h"

#include "Platform/KernelObjects.h"
#include "Platform/Process.h"

#include <cerrno>
#include <string>

namespace platform {

int shellStartHidden(const PathArg& path, std::string_view parameters)
{
    // The path becomes the quoted first word of a command line, so it may not
    // hold a quote of its own (no Windows path does).
    if (path.isNull() || !isAbsoluteWindowsPath(path.text()) || path.text().find('"') != std::string::npos)
        return EINVAL;
    std::string commandLine = "\"" + path.text() + "\"";
    if (!parameters.empty())
        commandLine += " " + std::string(parameters);
    errno = 0;
    Handle process = startProcess(commandLine);
    if (!process)
        return errno != 0 ? errno : EINVAL;
    closeHandle(process);  // it runs on; it is reaped when it ends
    return 0;
}

}  // namespace platform
