// A loaded library owned by one object: loaded by full path when the loader
// is built (or an error thrown), freed when it is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/DynamicLibrary.h"

namespace Qel::OS::Utility {

// Load flag: the library's own folder is searched for what it needs, not the
// program's. Always given with a full path.
inline constexpr uint32_t kLoadWithAlteredSearchPath = 8;

class LibraryLoader {
public:
    // Throws std::runtime_error "Failed to load library. Library = <path as
    // UTF-8>, Error code = <system error code>".
    LibraryLoader(const std::u16string& path, uint32_t flags);
    ~LibraryLoader();

    LibraryLoader(const LibraryLoader&) = delete;
    LibraryLoader& operator=(const LibraryLoader&) = delete;

    // The address of an exported function; throws std::runtime_error "Failed
    // to load API. API = <name>, Error code = <system error code>" when the
    // library has none of that name.
    void* procAddress(const char* name) const;

    template <typename Function>
    Function procAddress(const char* name) const
    {
        return reinterpret_cast<Function>(procAddress(name));
    }

private:
    platform::Library module_;
};

}  // namespace Qel::OS::Utility
