// What the programs ask of the system about itself: random bytes, the user's
// name and the operating-system profile.
//
// The profile stands for the Windows version the programs detect. It comes from
// the environment variable TOLVANEST_OSVERSION, a list of words separated by
// blanks or commas, case ignored:
//
//   <major>.<minor>[.<build>]   the version (required, first word); build 0 when left out
//   workstation | server | domaincontroller
//                               the product type (default workstation)
//   x64 | amd64 | ia64 | x86 | arm64
//                               the processor architecture (default x64)
//   r2                          the "Server 2003 R2" system metric is set
//   homeserver                  the suite mask has the Windows Home Server bit
//
// Unset or empty, the profile is "10.0.19045 workstation x64" (Windows 10,
// 64-bit). Examples: "5.1.2600 x86" (XP), "5.2.3790 server r2 homeserver"
// (Home Server), "10.0.22621" (Windows 11), "6.1.7601 server" (Server 2008 R2).
// Any other word, or a malformed version, makes the profile invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Fills buffer with count bytes from the kernel's random generator (getrandom).
bool randomBytes(void* buffer, size_t count);

// The name of the user running this process, from the password database; the
// empty text (errno set) when there is none.
std::string userName();

enum class ProductType { Workstation, Server, DomainController };
enum class ProcessorArchitecture { X86, X64, Ia64, Arm64 };

struct OsProfile {
    uint32_t major = 10;
    uint32_t minor = 0;
    uint32_t build = 19045;
    ProductType productType = ProductType::Workstation;
    ProcessorArchitecture architecture = ProcessorArchitecture::X64;
    bool serverR2 = false;    // the "Server 2003 R2" system metric
    bool homeServer = false;  // the Windows Home Server suite bit
};

// Reads a profile text in the format above; false (profile untouched) when
// it is malformed. The empty text gives the default profile.
bool parseOsProfile(std::string_view text, OsProfile& profile);

// The profile of this process, from TOLVANEST_OSVERSION; false (errno EINVAL)
// when the variable holds a malformed profile.
bool osProfile(OsProfile& profile);

}  // namespace platform
