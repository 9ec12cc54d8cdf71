// The service's TLS as a scanner and a second TLS implementation see it:
// testssl.sh finds no protocol below TLS 1.2 and a certificate not signed
// with SHA-1; OpenSSL's client, offering only SHA-1 signature algorithms,
// cannot complete a TLS 1.2 handshake in which the server signs, while the
// same client with SHA-384 can. For both key types.
//
// (testssl.sh 3.0 does not list the signature algorithms a server uses in
// its handshake, hence the OpenSSL client beside it.)
#include "tests/support/ServiceHostFixture.h"

#include <gtest/gtest.h>

#include <regex>

using namespace tolvanest_test;

namespace {

// id -> finding of testssl.sh's flat JSON file.
std::map<std::string, std::string> scanFindings(const std::string& json)
{
    std::map<std::string, std::string> findings;
    static const std::regex entry(R"re(\{[^{}]*?"id"\s*:\s*"([^"]*)"[^{}]*?"finding"\s*:\s*"([^"]*)"[^{}]*\})re");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it)
        findings.emplace((*it)[1].str(), (*it)[2].str());
    return findings;
}

bool handshakeWithSignatures(const ServiceHost& service, const char* signatures)
{
    ToolResult shown = runTool(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(service.ports()[0]), "-servername",
         "localhost", "-CAfile", service.caFile(), "-tls1_2", "-sigalgs", signatures, "-cipher", "ECDHE:@SECLEVEL=0"},
        "", 60);
    return shown.out.find("Cipher is (NONE)") == std::string::npos &&
           shown.out.find("Verify return code: 0 (ok)") != std::string::npos;
}

}  // namespace

TEST(TlsScanTest, NothingBelowTls12AndNoSha1)
{
    ASSERT_TRUE(haveTool("testssl")) << "testssl.sh (Debian package testssl.sh) is not installed";
    for (const char* profile : {"10.0.19045", "5.1.2600 x86"}) {
        SCOPED_TRACE(profile);
        ServiceHost service({"https://page.example"}, {std::string("TOLVANEST_OSVERSION=") + profile});
        ASSERT_EQ(service.running(), 6) << service.stderrText();

        const std::string report = service.installation().root() + "/testssl.json";
        ToolResult scan = runTool(
            {"testssl", "--quiet", "--color", "0", "--warnings", "off", "--ip", "127.0.0.1", "--add-ca",
             service.caFile(), "--jsonfile", report, "-p", "-S", "localhost:" + std::to_string(service.ports()[0])},
            "", 240);
        ASSERT_FALSE(scan.timedOut);
        std::map<std::string, std::string> findings = scanFindings(TestInstallation::readFile(report));
        ASSERT_FALSE(findings.empty()) << scan.out << scan.err;
        for (const char* old : {"SSLv2", "SSLv3", "TLS1", "TLS1_1"})
            EXPECT_EQ(findings[old], "not offered") << old;
        EXPECT_EQ(findings["TLS1_2"], "offered");
        EXPECT_EQ(findings["TLS1_3"].rfind("offered", 0), 0u) << findings["TLS1_3"];
        EXPECT_EQ(findings["cert_signatureAlgorithm"].find("SHA1"), std::string::npos)
            << findings["cert_signatureAlgorithm"];
        EXPECT_EQ(findings["cert_keySize"], profile[0] == '5' ? "RSA 4096 bits" : "EC 384 bits");

        EXPECT_FALSE(handshakeWithSignatures(service, "ECDSA+SHA1:RSA+SHA1"));
        EXPECT_TRUE(handshakeWithSignatures(service, "ECDSA+SHA384:RSA+SHA384:rsa_pss_rsae_sha384"));
        EXPECT_EQ(service.stop(), 0) << service.stderrText();
    }
}
