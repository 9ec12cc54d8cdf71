// The allow-list of page origins (see OriginAllowList.h).
#include "TolvanestUtil/OriginAllowList.h"

#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "TolvanestUtil/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAllowListVariable[] = "TOLVANEST_ALLOWED_ORIGINS";
constexpr char kAllowListFileName[] = "AllowedOrigins.txt";
// A list file larger than this is refused as a whole.
constexpr size_t kAllowListMaxBytes = 64 * 1024;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowered(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool validScheme(std::string_view scheme)
{
    if (scheme.empty() || !isAlpha(scheme.front()))
        return false;
    for (char c : scheme)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

bool validHostName(std::string_view host)
{
    if (host.empty() || host.front() == '.' || host.back() == '.')
        return false;
    for (char c : host)
        if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '.' && c != '_')
            return false;
    return host.find("..") == std::string_view::npos;
}

// "[...]" holding an IPv6 address's characters.
bool validBracketHost(std::string_view host)
{
    if (host.size() < 4 || host.front() != '[' || host.back() != ']')
        return false;
    for (char c : host.substr(1, host.size() - 2))
        if (!isDigit(c) && !(lowered(c) >= 'a' && lowered(c) <= 'f') && c != ':' && c != '.')
            return false;
    return true;
}

int32_t defaultPort(const std::string& scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return -1;
}

bool parsePort(std::string_view text, int32_t& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    int32_t value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::string originAllowListPath()
{
    const char* named = getenv(kAllowListVariable);
    if (named && named[0])
        return named;
    return platform::programFolder() + "\\" + kAllowListFileName;
}

bool parsePageOrigin(std::string_view text, PageOrigin& out, bool allowWildcard)
{
    const size_t separator = text.find("://");
    if (separator == std::string_view::npos)
        return false;
    std::string_view scheme = text.substr(0, separator);
    std::string_view rest = text.substr(separator + 3);
    if (!validScheme(scheme) || rest.empty())
        return false;

    std::string_view host;
    std::string_view portText;
    bool hasPort = false;
    if (rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return false;
        host = rest.substr(0, close + 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            portText = after.substr(1);
            hasPort = true;
        }
        if (!validBracketHost(host))
            return false;
    } else {
        const size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = rest.substr(colon + 1);
            hasPort = true;
        }
    }

    PageOrigin parsed;
    if (host.empty())
        return false;
    if (host.front() != '[') {
        if (allowWildcard && host.size() > 2 && host.substr(0, 2) == "*.") {
            parsed.anySubdomain = true;
            host.remove_prefix(2);
        }
        if (!validHostName(host))
            return false;
    }

    parsed.scheme = std::string(scheme);
    parsed.host.reserve(host.size());
    for (char c : host)
        parsed.host += lowered(c);
    if (hasPort) {
        if (!parsePort(portText, parsed.port))
            return false;
    } else {
        parsed.port = defaultPort(parsed.scheme);
    }
    out = std::move(parsed);
    return true;
}

OriginAllowList parseOriginAllowList(std::string_view text)
{
    OriginAllowList list;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t comment = line.find('#');
        if (comment != std::string_view::npos)
            line = line.substr(0, comment);
        line = trimmed(line);
        if (line.empty())
            continue;
        PageOrigin origin;
        if (parsePageOrigin(line, origin, true))
            list.origins.push_back(std::move(origin));
        else
            list.rejectedLines.emplace_back(line);
    }
    return list;
}

bool loadOriginAllowList(const std::string& path, OriginAllowList& list)
{
    list = OriginAllowList();
    FILE* file = platform::openProtectedFile(path, "rb");
    if (!file)
        return false;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        if (text.size() > kAllowListMaxBytes)
            break;
    }
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        errno = EIO;
        return false;
    }
    if (text.size() > kAllowListMaxBytes) {
        errno = EFBIG;
        return false;
    }
    list = parseOriginAllowList(text);
    return true;
}

bool originAllowed(const OriginAllowList& list, std::string_view origin)
{
    PageOrigin page;
    if (!parsePageOrigin(origin, page, false))
        return false;
    for (const PageOrigin& allowed : list.origins) {
        if (allowed.scheme != page.scheme || allowed.port != page.port)
            continue;
        if (!allowed.anySubdomain) {
            if (allowed.host == page.host)
                return true;
            continue;
        }
        // A subdomain: something, a dot, then the domain.
        if (page.host.size() > allowed.host.size() + 1 &&
            page.host.compare(page.host.size() - allowed.host.size(), allowed.host.size(), allowed.host) == 0 &&
            page.host[page.host.size() - allowed.host.size() - 1] == '.')
            return true;
    }
    return false;
}

bool isOriginAllowed(const char* origin)
{
    const std::string path = originAllowListPath();
    OriginAllowList list;
    if (!loadOriginAllowList(path, list)) {
        const int error = errno;
        const char* why = error == ENOENT   ? "missing"
                          : error == EACCES ? "not protected (owner or write permission)"
                          : error == EFBIG  ? "too large"
                                            : "unreadable";
        logError("Allowed origin list ", why);
        logError("Allowed origin list unusable, every origin is refused: ", path.c_str());
    } else {
        for (const std::string& line : list.rejectedLines)
            logWarning("Allowed origin line ignored: ", line.c_str());
        if (list.origins.empty())
            logError("Allowed origin list empty, every origin is refused: ", path.c_str());
    }
    const bool allowed = origin && origin[0] && originAllowed(list, origin);
    if (allowed)
        logNormal("Origin allowed: ", origin);
    else
        logWarning("Origin not allowed: ", origin ? origin : "");
    return allowed;
}
