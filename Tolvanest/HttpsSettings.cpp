// The front end's settings (see HttpsSettings.h).
#include "Tolvanest/HttpsSettings.h"

#include "TolvanestUtil/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal number without sign or blanks around it.
bool readDecimal(const char* text, unsigned long long& value)
{
    // The first character must be a digit. This refuses null and empty text, and also the leading
    // blanks and sign that strtoull would otherwise skip or accept.
    if (!text || *text < '0' || *text > '9')
        return false;
    // errno is cleared so that strtoull's ERANGE on a number past unsigned long long is caught.
    // The end check refuses trailing text such as "80x".
    errno = 0;
    char* end = nullptr;
    value = strtoull(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

}  // namespace

std::string servicePortSetting()
{
    // An empty TOLVANEST_PORTS counts as unset. Otherwise its text is appended unchecked, and
    // readServicePorts judges it.
    const char* override = getenv(kPortsVariable);
    if (override && *override)
        return std::string("port=") + override;
    return kDefaultPortSetting;
}

bool readServicePorts(int32_t ports[3])
{
    const std::string setting = servicePortSetting();
    static constexpr char kPrefix[] = "port=";
    static constexpr char kBlanks[] = " \t\n\v\f\r";
    // Exactly three words after the prefix, each a plain decimal number: a sign,
    // trailing text or a number past any integer type is not a port.
    int32_t read[3] = {0, 0, 0};
    // With a wrong prefix, valid starts false, the loop never runs and the setting is logged as
    // invalid.
    bool valid = setting.compare(0, sizeof kPrefix - 1, kPrefix) == 0;
    size_t position = sizeof kPrefix - 1;
    int count = 0;
    while (valid) {
        const size_t start = setting.find_first_not_of(kBlanks, position);
        if (start == std::string::npos)
            break;
        // For the last word find_first_of gives npos, and min clamps it to the size. For example,
        // "port=1 2 3" yields the words "1", "2" and "3".
        const size_t end = std::min(setting.find_first_of(kBlanks, start), setting.size());
        unsigned long long port = 0;
        // A fourth word fails count < 3, so "port=1 2 3 4" is refused. Fewer than three words end
        // the loop with count below 3. Ports 0 and 70000 fail the range.
        valid =
            count < 3 && readDecimal(setting.substr(start, end - start).c_str(), port) && port >= 1 && port <= 65535;
        if (valid)
            read[count++] = static_cast<int32_t>(port);
        position = end;
    }
    if (!valid || count != 3) {
        logError("Support port setting invalid: ", setting.c_str());
        return false;
    }
    // 64 bytes holds three numbers of at most five digits each, plus two blanks.
    char joined[64];
    snprintf(joined, sizeof joined, "%d %d %d", read[0], read[1], read[2]);
    logNormal("Support port: ", joined);
    // The ports are copied only after all three are valid, so a failure leaves the caller's array
    // untouched.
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
    // Zero, and any value above half of SIZE_MAX, falls back to the default.
    if (!readDecimal(setting, value) || value == 0 || value > SIZE_MAX / 2) {
        logWarning("Request body limit setting invalid, using 16 MiB: ", setting);
        return kDefaultMaxBodyBytes;
    }
    return static_cast<size_t>(value);
}

unsigned readRequestDeadlineSeconds()
{
    const char* setting = getenv(kRequestDeadlineVariable);
    if (!setting || !*setting)
        return kDefaultRequestDeadlineSeconds;
    unsigned long long value = 0;
    // Accepts 1 to kLongestRequestDeadlineSeconds, so the cast to unsigned loses nothing.
    if (!readDecimal(setting, value) || value == 0 || value > kLongestRequestDeadlineSeconds) {
        logWarning("Request deadline setting invalid, using 30 s: ", setting);
        return kDefaultRequestDeadlineSeconds;
    }
    return static_cast<unsigned>(value);
}
