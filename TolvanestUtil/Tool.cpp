// Text and conversion utilities of every program (see Tool.h): heap texts and
// bounded copies, narrow/wide/BSTR conversions, numbers, replace-all, Base64,
// the request-value unescape, hex, versions, splitting and the one-key JSON
// lookup of the message channel.
#include "TolvanestUtil/Tool.h"

#include "Platform/AsciiText.h"
#include "Platform/ComTestHooks.h"
#include "Platform/WideText.h"
#include "TolvanestUtil/Log.h"

#define JSMN_STATIC
#include <jsmn.h>

#include <strings.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

thread_local int32_t lastConvertError = 0;

#if defined(TOLVANEST_PROGRAM_MONITOR)
std::atomic<int32_t> programCodePage{static_cast<int32_t>(platform::kCodePageUtf8)};
#endif

namespace {

// The code page of this program's narrow-wide conversions.
uint32_t conversionCodePage()
{
#if defined(TOLVANEST_PROGRAM_MONITOR)
    return static_cast<uint32_t>(programCodePage.load());
#else
    return platform::kCodePageUtf8;
#endif
}

// New narrow heap text of a wide text in `codePage` ("" stays ""); null when
// the conversion fails or memory runs out.
char* narrowHeapText(uint32_t codePage, const char16_t* text)
{
    if (!text)
        return nullptr;
    if (!text[0])
        return allocZeroed(1);
    int size = platform::wideToNarrow(codePage, text, -1, nullptr, 0);
    if (size <= 0)
        return nullptr;
    char* out = allocZeroed(static_cast<size_t>(size));
    if (!out)
        return nullptr;
    if (platform::wideToNarrow(codePage, text, -1, out, size) != size) {
        free(out);
        return nullptr;
    }
    return out;
}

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

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// A hex digit's value; anything else counts as 0.
int hexNibble(char c)
{
    int value = platform::hexDigitValue(c);
    return value < 0 ? 0 : value;
}

// strtol with the range of a Windows long (32 bits): the value, or false for
// no digits or a value outside int32.
bool readLong32(const char* text, int base, int32_t& value)
{
    char* end = nullptr;
    errno = 0;
    long long parsed = strtoll(text, &end, base);
    if (end == text || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// Version text -> its pieces (blanks removed, '.' read as ','); null when the
// split fails.
char** versionPieces(const char* version)
{
    char buffer[512];
    copyBounded(buffer, sizeof buffer, version);
    size_t out = 0;
    for (size_t in = 0; buffer[in]; ++in) {
        char c = buffer[in];
        if (c == ' ')
            continue;
        buffer[out++] = c == '.' ? ',' : c;
    }
    buffer[out] = '\0';
    return splitString(buffer, ",");
}

size_t pieceCount(char** pieces)
{
    size_t n = 0;
    while (pieces[n])
        ++n;
    return n;
}

void freePieces(char** pieces)
{
    if (!pieces)
        return;
    for (size_t i = 0; pieces[i]; ++i)
        free(pieces[i]);
    free(pieces);
}

void logVersionTextCompare(const char* a, const char* b)
{
    logWarning("Version check: ", "String compare mode");
    logWarning(" - Version A: ", a);
    logWarning(" - Version B: ", b);
}

}  // namespace

// ---- allocation and copies ------------------------------------------------------

char* allocZeroed(size_t size)
{
    if (size == 0 || size >= (size_t(1) << 31))
        return nullptr;
    char* block = static_cast<char*>(calloc(size, 1));
    if (!block)
        LOG_ALLOC_FAILURE();
    return block;
}

void wipeFreeText(char* text)
{
    if (text)
        wipeFreeBlock(text, strlen(text));
}

void wipeFreeBlock(void* block, size_t size)
{
    if (!block)
        return;
    explicit_bzero(block, size);
    free(block);
}

char* dupString(const char* text)
{
    if (!text)
        return nullptr;
    size_t length = strlen(text);
    char* copy = allocZeroed(length + 1);
    if (!copy) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    memcpy(copy, text, length);
    return copy;
}

char16_t* dupWideString(const char16_t* input)
{
    if (!input) {
        LOG_NULL_PARAMETER("input");
        return nullptr;
    }
    size_t length = platform::wideLength(input);
    auto* copy = reinterpret_cast<char16_t*>(allocZeroed((length + 1) * sizeof(char16_t)));
    if (!copy)
        return nullptr;
    memcpy(copy, input, length * sizeof(char16_t));
    return copy;
}

void copyBounded(char* buffer, size_t capacity, const char* text)
{
    if (!buffer || !text || capacity == 0)
        return;
    size_t length = strlen(text);
    memcpy(buffer, text, length + 1 < capacity ? length + 1 : capacity);
    buffer[capacity - 1] = '\0';
}

#if defined(TOLVANEST_PROGRAM_MONITOR)
void copyBoundedWipeFree(char* buffer, char* text)
{
    const size_t capacity = kMonitorFieldSize;
#else
void copyBoundedWipeFree(char* buffer, size_t capacity, char* text)
{
#endif
    if (!text)
        return;
    copyBounded(buffer, capacity, text);
    wipeFreeText(text);
}

void copyBoundedWide(char16_t* buffer, size_t capacity, const char16_t* text)
{
    if (!buffer || !text || capacity == 0)
        return;
    size_t length = platform::wideLength(text);
    size_t units = length + 1 < capacity ? length + 1 : capacity;
    memcpy(buffer, text, units * sizeof(char16_t));
    buffer[capacity - 1] = u'\0';
}

void copyBoundedWideFree(char16_t* buffer, size_t capacity, char16_t* text)
{
    if (!text)
        return;
    copyBoundedWide(buffer, capacity, text);
    free(text);
}

void appendWideBounded(char16_t* buffer, const char16_t* text)
{
    if (!buffer || !text)
        return;
    size_t end = 0;
    while (end < kWideFieldSize - 1 && buffer[end])
        ++end;
    for (size_t i = 0; text[i] && end < kWideFieldSize - 1; ++i)
        buffer[end++] = text[i];
    buffer[end] = u'\0';
    buffer[kWideFieldSize - 1] = u'\0';
}

char* getSubString(const char* text, size_t start, size_t end)
{
    if (!text || start >= end)
        return nullptr;
    // The caller promises end <= length; never read past the text regardless.
    end = strnlen(text, end);
    if (start >= end)
        return nullptr;
    char* piece = allocZeroed(end - start + 1);
    if (!piece)
        return nullptr;
    memcpy(piece, text + start, end - start);
    return piece;
}

char* copyToLower(const char* input)
{
    if (!input) {
        LOG_NULL_PARAMETER("input");
        return nullptr;
    }
    char* copy = dupString(input);
    if (!copy)
        return nullptr;
    for (char* p = copy; *p; ++p)
        *p = platform::asciiLower(*p);
    return copy;
}

bool startsWith(const char* prefix, const char* inputMainString)
{
    if (!prefix)
        return true;
    if (!inputMainString) {
        LOG_NULL_PARAMETER("inputMainString");
        return false;
    }
    return strncmp(inputMainString, prefix, strlen(prefix)) == 0;
}

#if defined(TOLVANEST_PROGRAM_MONITOR)
char* padLeft(const char* MainText, int width, char fill)
{
#else
char* padLeft(const char* MainText)
{
    const int width = 16;
    const char fill = ' ';
#endif
    if (!MainText) {
        LOG_NULL_PARAMETER("MainText");
        return nullptr;
    }
    size_t size = width > 0 ? static_cast<size_t>(width) : 0;
    char* out = allocZeroed(size + 1);
    if (!out)
        return nullptr;
    size_t length = strlen(MainText);
    if (length >= size) {
        memcpy(out, MainText + (length - size), size);
    } else {
        memset(out, fill, size - length);
        memcpy(out + (size - length), MainText, length);
    }
    return out;
}

// ---- conversions --------------------------------------------------------------------

#if defined(TOLVANEST_PROGRAM_MONITOR)
char* bstrToUtf8(BSTR text, int32_t codePage)
{
    if (!text || !text[0])
        return nullptr;
    return narrowHeapText(static_cast<uint32_t>(codePage), text);
}

char* bstrToUtf8(BSTR text) { return bstrToUtf8(text, programCodePage.load()); }
#else
char* bstrToUtf8(BSTR text)
{
    if (!text || !text[0])
        return nullptr;
    return narrowHeapText(platform::kCodePageUtf8, text);
}
#endif

_bstr_t utf8ToBstr(const char* text)
{
    if (!text)
        return _bstr_t(u"");
    if (platform::com_detail::conversionFails())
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

int32_t textToInt(const char* text, bool digitsOnly)
{
    lastConvertError = 0;
    if (!text) {
        lastConvertError = kConvertNullText;
        return 0;
    }
    if (digitsOnly) {
        for (size_t i = 0; text[i]; ++i) {
            bool digit = text[i] >= '0' && text[i] <= '9';
            if (!digit && !(i == 0 && text[i] == '-')) {
                lastConvertError = kConvertNotANumber;
                return 0;
            }
        }
    }
    int32_t value = 0;
    if (!readLong32(text, 10, value)) {
        lastConvertError = kConvertNotANumber;
        return 0;
    }
    return value;
}

#if defined(TOLVANEST_PROGRAM_MONITOR)
int32_t hexTextToInt(const char* text)
{
    int32_t value = 0;
    if (!text || !readLong32(text, 16, value))
        return 0;
    return value;
}
#else
int32_t hexTextToInt(const char* text)
{
    lastConvertError = 0;
    if (!text) {
        lastConvertError = kConvertNullText;
        return 0;
    }
    int32_t value = 0;
    if (!readLong32(text, 16, value)) {
        lastConvertError = kConvertNotANumber;
        return 0;
    }
    return value;
}
#endif

bool lastConvertFailed() { return lastConvertError == kConvertNotANumber || lastConvertError == kConvertNullText; }

char* replaceAll(const char* input, const char* pattern, const char* replacement)
{
    if (!input)
        return nullptr;
    if (!pattern)
        pattern = "";
    if (!replacement)
        replacement = "";
    size_t patternLength = strlen(pattern);
    // An empty pattern occurs nowhere: searching for it would never move on.
    if (patternLength == 0)
        return dupString(input);
    size_t replacementLength = strlen(replacement);
    size_t count = 0;
    for (const char* hit = strstr(input, pattern); hit; hit = strstr(hit + patternLength, pattern))
        ++count;
    size_t inputLength = strlen(input);
    size_t outputLength = inputLength - count * patternLength + count * replacementLength;
    char* out = allocZeroed(outputLength + 1);
    if (!out)
        return nullptr;
    char* write = out;
    const char* read = input;
    for (const char* hit = strstr(read, pattern); hit; hit = strstr(read, pattern)) {
        memcpy(write, read, static_cast<size_t>(hit - read));
        write += hit - read;
        memcpy(write, replacement, replacementLength);
        write += replacementLength;
        read = hit + patternLength;
    }
    strcpy(write, read);
    return out;
}

char16_t* replaceAllWide(const char16_t* input, const char16_t* pattern, const char16_t* replacement)
{
    if (!input)
        return nullptr;
    uint32_t codePage = conversionCodePage();
    char* narrowInput = narrowHeapText(codePage, input);
    char* narrowPattern = narrowHeapText(codePage, pattern);
    char* narrowReplacement = narrowHeapText(codePage, replacement);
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

char** splitString(const char* text, const char* delimiter)
{
    if (!text || !*text || !delimiter || !*delimiter)
        return reinterpret_cast<char**>(allocZeroed(sizeof(char*)));
    size_t delimiterLength = strlen(delimiter);
    size_t count = 0;
    for (const char* hit = strstr(text, delimiter); hit; hit = strstr(hit + delimiterLength, delimiter))
        ++count;
    auto** pieces = reinterpret_cast<char**>(allocZeroed((count + 2) * sizeof(char*)));
    if (!pieces)
        return nullptr;
    const char* start = text;
    for (size_t i = 0; i <= count; ++i) {
        const char* hit = strstr(start, delimiter);
        size_t length = hit ? static_cast<size_t>(hit - start) : strlen(start);
        pieces[i] = allocZeroed(length + 1);
        if (!pieces[i]) {
            freePieces(pieces);
            return nullptr;
        }
        memcpy(pieces[i], start, length);
        start = hit ? hit + delimiterLength : start + length;
    }
    return pieces;
}

void splitStringToVector(const char* text, const char* delimiter, std::vector<std::string>& list)
{
    if (!text || !delimiter)
        return;
    std::string rest(text);
    std::string separator(delimiter);
    if (!separator.empty()) {
        size_t pos;
        while ((pos = rest.find(separator)) != std::string::npos) {
            list.push_back(rest.substr(0, pos));
            rest.erase(0, pos + separator.size());
        }
    }
    if (!rest.empty())
        list.push_back(rest);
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

int compareVersion(const char* inputVersionA, const char* inputVersionB)
{
    if (!inputVersionA) {
        LOG_NULL_PARAMETER("inputVersionA");
        return kVersionFailure;
    }
    if (!inputVersionB) {
        LOG_NULL_PARAMETER("inputVersionB");
        return kVersionFailure;
    }
    char** a = versionPieces(inputVersionA);
    char** b = versionPieces(inputVersionB);
    int result = 0;
    if (!a || !b) {
        result = kVersionFailure;
    } else if (pieceCount(a) != pieceCount(b)) {
        result = 3;
    } else {
        size_t count = pieceCount(a);
        for (size_t i = 0; i < count && result == 0; ++i)
            if (!a[i][0] || !b[i][0])
                result = kVersionEmptyPiece;
        for (size_t i = 0; i < count && result == 0; ++i) {
            int32_t valueA = textToInt(a[i], true);
            if (lastConvertFailed()) {
                logVersionTextCompare(a[i], b[i]);
                if (strcmp(a[i], b[i]) != 0)
                    result = 2;
                continue;
            }
            int32_t valueB = textToInt(b[i], true);
            if (lastConvertFailed()) {
                if (strcmp(a[i], b[i]) != 0) {
                    logVersionTextCompare(a[i], b[i]);
                    result = 2;
                }
                continue;
            }
            if (valueA < valueB)
                result = -1;
            else if (valueA > valueB)
                result = 1;
        }
    }
    freePieces(a);
    freePieces(b);
    return result;
}

char* getJsonValueByKey(const char* inputJSONObj, const char* key)
{
    if (!inputJSONObj) {
        LOG_NULL_PARAMETER("inputJSONObj");
        return nullptr;
    }
    char* wanted = copyToLower(key);
    if (!wanted)
        return nullptr;
    jsmn_parser parser;
    jsmntok_t tokens[64];
    jsmn_init(&parser);
    int count = jsmn_parse(&parser, inputJSONObj, strlen(inputJSONObj), tokens, 64);
    char* result = nullptr;
    for (int i = 1; i + 1 < count; i += 2) {
        if (tokens[i].end <= tokens[i].start)
            continue;
        char* candidate =
            getSubString(inputJSONObj, static_cast<size_t>(tokens[i].start), static_cast<size_t>(tokens[i].end));
        char* lowered = copyToLower(candidate);
        free(candidate);
        bool match = lowered && strcmp(lowered, wanted) == 0;
        free(lowered);
        if (!match)
            continue;
        const jsmntok_t& value = tokens[i + 1];
        if (value.start >= 0 && value.end > value.start) {
            char* raw = getSubString(inputJSONObj, static_cast<size_t>(value.start), static_cast<size_t>(value.end));
            result = replaceAll(raw, "\\\"", "\"");
            free(raw);
        }
        break;
    }
    free(wanted);
    return result;
}
