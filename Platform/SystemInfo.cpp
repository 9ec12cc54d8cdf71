// Random bytes, the user's name and the operating-system profile on Linux.
#include "Platform/SystemInfo.h"

#include "Platform/AsciiText.h"
#include "Platform/LayerHelpers.h"

#include <sys/random.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace platform {

// Calls getrandom until all count bytes are filled, since one call may return fewer. EINTR
// restarts the call. Any other error returns false, with errno as getrandom left it and the buffer
// only partly filled.
bool randomBytes(void* buffer, size_t count)
{
    // Zero bytes succeed before the null check, so a null buffer with count 0 returns true.
    if (count == 0)
        return true;
    if (!buffer) {
        errno = EINVAL;
        return false;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        // Flags 0 read the urandom source and block only until the kernel generator is seeded.
        ssize_t n = getrandom(out + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string userName()
{
    detail::UserAccount account;
    // When the account lookup fails, the empty text is returned and errno is left as that call set
    // it.
    if (!detail::currentUserAccount(account))
        return {};
    // An account whose name is empty counts as no user.
    if (account.name.empty()) {
        errno = ENOENT;
        return {};
    }
    return account.name;
}

namespace {

// A decimal number of at most 9 digits.
bool readNumber(std::string_view text, uint32_t& value)
{
    // At most nine digits keep v below 10^9, so v * 10 + digit cannot overflow uint32_t.
    if (text.empty() || text.size() > 9)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    value = v;
    return true;
}

// "major.minor" or "major.minor.build".
bool readVersion(std::string_view word, OsProfile& profile)
{
    uint32_t parts[3] = {0, 0, 0};
    size_t count = 0;
    // Each pass takes the piece before the next dot. "5.1.2600" gives 5, 1 and 2600; "5.1" stops
    // after two pieces with build left at 0.
    while (count < 3) {
        size_t dot = word.find('.');
        if (!readNumber(word.substr(0, dot), parts[count]))
            return false;
        ++count;
        if (dot == std::string_view::npos)
            break;
        word.remove_prefix(dot + 1);
        if (count == 3)
            return false;  // a fourth piece
    }
    // A lone number such as "10" is not a version.
    if (count < 2)
        return false;
    profile.major = parts[0];
    profile.minor = parts[1];
    profile.build = parts[2];
    return true;
}

}  // namespace

bool parseOsProfile(std::string_view text, OsProfile& profile)
{
    // Fills a copy that starts from the defaults, so profile is written only on success; empty
    // text yields the defaults.
    OsProfile result;
    bool first = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(" \t,", pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        // Adjacent separators give empty words that are skipped: "6.1, server" yields "6.1", ""
        // and "server".
        pos = end + 1;
        if (word.empty())
            continue;
        // Only the first nonempty word is read as the version, so "server 6.1" fails. Later words
        // may repeat, and the last product type or architecture wins.
        if (first) {
            if (!readVersion(word, result))
                return false;
            first = false;
        } else if (equalNoCase(word, "workstation")) {
            result.productType = ProductType::Workstation;
        } else if (equalNoCase(word, "server")) {
            result.productType = ProductType::Server;
        } else if (equalNoCase(word, "domaincontroller")) {
            result.productType = ProductType::DomainController;
        } else if (equalNoCase(word, "x64") || equalNoCase(word, "amd64")) {
            result.architecture = ProcessorArchitecture::X64;
        } else if (equalNoCase(word, "ia64")) {
            result.architecture = ProcessorArchitecture::Ia64;
        } else if (equalNoCase(word, "x86")) {
            result.architecture = ProcessorArchitecture::X86;
        } else if (equalNoCase(word, "arm64")) {
            result.architecture = ProcessorArchitecture::Arm64;
        } else if (equalNoCase(word, "r2")) {
            result.serverR2 = true;
        } else if (equalNoCase(word, "homeserver")) {
            result.homeServer = true;
        } else {
            return false;
        }
    }
    profile = result;
    return true;
}

bool osProfile(OsProfile& profile)
{
    const char* text = getenv("TOLVANEST_OSVERSION");
    // An unset variable is parsed as empty text and gives the default profile.
    if (!parseOsProfile(text ? text : "", profile)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace platform
