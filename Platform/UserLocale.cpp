// The user's locale from the environment (see UserLocale.h).
#include "Platform/UserLocale.h"

#include <cstdlib>

namespace platform {

std::string userLocaleFromEnvironment()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

}  // namespace platform
