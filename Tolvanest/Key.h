// The service's TLS credentials: which certificate and private key the HTTPS
// daemons present, and the GnuTLS priority string they speak.
//
// The credentials belong to the installation, never to the program: two pairs
// of PEM files in the data folder's "tls" folder, made once per installation
// by scripts/make-tls-credentials.sh (a CA of this installation issues both
// certificates; its private key is destroyed afterwards):
//
//   tls\ec-cert.pem   tls\ec-key.pem    ECDSA P-384, for current systems
//   tls\rsa-cert.pem  tls\rsa-key.pem   RSA-4096, for Windows XP or an unknown system
//
// A private-key file is used only when it is a regular file owned by the
// service's user with mode 0600. The key text lives only while the daemons are
// being started and is overwritten before it is freed.
#pragma once

#include <cstdint>

enum class TlsKeyKind {
    Ec,   // ECDSA P-384
    Rsa,  // RSA-4096
};

// The pair for an operating-system flag word: RSA for 0 (unknown) or when the
// Windows XP bit is set, EC otherwise.
TlsKeyKind tlsKeyKindFor(uint32_t osFlags);

// New heap text with the PEM certificate of the pair, read from
// "<dataFolder>\tls\ec-cert.pem" or "...\rsa-cert.pem"; null (logged) when the
// file is missing, empty or no PEM certificate.
char* loadTlsCertificate(const char16_t* dataFolder, TlsKeyKind kind);

// New heap text with the PEM private key of the pair ("ec-key.pem" or
// "rsa-key.pem"); null (logged) when the file is missing, not mode 0600, not
// owned by the service's user, a link, too large or no PEM private key. The
// caller wipes it with wipeTlsText.
char* loadTlsPrivateKey(const char16_t* dataFolder, TlsKeyKind kind);

// New heap text: "NORMAL:!VERS-TLS-ALL:!SHA1" with the SHA-1 signature
// algorithms removed as well, then ":+VERS-TLS1.2" and ":+VERS-TLS1.3".
char* buildTlsPriorities();

// Overwrites the text with zeros over its length and frees it. Null is ignored.
void wipeTlsText(char* text);

// What the start-up holds while it starts the daemons.
struct TlsCredentials {
    char* certificate = nullptr;
    char* privateKey = nullptr;
    char* priorities = nullptr;
};

// Chooses the pair by the operating-system flag word (detectOsVersion), logs
// which, and loads certificate, key and priority string. False (everything
// released, reason logged) when one of them is missing.
bool loadTlsCredentials(const char16_t* dataFolder, TlsCredentials& credentials);

// Overwrites and frees the key text, frees the certificate and priority texts.
void releaseTlsCredentials(TlsCredentials& credentials);
