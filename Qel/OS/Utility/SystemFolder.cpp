// The system folder (see SystemFolder.h).
#include "Qel/OS/Utility/SystemFolder.h"

#include <stdexcept>

#include <fmt/format.h>

#include "Platform/KnownFolders.h"
#include "Platform/SystemInfo.h"
#include "Platform/WideText.h"

namespace Qel::OS::Utility {

namespace {

// Both codes are only used to fill the error messages below; no lookup is made with them.
constexpr int kSystemFolderId = 4;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kUnspecifiedFailure = 0x80004005;

// A 32-bit program on a 64-bit system.
bool runsUnderWow64(bool thirtyTwoBitProgram)
{
    // A 64-bit program is never treated as running under WOW64, so no OS profile is read for it.
    if (!thirtyTwoBitProgram) {
        return false;
    }
    platform::OsProfile profile;
    if (!platform::osProfile(profile)) {
        throw std::runtime_error(fmt::format("Failed to call IsWow64Process. Error code = {}", kErrorInvalidParameter));
    }
    // Any architecture other than x86 counts as a 64-bit system.
    return profile.architecture != platform::ProcessorArchitecture::X86;
}

}  // namespace

// The program's width is fixed when it is compiled: 4-byte pointers make it a 32-bit program.
std::u16string getSystemFolder() { return Detail::systemFolderFor(sizeof(void*) == 4); }

std::u16string Detail::systemFolderFor(bool thirtyTwoBitProgram)
{
    std::string folder;
    if (runsUnderWow64(thirtyTwoBitProgram)) {
        folder = platform::windowsFolder();
        // An empty Windows folder stays empty, so it reaches the throw below instead of becoming
        // the bare "\SysWOW64".
        if (!folder.empty()) {
            folder += "\\SysWOW64";
        }
    } else {
        folder = platform::systemFolder();
    }
    // Both branches end here, so a failure in either gives the same error.
    if (folder.empty()) {
        throw std::runtime_error(fmt::format("Failed to get system known folder. ID = {}, Error Code = {:#08x}",
                                             kSystemFolderId, kUnspecifiedFailure));
    }
    return platform::utf16Of(folder);
}

}  // namespace Qel::OS::Utility
