// The TLS credentials of the HTTPS daemons (see Key.h): the pair chosen by
// operating system, read from the installation's "tls" folder, and the
// priority string.
#include "Tolvanest/Key.h"

#include "Platform/SecretFile.h"
#include "Platform/WideText.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A PEM file of ours is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxPemBytes = 64 * 1024;

// The SHA-1 signature algorithms stay out as well as the SHA-1 MAC: no
// handshake is signed with SHA-1 in either direction.
constexpr char kPriorityBase[] = "NORMAL:!VERS-TLS-ALL:!SHA1:!SIGN-RSA-SHA1:!SIGN-ECDSA-SHA1:!SIGN-DSA-SHA1";
constexpr char kPriorityTls12[] = ":+VERS-TLS1.2";
constexpr char kPriorityTls13[] = ":+VERS-TLS1.3";

std::u16string credentialPath(const char16_t* dataFolder, const char16_t* fileName)
{
    std::u16string path(dataFolder);
    if (!path.empty() && path.back() != u'\\')
        path += u'\\';
    path += u"tls\\";
    path += fileName;
    return path;
}

}  // namespace

TlsKeyKind tlsKeyKindFor(uint32_t osFlags)
{
    return (osFlags == 0 || (osFlags & kOsWindowsXP) != 0) ? TlsKeyKind::Rsa : TlsKeyKind::Ec;
}

char* loadTlsCertificate(const char16_t* dataFolder, TlsKeyKind kind)
{
    if (!dataFolder) {
        LOG_NULL_PARAMETER("dataFolder");
        return nullptr;
    }
    const std::u16string path = credentialPath(dataFolder, kind == TlsKeyKind::Ec ? u"ec-cert.pem" : u"rsa-cert.pem");
    char* text = readTextFile(path.c_str());
    if (!text) {
        logError("TLS certificate file missing or empty: ", platform::utf8Of(path).c_str());
        return nullptr;
    }
    if (strlen(text) > kMaxPemBytes || !strstr(text, "-----BEGIN CERTIFICATE-----")) {
        logError("TLS certificate file holds no PEM certificate: ", platform::utf8Of(path).c_str());
        free(text);
        return nullptr;
    }
    return text;
}

char* loadTlsPrivateKey(const char16_t* dataFolder, TlsKeyKind kind)
{
    if (!dataFolder) {
        LOG_NULL_PARAMETER("dataFolder");
        return nullptr;
    }
    const std::u16string path = credentialPath(dataFolder, kind == TlsKeyKind::Ec ? u"ec-key.pem" : u"rsa-key.pem");
    size_t length = 0;
    char* text = platform::readSecretFile(path, kMaxPemBytes, &length);
    if (!text) {
        const std::string shown = platform::utf8Of(path);
        switch (errno) {
        case ENOENT:
            logError("TLS private key file missing: ", shown.c_str());
            break;
        case EACCES:
            logError("TLS private key file refused, it must be mode 0600 and owned by the service's user: ",
                     shown.c_str());
            break;
        case ELOOP:
            logError("TLS private key file refused, it is a symbolic link: ", shown.c_str());
            break;
        default:
            logError("TLS private key file unreadable: ", shown.c_str());
            break;
        }
        return nullptr;
    }
    if (length != strlen(text) || !strstr(text, "PRIVATE KEY-----")) {
        logError("TLS private key file holds no PEM private key: ", platform::utf8Of(path).c_str());
        // Every byte read is wiped: a zero inside the file would stop a
        // wipe of the text at it and leave the key's rest in freed memory.
        wipeFreeBlock(text, length);
        return nullptr;
    }
    return text;
}

char* buildTlsPriorities()
{
    const size_t size = sizeof kPriorityBase + sizeof kPriorityTls12 + sizeof kPriorityTls13;
    char* text = allocZeroed(size);
    if (!text)
        return nullptr;
    snprintf(text, size, "%s%s%s", kPriorityBase, kPriorityTls12, kPriorityTls13);
    return text;
}

void wipeTlsText(char* text) { wipeFreeText(text); }

bool loadTlsCredentials(const char16_t* dataFolder, TlsCredentials& credentials)
{
    releaseTlsCredentials(credentials);
    const TlsKeyKind kind = tlsKeyKindFor(detectOsVersion());
    logNormal("TLS credentials: ", kind == TlsKeyKind::Ec ? "EC P-384" : "RSA-4096");
    credentials.certificate = loadTlsCertificate(dataFolder, kind);
    if (credentials.certificate)
        credentials.privateKey = loadTlsPrivateKey(dataFolder, kind);
    if (credentials.privateKey)
        credentials.priorities = buildTlsPriorities();
    if (!credentials.certificate || !credentials.privateKey || !credentials.priorities) {
        releaseTlsCredentials(credentials);
        return false;
    }
    return true;
}

void releaseTlsCredentials(TlsCredentials& credentials)
{
    wipeTlsText(credentials.privateKey);
    free(credentials.certificate);
    free(credentials.priorities);
    credentials = TlsCredentials{};
}
