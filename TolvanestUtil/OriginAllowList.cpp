// The allow-list of page origins (see OriginAllowList.h).
#include "TolvanestUtil/OriginAllowList.h"

#include "Platform/AsciiText.h"
#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "TolvanestUtil/Log.h"

#include <atomic>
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

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// How often the file is looked at, at most: every request checks its origin.
constexpr int64_t kLookIntervalNs = kNanosecondsPerSecond;
// A file changed this recently may change again within the same clock tick,
// leaving its stamp as it was ("racy" stamps): it is read again at the next look.
constexpr int64_t kSettledNs = 2 * kNanosecondsPerSecond;

int64_t systemMonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

std::atomic<AllowListClock> lookClock{systemMonotonicNs};

// The list as last read, with the file's stamp at that time. The file is
// looked at (one stat) at most once a second, and read again only when it has
// changed; its path is mapped to a native one once per setting.
struct CachedAllowList {
    std::mutex lock;
    std::string setting;     // TOLVANEST_ALLOWED_ORIGINS as last seen ("" when unset)
    bool looked = false;     // the file has been looked at for this setting
    int64_t lookedAtNs = 0;  // when, by lookClock
    std::string path;        // the list's path as configured (logged)
    std::string nativePath;  // where it lies; "" when the path has no native form
    platform::FileStamp stamp;
    bool stamped = false;  // the stamp can be trusted to show the next change
    bool loaded = false;
    int loadError = 0;
    OriginAllowList list;
    // The last origin matched against this list and the answer: a page sends
    // request after request from the same origin.
    bool verdictKept = false;
    std::string verdictOrigin;
    bool verdictAllowed = false;
};

CachedAllowList& cachedAllowList()
{
    static CachedAllowList cache;
    return cache;
}

// Reads the list file and the stamp of what it read; false (errno set, the
// list empty) when it is missing, unreadable or not protected as settings
// files must be, or too large.
bool loadOriginAllowListStamped(const std::string& path, OriginAllowList& list, platform::FileStamp& stamp)
{
    list = OriginAllowList();
    std::string text;
    if (!platform::readProtectedFile(path, kAllowListMaxBytes, text, stamp))
        return false;
    list = parseOriginAllowList(text);
    return true;
}

// Looks at the file and reads it again when it changed (cache locked). Without
// a stamp to compare with (the first look, in every module that checks
// origins) the file is read at once, its stamp taken as it is read.
void lookAtAllowList(CachedAllowList& cache, int64_t nowNs)
{
    cache.looked = true;
    cache.lookedAtNs = nowNs;
    // A "C:\" path cannot be mapped while the drive root is missing: tried
    // again at each look until it can.
    if (cache.nativePath.empty() && !platform::toNativePath(cache.path, cache.nativePath))
        cache.nativePath.clear();
    platform::FileStamp stamp;
    bool stamped = false;
    if (cache.stamped) {
        stamped = !cache.nativePath.empty() && platform::fileStamp(cache.nativePath, stamp);
        if (stamped && stamp == cache.stamp)
            return;
    }
    if (cache.nativePath.empty()) {
        cache.loaded = false;
        cache.list = OriginAllowList();
        cache.loadError = ENOENT;
    } else {
        cache.loaded = loadOriginAllowListStamped(cache.nativePath, cache.list, stamp);
        cache.loadError = errno;
        stamped = cache.loaded;
    }
    cache.verdictKept = false;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t wallNs = static_cast<int64_t>(wall.tv_sec) * kNanosecondsPerSecond + wall.tv_nsec;
    cache.stamped = stamped && wallNs - stamp.modifiedNs > kSettledNs && wallNs - stamp.changedNs > kSettledNs;
    cache.stamp = stamp;
}

}  // namespace

void setOriginAllowListClock(AllowListClock clock) { lookClock.store(clock ? clock : systemMonotonicNs); }

bool isOriginAllowed(const char* origin)
{
    const char* named = getenv(kAllowListVariable);
    const std::string_view setting = named ? named : "";
    CachedAllowList& cache = cachedAllowList();
    std::lock_guard<std::mutex> hold(cache.lock);
    const int64_t nowNs = lookClock.load()();
    if (!cache.looked || setting != cache.setting) {
        cache.setting = std::string(setting);
        cache.path = originAllowListPath();
        cache.nativePath.clear();
        cache.stamped = false;
        lookAtAllowList(cache, nowNs);
    } else if (nowNs - cache.lookedAtNs >= kLookIntervalNs) {
        lookAtAllowList(cache, nowNs);
    }
    const std::string& path = cache.path;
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
    bool allowed = false;
    if (origin && origin[0]) {
        if (!cache.verdictKept || cache.verdictOrigin != origin) {
            cache.verdictOrigin = origin;
            cache.verdictAllowed = originAllowed(list, origin);
            cache.verdictKept = true;
        }
        allowed = cache.verdictAllowed;
    }
    if (allowed)
        logNormal("Origin allowed: ", origin);
    else
        logWarning("Origin not allowed: ", origin ? origin : "");
    return allowed;
}
