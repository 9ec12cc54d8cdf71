// The TLS credentials and the front end's settings: which pair the
// operating system gets, the key-file checks, the priority string as GnuTLS
// reads it, the port and body-limit settings, and the credential script.
#include "Tolvanest/HttpsSettings.h"
#include "Tolvanest/Key.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/ToolSystem.h"
#include "tests/support/HttpsTestSupport.h"
#include "tests/support/TestInstallation.h"

#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace tolvanest_test;
namespace fs = std::filesystem;

namespace {

constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\VellacorTolvanestMain";

class KeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installTlsCredentials(data()));
        fs::create_directories(installation.drive() + "/log");
        ASSERT_TRUE(TestInstallation::writeFile(installation.temp() + "/VellacorTolvanest.ini",
                                                "[VellacorTolvanest]\r\nLog File=C:\\log\\key.log\r\nLog Level=5\r\n"));
        ASSERT_TRUE(setLog("VellacorTolvanest"));
        unsetenv("TOLVANEST_OSVERSION");
    }
    void TearDown() override
    {
        unsetenv("TOLVANEST_OSVERSION");
        unsetenv("TOLVANEST_PORTS");
        unsetenv("TOLVANEST_MAX_BODY_BYTES");
    }

    std::string data() const { return installation.programData() + "/VellacorTolvanestMain"; }
    std::string tls(const char* name) const { return data() + "/tls/" + name; }
    std::string logText() const
    {
        std::string text;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(installation.drive() + "/log", ignored))
            text += TestInstallation::readFile(entry.path().string());
        return text;
    }

    TestInstallation installation;
};

}  // namespace

TEST(TlsKeyKindTest, OperatingSystemChoosesThePair)
{
    struct Case {
        uint32_t flags;
        TlsKeyKind kind;
    };
    const Case cases[] = {
        {0, TlsKeyKind::Rsa},
        {kOsWindowsXP | kOs32Bit, TlsKeyKind::Rsa},
        {kOsWindowsXP | kOs64Bit, TlsKeyKind::Rsa},
        {kOsWindowsXPx64 | kOs64Bit, TlsKeyKind::Ec},
        {kOsWindowsVista | kOs32Bit, TlsKeyKind::Ec},
        {kOsWindows10 | kOs64Bit, TlsKeyKind::Ec},
        {kOsWindows11 | kOs64Bit, TlsKeyKind::Ec},
        {kOs64Bit, TlsKeyKind::Ec},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tlsKeyKindFor(c.flags), c.kind) << std::hex << c.flags;
}

TEST_F(KeyTest, LoadsEachPairAsStored)
{
    for (TlsKeyKind kind : {TlsKeyKind::Ec, TlsKeyKind::Rsa}) {
        const bool ec = kind == TlsKeyKind::Ec;
        char* certificate = loadTlsCertificate(kDataFolder, kind);
        char* key = loadTlsPrivateKey(kDataFolder, kind);
        ASSERT_NE(certificate, nullptr);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(std::string(certificate), TestInstallation::readFile(tls(ec ? "ec-cert.pem" : "rsa-cert.pem")));
        EXPECT_EQ(std::string(key), TestInstallation::readFile(tls(ec ? "ec-key.pem" : "rsa-key.pem")));
        free(certificate);
        wipeTlsText(key);
    }
}

TEST_F(KeyTest, CredentialsFollowTheOperatingSystem)
{
    struct Case {
        const char* profile;
        const char* keyFile;
        const char* logged;
    };
    const Case cases[] = {
        {"10.0.19045", "ec-key.pem", "TLS credentials: EC P-384"},
        {"5.1.2600 x86", "rsa-key.pem", "TLS credentials: RSA-4096"},
        {"not a version", "rsa-key.pem", "TLS credentials: RSA-4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        setenv("TOLVANEST_OSVERSION", c.profile, 1);
        TlsCredentials credentials;
        ASSERT_TRUE(loadTlsCredentials(kDataFolder, credentials));
        EXPECT_EQ(std::string(credentials.privateKey), TestInstallation::readFile(tls(c.keyFile)));
        EXPECT_NE(logText().find(c.logged), std::string::npos);
        releaseTlsCredentials(credentials);
        EXPECT_EQ(credentials.privateKey, nullptr);
        EXPECT_EQ(credentials.certificate, nullptr);
        EXPECT_EQ(credentials.priorities, nullptr);
    }
}

// A key file is used only when it is a regular file of this user with mode
// 0600; otherwise no credentials, and the log says why.
TEST_F(KeyTest, KeyFileRefusals)
{
    struct Case {
        const char* name;
        void (*prepare)(const std::string& key);
        const char* logged;
    };
    const Case cases[] = {
        {"group readable", [](const std::string& key) { chmod(key.c_str(), 0640); },
         "TLS private key file refused, it must be mode 0600 and owned by the service's user: "},
        {"world readable", [](const std::string& key) { chmod(key.c_str(), 0644); },
         "TLS private key file refused, it must be mode 0600 and owned by the service's user: "},
        {"read only", [](const std::string& key) { chmod(key.c_str(), 0400); },
         "TLS private key file refused, it must be mode 0600 and owned by the service's user: "},
        {"missing", [](const std::string& key) { unlink(key.c_str()); }, "TLS private key file missing: "},
        {"symbolic link",
         [](const std::string& key) {
             rename(key.c_str(), (key + ".real").c_str());
             symlink((key + ".real").c_str(), key.c_str());
         },
         "TLS private key file refused, it is a symbolic link: "},
        {"no key inside",
         [](const std::string& key) {
             TestInstallation::writeFile(key, "-----BEGIN CERTIFICATE-----\n");
             chmod(key.c_str(), 0600);
         },
         "TLS private key file holds no PEM private key: "},
        {"a zero inside the key",
         [](const std::string& key) {
             using namespace std::string_literals;
             TestInstallation::writeFile(key, "-----BEGIN PRIVATE KEY-----\n\0MIG2AgEAMBAGByqGSM49\n"s);
             chmod(key.c_str(), 0600);
         },
         "TLS private key file holds no PEM private key: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(installTlsCredentials(data()));
        fs::remove(tls("ec-key.pem.real"));
        c.prepare(tls("ec-key.pem"));
        EXPECT_EQ(loadTlsPrivateKey(kDataFolder, TlsKeyKind::Ec), nullptr);
        TlsCredentials credentials;
        EXPECT_FALSE(loadTlsCredentials(kDataFolder, credentials));
        EXPECT_EQ(credentials.certificate, nullptr);
        EXPECT_NE(logText().find(c.logged), std::string::npos);
        // The other pair is not affected.
        char* rsa = loadTlsPrivateKey(kDataFolder, TlsKeyKind::Rsa);
        EXPECT_NE(rsa, nullptr);
        wipeTlsText(rsa);
    }
}

TEST_F(KeyTest, KeyFileOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(chown(tls("ec-key.pem").c_str(), 65534, 65534), 0);
    EXPECT_EQ(loadTlsPrivateKey(kDataFolder, TlsKeyKind::Ec), nullptr);
    EXPECT_NE(logText().find("TLS private key file refused, it must be mode 0600 and owned by the service's user: "),
              std::string::npos);
}

TEST_F(KeyTest, MissingCertificateLoadsNothing)
{
    fs::remove(tls("ec-cert.pem"));
    TlsCredentials credentials;
    EXPECT_FALSE(loadTlsCredentials(kDataFolder, credentials));
    EXPECT_EQ(credentials.privateKey, nullptr);
    EXPECT_NE(logText().find("TLS certificate file missing or empty: "), std::string::npos);
}

// The priority string: TLS 1.2 and 1.3 only, no SHA-1 MAC and no SHA-1
// signature algorithm.
TEST(TlsPrioritiesTest, OnlyTls12And13WithoutSha1)
{
    char* priorities = buildTlsPriorities();
    ASSERT_NE(priorities, nullptr);
    const std::string text = priorities;
    EXPECT_EQ(text.rfind("NORMAL:!VERS-TLS-ALL:!SHA1", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 26), ":+VERS-TLS1.2:+VERS-TLS1.3");

    gnutls_priority_t cache = nullptr;
    const char* errorAt = nullptr;
    ASSERT_EQ(gnutls_priority_init(&cache, priorities, &errorAt), GNUTLS_E_SUCCESS) << errorAt;
    const unsigned* list = nullptr;
    int count = gnutls_priority_protocol_list(cache, &list);
    std::vector<std::string> tls;
    for (int i = 0; i < count; ++i)
        if (list[i] < GNUTLS_DTLS_VERSION_MIN)
            tls.push_back(gnutls_protocol_get_name(static_cast<gnutls_protocol_t>(list[i])));
    EXPECT_EQ(tls, (std::vector<std::string>{"TLS1.2", "TLS1.3"}));

    count = gnutls_priority_sign_list(cache, &list);
    EXPECT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        const auto sign = static_cast<gnutls_sign_algorithm_t>(list[i]);
        EXPECT_NE(gnutls_sign_get_hash_algorithm(sign), GNUTLS_DIG_SHA1) << gnutls_sign_get_name(sign);
    }
    count = gnutls_priority_mac_list(cache, &list);
    for (int i = 0; i < count; ++i)
        EXPECT_NE(list[i], static_cast<unsigned>(GNUTLS_MAC_SHA1));
    gnutls_priority_deinit(cache);
    free(priorities);
}

// ---- settings ---------------------------------------------------------------------------------

TEST(HttpsSettingsTest, PortsTable)
{
    struct Case {
        const char* setting;  // null: TOLVANEST_PORTS unset
        bool valid;
        int32_t ports[3];
    };
    const Case cases[] = {
        {nullptr, true, {56489, 56589, 56689}},
        {"", true, {56489, 56589, 56689}},
        {"1 2 3", true, {1, 2, 3}},
        {"20001 20002 65535", true, {20001, 20002, 65535}},
        {"20001 20002", false, {}},
        {"20001 20002 20003 20004", false, {}},
        {"0 20002 20003", false, {}},
        {"20001 70000 20003", false, {}},
        {"a b c", false, {}},
        {"20001,20002,20003", false, {}},
        {"  20001\t20002  20003 ", true, {20001, 20002, 20003}},
        {"4294967297 56589 56689", false, {}},
        {"18446744073709551617 56589 56689", false, {}},
        {"20001 20002 65536", false, {}},
        {"+20001 20002 20003", false, {}},
        {"-1 20002 20003", false, {}},
        {"20001 20002 20003x", false, {}},
        {"20001 20002 20003 x", false, {}},
        {" ", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting)
            setenv("TOLVANEST_PORTS", c.setting, 1);
        else
            unsetenv("TOLVANEST_PORTS");
        int32_t ports[3] = {-1, -1, -1};
        EXPECT_EQ(readServicePorts(ports), c.valid);
        if (c.valid) {
            EXPECT_EQ(ports[0], c.ports[0]);
            EXPECT_EQ(ports[1], c.ports[1]);
            EXPECT_EQ(ports[2], c.ports[2]);
        } else {
            EXPECT_EQ(ports[0], -1);
        }
    }
    unsetenv("TOLVANEST_PORTS");
    EXPECT_EQ(servicePortSetting(), "port=56489 56589 56689");
}

TEST(HttpsSettingsTest, BodyLimitTable)
{
    struct Case {
        const char* setting;
        size_t limit;
    };
    const Case cases[] = {
        {nullptr, 16u * 1024 * 1024},
        {"1", 1},
        {"4096", 4096},
        {"0", 16u * 1024 * 1024},
        {"-5", 16u * 1024 * 1024},
        {"12k", 16u * 1024 * 1024},
        {" 100", 16u * 1024 * 1024},
        {"99999999999999999999999", 16u * 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting)
            setenv("TOLVANEST_MAX_BODY_BYTES", c.setting, 1);
        else
            unsetenv("TOLVANEST_MAX_BODY_BYTES");
        EXPECT_EQ(readMaxBodyBytes(), c.limit);
    }
    unsetenv("TOLVANEST_MAX_BODY_BYTES");
}

// ---- the credential script -----------------------------------------------------------------------

// What the script leaves: the CA certificate, two leaf certificates for
// localhost and 127.0.0.1 issued by it, their keys 0600, and no CA key.
TEST(TlsCredentialScriptTest, MadeCredentials)
{
    const std::string cache = cachedTlsCredentials();
    ASSERT_FALSE(cache.empty());
    const std::string tls = cache + "/tls";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tls))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"ca-cert.pem", "ec-cert.pem", "ec-key.pem", "rsa-cert.pem", "rsa-key.pem"}));
    for (const char* key : {"ec-key.pem", "rsa-key.pem"}) {
        struct stat st {};
        ASSERT_EQ(stat((tls + "/" + key).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << key;
        EXPECT_EQ(st.st_uid, geteuid()) << key;
    }
    struct Case {
        const char* certificate;
        const char* key;
        const char* algorithm;
    };
    for (const Case& c : {Case{"ec-cert.pem", "ec-key.pem", "EC/ECDSA"}, Case{"rsa-cert.pem", "rsa-key.pem", "RSA"}}) {
        SCOPED_TRACE(c.certificate);
        ToolResult verified = runTool({"certtool", "--verify", "--load-ca-certificate", tls + "/ca-cert.pem",
                                       "--infile", tls + "/" + c.certificate});
        EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
        EXPECT_NE(verified.out.find("Verified"), std::string::npos) << verified.out;
        ToolResult shown = runTool({"certtool", "-i", "--infile", tls + "/" + c.certificate});
        EXPECT_NE(shown.out.find("Subject: CN=localhost"), std::string::npos);
        EXPECT_NE(shown.out.find("DNSname: localhost"), std::string::npos);
        EXPECT_NE(shown.out.find("IPAddress: 127.0.0.1"), std::string::npos);
        EXPECT_NE(shown.out.find(std::string("Subject Public Key Algorithm: ") + c.algorithm), std::string::npos);
        EXPECT_NE(shown.out.find(c.algorithm[0] == 'E' ? "SECP384R1" : "4096 bits"), std::string::npos);
        EXPECT_EQ(shown.out.find("SHA1"), std::string::npos);
        ToolResult key = runTool({"certtool", "-k", "--infile", tls + "/" + c.key});
        // The key belongs to the certificate: the same public-key id.
        auto keyId = [](const std::string& text) {
            size_t at = text.find("sha256:", text.find("Public Key ID:"));
            return at == std::string::npos ? std::string("none") : text.substr(at, 7 + 64);
        };
        EXPECT_EQ(keyId(key.out), keyId(shown.out));
        EXPECT_NE(keyId(key.out), "none");
    }
}

// The script changes nothing when the credentials exist, and makes a whole
// new set when one of them is missing.
TEST(TlsCredentialScriptTest, CreatesOnlyWhenMissing)
{
    TestInstallation installation;
    const std::string data = installation.root() + "/data";
    ASSERT_TRUE(installTlsCredentials(data));
    const std::string before = TestInstallation::readFile(data + "/tls/ec-key.pem");

    ToolResult again = runTool({"bash", TOLVANEST_TLS_SCRIPT, data}, "", 300);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("nothing changed"), std::string::npos);
    EXPECT_NE(again.out.find("certutil -d sql:"), std::string::npos);
    EXPECT_EQ(TestInstallation::readFile(data + "/tls/ec-key.pem"), before);

    fs::remove(data + "/tls/rsa-key.pem");
    ToolResult remade = runTool({"bash", TOLVANEST_TLS_SCRIPT, data}, "", 300);
    EXPECT_EQ(remade.exitCode, 0) << remade.err;
    EXPECT_NE(TestInstallation::readFile(data + "/tls/ec-key.pem"), before);
    ToolResult verified = runTool({"certtool", "--verify", "--load-ca-certificate", data + "/tls/ca-cert.pem",
                                   "--infile", data + "/tls/rsa-cert.pem"});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    for (const auto& entry : fs::directory_iterator(data + "/tls"))
        EXPECT_EQ(entry.path().filename().string().find("ca-key"), std::string::npos);
}
