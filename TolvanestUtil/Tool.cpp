// Text utilities of every program (see Tool.h): heap texts and bounded copies,
// substrings, case, padding, numbers with the per-thread error word,
// replace-all and splitting. The conversions and encodings are in
// ToolEncoding.cpp, version comparison in ToolVersion.cpp, each program's own
// variants in ToolServiceAdapter.cpp and ToolMonitor.cpp.
#include "TolvanestUtil/Tool.h"

#include "Platform/AsciiText.h"
#include "Platform/TestHooks.h"
#include "Platform/WideText.h"
#include "TolvanestUtil/Log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// textToInt sets this to 0 first, so a success also clears an earlier failure. Each thread has its
// own copy, so one thread's conversions never change another's.
thread_local int32_t lastConvertError = 0;

// ---- allocation and copies ------------------------------------------------------

char* allocZeroed(size_t size)
{
    // Requests of 2^31 bytes or more are refused before they reach the heap. Because every block
    // is zero-filled, the text functions that take memory here get their terminator for free.
    if (size == 0 || size >= (size_t(1) << 31))
        return nullptr;
    char* block = static_cast<char*>(platform::zeroedBlock(size));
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
    // explicit_bzero is used instead of memset so that the compiler may not drop the writes as
    // dead stores before free.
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
    // Only the characters are copied; the terminator is the block's last zero byte.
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
    // With capacity 4 and "hello", the four bytes "hell" are copied, and the zero written at index
    // 3 leaves "hel". A shorter text brings its own terminator.
    memcpy(buffer, text, length + 1 < capacity ? length + 1 : capacity);
    buffer[capacity - 1] = '\0';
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
    // A null text returns before the buffer is touched; otherwise the text is freed even when it
    // was cut.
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
    // The end of the present text is sought only within the first 511 characters, so a buffer with
    // no terminator there counts as full.
    while (end < kWideFieldSize - 1 && buffer[end])
        ++end;
    for (size_t i = 0; text[i] && end < kWideFieldSize - 1; ++i)
        buffer[end++] = text[i];
    buffer[end] = u'\0';
    // The last slot is zeroed in every case, so the buffer always ends within its 512 characters.
    buffer[kWideFieldSize - 1] = u'\0';
}

char* getSubString(const char* text, size_t start, size_t end)
{
    if (!text || start >= end)
        return nullptr;
    // The caller promises end <= length; never read past the text regardless.
    end = strnlen(text, end);
    // With "abc", start 2 and end 10, end becomes 3 and the result is "c"; a start of 5 then gives
    // null.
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
    // An empty prefix compares zero characters and so matches any text.
    return strncmp(inputMainString, prefix, strlen(prefix)) == 0;
}

char* padLeftFilled(const char* MainText, int width, char fill)
{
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
        // "123456" at width 3 keeps "456"; "42" at width 5 with '0' becomes "00042". A zero or
        // negative width gives the empty text.
        memcpy(out, MainText + (length - size), size);
    } else {
        memset(out, fill, size - length);
        memcpy(out + (size - length), MainText, length);
    }
    return out;
}

// ---- numbers ---------------------------------------------------------------------------

bool readInt32(const char* text, int base, int32_t& value)
{
    char* end = nullptr;
    errno = 0;
    // errno is cleared first because strtoll sets it only on failure. The 64-bit result lets
    // values outside int32 fail the range test instead of wrapping. Leading spaces are skipped and
    // trailing characters ignored, so "12abc" reads as 12.
    long long parsed = strtoll(text, &end, base);
    if (end == text || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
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
            // Only a leading '-' is let through. "-" on its own passes this check but then fails
            // in readInt32, which finds no digits.
            if (!digit && !(i == 0 && text[i] == '-')) {
                lastConvertError = kConvertNotANumber;
                return 0;
            }
        }
    }
    int32_t value = 0;
    if (!readInt32(text, 10, value)) {
        lastConvertError = kConvertNotANumber;
        return 0;
    }
    return value;
}

bool lastConvertFailed() { return lastConvertError == kConvertNotANumber || lastConvertError == kConvertNullText; }

// ---- replacing and splitting ---------------------------------------------------------------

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
    // The count steps past each hit just as the writing pass does, so "aaa" with the pattern "aa"
    // counts one hit, and the computed length matches what is written.
    for (const char* hit = strstr(input, pattern); hit; hit = strstr(hit + patternLength, pattern))
        ++count;
    size_t inputLength = strlen(input);
    // "a-b-c" with "-" replaced by "::" gives 5 - 2 + 4 = 7 characters, "a::b::c".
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
    // Copies the rest after the last hit, together with its terminator.
    strcpy(write, read);
    return out;
}

char** splitString(const char* text, const char* delimiter)
{
    if (!text || !*text || !delimiter || !*delimiter)
        return reinterpret_cast<char**>(allocZeroed(sizeof(char*)));
    size_t delimiterLength = strlen(delimiter);
    size_t count = 0;
    for (const char* hit = strstr(text, delimiter); hit; hit = strstr(hit + delimiterLength, delimiter))
        ++count;
    // count hits make count + 1 pieces, plus the null entry: "a,,b" with "," gives "a", "", "b"
    // and null.
    auto** pieces = reinterpret_cast<char**>(allocZeroed((count + 2) * sizeof(char*)));
    if (!pieces)
        return nullptr;
    const char* start = text;
    for (size_t i = 0; i <= count; ++i) {
        const char* hit = strstr(start, delimiter);
        size_t length = hit ? static_cast<size_t>(hit - start) : strlen(start);
        pieces[i] = allocZeroed(length + 1);
        // Because the array is zero-filled, freeSplitString stops at this still-null slot and
        // frees just the pieces made so far.
        if (!pieces[i]) {
            freeSplitString(pieces);
            return nullptr;
        }
        memcpy(pieces[i], start, length);
        // With no further hit, start moves to the end of the text; this happens only on the last
        // piece.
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
    // A text that ends with the delimiter adds no empty last piece: "a,b," gives "a" and "b",
    // while ",a" gives "" and "a". An empty delimiter gives the whole text as one piece.
    if (!rest.empty())
        list.push_back(rest);
}

void freeSplitString(char** pieces)
{
    if (!pieces)
        return;
    for (size_t i = 0; pieces[i]; ++i)
        free(pieces[i]);
    free(pieces);
}
