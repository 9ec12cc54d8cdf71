// Files only this user may read and write: created 0600, narrowed to 0600,
// emptied and written whole, never through a link, never a folder or pipe.
#include "Platform/PrivateFile.h"

#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <string>

using tolvanest_test::TestInstallation;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PrivateFileTest, WritesWholeFilesOfThisUserAlone)
{
    TestInstallation inst;
    const std::string path = inst.native("C:\\private.txt");
    // Created 0600 whatever the umask says.
    mode_t saved = umask(0);
    EXPECT_TRUE(platform::writePrivateFile("C:\\private.txt", "first\r\nsecond"));
    umask(saved);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(TestInstallation::readFile(path), "first\r\nsecond");
    // Emptied before the new bytes; an open mode is narrowed.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    EXPECT_TRUE(platform::writePrivateFile(u"C:\\private.txt", "x"));
    EXPECT_EQ(TestInstallation::readFile(path), "x");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_TRUE(platform::writePrivateFile("C:\\private.txt", ""));
    EXPECT_EQ(TestInstallation::readFile(path), "");
}

TEST(PrivateFileTest, RefusesLinksFoldersPipesAndMissingFolders)
{
    TestInstallation inst;
    const std::string target = inst.native("C:\\target.txt");
    ASSERT_TRUE(TestInstallation::writeFile(target, "kept"));
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(symlink(target.c_str(), inst.native("C:\\link.txt").c_str()), 0);
    errno = 0;
    EXPECT_FALSE(platform::writePrivateFile("C:\\link.txt", "changed"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(TestInstallation::readFile(target), "kept");
    EXPECT_EQ(modeOf(target), 0644u);

    std::filesystem::create_directories(inst.native("C:\\folder"));
    EXPECT_FALSE(platform::writePrivateFile("C:\\folder", "x"));
    ASSERT_EQ(mkfifo(inst.native("C:\\pipe").c_str(), 0600), 0);
    EXPECT_FALSE(platform::writePrivateFile("C:\\pipe", "x"));  // returns, does not wait for a reader
    EXPECT_FALSE(platform::writePrivateFile("C:\\missing\\file.txt", "x"));
    errno = 0;
    EXPECT_FALSE(platform::writePrivateFile(static_cast<const char*>(nullptr), "x"));
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
