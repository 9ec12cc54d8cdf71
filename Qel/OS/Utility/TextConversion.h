// UTF-8 to wide text for the core classes.
#pragma once

#include <string>
#include <string_view>

namespace Qel::OS::Utility {

// The empty text gives the empty text; malformed UTF-8 becomes U+FFFD.
// Throws std::runtime_error "Conversion Failed. Error code = <code>" when
// nothing could be converted.
std::u16string utf8ToWide(std::string_view text);

}  // namespace Qel::OS::Utility
