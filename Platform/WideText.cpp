// Wide text conversions (see WideText.h): our own UTF-8/UTF-16 code and the
// Big5 code page through iconv.
#include "Platform/WideText.h"

#include <iconv.h>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The default bounds 0x80 to 0xBF cover any continuation byte. The narrower bounds apply only to
// the byte right after the lead.
bool isContinuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return b >= low && b <= high;
}

// Decodes one character at text[i]; advances i past it (or past the maximal
// malformed subpart, then returning U+FFFD and clearing *valid).
char32_t decodeUtf8(std::string_view text, size_t& i, bool& valid)
{
    // The caller must ensure i < text.size().
    unsigned char b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    char32_t cp;
    // C0, C1 and F5 to FF can never start a sequence, since they give only overlong forms or code
    // points past U+10FFFF. A lone continuation byte also lands in the else branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 needs A0 or more to avoid overlong forms, and ED is capped at 9F to keep out
        // surrogates. In the same way, F0 needs 90 or more and F4 is capped at 8F so that nothing
        // exceeds U+10FFFF.
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    } else {
        ++i;
        valid = false;
        return kReplacement;
    }
    size_t pos = i + 1;
    for (int k = 0; k < need; ++k, ++pos) {
        bool ok = pos < text.size() && (k == 0 ? isContinuation(static_cast<unsigned char>(text[pos]), low, high)
                                               : isContinuation(static_cast<unsigned char>(text[pos])));
        if (!ok) {
            // The lead byte and the valid continuation bytes are consumed, and the offending byte
            // is decoded on the next call. For example, E2 82 41 gives U+FFFD then 'A'.
            i = pos;
            valid = false;
            return kReplacement;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos]) & 0x3F);
    }
    i = pos;
    return cp;
}

// `cp` must be at most U+10FFFF. Surrogate values are replaced by callers before they reach this
// function.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the UTF-8 sequence that starts with `lead` (1 for anything odd).
size_t utf8SequenceLength(unsigned char lead)
{
    // The length is judged from the lead byte alone. A stray continuation byte, 0x80 to 0xBF,
    // counts as one.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

class Iconv {
public:
    // iconv_open reports failure as (iconv_t)-1, which ok() tests. Only a descriptor that opened
    // is closed.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts `in` with iconv from one encoding to another. A sequence iconv
// cannot convert is skipped (its length given by skipLength) and `badOutput`
// written in its place.
bool convertWithIconv(const char* to, const char* from, std::string_view in, std::string& out,
                      std::string_view badOutput, size_t (*skipLength)(unsigned char))
{
    Iconv cd(to, from);
    if (!cd.ok())
        return false;
    out.clear();
    char buffer[1024];
    size_t pos = 0;
    while (pos < in.size()) {
        char* src = const_cast<char*>(in.data() + pos);
        size_t srcLeft = in.size() - pos;
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        // The output goes into a 1024-byte buffer. On E2BIG the part that fit is appended and the
        // loop converts the rest.
        size_t r = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
        int err = errno;
        out.append(buffer, static_cast<size_t>(dst - buffer));
        // The position is recomputed from srcLeft, which iconv has reduced by every byte it
        // consumed.
        pos = in.size() - srcLeft;
        if (r == static_cast<size_t>(-1)) {
            if (err == E2BIG)
                continue;
            // EINVAL marks an incomplete sequence at the end of the input; it is treated like an
            // invalid one. The skip may run past the end, which ends the loop. The call with null
            // pointers resets any shift state before iconv resumes.
            if (err == EILSEQ || err == EINVAL) {
                out.append(badOutput);
                pos += skipLength(static_cast<unsigned char>(in[pos]));
                iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
                continue;
            }
            // Any other iconv error abandons the conversion, and the caller reports ENOSYS.
            return false;
        }
    }
    return true;
}

// Big5 bytes -> UTF-8; undecodable bytes become U+FFFD.
bool big5ToUtf8(std::string_view in, std::string& out)
{
    constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD
    // In CP950 a byte that cannot start a character is skipped on its own, one at a time.
    return convertWithIconv("UTF-8", "CP950", in, out, kReplacementUtf8, [](unsigned char) { return size_t(1); });
}

// Well-formed UTF-8 -> Big5; characters Big5 lacks become '?'.
bool utf8ToBig5(std::string_view in, std::string& out)
{
    // The input comes from utf16ToUtf8, so it is well-formed. An error from iconv here is
    // therefore a character that CP950 cannot represent, and it is skipped by its full UTF-8
    // length.
    return convertWithIconv("CP950", "UTF-8", in, out, "?", utf8SequenceLength);
}

// Common checks of the two code-page calls; fills `view` with the input.
template <typename Char>
bool takeInput(const Char* text, int length, std::basic_string_view<Char>& view, bool& terminated)
{
    // A length of -1 means NUL-terminated. Zero or any other negative length is EINVAL.
    if (!text || length == 0 || length < -1) {
        errno = EINVAL;
        return false;
    }
    terminated = length == -1;
    if (terminated) {
        size_t n = 0;
        while (text[n])
            ++n;
        view = std::basic_string_view<Char>(text, n);
    } else {
        view = std::basic_string_view<Char>(text, static_cast<size_t>(length));
    }
    return true;
}

// A capacity of 0 asks only for the size. Otherwise the whole result must fit, or nothing is
// copied and ENOBUFS is set. For example, a terminated "ab" needs 3 units.
template <typename String, typename Char>
int deliver(const String& result, Char* out, int capacity)
{
    if (result.size() > static_cast<size_t>(INT32_MAX)) {
        errno = ENOBUFS;
        return 0;
    }
    int needed = static_cast<int>(result.size());
    if (capacity == 0)
        return needed;
    if (!out || capacity < needed) {
        errno = ENOBUFS;
        return 0;
    }
    std::memcpy(out, result.data(), result.size() * sizeof(Char));
    return needed;
}

}  // namespace

size_t wideLength(const char16_t* text)
{
    if (!text)
        return 0;
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

int wideCompare(const char16_t* a, const char16_t* b)
{
    // A null string sorts before any non-null one, and two nulls compare equal.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}

int wideCompareNoCase(const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    // Only A to Z fold to lower case, so any other letter must match exactly.
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
    for (;; ++a, ++b) {
        char16_t ca = lower(*a), cb = lower(*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

bool utf8ToUtf16(std::string_view utf8, std::u16string& out)
{
    out.clear();
    out.reserve(utf8.size());
    bool valid = true;
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = decodeUtf8(utf8, i, valid);
        // Characters above U+FFFF become surrogate pairs. For example, U+1F600 minus 0x10000 is
        // 0xF600, which gives D800+0x3D = D83D and DC00+0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return valid;
}

bool utf16ToUtf8(std::u16string_view utf16, std::string& out)
{
    out.clear();
    out.reserve(utf16.size());
    bool valid = true;
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // A high surrogate followed by a low one is joined. Any other surrogate becomes U+FFFD and
        // clears `valid`.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
            valid = false;
        }
        appendUtf8(out, cp);
    }
    return valid;
}

std::u16string utf16Of(std::string_view utf8)
{
    std::u16string out;
    // Malformed input is still converted, with U+FFFD in place of the bad parts; the validity flag
    // is dropped.
    utf8ToUtf16(utf8, out);
    return out;
}

std::string utf8Of(std::u16string_view utf16)
{
    std::string out;
    utf16ToUtf8(utf16, out);
    return out;
}

int narrowToWide(uint32_t codePage, const char* text, int length, char16_t* out, int capacity)
{
    std::string_view input;
    bool terminated = false;
    // A negative capacity is EINVAL, as are the input errors checked in takeInput.
    if (!takeInput(text, length, input, terminated) || capacity < 0) {
        errno = EINVAL;
        return 0;
    }
    std::u16string result;
    if (codePage == kCodePageUtf8) {
        // Invalid UTF-8 is not an error here. It arrives in the output as U+FFFD.
        utf8ToUtf16(input, result);
    } else if (codePage == kCodePageBig5) {
        std::string utf8;
        if (!big5ToUtf8(input, utf8)) {
            errno = ENOSYS;
            return 0;
        }
        utf8ToUtf16(utf8, result);
    } else {
        errno = ENOSYS;
        return 0;
    }
    // With terminated input, the terminator is counted in the result and copied like any other
    // unit.
    if (terminated)
        result += u'\0';
    return deliver(result, out, capacity);
}

int wideToNarrow(uint32_t codePage, const char16_t* text, int length, char* out, int capacity)
{
    std::u16string_view input;
    bool terminated = false;
    if (!takeInput(text, length, input, terminated) || capacity < 0) {
        errno = EINVAL;
        return 0;
    }
    std::string result;
    if (codePage == kCodePageUtf8) {
        utf16ToUtf8(input, result);
    } else if (codePage == kCodePageBig5) {
        // Unpaired surrogates become U+FFFD, which Big5 lacks: '?' like any
        // other gap.
        std::string utf8;
        // Any UTF-16 input yields well-formed UTF-8 here, because lone surrogates are replaced
        // first.
        utf16ToUtf8(input, utf8);
        if (!utf8ToBig5(utf8, result)) {
            errno = ENOSYS;
            return 0;
        }
    } else {
        errno = ENOSYS;
        return 0;
    }
    // The NUL is appended after conversion, so it never passes through iconv.
    if (terminated)
        result += '\0';
    return deliver(result, out, capacity);
}

}  // namespace platform
