// The front end's settings (see HttpsSettings.h).
#include "Tolvanest/HttpsSettings.h"

#include "TolvanestUtil/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal number without sign or blanks around it.
bool readDecimal(const char* text, unsigned long long& value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    value = strtoull(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

}  // namespace

std::string servicePortSetting()
{
    const char* override = getenv(kPortsVariable);
    if (override && *override)
        return std::string("port=") + override;
    return kDefaultPortSetting;
}

bool readServicePorts(int32_t ports[3])
{
    const std::string setting = servicePortSetting();
    int read[3] = {0, 0, 0};
    int used = 0;
    const bool parsed = sscanf(setting.c_str(), "port=%d %d %d%n", &read[0], &read[1], &read[2], &used) == 3 &&
                        setting.find_first_not_of(' ', static_cast<size_t>(used)) == std::string::npos;
    bool inRange = parsed;
    for (int port : read)
        inRange = inRange && port >= 1 && port <= 65535;
    if (!inRange) {
        logError("Support port setting invalid: ", setting.c_str());
        return false;
    }
    char joined[64];
    snprintf(joined, sizeof joined, "%d %d %d", read[0], read[1], read[2]);
    logNormal("Support port: ", joined);
    for (int i = 0; i < 3; ++i)
        ports[i] = read[i];
    return true;
}

size_t readMaxBodyBytes()
{
    const char* setting = getenv(kMaxBodyVariable);
    if (!setting || !*setting)
        return kDefaultMaxBodyBytes;
    unsigned long long value = 0;
    if (!readDecimal(setting, value) || value == 0 || value > SIZE_MAX / 2) {
        logWarning("Request body limit setting invalid, using 16 MiB: ", setting);
        return kDefaultMaxBodyBytes;
    }
    return static_cast<size_t>(value);
}
