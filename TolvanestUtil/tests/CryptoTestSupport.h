// Small helpers of the cipher, digest and envelope tests: hex text and
// reproducible pseudo-random bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace crypto_test {

inline std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string toHex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

inline std::string toHex(const std::vector<uint8_t>& bytes) { return toHex(bytes.data(), bytes.size()); }

// The same sequence on every run, so a failure can be repeated.
inline std::vector<uint8_t> randomBytes(size_t length)
{
    static std::mt19937 generator(20230510);
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

}  // namespace crypto_test
