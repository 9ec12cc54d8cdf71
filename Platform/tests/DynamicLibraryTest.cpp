// Loading libraries by Windows-shaped path, the system folder's "advapi32.dll".
#include "Platform/DynamicLibrary.h"

#include "Platform/KnownFolders.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

using tolvanest_test::TestInstallation;
namespace fs = std::filesystem;

namespace {

using RandomFunction = unsigned char (*)(void*, uint32_t);

// Each test gets a fresh TestInstallation, and SetUp's fatal assert keeps the test body from
// running when the system libraries could not be installed, so later failures point at the lookup
// and not at setup.
class DynamicLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(installation_.installSystemLibraries()); }
    TestInstallation installation_;
};

TEST_F(DynamicLibraryTest, BareNamesComeFromTheSystemFolder)
{
    // Checked first so that a null handle below means the name lookup failed, not that the file is
    // missing.
    ASSERT_TRUE(fs::exists(installation_.system32() + "/advapi32.dll"));
    // Any case of the name, as on Windows.
    for (const char* name : {"advapi32.dll", "ADVAPI32.DLL"}) {
        platform::Library lib = platform::loadLibrary(name);
        ASSERT_NE(lib, nullptr) << name << ": " << platform::libraryErrorText();
        EXPECT_EQ(platform::libraryError(), 0u);
        // The export is called as a byte filler: it takes a buffer and a length, and returns 1 on
        // success and 0 on refusal.
        auto random = reinterpret_cast<RandomFunction>(platform::findSymbol(lib, "SystemFunction036"));
        ASSERT_NE(random, nullptr);
        unsigned char a[16] = {}, b[16] = {};
        EXPECT_EQ(random(a, sizeof a), 1);
        EXPECT_EQ(random(b, sizeof b), 1);
        // Two random 16-byte fills matching by chance is negligible, so equal buffers mean the
        // call wrote nothing.
        EXPECT_NE(memcmp(a, b, sizeof a), 0);
        // A null buffer is accepted only with length 0; with length 4 the call returns 0.
        EXPECT_EQ(random(nullptr, 0), 1);
        EXPECT_EQ(random(nullptr, 4), 0);

        // A name the library does not export yields null and leaves kErrorProcNotFound for
        // libraryError.
        EXPECT_EQ(platform::findSymbol(lib, "SystemFunction037"), nullptr);
        EXPECT_EQ(platform::libraryError(), platform::kErrorProcNotFound);
        EXPECT_TRUE(platform::freeLibrary(lib));
    }
}

TEST_F(DynamicLibraryTest, NeverFromTheCurrentFolder)
{
    // A library of the same name in the current folder is not used once the
    // system folder lacks it.
    std::string cwd = installation_.root() + "/cwd";
    fs::create_directories(cwd);
    fs::copy_file(installation_.system32() + "/advapi32.dll", cwd + "/other.dll");
    // "1:" is no drive: "1:\other.dll" is a relative path, whatever the folder holds.
    fs::create_directories(cwd + "/1:");
    fs::copy_file(installation_.system32() + "/advapi32.dll", cwd + "/1:/other.dll");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    // The copy sits in the current folder, but the system folder has no other.dll, so the bare
    // name ends in kErrorModNotFound.
    EXPECT_EQ(platform::loadLibrary("other.dll"), nullptr);
    EXPECT_EQ(platform::libraryError(), platform::kErrorModNotFound);
    // Relative names that contain a separator are refused outright with kErrorInvalidParameter
    // instead of being resolved against the current folder.
    EXPECT_EQ(platform::loadLibrary(".\\other.dll"), nullptr);
    EXPECT_EQ(platform::libraryError(), platform::kErrorInvalidParameter);
    EXPECT_EQ(platform::loadLibrary("sub\\other.dll"), nullptr);
    EXPECT_EQ(platform::libraryError(), platform::kErrorInvalidParameter);
    // The current folder holds a real "1:" folder with other.dll inside, so this refusal shows the
    // name is not looked up relative to it.
    EXPECT_EQ(platform::loadLibrary("1:\\other.dll"), nullptr);
    EXPECT_EQ(platform::libraryError(), platform::kErrorInvalidParameter);
    ASSERT_EQ(chdir(previous), 0);

    // By its absolute path it loads.
    platform::Library lib = platform::loadLibrary(platform::toWindowsPath(cwd) + "\\other.dll");
    ASSERT_NE(lib, nullptr) << platform::libraryErrorText();
    platform::freeLibrary(lib);
}

TEST_F(DynamicLibraryTest, FailuresCarryWindowsErrorCodes)
{
    const std::string data = "C:\\ProgramData\\";
    // These bytes begin like a Windows executable but are no loadable library; they and a folder
    // with a .dll name must both give kErrorBadExeFormat.
    TestInstallation::writeFile(installation_.native(data + "notalib.dll"), "MZ not an ELF file");
    fs::create_directories(installation_.native(data + "folder.dll"));
    // "" is a malformed name; D: has no native form, so it reports a missing module just as the
    // absent files do.
    const std::pair<const char*, uint32_t> cases[] = {
        {"", platform::kErrorInvalidParameter},
        {"missing.dll", platform::kErrorModNotFound},
        {"C:\\ProgramData\\missing.dll", platform::kErrorModNotFound},
        {"D:\\x.dll", platform::kErrorModNotFound},
        {"C:\\ProgramData\\notalib.dll", platform::kErrorBadExeFormat},
        {"C:\\ProgramData\\folder.dll", platform::kErrorBadExeFormat},
    };
    for (const auto& [path, code] : cases) {
        EXPECT_EQ(platform::loadLibrary(path), nullptr) << path;
        EXPECT_EQ(platform::libraryError(), code) << path;
        EXPECT_FALSE(platform::libraryErrorText().empty()) << path;
    }
    // The null-argument calls only check for failure results; no error code is compared.
    EXPECT_EQ(platform::loadLibrary(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(platform::findSymbol(nullptr, "x"), nullptr);
    EXPECT_FALSE(platform::freeLibrary(nullptr));
}

}  // namespace
