// UTF-8 to wide text (see TextConversion.h).
#include "Qel/OS/Utility/TextConversion.h"

#include <stdexcept>

#include <fmt/format.h>

#include "Platform/WideText.h"

namespace Qel::OS::Utility {

namespace {
// The system's code for text that has no wide form.
constexpr uint32_t kNoUnicodeTranslation = 1113;
}  // namespace

std::u16string utf8ToWide(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    std::u16string wide = platform::utf16Of(text);
    if (wide.empty()) {
        throw std::runtime_error(fmt::format("Conversion Failed. Error code = {:#08x}", kNoUnicodeTranslation));
    }
    return wide;
}

}  // namespace Qel::OS::Utility
