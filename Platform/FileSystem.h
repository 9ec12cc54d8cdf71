// Files and folders by Windows-shaped paths. Every file call of the programs
// goes through here, and this is the one place where a Windows path becomes a
// native one:
//
//   "C:\a\b" (either case, '\' or '/')  -> <drive root>/a/b   (KnownFolders.h)
//   "Z:\x\y"                            -> /x/y
//   any other drive letter, "\\server"  -> no native path
//   a path without a drive              -> the same text with '\' turned into '/'
//                                          (relative paths stay relative; a native
//                                          absolute path passes unchanged)
//
// and back: a native path under the drive root -> "C:\...", any other ->
// "Z:" + the path with '/' turned into '\'.
//
// Paths are given as UTF-8 or UTF-16 text (PathArg). Failures return
// false / null and leave errno set. Every descriptor is close-on-exec.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A path argument: narrow (UTF-8) or wide (UTF-16) text; a null pointer is
// kept as "no path" and makes the call fail with EINVAL.
class PathArg {
public:
    PathArg(const char* path);
    PathArg(const char16_t* path);
    PathArg(std::string_view path) : text_(path), null_(false) {}
    PathArg(const std::string& path) : text_(path), null_(false) {}
    PathArg(std::u16string_view path);
    PathArg(const std::u16string& path) : PathArg(std::u16string_view(path)) {}

    bool isNull() const { return null_; }
    // The path as UTF-8 text, as given (still Windows-shaped).
    const std::string& text() const { return text_; }

private:
    std::string text_;
    bool null_;
};

// Whether a Windows-shaped path starts with a drive: an ASCII letter and ':'
// ("C:", "c:rel").
bool hasDriveLetter(std::string_view path);
// Whether it is absolute on its drive: a drive, then '\\' or '/' ("C:\\x", "z:/").
bool isAbsoluteWindowsPath(std::string_view path);

// Windows-shaped -> native. False (errno: ENOENT for a drive other than C: and
// Z: or a network path, EINVAL for an empty path) when there is no native path.
bool toNativePath(std::string_view windowsPath, std::string& nativePath);
// toNativePath of a path argument; EINVAL for a null one.
bool nativePathOf(const PathArg& path, std::string& nativePath);
// Native -> Windows-shaped. Looks at nothing on the disk: a path under where
// the drive root lies (by the settings) is named "C:\...".
std::string toWindowsPath(std::string_view nativePath);

// Opens a file with a Windows fopen mode: "r", "w" or "a", optionally "+",
// then any of "b" (binary), "t" (text, the default), "x" (fail when the file
// exists; a link is never followed) and "N" (not inherited: always so here).
// Text mode writes every "\n" as "\r\n" and reads "\r\n" as "\n" (a lone "\r"
// stays). Files are created with mode 0666 less the umask. Close with fclose.
// Positions (ftell/fseek) are byte offsets in the file itself. Reading ("r"
// without "+") opens a regular file only (EINVAL for a pipe or a device) and
// never waits for one: a path the programs read may name what others put there.
FILE* openFile(const PathArg& path, const char* mode);

// Whether a link at the end of a path is followed.
enum class LinkPolicy { Follow, Refuse };

// openFile for settings that decide what a program does: the file is only
// opened when it belongs to this user or to root and neither its group nor
// others may write it (EACCES otherwise). The check is made on the opened file.
// With LinkPolicy::Refuse a path that names a link fails (ELOOP).
FILE* openProtectedFile(const PathArg& path, const char* mode, LinkPolicy links = LinkPolicy::Follow);

// Reads a whole settings file (binary), opened on openProtectedFile's terms.
// False, with `contents` empty, when it cannot be opened (errno as there),
// holds more than maxBytes (EFBIG) or cannot be read (EIO). The bytes are read
// straight into `contents` (one read for a file that holds what its size
// says), so no other copy of a secret setting is left in memory.
bool readProtectedFile(const PathArg& path, size_t maxBytes, std::string& contents,
                       LinkPolicy links = LinkPolicy::Follow);

enum class PathState {
    Exists,
    NotFound,  // the path or a folder on the way does not exist (or cannot be mapped)
    Failed,    // it cannot be told (no rights to a folder on the way, ...)
};

struct FileAttributes {
    bool isDirectory = false;
    bool isReadOnly = false;  // the owner may not write it
    uint64_t size = 0;        // bytes of a file
};

// Looks the path up (links are followed; a dangling link itself exists).
PathState queryPath(const PathArg& path, FileAttributes* attributes = nullptr);

// Whether the path names anything, a link of any kind included: one look-up
// of the path itself, not of what a link points to. (queryPath tells a link
// whose target cannot be looked up as Failed; here it is there.)
PathState pathPresence(const PathArg& path);

// What identifies one state of a file: a settings file whose stamp is
// unchanged need not be read again. Any write, replacement, chmod or chown
// changes it.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// readProtectedFile that also hands out the stamp of the file it read (taken
// from the opened file before its bytes are read): a reader that keeps what it
// read need not look the file up again to know when it changes.
bool readProtectedFile(const PathArg& path, size_t maxBytes, std::string& contents, FileStamp& stamp,
                       LinkPolicy links = LinkPolicy::Follow);

// The stamp of the file at the path (links followed); false with errno set
// when it cannot be looked up.
bool fileStamp(const PathArg& path, FileStamp& stamp);

// Creates one folder; false with EEXIST when the path exists already.
bool createFolder(const PathArg& path, unsigned mode = 0777);
// Creates the folder and any missing folders above it (each with `mode`); true
// when the folder exists at the end.
bool createFolderTree(const PathArg& path, unsigned mode = 0777);

// Deletes one file (not a folder).
bool deleteFile(const PathArg& path);

// Deletes a folder with everything in it. Links inside are removed, never
// followed; the path itself must be a folder, not a link to one, and not the
// drive root (EBUSY).
bool deleteTree(const PathArg& path);

// Copies a regular file to a new file; fails with EEXIST when the target exists
// (also as a link, which is never followed). A partly written target is removed.
// The kernel copies the bytes itself where it can (copy_file_range).
bool copyFileExclusive(const PathArg& from, const PathArg& to);

// Size of a file in bytes.
bool fileSize(const PathArg& path, uint64_t& size);

// Names of the regular files directly in a folder (not of folders, links or
// other entries; links are never followed; not names holding a '\', which a
// Windows-shaped path would read as folders on the way), in no particular
// order. False when the folder cannot be read (names then holds what was
// listed so far).
bool listFolderFiles(const PathArg& folder, std::vector<std::string>& names);

}  // namespace platform
