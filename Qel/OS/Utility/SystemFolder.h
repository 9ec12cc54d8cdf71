// The system folder, from which system libraries are loaded by full path.
#pragma once

#include <string>

namespace Qel::OS::Utility {

// The system folder, Windows-shaped ("C:\Windows\System32"); a 32-bit program
// on a 64-bit system gets the 32-bit system folder. Throws std::runtime_error
// "Failed to get system known folder. ID = 4, Error Code = <HRESULT>" when it
// cannot be had.
std::u16string getSystemFolder();

namespace Detail {
// getSystemFolder for a program of either width: a 32-bit program on a 64-bit
// system (any processor architecture but x86 in the OS profile) gets the
// Windows folder's "SysWOW64"; otherwise the system folder. Throws as
// getSystemFolder does, and "Failed to call IsWow64Process. Error code = 87"
// when a 32-bit program cannot tell (a malformed OS profile).
std::u16string systemFolderFor(bool thirtyTwoBitProgram);
}  // namespace Detail

}  // namespace Qel::OS::Utility
