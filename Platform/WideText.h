// Wide text: UTF-16 (char16_t) as the programs count wide characters and as
// it crosses the COM boundary, converted to and from narrow text.
//
// UTF-8 <-> UTF-16 is our own code: malformed UTF-8 (bad lead or continuation
// bytes, overlong forms, surrogates, values above U+10FFFF, a cut-off
// sequence) becomes U+FFFD, one per maximal bad subpart; an unpaired surrogate
// in UTF-16 becomes U+FFFD as well. Big5 (code page 950) goes through iconv.
//
// narrowToWide / wideToNarrow have the "ask the size first, then convert"
// shape of the system's conversions: with capacity 0 they return the number of
// units the result needs, otherwise they convert into the buffer and return the
// number written, or 0 when it does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t kCodePageUtf8 = 65001;
inline constexpr uint32_t kCodePageBig5 = 950;

// Units before the terminating zero; 0 for null.
size_t wideLength(const char16_t* text);
// Compares unit by unit like strcmp (<0, 0, >0); null sorts before any text.
int wideCompare(const char16_t* a, const char16_t* b);
// The same with the ASCII letters A-Z and a-z taken as equal.
int wideCompareNoCase(const char16_t* a, const char16_t* b);

// UTF-8 -> UTF-16 into `out` (replaced). Returns true when the input was
// well-formed; malformed parts are converted to U+FFFD either way.
bool utf8ToUtf16(std::string_view utf8, std::u16string& out);
// UTF-16 -> UTF-8 into `out` (replaced). Returns true when every surrogate was
// paired; unpaired ones are converted to U+FFFD either way.
bool utf16ToUtf8(std::u16string_view utf16, std::string& out);
// The same two conversions handing back the converted text.
std::u16string utf16Of(std::string_view utf8);
std::string utf8Of(std::u16string_view utf16);

// Narrow text in `codePage` (65001 or 950) -> UTF-16.
// length: bytes of `text`, or -1 for a zero-terminated text (the terminator is
// then converted too and counted in the result). capacity: units of `out`
// (0: only ask the size; `out` may be null).
// Returns the units needed / written; 0 on failure (null or empty input,
// length < -1, unsupported code page, buffer too small; errno says which:
// EINVAL, EINVAL, EINVAL, ENOSYS, ENOBUFS). Undecodable bytes become U+FFFD.
int narrowToWide(uint32_t codePage, const char* text, int length, char16_t* out, int capacity);

// UTF-16 -> narrow text in `codePage`; the same rules in bytes. Characters the
// code page cannot hold become '?' (950); unpaired surrogates become U+FFFD
// (65001) or '?' (950).
int wideToNarrow(uint32_t codePage, const char16_t* text, int length, char* out, int capacity);

}  // namespace platform
