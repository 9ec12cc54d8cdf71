// The installation's allow-list of page origins: only a page whose origin is
// on it may open a session. The service checks it before any session work and
// the adapter's Tolvanest_Unlock checks it again; both use this one matcher.
//
// The list is the file named by the environment variable
// TOLVANEST_ALLOWED_ORIGINS, or "AllowedOrigins.txt" in the program folder. It
// is read only when it belongs to the user or to root and neither its group
// nor others may write it. One origin per line, scheme://host[:port]; '#'
// starts a comment (to the end of the line); blank lines are skipped; a line
// that is no origin is skipped with a warning.
//
// Matching: the scheme exactly; the host without regard to case; a missing
// port is the scheme's default (http and ws 80, https and wss 443), so
// https://a.example matches https://a.example:443; a host written "*.d"
// matches every subdomain of d (x.d, y.x.d), not d itself. No file, an
// unusable file or a list without origins refuses every origin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One origin: scheme and host as written (host lower-cased), port or -1 for a
// scheme without default port; `anySubdomain` for a "*." host (`host` is then
// the domain after "*.").
struct PageOrigin {
    std::string scheme;
    std::string host;
    int32_t port = -1;
    bool anySubdomain = false;
};

struct OriginAllowList {
    std::vector<PageOrigin> origins;
    // The lines skipped as no origin, as written.
    std::vector<std::string> rejectedLines;
};

// Native or Windows-shaped path of the list file: TOLVANEST_ALLOWED_ORIGINS
// when set and not empty, else the program folder's "AllowedOrigins.txt".
std::string originAllowListPath();

// Parses "scheme://host[:port]" (no user, path, query or fragment; an IPv6
// host in brackets). `allowWildcard` lets the host start with "*.".
bool parsePageOrigin(std::string_view text, PageOrigin& out, bool allowWildcard);

// Parses the text of a list file.
OriginAllowList parseOriginAllowList(std::string_view text);

// The origin is on the list.
bool originAllowed(const OriginAllowList& list, std::string_view origin);

// Matches the origin against the list, logging the outcome (a missing file
// or an empty list with an error line saying that every origin is refused).
// Null or empty origin: refused. The list is kept between calls: the file is
// looked at (one stat) at most once a second and read again only when it has
// changed, so a change takes effect within about a second; a new value of
// TOLVANEST_ALLOWED_ORIGINS takes effect at once.
bool isOriginAllowed(const char* origin);

// Test seam: the monotonic clock, in nanoseconds, that paces the looks at the
// file; null puts the system's clock back.
using AllowListClock = int64_t (*)();
void setOriginAllowListClock(AllowListClock clock);
