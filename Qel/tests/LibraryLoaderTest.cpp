// The library loader and its error texts, the system folder it loads from,
// and the UTF-8 conversion of the core classes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "Qel/OS/Utility/LibraryLoader.h"
#include "Qel/OS/Utility/SystemFolder.h"
#include "Qel/OS/Utility/TextConversion.h"
#include "Qel/OS/Win32/Forensic/ExceptionHandler.h"
#include "tests/support/TestInstallation.h"

namespace {

using Qel::OS::Utility::getSystemFolder;
using Qel::OS::Utility::kLoadWithAlteredSearchPath;
using Qel::OS::Utility::LibraryLoader;
using Qel::OS::Utility::utf8ToWide;

// Gives the message of a std::runtime_error, or "no error" when nothing is thrown. Any other
// exception type passes through.
std::string errorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

class QelLibraryLoader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(installation.installSystemLibraries()); }
    tolvanest_test::TestInstallation installation;
};

// In the test installation the system folder is always the mapped System32.
TEST_F(QelLibraryLoader, SystemFolderIsTheMappedSystem32) { EXPECT_EQ(getSystemFolder(), u"C:\\Windows\\System32"); }

TEST_F(QelLibraryLoader, LoadsASystemLibraryAndFindsItsExport)
{
    LibraryLoader kernel32(getSystemFolder() + u"\\kernel32.dll", kLoadWithAlteredSearchPath);
    EXPECT_NE(kernel32.procAddress("SetUnhandledExceptionFilter"), nullptr);
    LibraryLoader dbghelp(getSystemFolder() + u"\\Dbghelp.dll", kLoadWithAlteredSearchPath);
    EXPECT_NE(dbghelp.procAddress("MiniDumpWriteDump"), nullptr);
}

TEST_F(QelLibraryLoader, ErrorsNameWhatFailedWithTheSystemErrorCode)
{
    // A plain text file with a library's name, so that loading fails for a reason other than a
    // missing file.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(installation.system32() + "/notalibrary.dll",
                                                            "just text, not a library"));
    struct Case {
        std::u16string path;
        const char* symbol;  // null: only load
        std::string expected;
    } cases[] = {
        {u"C:\\Windows\\System32\\missing.dll", nullptr,
         "Failed to load library. Library = C:\\Windows\\System32\\missing.dll, Error code = 126"},
        {u"C:\\Windows\\System32\\notalibrary.dll", nullptr,
         "Failed to load library. Library = C:\\Windows\\System32\\notalibrary.dll, Error code = 193"},
        {u"C:\\Windows\\System32\\kernel32.dll", "NoSuchFunction",
         "Failed to load API. API = NoSuchFunction, Error code = 127"},
        {u"C:\\Windows\\System32\\Dbghelp.dll", "SetUnhandledExceptionFilter",
         "Failed to load API. API = SetUnhandledExceptionFilter, Error code = 127"},
    };
    // Each case either only loads or loads and then asks for the export. A missing file, a file
    // that is not a library and a missing export each give their own text and code.
    for (const Case& c : cases) {
        EXPECT_EQ(errorText([&] {
                      LibraryLoader loader(c.path, kLoadWithAlteredSearchPath);
                      if (c.symbol != nullptr) {
                          loader.procAddress(c.symbol);
                      }
                  }),
                  c.expected);
    }
}

TEST_F(QelLibraryLoader, PathInTheErrorIsUtf8)
{
    // The UTF-16 path is written into the message as UTF-8, so U+00FC becomes the two bytes C3 BC.
    EXPECT_EQ(errorText([] { LibraryLoader loader(u"C:\\Windows\\System32\\f\u00fcr.dll", 8); }),
              "Failed to load library. Library = C:\\Windows\\System32\\f\xc3\xbcr.dll, Error code = 126");
}

TEST_F(QelLibraryLoader, UefNeedsTheFilterExport)
{
    using Qel::OS::Win32::Forensic::Detail::ExceptionHandler;
    auto notKernel32 = std::make_shared<LibraryLoader>(getSystemFolder() + u"\\Dbghelp.dll", 8);
    // UEF looks up SetUnhandledExceptionFilter in the library it is given. Dbghelp.dll has no such
    // export, so construction throws.
    EXPECT_EQ(errorText([&] { ExceptionHandler::UEF uef(notKernel32); }),
              "Failed to load API. API = SetUnhandledExceptionFilter, Error code = 127");
    auto kernel32 = std::make_shared<LibraryLoader>(getSystemFolder() + u"\\kernel32.dll", 8);
    EXPECT_NO_THROW(ExceptionHandler::UEF uef(kernel32));
}

// A 32-bit program on a 64-bit system takes its system libraries from the
// 32-bit system folder; on a 32-bit system, and as a 64-bit program, from
// System32.
TEST_F(QelLibraryLoader, ThirtyTwoBitProgramOnA64BitSystemUsesThe32BitSystemFolder)
{
    using Qel::OS::Utility::Detail::systemFolderFor;
    // Restores the environment variables it changed when the test ends.
    tolvanest_test::ScopedEnvironment environment;
    const struct {
        const char* profile;  // null: unset (Windows 10, 64-bit)
        bool thirtyTwoBit;
        std::u16string expected;
    } cases[] = {
        {nullptr, true, u"C:\\Windows\\SysWOW64"},
        {"10.0.19045 x64", true, u"C:\\Windows\\SysWOW64"},
        {"10.0.22621 arm64", true, u"C:\\Windows\\SysWOW64"},
        {"5.2.3790 server ia64", true, u"C:\\Windows\\SysWOW64"},
        {"6.1.7601 x86", true, u"C:\\Windows\\System32"},
        {nullptr, false, u"C:\\Windows\\System32"},
        {"6.1.7601 x86", false, u"C:\\Windows\\System32"},
        {"not a profile", false, u"C:\\Windows\\System32"},
    };
    // Only a 32-bit program with a 64-bit profile (x64, arm64, ia64, or the unset default) is sent
    // to SysWOW64.
    for (const auto& c : cases) {
        if (c.profile != nullptr) {
            environment.set("TOLVANEST_OSVERSION", c.profile);
        } else {
            environment.unset("TOLVANEST_OSVERSION");
        }
        EXPECT_EQ(systemFolderFor(c.thirtyTwoBit), c.expected) << (c.profile ? c.profile : "(default)");
    }
    // An unreadable profile fails only for a 32-bit program. The same profile gave System32 above
    // for a 64-bit program, so it is read only when thirtyTwoBit is set.
    environment.set("TOLVANEST_OSVERSION", "not a profile");
    EXPECT_EQ(errorText([&] { systemFolderFor(true); }), "Failed to call IsWow64Process. Error code = 87");

    // The loader then finds the libraries there.
    environment.unset("TOLVANEST_OSVERSION");
    // Copies both libraries into SysWOW64 so that loading from the 32-bit folder succeeds.
    const std::string wow64 = installation.windows() + "/SysWOW64";
    std::filesystem::create_directories(wow64);
    for (const char* name : {"kernel32.dll", "Dbghelp.dll"}) {
        std::filesystem::copy_file(installation.system32() + "/" + name, wow64 + "/" + name);
    }
    LibraryLoader kernel32(systemFolderFor(true) + u"\\kernel32.dll", kLoadWithAlteredSearchPath);
    EXPECT_NE(kernel32.procAddress("SetUnhandledExceptionFilter"), nullptr);
    LibraryLoader dbghelp(systemFolderFor(true) + u"\\Dbghelp.dll", kLoadWithAlteredSearchPath);
    EXPECT_NE(dbghelp.procAddress("MiniDumpWriteDump"), nullptr);
}

TEST(QelSystemFolder, MissingWindowsFolderSettingFails)
{
    tolvanest_test::TestInstallation installation;
    // A Windows folder setting that is not absolute makes getSystemFolder throw.
    setenv("TOLVANEST_WINDIR", "not/absolute", 1);  // restored by the installation
    EXPECT_EQ(errorText([] { getSystemFolder(); }),
              "Failed to get system known folder. ID = 4, Error Code = 0x80004005");
}

TEST(QelUtf8ToWide, ConvertsAndKeepsTheEmptyText)
{
    // An empty input gives an empty result rather than an error.
    EXPECT_EQ(utf8ToWide(""), u"");
    EXPECT_EQ(utf8ToWide("C:\\tmp"), u"C:\\tmp");
    // The four-byte sequence becomes a surrogate pair, two char16_t units, in the result.
    EXPECT_EQ(utf8ToWide("f\xc3\xbcr \xe2\x82\xac \xf0\x9f\x98\x80"), u"f\u00fcr \u20ac \U0001F600");
    // Malformed input is not an error: it becomes the replacement character.
    EXPECT_EQ(utf8ToWide("a\xff"), u"a\uFFFD");
}

}  // namespace
