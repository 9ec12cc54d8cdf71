// Helpers of the JSON map tests: reading back what the map code logs
// (LogCapture.h); encrypting a value as a page does, with GnuTLS; reading maps.
#pragma once

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/tests/LogCapture.h"

namespace json_test {

// The log lines written from a capture's construction on (LogCapture.h).
using util_test::LogCapture;

struct MapDeleter {
    void operator()(TolvanestJson* map) const { freeJsonMap(map); }
};
using MapPtr = std::unique_ptr<TolvanestJson, MapDeleter>;

inline MapPtr parse(const std::string& text) { return MapPtr(parseJsonMap(text.c_str())); }

// The entries in map order as (key, value) pairs; a null value reads "(null)".
inline std::vector<std::pair<std::string, std::string>> entriesOf(const TolvanestJson* map)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (int32_t i = 0; i < map->count; ++i)
        entries.emplace_back(map->entries[i].key ? map->entries[i].key : "(null)",
                             map->entries[i].value ? map->entries[i].value : "(null)");
    return entries;
}

// Takes a heap text: its contents ("(null)" for null), then frees it.
inline std::string take(char* text)
{
    std::string copy = text ? text : "(null)";
    std::free(text);
    return copy;
}

inline std::string lookup(const TolvanestJson* map, const char* key)
{
    return take(BinarySearchTolvanestJsonMap(map, 0, map->count - 1, key));
}

inline std::string toHex(const std::vector<uint8_t>& bytes, bool upper = false)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// The value a page sends with "<key>_TolvanestEncryptFlag": the plaintext
// PKCS#7-padded and encrypted with AES-256-CBC by GnuTLS under the first 32
// bytes of the share secret and the fixed IV, as hex.
inline std::string pageEncrypt(const std::string& plain, const std::string& secret, bool upper = false)
{
    std::vector<uint8_t> data(plain.begin(), plain.end());
    size_t padding = 16 - data.size() % 16;
    data.insert(data.end(), padding, static_cast<uint8_t>(padding));
    std::vector<uint8_t> key(secret.begin(), secret.begin() + 32);
    std::vector<uint8_t> iv(kJsonEncryptFlagIV, kJsonEncryptFlagIV + 16);
    gnutls_datum_t keyDatum{key.data(), 32};
    gnutls_datum_t ivDatum{iv.data(), 16};
    gnutls_cipher_hd_t handle;
    if (gnutls_cipher_init(&handle, GNUTLS_CIPHER_AES_256_CBC, &keyDatum, &ivDatum) != 0)
        return std::string();
    std::vector<uint8_t> cipher(data.size());
    int result = gnutls_cipher_encrypt2(handle, data.data(), data.size(), cipher.data(), cipher.size());
    gnutls_cipher_deinit(handle);
    return result == 0 ? toHex(cipher, upper) : std::string();
}

}  // namespace json_test
