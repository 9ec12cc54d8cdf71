// The allow-list of page origins (see OriginAllowList.h).
#include "TolvanestUtil/OriginAllowList.h"

#include "Platform/AsciiText.h"
#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "TolvanestUtil/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr char kAllowListVariable[] = "TOLVANEST_ALLOWED_ORIGINS";
constexpr char kAllowListFileName[] = "AllowedOrigins.txt";
// A list file larger than this is refused as a whole.
constexpr size_t kAllowListMaxBytes = 64 * 1024;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
using platform::asciiLower;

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
        if (platform::hexDigitValue(c) < 0 && c != ':' && c != '.')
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
        parsed.host += asciiLower(c);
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
        line = platform::trimBlanks(line);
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
    std::string text;
    if (!platform::readProtectedFile(path, kAllowListMaxBytes, text))
        return false;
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

namespace {

// The list as last read, with the file's stamp at that time: every request
// checks its origin, and the file is read again only when it has changed.
struct CachedAllowList {
    std::mutex lock;
    std::string path;
    platform::FileStamp stamp;
    bool stamped = false;
    bool loaded = false;
    int loadError = 0;
    OriginAllowList list;
};

CachedAllowList& cachedAllowList()
{
    static CachedAllowList cache;
    return cache;
}

}  // namespace

bool isOriginAllowed(const char* origin)
{
    const std::string path = originAllowListPath();
    CachedAllowList& cache = cachedAllowList();
    std::lock_guard<std::mutex> hold(cache.lock);
    platform::FileStamp stamp;
    const bool stamped = platform::fileStamp(path, stamp);
    if (!stamped || !cache.stamped || path != cache.path || !(stamp == cache.stamp)) {
        cache.path = path;
        cache.loaded = loadOriginAllowList(path, cache.list);
        cache.loadError = errno;
        // A file that could not be looked up is read again next time, and so
        // is one changed within the last seconds: a second write in the same
        // clock tick would leave the stamp as it is ("racy" stamps).
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        const int64_t settledNs = 2 * 1000000000LL;
        cache.stamped = stamped && nowNs - stamp.modifiedNs > settledNs && nowNs - stamp.changedNs > settledNs;
        cache.stamp = stamp;
    }
    const OriginAllowList& list = cache.list;
    if (!cache.loaded) {
        const int error = cache.loadError;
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
