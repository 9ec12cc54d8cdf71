// The domain allow-list of the value store: setUnlockURL turns a ";"-separated
// domain list into the patterns of `unlockPatternList`, and checkUnlockDomain
// tells whether the host of a page origin matches one of them.
//
// A list piece is trimmed of white space; a piece that begins with '.' gets a
// '*' in front and one that ends with '.' gets a '*' appended, so ".d" allows
// every sub-domain of d. In a pattern '*' stands for any run of characters;
// every other character matches itself, letters without regard to case. A
// pattern matches the host with or without one trailing '/'.
//
// Origins and lists come from web pages, so matching never uses a
// backtracking engine: the origin's form is checked by one left-to-right scan
// and a pattern is matched by finding its literal segments in order, each
// with a linear search, so a match costs time linear in the host and the
// pattern, whatever they hold. Lengths are capped as well: a host longer than
// kMaxUnlockHostLength or a list longer than kMaxDomainListLength is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Longest host of an origin that is matched (the longest DNS name).
inline constexpr size_t kMaxUnlockHostLength = 253;
// Longest domain list, in bytes, that is taken.
inline constexpr size_t kMaxDomainListLength = 4096;

// The patterns of the domain list of the current read; set by setUnlockURL,
// used by checkUnlockDomain, emptied by clearUnlockURL.
struct UnlockPatternList {
    std::vector<std::string> patterns;
};

extern UnlockPatternList unlockPatternList;

// Rebuilds unlockPatternList from a domain list. A null or empty list, or one
// longer than kMaxDomainListLength, leaves it empty.
void setUnlockURL(const char* domainList);

// Empties unlockPatternList.
void clearUnlockURL();

// True when the origin has the accepted form ("http" or "https" in any letter
// case, "://", an IPv4 address or a host name of labels of 1 to 63 letters,
// digits and inner hyphens, an optional '/', an optional ":" and port) and its
// host matches a pattern of unlockPatternList.
bool checkUnlockDomain(const char* url);

// ---- the pieces, for the value store and tests ----------------------------------

// The origin's host (after the first "://" when there is one, up to the first
// '/' or ':') is longer than kMaxUnlockHostLength. Null: false.
bool unlockHostTooLong(const char* url);

// The origin has the form checkUnlockDomain accepts (the host cap included).
bool isUnlockOriginForm(std::string_view url);

// The host text of an origin of the accepted form: the scheme and "://"
// removed (any letter case), then everything from the first ':' on.
std::string unlockHostOf(std::string_view url);

// Whole-text match of a pattern in which '*' is any run of characters and
// every other character is literal (A-Z and a-z alike).
bool wildcardMatchNoCase(std::string_view pattern, std::string_view text);
