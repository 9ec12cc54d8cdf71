// Random bytes, the user name and the OS profile format.
#include "Platform/SystemInfo.h"

#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

using platform::OsProfile;
using platform::ProcessorArchitecture;
using platform::ProductType;

namespace {

TEST(SystemInfoTest, RandomBytesFillTheBuffer)
{
    // The buffers start zeroed. Two 64-byte draws that came out equal would fail the test, which
    // random bytes make vanishingly unlikely.
    unsigned char a[64] = {}, b[64] = {};
    EXPECT_TRUE(platform::randomBytes(a, sizeof a));
    EXPECT_TRUE(platform::randomBytes(b, sizeof b));
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    // A null buffer is accepted only with length 0; with a non-zero length the call fails.
    EXPECT_TRUE(platform::randomBytes(nullptr, 0));
    EXPECT_FALSE(platform::randomBytes(nullptr, 8));
    // A single 1 MiB request must be filled in full as well.
    std::vector<unsigned char> big(1 << 20);
    EXPECT_TRUE(platform::randomBytes(big.data(), big.size()));
}

TEST(SystemInfoTest, UserNameFromThePasswordDatabase)
{
    // The expected name is the password-database entry of the effective user ID.
    passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(platform::userName(), entry->pw_name);
}

struct ProfileCase {
    const char* text;
    bool valid;
    OsProfile expected;
};

// This builds an expected profile field by field. The server-R2 and home-server flags default to
// false.
OsProfile profile(uint32_t major, uint32_t minor, uint32_t build, ProductType type, ProcessorArchitecture arch,
                  bool r2 = false, bool home = false)
{
    OsProfile p;
    p.major = major;
    p.minor = minor;
    p.build = build;
    p.productType = type;
    p.architecture = arch;
    p.serverR2 = r2;
    p.homeServer = home;
    return p;
}

TEST(SystemInfoTest, ProfileFormat)
{
    using PT = ProductType;
    using PA = ProcessorArchitecture;
    // Empty or blank text gives the default 10.0.19045 workstation x64 profile. Fields are split
    // by spaces or commas, words are matched regardless of case, and a missing build is 0. amd64
    // maps to X64, and when two product types appear the last one wins. Refused inputs include a
    // version without a minor, a trailing dot, a fourth number, non-digits, unknown words, a
    // number too large and a sign.
    const ProfileCase cases[] = {
        {"", true, profile(10, 0, 19045, PT::Workstation, PA::X64)},
        {" , ", true, profile(10, 0, 19045, PT::Workstation, PA::X64)},
        {"5.1.2600 x86", true, profile(5, 1, 2600, PT::Workstation, PA::X86)},
        {"5.2 server r2 homeserver", true, profile(5, 2, 0, PT::Server, PA::X64, true, true)},
        {"6.1.7601,Server,IA64", true, profile(6, 1, 7601, PT::Server, PA::Ia64)},
        {"10.0.22000 WORKSTATION amd64", true, profile(10, 0, 22000, PT::Workstation, PA::X64)},
        {"6.3 domaincontroller arm64", true, profile(6, 3, 0, PT::DomainController, PA::Arm64)},
        {"10.0.19045 server workstation", true, profile(10, 0, 19045, PT::Workstation, PA::X64)},
        {"server", false, {}},
        {"10", false, {}},
        {"10.", false, {}},
        {"10.0.1.2", false, {}},
        {"a.b", false, {}},
        {"10.0 x65", false, {}},
        {"10.0 r3", false, {}},
        {"1234567890.0", false, {}},
        {"-1.0", false, {}},
    };
    for (const ProfileCase& c : cases) {
        // p is filled with values that no case expects. A failing parse must leave it exactly as
        // before, and any field it touched would show up in the checks.
        OsProfile p = profile(1, 2, 3, PT::Server, PA::Arm64, true, true);
        OsProfile before = p;
        EXPECT_EQ(platform::parseOsProfile(c.text, p), c.valid) << c.text;
        const OsProfile& want = c.valid ? c.expected : before;
        EXPECT_EQ(p.major, want.major) << c.text;
        EXPECT_EQ(p.minor, want.minor) << c.text;
        EXPECT_EQ(p.build, want.build) << c.text;
        EXPECT_EQ(p.productType, want.productType) << c.text;
        EXPECT_EQ(p.architecture, want.architecture) << c.text;
        EXPECT_EQ(p.serverR2, want.serverR2) << c.text;
        EXPECT_EQ(p.homeServer, want.homeServer) << c.text;
    }
}

TEST(SystemInfoTest, ProfileFromTheEnvironment)
{
    OsProfile p;
    // With the variable unset, the profile is the default version 10 on x64.
    unsetenv("TOLVANEST_OSVERSION");
    ASSERT_TRUE(platform::osProfile(p));
    EXPECT_EQ(p.major, 10u);
    EXPECT_EQ(p.architecture, ProcessorArchitecture::X64);
    setenv("TOLVANEST_OSVERSION", "6.1.7601 x86", 1);
    ASSERT_TRUE(platform::osProfile(p));
    EXPECT_EQ(p.minor, 1u);
    EXPECT_EQ(p.architecture, ProcessorArchitecture::X86);
    // Text that does not parse makes osProfile fail with errno set to EINVAL.
    setenv("TOLVANEST_OSVERSION", "Windows 7", 1);
    errno = 0;
    EXPECT_FALSE(platform::osProfile(p));
    EXPECT_EQ(errno, EINVAL);
    // The variable is removed so later tests start without it.
    unsetenv("TOLVANEST_OSVERSION");
}

// A test installation hides a profile the caller's shell may hold, and gives
// it back afterwards.
TEST(SystemInfoTest, TestInstallationRunsWithTheDefaultProfile)
{
    // The value is set before the installation exists. Inside its scope the default profile
    // applies, and after its destruction the earlier value is back.
    setenv("TOLVANEST_OSVERSION", "5.1.2600 x86", 1);
    {
        tolvanest_test::TestInstallation installation;
        OsProfile p;
        ASSERT_TRUE(platform::osProfile(p));
        EXPECT_EQ(p.major, 10u);
        EXPECT_EQ(p.architecture, ProcessorArchitecture::X64);
    }
    const char* restored = getenv("TOLVANEST_OSVERSION");
    EXPECT_STREQ(restored, "5.1.2600 x86");
    unsetenv("TOLVANEST_OSVERSION");
}

}  // namespace
