// Listing a folder with its subfolders: files and folders only, sorted, links
// and other entries left out, Windows-shaped paths, missing folders.
#include "Platform/FolderListing.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

namespace {

using namespace platform;

// Flattens a listing into one string per entry, adding "/" after folders, so a single vector
// comparison checks the names, their order and which are folders; for example, folder Nested
// becomes "Nested/" and file A.txt stays "A.txt".
std::vector<std::string> describe(const std::vector<FolderEntry>& entries)
{
    std::vector<std::string> out;
    for (const FolderEntry& entry : entries)
        out.push_back(entry.name + (entry.isFolder ? "/" : ""));
    return out;
}

TEST(FolderListingTest, FilesAndFoldersSortedWithoutLinksOrOtherEntries)
{
    tolvanest_test::TestInstallation installation;
    // The test builds this folder natively under the drive and then lists it as "C:\\Scan", so the
    // C: path has to map onto drive() + "/Scan".
    std::string folder = installation.drive() + "/Scan";
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(folder + "/b DisplayName.txt", "b"));
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(folder + "/A.txt", "a"));
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(folder + "/Nested/deeper/x.txt", "x"));
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(folder + "/.hidden", "h"));
    ASSERT_EQ(mkdir((folder + "/empty").c_str(), 0700), 0);
    // The three links and the FIFO made here all stay out of the expected listing: a link to a
    // folder, a link to a file, a dangling link and a pipe.
    ASSERT_EQ(symlink(folder.c_str(), (folder + "/loop").c_str()), 0);  // a link to a folder
    ASSERT_EQ(symlink((folder + "/A.txt").c_str(), (folder + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere", (folder + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
    // Names a Windows-shaped path would read as folders on the way.
    ASSERT_EQ(mkdir((folder + "/..\\Other").c_str(), 0700), 0);
    // Both the "..\\Other" folder and this file have a backslash in their names, and neither shows
    // up in the expected listing.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(folder + "/a\\b.txt", "x"));

    // The order is byte order, so uppercase names come before lowercase ones: '.' (0x2E) < 'A'
    // (0x41) < 'N' < 'b' (0x62) < 'e'. Dot-names are listed too.
    const std::vector<std::string> expected = {".hidden", "A.txt", "Nested/", "b DisplayName.txt", "empty/"};
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(listFolderEntries("C:\\Scan", entries));
    EXPECT_EQ(describe(entries), expected);
    // The same vector is reused, and the result still equals expected, so each call replaces the
    // old contents rather than appending to them.
    ASSERT_TRUE(listFolderEntries(folder, entries));  // a native path works the same
    EXPECT_EQ(describe(entries), expected);
    // A UTF-16 path is accepted as well. Only "deeper/" comes back, not x.txt inside it, so the
    // listing goes one level deep.
    ASSERT_TRUE(listFolderEntries(u"C:\\Scan\\Nested", entries));
    EXPECT_EQ(describe(entries), std::vector<std::string>{"deeper/"});
    // An empty folder counts as a success with no entries, which is different from the failures in
    // the next test.
    ASSERT_TRUE(listFolderEntries("C:\\Scan\\empty", entries));
    EXPECT_TRUE(entries.empty());
}

TEST(FolderListingTest, WhatIsNoFolderCannotBeListed)
{
    tolvanest_test::TestInstallation installation;
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(installation.drive() + "/file.txt", "x"));
    ASSERT_EQ(symlink(installation.drive().c_str(), (installation.root() + "/linked").c_str()), 0);
    struct Case {
        PathArg path;
        int error;
    };
    const Case cases[] = {
        {"C:\\Missing", ENOENT},
        {"C:\\file.txt", ENOTDIR},
        {"Q:\\Other drive", ENOENT},
        {static_cast<const char*>(nullptr), EINVAL},
    };
    for (const Case& c : cases) {
        // The vector starts with a stale entry so the test can show that a failed call still
        // empties the output.
        std::vector<FolderEntry> entries{{"stale", false}};
        EXPECT_FALSE(listFolderEntries(c.path, entries)) << c.path.text();
        EXPECT_EQ(errno, c.error) << c.path.text();
        EXPECT_TRUE(entries.empty());
    }
    // A link named as the folder itself is followed: only links met inside are left out.
    std::vector<FolderEntry> entries;
    // A link given as the folder to list is followed; only links found inside the folder are
    // dropped.
    EXPECT_TRUE(listFolderEntries(installation.root() + "/linked", entries));
    EXPECT_FALSE(entries.empty());
}

}  // namespace
