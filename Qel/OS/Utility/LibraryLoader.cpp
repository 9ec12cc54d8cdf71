// A loaded library owned by one object (see LibraryLoader.h).
#include "Qel/OS/Utility/LibraryLoader.h"

#include <stdexcept>

#include <fmt/format.h>

#include "Platform/DynamicLibrary.h"
#include "Platform/WideText.h"

namespace Qel::OS::Utility {

LibraryLoader::LibraryLoader(const std::u16string& path, uint32_t /*flags*/)
{
    // The platform loader always resolves a library's own needs beside it,
    // never through the current folder, which is what the one flag the
    // system passes asks for.
    module_ = platform::loadLibrary(path);
    if (module_ == nullptr) {
        const uint32_t error = platform::libraryError();
        throw std::runtime_error(
            fmt::format("Failed to load library. Library = {}, Error code = {}", platform::utf8Of(path), error));
    }
}

LibraryLoader::~LibraryLoader() { platform::freeLibrary(module_); }

void* LibraryLoader::procAddress(const char* name) const
{
    void* address = platform::findSymbol(module_, name);
    if (address == nullptr) {
        throw std::runtime_error(
            fmt::format("Failed to load API. API = {}, Error code = {}", name, platform::libraryError()));
    }
    return address;
}

}  // namespace Qel::OS::Utility
