// The system folder, from which system libraries are loaded by full path.
#pragma once

#include <string>

namespace Qel::OS::Utility {

// The system folder, Windows-shaped ("C:\Windows\System32"); a 32-bit program
// on a 64-bit system gets the 32-bit system folder. Throws std::runtime_error
// "Failed to get system known folder. ID = 4, Error Code = <HRESULT>" when it
// cannot be had.
std::u16string getSystemFolder();

}  // namespace Qel::OS::Utility
