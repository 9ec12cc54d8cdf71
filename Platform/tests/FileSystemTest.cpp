// Files by Windows-shaped paths: the mapping both ways, Windows fopen modes
// with text-mode line ends, lookups that tell "not found" from other failures,
// folders, deletion of trees without following links, exclusive copies.
#include "Platform/FileSystem.h"
#include "Platform/SecretFile.h"

#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

using tolvanest_test::TestInstallation;

namespace {

class FileSystemTest : public ::testing::Test {
protected:
    // Whole stream (as the stream reads it).
    static std::string readAll(FILE* stream)
    {
        std::string text;
        // At 97 bytes, fread chunks cross line ends and split CR LF pairs at changing offsets.
        char buffer[97];  // odd size: the stream's reads do not line up with lines
        size_t n;
        // The loop stops when fread returns 0; end of file and a read error are not told apart.
        while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0)
            text.append(buffer, n);
        return text;
    }

    TestInstallation inst;
};

struct MappingCase {
    const char* windows;
    // The '!' marker means the expected text is used as it stands, with no drive prefix.
    const char* nativeAfterDrive;  // appended to the drive root, or absolute when starting with '!'
};

TEST_F(FileSystemTest, WindowsPathsMapOntoTheDriveRoot)
{
    // Worked cases: "C:\a\..\..\..\etc\passwd" drops "a", then the extra ".." steps stay at the
    // drive root, so the result is drive()+"/etc/passwd". A trailing separator survives ("C:\a\"
    // gives "/a/"), bare "C:" is the root, Z: is the native root, and relative or native paths
    // only get their separators swapped.
    const MappingCase cases[] = {
        {"C:\\ProgramData\\x.txt", "/ProgramData/x.txt"},
        {"c:/ProgramData/x.txt", "/ProgramData/x.txt"},
        {"C:\\", "/"},
        {"C:", "/"},
        {"C:\\a\\", "/a/"},
        {"C:\\a\\..\\..\\..\\etc\\passwd", "/etc/passwd"},  // ".." stops at the drive
        {"C:\\a\\.\\b", "/a/b"},
        {"Z:\\tmp\\x", "!/tmp/x"},
        {"z:\\", "!/"},
        {"rel\\dir\\f.txt", "!rel/dir/f.txt"},
        {"/already/native", "!/already/native"},
    };
    for (const MappingCase& c : cases) {
        std::string native;
        ASSERT_TRUE(platform::toNativePath(c.windows, native)) << c.windows;
        // For example, "!/tmp/x" is expected as "/tmp/x", while "/ProgramData/x.txt" is expected
        // as drive()+"/ProgramData/x.txt".
        std::string expected =
            c.nativeAfterDrive[0] == '!' ? std::string(c.nativeAfterDrive + 1) : inst.drive() + c.nativeAfterDrive;
        EXPECT_EQ(native, expected) << c.windows;
    }
}

TEST_F(FileSystemTest, PathsWithoutANativeFormFail)
{
    // An unmapped drive (upper or lower case) and a UNC share all fail with ENOENT; errno is
    // cleared first so the value must come from this call.
    for (const char* path : {"D:\\x", "q:", "\\\\server\\share\\x"}) {
        std::string native = "untouched";
        errno = 0;
        EXPECT_FALSE(platform::toNativePath(path, native)) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
    std::string native;
    // The loop left errno at ENOENT, so reading EINVAL here shows the empty path sets its own
    // error.
    EXPECT_FALSE(platform::toNativePath("", native));
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileSystemTest, NativePathsBecomeWindowsShaped)
{
    // This is the mapping in reverse: paths under drive() gain "C:" and backslashes, and other
    // absolute paths gain "Z:".
    EXPECT_EQ(platform::toWindowsPath(inst.drive()), "C:\\");
    EXPECT_EQ(platform::toWindowsPath(inst.drive() + "/Windows/System32"), "C:\\Windows\\System32");
    EXPECT_EQ(platform::toWindowsPath("/tmp/x"), "Z:\\tmp\\x");
    EXPECT_EQ(platform::toWindowsPath("/"), "Z:\\");
    // A sibling whose name merely starts like the drive root is not on the drive.
    EXPECT_EQ(
        platform::toWindowsPath(inst.drive() + "2/x"), "Z:" + [&] {
            std::string s = inst.drive() + "2/x";
            for (char& ch : s)
                if (ch == '/')
                    ch = '\\';
            return s;
        }());
    EXPECT_EQ(platform::toWindowsPath("rel/x"), "rel\\x");
    // An empty path stays empty rather than becoming a drive root.
    EXPECT_EQ(platform::toWindowsPath(""), "");
}

TEST_F(FileSystemTest, TextModeWritesCrLfAndBinaryModeDoesNot)
{
    // In "w" (text) mode, each "\n" is written as CR LF, including the one in the blank line.
    FILE* text = platform::openFile("C:\\text.txt", "w");
    ASSERT_NE(text, nullptr);
    fputs("one\ntwo\n\nthree", text);
    fclose(text);
    EXPECT_EQ(TestInstallation::readFile(inst.drive() + "/text.txt"), "one\r\ntwo\r\n\r\nthree");

    // The char16_t overload takes the same Windows-shaped paths.
    FILE* binary = platform::openFile(u"C:\\binary.txt", "wb");
    ASSERT_NE(binary, nullptr);
    fputs("one\ntwo\n", binary);
    fclose(binary);
    EXPECT_EQ(TestInstallation::readFile(inst.drive() + "/binary.txt"), "one\ntwo\n");

    // "at" appends in text mode, so "\nfour\n" becomes CR LF after "three" and again at the end.
    FILE* append = platform::openFile("C:\\text.txt", "at");
    ASSERT_NE(append, nullptr);
    fputs("\nfour\n", append);
    fclose(append);
    EXPECT_EQ(TestInstallation::readFile(inst.drive() + "/text.txt"), "one\r\ntwo\r\n\r\nthree\r\nfour\r\n");
}

TEST_F(FileSystemTest, TextModeReadsFoldCrLfOnly)
{
    const struct {
        std::string raw;
        std::string read;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {"a\rb\r", "a\rb\r"},  // lone CRs stay, also at the end
        {"a\r\r\nb", "a\r\nb"},   {"\n\r\n\n", "\n\n\n"}, {"", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/in.txt", c.raw));
        FILE* stream = platform::openFile("C:\\in.txt", "r");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(readAll(stream), c.read);
        fclose(stream);

        // "rb" on the same bytes must return them unchanged, as the check against the control
        // value.
        FILE* binary = platform::openFile("C:\\in.txt", "rb");
        ASSERT_NE(binary, nullptr);
        EXPECT_EQ(readAll(binary), c.raw);
        fclose(binary);
    }
}

TEST_F(FileSystemTest, TextModeFoldsPairsSplitAcrossReads)
{
    // CR LF pairs at every offset around the layer's 4096-byte read-ahead.
    std::string raw, expected;
    // Line i holds i%37 x's plus CR LF, so lines are 2 to 38 bytes long and the pairs fall at
    // shifting offsets; past 3*4096+100 bytes, at least three read-ahead boundaries have been
    // crossed.
    for (int i = 0; raw.size() < 3 * 4096 + 100; ++i) {
        std::string line(static_cast<size_t>(i % 37), 'x');
        raw += line + "\r\n";
        expected += line + "\n";
    }
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/big.txt", raw));
    FILE* stream = platform::openFile("C:\\big.txt", "rt");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(readAll(stream), expected);
    fclose(stream);

    // A file that ends in a CR right at the read-ahead boundary keeps it.
    std::string boundary(4095, 'y');
    boundary += '\r';
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/edge.txt", boundary));
    stream = platform::openFile("C:\\edge.txt", "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(readAll(stream), boundary);
    fclose(stream);
}

TEST_F(FileSystemTest, TextModeLinesWithFgets)
{
    // The last line has no line end, so fgets returns "last" with no "\n", and the next call
    // returns null at end of file.
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/lines.txt", "[Section]\r\nKey=Value\r\nlast"));
    FILE* stream = platform::openFile("C:\\lines.txt", "r");
    ASSERT_NE(stream, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "[Section]\n");
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "Key=Value\n");
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(fgets(line, sizeof line, stream), nullptr);
    fclose(stream);
}

TEST_F(FileSystemTest, TextModePositionsAreFileOffsets)
{
    // Reading: ftell counts the file's bytes (CR LF is two), and fseek goes
    // back to a position ftell gave.
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/pos.txt", "a\r\nb\r\nc\r\n"));
    FILE* stream = platform::openFile("C:\\pos.txt", "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(fgetc(stream), 'a');
    // After 'a' the offset is 1. Reading "\n" consumes CR LF and moves it to 3. fgets of "b\n"
    // ends at 6, and after seeking back to 3, reading 'b' gives 4.
    EXPECT_EQ(ftell(stream), 1);
    EXPECT_EQ(fgetc(stream), '\n');
    EXPECT_EQ(ftell(stream), 3);
    long secondLine = ftell(stream);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_EQ(ftell(stream), 6);
    ASSERT_EQ(fseek(stream, secondLine, SEEK_SET), 0);
    EXPECT_EQ(fgetc(stream), 'b');
    EXPECT_EQ(ftell(stream), 4);
    fclose(stream);

    // Line by line through a file longer than the layer's read-ahead, with
    // both line ends: after each line, the offset where the next one starts.
    std::string raw;
    std::vector<long> lineEnds;
    for (int i = 0; raw.size() < 2 * 4096 + 100; ++i) {
        // Every third line (i%3 == 0) ends in a bare LF and the rest in CR LF. lineEnds[i] is the
        // file offset just past line i, which is also where line i+1 begins; at most 38 bytes per
        // line fits the 64-byte buffer, so each fgets reads exactly one line.
        raw += std::string(static_cast<size_t>(i % 37), 'x') + (i % 3 ? "\r\n" : "\n");
        lineEnds.push_back(static_cast<long>(raw.size()));
    }
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/lines.txt", raw));
    stream = platform::openFile("C:\\lines.txt", "r");
    ASSERT_NE(stream, nullptr);
    for (size_t i = 0; i < lineEnds.size(); ++i) {
        ASSERT_NE(fgets(line, sizeof line, stream), nullptr) << i;
        ASSERT_EQ(ftell(stream), lineEnds[i]) << i;
    }
    EXPECT_EQ(fgets(line, sizeof line, stream), nullptr);
    // A seek to a position taken from the middle of the file, well past the first read-ahead, must
    // land so that the next line ends exactly at lineEnds[101].
    ASSERT_EQ(fseek(stream, lineEnds[100], SEEK_SET), 0);
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_EQ(ftell(stream), lineEnds[101]);
    fclose(stream);

    // Writing: every "\n" written counts as the two bytes it becomes.
    stream = platform::openFile("C:\\out.txt", "w");
    ASSERT_NE(stream, nullptr);
    fputs("x\ny\n", stream);
    // "x\ny\n" takes 6 file bytes (x CR LF y CR LF), and "z" makes 7.
    EXPECT_EQ(ftell(stream), 6);
    fputs("z", stream);
    EXPECT_EQ(ftell(stream), 7);
    // Offset 3 is the start of "y\r\n"; writing "Y\n" overwrites those three bytes and stops at 6,
    // so the "z" at offset 6 stays.
    ASSERT_EQ(fseek(stream, 3, SEEK_SET), 0);
    fputs("Y\n", stream);
    EXPECT_EQ(ftell(stream), 6);
    fclose(stream);
    EXPECT_EQ(TestInstallation::readFile(inst.drive() + "/out.txt"), "x\r\nY\r\nz");
}

TEST_F(FileSystemTest, ReadThenWriteInUpdateMode)
{
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/upd.txt", "ab\r\ncd\r\n"));
    FILE* stream = platform::openFile("C:\\upd.txt", "r+");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(fgetc(stream), 'a');
    // C stdio requires a seek between reading and writing on an update stream; the one to the end
    // also puts the write after the existing text.
    ASSERT_EQ(fseek(stream, 0, SEEK_END), 0);
    fputs("ef\n", stream);
    ASSERT_EQ(fseek(stream, 0, SEEK_SET), 0);
    // The appended "\n" was written as CR LF and is folded back when read in text mode.
    EXPECT_EQ(readAll(stream), "ab\ncd\nef\n");
    fclose(stream);
    EXPECT_EQ(TestInstallation::readFile(inst.drive() + "/upd.txt"), "ab\r\ncd\r\nef\r\n");
}

TEST_F(FileSystemTest, OpenFailures)
{
    errno = 0;
    // Expected errors: ENOENT for a missing file, EISDIR for a folder, and EINVAL for an unknown
    // mode letter, an extra letter after a valid mode, or a null path. Missing parent folders and
    // the unmapped D: only need to fail.
    EXPECT_EQ(platform::openFile("C:\\missing.txt", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(platform::openFile("C:\\no\\such\\folder\\f.txt", "w"), nullptr);
    EXPECT_EQ(platform::openFile("C:\\ProgramData", "r"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(platform::openFile("C:\\f.txt", "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform::openFile("C:\\f.txt", "wz"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform::openFile(static_cast<const char*>(nullptr), "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform::openFile("D:\\f.txt", "w"), nullptr);
}

// Whether openFile opened the path in the mode, and errno after it.
std::pair<bool, int> openedAs(const char* path, const char* mode)
{
    FILE* stream = platform::openFile(path, mode);
    // errno is read before fclose, which could change it.
    int error = errno;
    if (stream)
        fclose(stream);
    return {stream != nullptr, error};
}

// A FIFO with no writer and /dev/zero, reached through Z:, must be refused with EINVAL by every
// reader. Each reader runs on its own thread, so an open that blocks shows up as a timeout instead
// of hanging the test.
TEST_F(FileSystemTest, ReadingOpensOnlyAFileAndNeverWaits)
{
    // A pipe nobody writes would hold the open (and the program's thread)
    // for good; a device would read without end.
    const std::string pipe = inst.drive() + "/pipe.txt";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Each reader: whether it opened or read anything, and errno.
    using Reader = std::pair<bool, int> (*)(const char* path);
    const std::pair<const char*, Reader> readers[] = {
        {"openFile r", [](const char* path) { return openedAs(path, "r"); }},
        {"openFile rb", [](const char* path) { return openedAs(path, "rb"); }},
        {"readProtectedFile",
         [](const char* path) {
             std::string contents;
             bool read = platform::readProtectedFile(path, 4096, contents);
             return std::make_pair(read, errno);
         }},
        {"readSecretFile",
         [](const char* path) {
             // The buffer is freed with free; free(nullptr) does nothing when nothing was read.
             char* secret = platform::readSecretFile(path, 4096);
             int error = errno;
             free(secret);
             return std::make_pair(secret != nullptr, error);
         }},
    };
    for (const char* path : {"C:\\pipe.txt", "Z:\\dev\\zero"}) {
        for (const auto& [name, reader] : readers) {
            SCOPED_TRACE(std::string(path) + " " + name);
            auto reading = std::async(std::launch::async, [&] {
                // errno belongs to each thread, so it is cleared and read on the worker thread
                // itself.
                errno = 0;
                return reader(path);
            });
            if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << "the open waits for a writer";
                // A nonblocking open for writing gives the blocked reader a writer, so its open
                // returns and get() below does not hang.
                close(open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));  // lets it go on
            }
            auto [opened, error] = reading.get();
            EXPECT_FALSE(opened);
            EXPECT_EQ(error, EINVAL);
        }
    }
}

TEST_F(FileSystemTest, ExclusiveCreateRefusesExistingFilesAndLinks)
{
    // With "wx", the first open creates the file and the second fails with EEXIST.
    FILE* first = platform::openFile("C:\\new.txt", "wx");
    ASSERT_NE(first, nullptr);
    fclose(first);
    errno = 0;
    EXPECT_EQ(platform::openFile("C:\\new.txt", "wx"), nullptr);
    EXPECT_EQ(errno, EEXIST);

    ASSERT_EQ(symlink((inst.drive() + "/target.txt").c_str(), (inst.drive() + "/link.txt").c_str()), 0);
    // The link dangles. The exclusive open must fail on the link itself and must not create its
    // target.
    EXPECT_EQ(platform::openFile("C:\\link.txt", "wbx"), nullptr);
    EXPECT_NE(access((inst.drive() + "/target.txt").c_str(), F_OK), 0);
}

TEST_F(FileSystemTest, StreamsAreCloseOnExec)
{
    const std::string target = inst.drive() + "/cloexec.txt";
    for (const char* mode : {"w", "wb"}) {
        FILE* stream = platform::openFile("C:\\cloexec.txt", mode);
        ASSERT_NE(stream, nullptr);
        // drive() may contain links, so the path is resolved to the exact form that the
        // /proc/self/fd entries show.
        char* real = realpath(target.c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        const std::string resolved = real;
        free(real);
        // A text stream has no fileno: find its descriptor by what it opens.
        int found = -1;
        // Descriptors 0 to 1023 are scanned, and the first whose link names the resolved file is
        // taken.
        for (int fd = 0; fd < 1024 && found < 0; ++fd) {
            char link[4096];
            ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
            if (n > 0 && std::string(link, static_cast<size_t>(n)) == resolved)
                found = fd;
        }
        ASSERT_GE(found, 0) << mode;
        EXPECT_TRUE(fcntl(found, F_GETFD) & FD_CLOEXEC) << mode;
        fclose(stream);
    }
}

TEST_F(FileSystemTest, QueryTellsNotFoundFromOtherFailures)
{
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/file.txt", "12345"));
    platform::FileAttributes attributes;
    // For an existing path, queryPath fills the attributes: size 5 and not a folder for this file,
    // a folder for ProgramData, and read-only after chmod 0444.
    EXPECT_EQ(platform::queryPath("C:\\file.txt", &attributes), platform::PathState::Exists);
    EXPECT_FALSE(attributes.isDirectory);
    EXPECT_EQ(attributes.size, 5u);
    EXPECT_EQ(platform::queryPath(u"C:\\ProgramData", &attributes), platform::PathState::Exists);
    EXPECT_TRUE(attributes.isDirectory);

    chmod((inst.drive() + "/file.txt").c_str(), 0444);
    EXPECT_EQ(platform::queryPath("C:\\file.txt", &attributes), platform::PathState::Exists);
    EXPECT_TRUE(attributes.isReadOnly);

    // A missing parent and a file used as a folder both count as NotFound, as do an unmapped drive
    // and a null path.
    EXPECT_EQ(platform::queryPath("C:\\missing.txt"), platform::PathState::NotFound);
    EXPECT_EQ(platform::queryPath("C:\\missing\\file.txt"), platform::PathState::NotFound);
    EXPECT_EQ(platform::queryPath("C:\\file.txt\\below"), platform::PathState::NotFound);
    EXPECT_EQ(platform::queryPath("D:\\file.txt"), platform::PathState::NotFound);
    EXPECT_EQ(platform::queryPath(static_cast<const char16_t*>(nullptr)), platform::PathState::NotFound);

    ASSERT_EQ(symlink("nowhere", (inst.drive() + "/dangling").c_str()), 0);
    // A dangling link still counts as Exists, so the query looks at the link itself and does not
    // follow it.
    EXPECT_EQ(platform::queryPath("C:\\dangling"), platform::PathState::Exists);

    if (geteuid() != 0) {  // root passes every permission check
        ASSERT_TRUE(platform::createFolder("C:\\closed"));
        ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/closed/inside.txt", "x"));
        // With mode 0 on the folder, the lookup inside it is denied, which must give Failed and
        // not NotFound. The mode is restored afterwards so the folder's contents can be removed
        // again.
        chmod((inst.drive() + "/closed").c_str(), 0);
        EXPECT_EQ(platform::queryPath("C:\\closed\\inside.txt"), platform::PathState::Failed);
        chmod((inst.drive() + "/closed").c_str(), 0700);
    }
}

// The presence of a path is that of the path itself: links of every kind are there.
TEST_F(FileSystemTest, PresenceLooksAtThePathItself)
{
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/file.txt", "12345"));
    ASSERT_EQ(symlink("nowhere", (inst.drive() + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", (inst.drive() + "/loop").c_str()), 0);
    ASSERT_EQ(symlink((inst.drive() + "/file.txt").c_str(), (inst.drive() + "/link").c_str()), 0);
    // "loop" points at itself, so following it fails, yet the path itself is there.
    const std::pair<const char*, platform::PathState> cases[] = {
        {"C:\\file.txt", platform::PathState::Exists},
        {"C:\\ProgramData", platform::PathState::Exists},
        {"C:\\link", platform::PathState::Exists},
        {"C:\\dangling", platform::PathState::Exists},
        {"C:\\loop", platform::PathState::Exists},
        {"C:\\missing.txt", platform::PathState::NotFound},
        {"C:\\missing\\file.txt", platform::PathState::NotFound},
        {"C:\\file.txt\\below", platform::PathState::NotFound},
        {"D:\\file.txt", platform::PathState::NotFound},
    };
    for (const auto& [path, state] : cases)
        EXPECT_EQ(platform::pathPresence(path), state) << path;
    EXPECT_EQ(platform::pathPresence(static_cast<const char16_t*>(nullptr)), platform::PathState::NotFound);
}

TEST_F(FileSystemTest, FoldersAreCreatedWithTheirMode)
{
    // The created folder gets exactly 0700. A second create fails with EEXIST, and a missing
    // parent fails as well.
    EXPECT_TRUE(platform::createFolder("C:\\private", 0700));
    struct stat st {};
    ASSERT_EQ(stat((inst.drive() + "/private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    errno = 0;
    EXPECT_FALSE(platform::createFolder("C:\\private"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(platform::createFolder("C:\\no\\parent"));

    // createFolderTree succeeds again on an existing tree, but fails when a step on the way is a
    // plain file.
    EXPECT_TRUE(platform::createFolderTree("C:\\a\\b\\c"));
    EXPECT_TRUE(platform::createFolderTree("C:\\a\\b\\c"));
    EXPECT_EQ(platform::queryPath("C:\\a\\b\\c"), platform::PathState::Exists);
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/plain", ""));
    EXPECT_FALSE(platform::createFolderTree("C:\\plain\\sub"));
}

TEST_F(FileSystemTest, DeleteFileOnlyDeletesFiles)
{
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/gone.txt", "x"));
    // After the delete the path is gone, a second delete fails with ENOENT, and a folder is
    // refused and kept.
    EXPECT_TRUE(platform::deleteFile("C:\\gone.txt"));
    EXPECT_EQ(platform::queryPath("C:\\gone.txt"), platform::PathState::NotFound);
    errno = 0;
    EXPECT_FALSE(platform::deleteFile("C:\\gone.txt"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(platform::deleteFile("C:\\ProgramData"));
    EXPECT_EQ(platform::queryPath("C:\\ProgramData"), platform::PathState::Exists);
}

TEST_F(FileSystemTest, DeleteTreeRemovesLinksButNotWhatTheyPointAt)
{
    ASSERT_TRUE(TestInstallation::writeFile(inst.root() + "/outside/keep.txt", "keep"));
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/tree/a/b/file.txt", "x"));
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/tree/top.txt", "x"));
    // One link inside the tree points to a folder outside and another to a file outside; the
    // delete must remove the links and leave keep.txt unread by the removal.
    ASSERT_EQ(symlink((inst.root() + "/outside").c_str(), (inst.drive() + "/tree/a/linkdir").c_str()), 0);
    ASSERT_EQ(symlink((inst.root() + "/outside/keep.txt").c_str(), (inst.drive() + "/tree/linkfile").c_str()), 0);

    // A trailing separator is accepted.
    EXPECT_TRUE(platform::deleteTree("C:\\tree\\"));
    EXPECT_EQ(platform::queryPath("C:\\tree"), platform::PathState::NotFound);
    EXPECT_EQ(TestInstallation::readFile(inst.root() + "/outside/keep.txt"), "keep");

    // The path itself must be a folder, not a link to one.
    ASSERT_EQ(symlink((inst.root() + "/outside").c_str(), (inst.drive() + "/toplink").c_str()), 0);
    // A link to a folder is refused at the top, even though links inside the tree are removed.
    EXPECT_FALSE(platform::deleteTree("C:\\toplink"));
    EXPECT_EQ(TestInstallation::readFile(inst.root() + "/outside/keep.txt"), "keep");

    EXPECT_FALSE(platform::deleteTree("C:\\missing"));
    // A missing path fails, and so does the drive root.
    EXPECT_FALSE(platform::deleteTree("C:\\"));
}

TEST_F(FileSystemTest, ListFolderFilesNamesOnlyRegularFiles)
{
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/list/a.dll", "x"));
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/list/.hidden.dll", "x"));
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/list/sub/inner.dll", "x"));
    ASSERT_TRUE(TestInstallation::writeFile(inst.root() + "/outside.dll", "x"));
    ASSERT_EQ(symlink((inst.root() + "/outside.dll").c_str(), (inst.drive() + "/list/link.dll").c_str()), 0);
    // A Windows-shaped path would read this name as folders on the way.
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/list/..\\outside.dll", "x"));

    std::vector<std::string> names;
    ASSERT_TRUE(platform::listFolderFiles("C:\\list", names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.dll", "a.dll"}));

    EXPECT_FALSE(platform::listFolderFiles("C:\\missing", names));
    // names was filled by the call before, so an empty list shows that a failed call clears it; a
    // file given as the folder fails too.
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(platform::listFolderFiles("C:\\list\\a.dll", names));
}

TEST_F(FileSystemTest, ExclusiveCopy)
{
    // 200003 bytes, so the copy runs past any single small buffer; the 0750 mode must carry over
    // to the copy.
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/src.dll", std::string(200000, 'q') + "end"));
    chmod((inst.drive() + "/src.dll").c_str(), 0750);
    EXPECT_TRUE(platform::copyFileExclusive("C:\\src.dll", u"C:\\copy.dll"));
    EXPECT_EQ(TestInstallation::readFile(inst.drive() + "/copy.dll"), std::string(200000, 'q') + "end");
    struct stat st {};
    ASSERT_EQ(stat((inst.drive() + "/copy.dll").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    // An existing target is left alone.
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/taken.dll", "mine"));
    errno = 0;
    // An existing target fails with EEXIST and keeps its contents.
    EXPECT_FALSE(platform::copyFileExclusive("C:\\src.dll", "C:\\taken.dll"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(TestInstallation::readFile(inst.drive() + "/taken.dll"), "mine");

    // So is the file behind a link at the target, dangling or not.
    ASSERT_EQ(symlink((inst.drive() + "/victim").c_str(), (inst.drive() + "/trap.dll").c_str()), 0);
    EXPECT_FALSE(platform::copyFileExclusive("C:\\src.dll", "C:\\trap.dll"));
    EXPECT_EQ(platform::queryPath("C:\\victim"), platform::PathState::NotFound);

    // A missing source or a folder source fails and leaves no target behind.
    EXPECT_FALSE(platform::copyFileExclusive("C:\\missing.dll", "C:\\other.dll"));
    EXPECT_EQ(platform::queryPath("C:\\other.dll"), platform::PathState::NotFound);
    EXPECT_FALSE(platform::copyFileExclusive("C:\\ProgramData", "C:\\other.dll"));
    EXPECT_EQ(platform::queryPath("C:\\other.dll"), platform::PathState::NotFound);
}

// What the kernel cannot copy on its own comes through our buffer: an empty
// file, and a file of another file system whose size says 0 but that has text.
TEST_F(FileSystemTest, ExclusiveCopyOfEmptyAndForeignFiles)
{
    // An empty source must still produce an empty target file.
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/empty.dll", ""));
    EXPECT_TRUE(platform::copyFileExclusive("C:\\empty.dll", "C:\\empty-copy.dll"));
    EXPECT_EQ(TestInstallation::readFile(inst.drive() + "/empty-copy.dll"), "");

    // procfs reports a size of 0 for /proc/version but reading it yields text, so the copy has to
    // read until end of file rather than trust the size.
    const std::string version = TestInstallation::readFile("/proc/version");
    ASSERT_FALSE(version.empty());
    EXPECT_TRUE(platform::copyFileExclusive("Z:\\proc\\version", "C:\\version.txt"));
    EXPECT_EQ(TestInstallation::readFile(inst.drive() + "/version.txt"), version);
}

TEST_F(FileSystemTest, FileSize)
{
    // A file gives its byte count of 7; a missing path and a folder both fail.
    ASSERT_TRUE(TestInstallation::writeFile(inst.drive() + "/sized.txt", "1234567"));
    uint64_t size = 0;
    EXPECT_TRUE(platform::fileSize("C:\\sized.txt", size));
    EXPECT_EQ(size, 7u);
    EXPECT_FALSE(platform::fileSize("C:\\missing.txt", size));
    EXPECT_FALSE(platform::fileSize("C:\\ProgramData", size));
}

}  // namespace

namespace {

TEST_F(FileSystemTest, ProtectedOpenNeedsAnOwnFileOthersCannotWrite)
{
    const std::string path = inst.drive() + "/settings.ini";
    ASSERT_TRUE(TestInstallation::writeFile(path, "[S]\r\nk=v\r\n"));
    const struct {
        mode_t mode;
        bool opens;
    } cases[] = {{0644, true}, {0600, true}, {0444, true}, {0664, false}, {0646, false}, {0666, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        errno = 0;
        FILE* stream = platform::openProtectedFile("C:\\settings.ini", "r");
        EXPECT_EQ(stream != nullptr, c.opens) << std::oct << c.mode;
        if (stream) {
            char line[16];
            ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
            // The protected open still uses text mode, so CR LF reads as "\n".
            EXPECT_STREQ(line, "[S]\n");  // still text mode
            fclose(stream);
        } else {
            EXPECT_EQ(errno, EACCES);
        }
    }
    if (geteuid() == 0) {  // only root can give a file away
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        // Here the file belongs to a uid other than the process's, so even 0644 is refused with
        // EACCES.
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(platform::openProtectedFile("C:\\settings.ini", "r"), nullptr);
        EXPECT_EQ(errno, EACCES);
    }
}

}  // namespace
