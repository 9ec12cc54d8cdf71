// The probe program (tests/ProcessProbe.cpp) under a file name of its own in a
// test installation, so tests running at the same time never find or end each
// other's probes by name; and a handle that closes itself.
#pragma once

#include "Platform/FileSystem.h"
#include "Platform/KernelObjects.h"
#include "Platform/KnownFolders.h"
#include "tests/support/TestInstallation.h"

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <memory>
#include <string>

namespace platform_test {

struct ProbeProgram {
    std::string fileName;     // "Probe<pid>_<n>_ProcessProbe.exe"
    std::string windowsPath;  // "C:\Probes\<fileName>"
};

inline ProbeProgram installProbe(const tolvanest_test::TestInstallation& installation)
{
    static std::atomic<int> counter{0};
    ProbeProgram probe;
    probe.fileName = "Probe" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_ProcessProbe.exe";
    probe.windowsPath = "C:\\Probes\\" + probe.fileName;
    std::string built;
    platform::toNativePath(platform::programFolder() + "\\ProcessProbe.exe", built);
    std::string target = installation.native(probe.windowsPath);
    platform::createFolderTree("C:\\Probes");
    if (platform::copyFileExclusive(built, target))
        chmod(target.c_str(), 0700);
    return probe;
}

struct HandleCloser {
    void operator()(platform::KernelHandle* h) const { platform::closeHandle(h); }
};
using HandleGuard = std::unique_ptr<platform::KernelHandle, HandleCloser>;

}  // namespace platform_test
