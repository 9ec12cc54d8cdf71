// Fuzzes the decoders that request values go through: urlBase64Decode on any
// text, the Base64 round trip (plain and URL-escaped, text and raw bytes),
// unescapeJsonText and hexDecode, each checked against a plain reference
// written here.
#include <cstdlib>
#include <cstring>
#include <string>

#include "TolvanestUtil/Tool.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::string replaceEvery(std::string text, const std::string& pattern, const std::string& replacement)
{
    size_t pos = 0;
    while ((pos = text.find(pattern, pos)) != std::string::npos) {
        text.replace(pos, pattern.size(), replacement);
        pos += replacement.size();
    }
    return text;
}

// The request unescape: seven escapes, replaced one kind after the other.
std::string unescapeReference(const std::string& text)
{
    static const char* const steps[][2] = {{"\\r", "\r"},       {"\\n", "\n"},       {"\\t", "\t"}, {"\\u000f", "\x0f"},
                                           {"\\u000e", "\x0e"}, {"\\u001b", "\x1b"}, {"\\\"", "\""}};
    std::string result = text;
    for (const auto& step : steps)
        result = replaceEvery(result, step[0], step[1]);
    return result;
}

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* text = input.c_str();
    const size_t textLength = std::strlen(text);

    // Any text decodes (up to its first byte outside the alphabet) without
    // writing past what it allocated.
    char* decoded = urlBase64Decode(text);
    check(decoded != nullptr);
    check(std::strlen(decoded) <= textLength);
    std::free(decoded);

    // Text round trip, plain and with '+', '/' and '=' URL-escaped.
    char* encoded = base64Encode(text);
    check(encoded != nullptr);
    const size_t encodedLength = std::strlen(encoded);
    check(encodedLength == (textLength + 2) / 3 * 4);
    for (size_t i = 0; i < encodedLength; ++i)
        check(isBase64Character(encoded[i]) || (encoded[i] == '=' && i + 2 >= encodedLength));
    decoded = urlBase64Decode(encoded);
    check(decoded != nullptr && std::strcmp(decoded, text) == 0);
    std::free(decoded);
    std::string escaped = replaceEvery(replaceEvery(replaceEvery(encoded, "+", "%2B"), "/", "%2F"), "=", "%3D");
    decoded = urlBase64Decode(escaped.c_str());
    check(decoded != nullptr && std::strcmp(decoded, text) == 0);
    std::free(decoded);
    std::free(encoded);

    // Raw bytes, zero bytes included.
    std::string raw((size + 2) / 3 * 4 + 1, '\0');
    int written = base64EncodeBytes(raw.data(), data, size);
    check(static_cast<size_t>(written) == (size + 2) / 3 * 4 + 1);
    decoded = urlBase64Decode(raw.c_str());
    check(decoded != nullptr && std::memcmp(decoded, data, size) == 0 && decoded[size] == '\0');
    std::free(decoded);

    char* unescaped = unescapeJsonText(text);
    check(unescaped != nullptr && unescapeReference(text) == unescaped);
    std::free(unescaped);

    unsigned char* bytes = hexDecode(text);
    check(bytes != nullptr);
    for (size_t i = 0; i < textLength / 2; ++i)
        check(bytes[i] == ((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1])));
    check(bytes[textLength / 2] == 0);
    std::free(bytes);
    return 0;
}
