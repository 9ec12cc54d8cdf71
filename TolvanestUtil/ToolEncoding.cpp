// Conversions and encodings of every program (see Tool.h): narrow, wide and
// BSTR texts in this program's code page, Base64, the request-value unescape
// and hex.
#include "TolvanestUtil/Tool.h"

#include "Platform/AsciiText.h"
#include "Platform/TestHooks.h"
#include "Platform/WideText.h"
#include "TolvanestUtil/CodePage.h"
#include "TolvanestUtil/Log.h"

#include <strings.h>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// New wide heap text of a narrow text in `codePage`.
char16_t* wideHeapText(uint32_t codePage, const char* text)
{
    if (!text)
        return nullptr;
    if (!text[0])
        return reinterpret_cast<char16_t*>(allocZeroed(sizeof(char16_t)));
    int units = platform::narrowToWide(codePage, text, -1, nullptr, 0);
    if (units <= 0)
        return nullptr;
    auto* out = reinterpret_cast<char16_t*>(allocZeroed(static_cast<size_t>(units) * sizeof(char16_t)));
    if (!out)
        return nullptr;
    if (platform::narrowToWide(codePage, text, -1, out, units) != units) {
        free(out);
        return nullptr;
    }
    return out;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's value in the alphabet, -1 outside it: every request body is
// decoded through this table.
constexpr std::array<int8_t, 256> kBase64Values = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    return values;
}();

int base64Value(unsigned char c) { return kBase64Values[c]; }

// A hex digit's value; anything else counts as 0.
int hexNibble(char c)
{
    int value = platform::hexDigitValue(c);
    return value < 0 ? 0 : value;
}

}  // namespace

// ---- conversions --------------------------------------------------------------------

char* bstrToUtf8(BSTR text)
{
    if (!text || !text[0])
        return nullptr;
    return narrowHeapText(conversionCodePage(), text, allocZeroed);
}

_bstr_t utf8ToBstr(const char* text)
{
    if (!text)
        return _bstr_t(u"");
    if (platform::injectedFailure(platform::FaultSite::ComConversion))
        return _bstr_t();
    uint32_t codePage = conversionCodePage();
    int units = platform::narrowToWide(codePage, text, -1, nullptr, 0);
    if (units <= 0)
        return _bstr_t();
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
    if (!bstr)
        _com_issue_error(E_OUTOFMEMORY);
    if (platform::narrowToWide(codePage, text, -1, bstr, units) != units) {
        SysFreeString(bstr);
        return _bstr_t();
    }
    return _bstr_t(bstr, false);
}

char16_t* replaceAllWide(const char16_t* input, const char16_t* pattern, const char16_t* replacement)
{
    if (!input)
        return nullptr;
    uint32_t codePage = conversionCodePage();
    char* narrowInput = narrowHeapText(codePage, input, allocZeroed);
    char* narrowPattern = narrowHeapText(codePage, pattern, allocZeroed);
    char* narrowReplacement = narrowHeapText(codePage, replacement, allocZeroed);
    char16_t* result = nullptr;
    if (narrowInput && (!pattern || narrowPattern) && (!replacement || narrowReplacement)) {
        char* replaced = replaceAll(narrowInput, narrowPattern, narrowReplacement);
        result = wideHeapText(codePage, replaced);
        free(replaced);
    }
    free(narrowInput);
    free(narrowPattern);
    free(narrowReplacement);
    return result;
}

// ---- encodings ------------------------------------------------------------------------

int base64EncodeBytes(char* out, const unsigned char* bytes, size_t length)
{
    size_t o = 0;
    size_t i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out[o++] = kBase64Alphabet[(group >> 18) & 63];
        out[o++] = kBase64Alphabet[(group >> 12) & 63];
        out[o++] = kBase64Alphabet[(group >> 6) & 63];
        out[o++] = kBase64Alphabet[group & 63];
    }
    if (i < length) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < length)
            group |= uint32_t(bytes[i + 1]) << 8;
        out[o++] = kBase64Alphabet[(group >> 18) & 63];
        out[o++] = kBase64Alphabet[(group >> 12) & 63];
        out[o++] = i + 1 < length ? kBase64Alphabet[(group >> 6) & 63] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
    return static_cast<int>(o + 1);
}

char* base64Encode(const char* input)
{
    if (!input) {
        LOG_NULL_PARAMETER("input");
        return nullptr;
    }
    size_t length = strlen(input);
    char* out = allocZeroed((length + 2) / 3 * 4 + 2);
    if (!out)
        return nullptr;
    base64EncodeBytes(out, reinterpret_cast<const unsigned char*>(input), length);
    return out;
}

char* urlBase64Decode(const char* text)
{
    if (!text)
        return nullptr;
    // Every request body passes through here: one pass over the text, with no
    // copy of it (it may carry a PIN) left behind in freed memory.
    char* out = allocZeroed(strlen(text) / 4 * 3 + 4);
    if (!out)
        return nullptr;
    size_t o = 0;
    uint32_t group = 0;
    size_t groupLength = 0;
    for (const char* p = text;; ++p) {
        // "%2B", "%2F" and "%3D" stand for '+', '/' and '='.
        char c = *p;
        if (c == '%' && p[1] == '2' && (p[2] == 'B' || p[2] == 'F')) {
            c = p[2] == 'B' ? '+' : '/';
            p += 2;
        } else if (c == '%' && p[1] == '3' && p[2] == 'D') {
            c = '=';
            p += 2;
        }
        // Decoding stops at the first character outside the alphabet.
        int value = base64Value(static_cast<unsigned char>(c));
        if (value >= 0) {
            group = (group << 6) | static_cast<uint32_t>(value);
            if (++groupLength < 4)
                continue;
        }
        // Four characters give three bytes, three give two, two give one.
        group <<= 6 * (4 - groupLength);
        for (size_t k = 0; k + 1 < groupLength; ++k)
            out[o++] = static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
        if (value < 0)
            break;
        group = 0;
        groupLength = 0;
    }
    return out;
}

char* unescapeJsonText(const char* inputData)
{
    if (!inputData) {
        LOG_NULL_PARAMETER("inputData");
        return nullptr;
    }
    // Every escape starts with the only backslash it holds, so no two of them
    // can overlap, and no decoded character is part of another escape: one
    // pass from the left decodes exactly what replacing one kind after the
    // other would, without leaving copies of the value (it may carry a PIN)
    // in freed memory.
    static const struct {
        const char* escape;
        size_t length;
        char decoded;
    } kEscapes[] = {
        {"\\r", 2, '\r'},       {"\\n", 2, '\n'},       {"\\t", 2, '\t'}, {"\\u000f", 6, '\x0f'},
        {"\\u000e", 6, '\x0e'}, {"\\u001b", 6, '\x1b'}, {"\\\"", 2, '"'},
    };
    char* text = dupString(inputData);
    if (!text)
        return nullptr;
    // Decoded in place: writing never overtakes reading.
    char* write = text;
    const char* read = text;
    while (*read) {
        bool decoded = false;
        if (*read == '\\') {
            for (const auto& escape : kEscapes) {
                if (strncmp(read, escape.escape, escape.length) == 0) {
                    *write++ = escape.decoded;
                    read += escape.length;
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded)
            *write++ = *read++;
    }
    // What the decoding freed at the end is cleared, so wiping the text up to
    // its terminator wipes all of it.
    explicit_bzero(write, static_cast<size_t>(read - write));
    return text;
}

unsigned char* hexDecode(const char* input)
{
    if (!input) {
        LOG_NULL_PARAMETER("input");
        return nullptr;
    }
    size_t count = strlen(input) / 2;
    auto* out = reinterpret_cast<unsigned char*>(allocZeroed(count + 1));
    if (!out)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>((hexNibble(input[2 * i]) << 4) | hexNibble(input[2 * i + 1]));
    return out;
}

char* hexEncodeUpper(const unsigned char* bytes)
{
    if (!bytes)
        return nullptr;
    static const char kDigits[] = "0123456789ABCDEF";
    char* out = allocZeroed(129);
    if (!out)
        return nullptr;
    for (size_t i = 0; i < 64; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}
