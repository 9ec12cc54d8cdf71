// The domain allow-list (see checkURL.h): building the pattern list from a
// domain list, the origin form check and the linear wildcard matcher.
#include "TolvanestUtil/checkURL.h"

#include "Platform/AsciiText.h"
#include "TolvanestUtil/Log.h"

#include <cstring>
#include <exception>

// The one pattern list shared by setUnlockURL, which fills it, checkUnlockDomain, which reads it,
// and clearUnlockURL.
UnlockPatternList unlockPatternList;

namespace {

using platform::asciiLower;

// Lowers ASCII letters only, through platform::asciiLower, so case folding does not depend on the
// locale.
std::string lowerCopy(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

// The same six characters that isspace accepts in the C locale, without locale lookups or sign
// problems with char.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only the text is lowered, so `prefix` must already be written in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != prefix[i])
            return false;
    return true;
}

// Length of "http://" or "https://" at the start (any letter case), else 0.
size_t schemeLength(std::string_view url)
{
    if (startsWithNoCase(url, "http://"))
        return 7;
    if (startsWithNoCase(url, "https://"))
        return 8;
    return 0;
}

// First position at or after `from` where `needle` (not empty) occurs in
// `text`, or npos: Knuth-Morris-Pratt, so the text is read once.
size_t findLinear(std::string_view text, size_t from, std::string_view needle)
{
    // border[i] is the length of the longest proper prefix of needle[0..i] that is also its
    // suffix; for "abab" this is 0, 0, 1, 2.
    std::vector<size_t> border(needle.size(), 0);
    for (size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = border[k - 1];
        if (needle[i] == needle[k])
            ++k;
        border[i] = k;
    }
    // On a mismatch k falls back through border and i never moves back, so each text character is
    // read once.
    for (size_t i = from, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != needle[k])
            k = border[k - 1];
        if (text[i] == needle[k])
            ++k;
        // k reached the needle's length at i, so the match began needle.size() - 1 characters
        // earlier.
        if (k == needle.size())
            return i + 1 - needle.size();
    }
    return std::string_view::npos;
}

// Whole-text match of lower-cased pattern and text.
bool wildcardMatchLowered(std::string_view pattern, std::string_view text)
{
    size_t firstStar = pattern.find('*');
    if (firstStar == std::string_view::npos)
        return pattern == text;
    size_t lastStar = pattern.rfind('*');
    std::string_view head = pattern.substr(0, firstStar);
    std::string_view tail = pattern.substr(lastStar + 1);
    // Head and tail must fit without overlapping: "a*a" against "a" needs 2 characters and fails
    // here.
    if (head.size() + tail.size() > text.size())
        return false;
    if (text.substr(0, head.size()) != head || text.substr(text.size() - tail.size()) != tail)
        return false;
    // The segments between the first and the last star, each found leftmost
    // after the one before; leftmost is always right when '*' is the only
    // operator, so nothing is ever tried twice.
    std::string_view middle = text.substr(0, text.size() - tail.size());
    // `middle` leaves out the tail, so no segment can borrow the tail's characters; the search
    // starts just after the head.
    size_t at = head.size();
    size_t segmentStart = firstStar + 1;
    // Consecutive stars give empty segments, which are skipped. Trace of "a*b*c" against "axbyc":
    // head "a", tail "c", middle "axby"; "b" is found at 2, `at` becomes 3, segmentStart 4 passes
    // lastStar 3, so the result is true.
    while (segmentStart <= lastStar) {
        size_t segmentEnd = pattern.find('*', segmentStart);
        std::string_view segment = pattern.substr(segmentStart, segmentEnd - segmentStart);
        if (!segment.empty()) {
            size_t found = findLinear(middle, at, segment);
            if (found == std::string_view::npos)
                return false;
            at = found + segment.size();
        }
        segmentStart = segmentEnd + 1;
    }
    return true;
}

// One list piece as it becomes a pattern: a leading '.' gets "*" in front, a
// trailing '.' gets "*" after it.
std::string patternOf(std::string_view piece)
{
    std::string pattern;
    // The piece is never empty here, because setUnlockURL passes only trimmed, non-empty pieces;
    // ".example.com" becomes "*.example.com".
    if (piece.front() == '.')
        pattern += '*';
    pattern += piece;
    if (piece.back() == '.')
        pattern += '*';
    return pattern;
}

}  // namespace

bool wildcardMatchNoCase(std::string_view pattern, std::string_view text)
{
    return wildcardMatchLowered(lowerCopy(pattern), lowerCopy(text));
}

bool unlockHostTooLong(const char* url)
{
    if (!url)
        return false;
    std::string_view text(url);
    size_t start = text.find("://");
    start = (start == std::string_view::npos) ? 0 : start + 3;
    size_t end = text.find_first_of("/:", start);
    if (end == std::string_view::npos)
        end = text.size();
    return end - start > kMaxUnlockHostLength;
}

bool isUnlockOriginForm(std::string_view url)
{
    size_t pos = schemeLength(url);
    if (pos == 0)
        return false;
    // Labels of 1 to 63 letters, digits and inner hyphens, joined by '.'. An
    // IPv4 address is such a host too.
    const size_t hostStart = pos;
    for (;;) {
        const size_t labelStart = pos;
        while (pos < url.size() && (isAlnum(url[pos]) || url[pos] == '-'))
            ++pos;
        const size_t length = pos - labelStart;
        if (length == 0 || length > 63 || url[labelStart] == '-' || url[pos - 1] == '-')
            return false;
        if (pos < url.size() && url[pos] == '.') {
            ++pos;
            continue;
        }
        break;
    }
    if (pos - hostStart > kMaxUnlockHostLength)
        return false;
    if (pos < url.size() && url[pos] == '/')
        ++pos;
    if (pos < url.size() && url[pos] == ':') {
        const size_t digitsStart = ++pos;
        while (pos < url.size() && isDigit(url[pos]))
            ++pos;
        // A ':' with no digits after it is refused.
        if (pos == digitsStart)
            return false;
    }
    return pos == url.size();
}

std::string unlockHostOf(std::string_view url)
{
    std::string_view host = url.substr(schemeLength(url));
    return std::string(host.substr(0, host.find(':')));
}

void clearUnlockURL() { unlockPatternList.patterns.clear(); }

void setUnlockURL(const char* domainList)
{
    // Clearing first means that every early return and every exception below leaves the list empty
    // rather than stale.
    clearUnlockURL();
    if (!domainList || !*domainList)
        return;
    if (std::strlen(domainList) > kMaxDomainListLength) {
        logWarning("setUnlockURL exception: ", "Domain list too long");
        return;
    }
    try {
        // Patterns are built in a local vector and moved in only once complete, so a throw
        // part-way never publishes a partial list.
        std::vector<std::string> patterns;
        std::string_view rest(domainList);
        for (;;) {
            size_t cut = rest.find(';');
            std::string_view piece = rest.substr(0, cut);
            size_t first = 0, last = piece.size();
            while (first < last && isSpace(piece[first]))
                ++first;
            while (last > first && isSpace(piece[last - 1]))
                --last;
            // Pieces that are empty after trimming, as in "a;;b" or a final ';', are dropped.
            if (last > first)
                patterns.push_back(patternOf(piece.substr(first, last - first)));
            if (cut == std::string_view::npos)
                break;
            rest.remove_prefix(cut + 1);
        }
        logNormal("Enable url check list", "");
        for (const std::string& pattern : patterns)
            logNormal("Url check list: ", pattern.c_str());
        unlockPatternList.patterns = std::move(patterns);
    } catch (const std::exception& error) {
        clearUnlockURL();
        logWarning("setUnlockURL exception: ", error.what());
    } catch (...) {
        clearUnlockURL();
        logWarning("setUnlockURL exception: ", "Unknown exception");
    }
}

bool checkUnlockDomain(const char* url)
{
    if (!url) {
        LOG_NULL_PARAMETER("domain");
        return false;
    }
    // The length cap is checked before the form scan, so over-long input gets its own warning.
    if (unlockHostTooLong(url)) {
        logWarning("[Warning] ", "Input domain is too long");
        return false;
    }
    std::string_view origin(url);
    if (!isUnlockOriginForm(origin)) {
        logWarning("[Warning] ", "Input domain is not url");
        return false;
    }
    if (unlockPatternList.patterns.empty())
        return false;
    logNormal("Unlock original domain input: ", url);
    try {
        // A pattern matches the host with or without one trailing '/'; a
        // final '/' of the pattern itself is dropped first.
        const std::string host = lowerCopy(unlockHostOf(origin));
        std::string_view hostWithoutSlash(host);
        const bool hostHasSlash = !host.empty() && host.back() == '/';
        if (hostHasSlash)
            hostWithoutSlash.remove_suffix(1);
        for (const std::string& written : unlockPatternList.patterns) {
            // Patterns are stored as written and lowered on every check.
            std::string pattern = lowerCopy(written);
            if (!pattern.empty() && pattern.back() == '/')
                pattern.pop_back();
            // Trace: host "a.example.com/" does not match "*.example.com" as it stands, but the
            // second test on "a.example.com" does, and the function returns true.
            if (wildcardMatchLowered(pattern, host) ||
                (hostHasSlash && wildcardMatchLowered(pattern, hostWithoutSlash)))
                return true;
        }
    } catch (const std::exception& error) {
        logWarning("unlock exception: ", error.what());
    } catch (...) {
        logWarning("unlock exception: ", "Unknown exception");
    }
    return false;
}
