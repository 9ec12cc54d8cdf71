// The message constant setting (see Message.h): the built-in default, or the
// installation's file read once.
#include "TolvanestUtil/Message.h"

#include "Platform/AsciiText.h"
#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "TolvanestUtil/Log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// The built-in message constant: 71 non-zero bytes, the same in every program.
constexpr unsigned char kBuiltInMessageConstant[kMessageConstantSize] = {
    0x98, 0xE4, 0xF2, 0xAB, 0x87, 0x58, 0x1D, 0x87, 0x71, 0xEC, 0x35, 0x27, 0x6C, 0x57, 0x76, 0xF1, 0x18, 0xA5,
    0x07, 0x36, 0x46, 0x6F, 0x1B, 0x6C, 0xA9, 0x72, 0xA9, 0x9D, 0x10, 0x8D, 0xCF, 0x20, 0xEC, 0xB5, 0xE3, 0x14,
    0x39, 0x5B, 0x23, 0x8A, 0xBC, 0x0C, 0x74, 0x65, 0xE1, 0xA3, 0x19, 0x10, 0x65, 0x85, 0x8D, 0x6F, 0xBE, 0xD0,
    0xB4, 0xAC, 0x9C, 0x6C, 0xD3, 0x55, 0xF5, 0x03, 0xC7, 0x13, 0xC2, 0x74, 0x2F, 0x65, 0xE7, 0xBC, 0xD7,
};

constexpr char kMessageConstantFileName[] = "MessageConstant.txt";
constexpr char kMessageConstantVariable[] = "TOLVANEST_MESSAGE_CONSTANT";

std::once_flag constantLoaded;
unsigned char constantInUse[kMessageConstantSize];

void loadMessageConstant()
{
    memcpy(constantInUse, kBuiltInMessageConstant, kMessageConstantSize);
    std::string path;
    const char* named = getenv(kMessageConstantVariable);
    if (named && *named) {
        path = named;
    } else {
        std::string folder;
        if (!platform::toNativePath(platform::programFolder(), folder))
            return;
        path = folder + "/" + kMessageConstantFileName;
        // No setting: the built-in value.
        if (platform::queryPath(path) == platform::PathState::NotFound)
            return;
    }
    if (!readMessageConstantFile(path.c_str(), constantInUse))
        logWarning("Message constant file ignored: ", path.c_str());
}

}  // namespace

const unsigned char* messageConstant()
{
    std::call_once(constantLoaded, loadMessageConstant);
    return constantInUse;
}

namespace {

// 142 hex digits of non-zero bytes, blanks and line ends around them allowed.
bool parseMessageConstant(std::string_view text, unsigned char out[kMessageConstantSize])
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && strchr(" \t\r\n", *begin))
        ++begin;
    while (end > begin && strchr(" \t\r\n", end[-1]))
        --end;
    if (end - begin != static_cast<ptrdiff_t>(kMessageConstantSize * 2))
        return false;
    unsigned char bytes[kMessageConstantSize];
    bool valid = true;
    for (size_t i = 0; i < kMessageConstantSize && valid; ++i) {
        int high = platform::hexDigitValue(begin[2 * i]);
        int low = platform::hexDigitValue(begin[2 * i + 1]);
        // The constant is joined as text: a zero byte would end it.
        valid = high >= 0 && low >= 0 && (high | low) != 0;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    if (valid)
        memcpy(out, bytes, kMessageConstantSize);
    explicit_bzero(bytes, sizeof bytes);
    return valid;
}

}  // namespace

bool readMessageConstantFile(const char* nativePath, unsigned char out[kMessageConstantSize])
{
    if (!nativePath)
        return false;
    // A setting, so protected as settings are; never read through a link.
    constexpr size_t kMaxFileBytes = 511;
    std::string text;
    if (!platform::readProtectedFile(nativePath, kMaxFileBytes, text, platform::LinkPolicy::Refuse))
        return false;
    bool taken = parseMessageConstant(text, out);
    explicit_bzero(text.data(), text.size());
    return taken;
}
