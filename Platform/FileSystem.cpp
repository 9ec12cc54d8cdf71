// Files and folders by Windows-shaped paths (see FileSystem.h): the path
// mapping, fopen modes (text mode: TextModeStream.cpp), and the folder and copy
// calls.
#include "Platform/FileSystem.h"

#include "Platform/LayerHelpers.h"
#include "Platform/NativeFolders.h"
#include "Platform/SignalSafe.h"
#include "Platform/TextModeStream.h"
#include "Platform/WideText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Lexical clean-up of the part after a drive ("\a\..\b\.\c" -> "/b/c"), as
// Windows resolves "." and ".." before touching the disk; ".." never climbs
// above the drive.
std::string normalizeDrivePart(std::string_view rest)
{
    // pos may equal rest.size(), so the piece after the last separator is handled too. For
    // "\a\..\b\.\c" the pieces are "", "a", "..", "b", ".", "c", which leaves [b, c] and gives
    // "/b/c". An empty rest yields no parts and so "/".
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find_first_of("\\/", pos);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view part = rest.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // After the last piece end equals rest.size(), so pos passes the end and the loop stops.
        pos = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out.append(part);
    }
    // Keep a trailing separator: "C:\dir\" still names the folder.
    if (!rest.empty() && (rest.back() == '\\' || rest.back() == '/') && !out.empty())
        out += '/';
    return out.empty() ? std::string("/") : out;
}

}  // namespace

// ---- PathArg ----------------------------------------------------------------

PathArg::PathArg(const char* path) : null_(path == nullptr)
{
    // null_ keeps a null pointer apart from an empty string; nativePathOf fails a null one with
    // EINVAL.
    if (path)
        text_ = path;
}

PathArg::PathArg(const char16_t* path) : null_(path == nullptr)
{
    if (path)
        utf16ToUtf8(std::u16string_view(path, wideLength(path)), text_);
}

// A string_view is never null, even when it is empty.
PathArg::PathArg(std::u16string_view path) : null_(false) { utf16ToUtf8(path, text_); }

// ---- mapping ------------------------------------------------------------------

bool hasDriveLetter(std::string_view path)
{
    // An ASCII letter followed by a colon. "C:", "c:x" and "C:\x" all count, and the size check
    // comes before any index.
    return path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':';
}

bool isAbsoluteWindowsPath(std::string_view path)
{
    // The drive must be followed by a separator. "C:\x" and "C:/x" pass; "C:x" is drive-relative
    // and fails.
    return hasDriveLetter(path) && path.size() >= 3 && (path[2] == '\\' || path[2] == '/');
}

// Only two drives exist. Z: is the native root itself, and C: is the drive root plus the cleaned
// rest. Other drives and network paths fail with ENOENT. A path without a drive has its
// backslashes turned into slashes and is not cleaned.
bool toNativePath(std::string_view windowsPath, std::string& nativePath)
{
    if (windowsPath.empty()) {
        errno = EINVAL;
        return false;
    }
    if (hasDriveLetter(windowsPath)) {
        // Setting bit 0x20 lowercases an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
        char drive = static_cast<char>(windowsPath[0] | 0x20);
        std::string rest = normalizeDrivePart(windowsPath.substr(2));
        if (drive == 'z') {
            nativePath = rest;
            return true;
        }
        if (drive != 'c') {
            errno = ENOENT;
            return false;
        }
        std::string root = driveRoot();
        // When there is no drive root, a C: path cannot be mapped.
        if (root.empty())
            return false;
        // With root "/home/u/c", "C:\" gives "/home/u/c/" and "C:\a\b" gives "/home/u/c/a/b". With
        // root "/" the cleaned rest is used as it is.
        nativePath = root == "/" ? rest : (rest == "/" ? root + "/" : root + rest);
        return true;
    }
    if (windowsPath.size() >= 2 && windowsPath[0] == '\\' && windowsPath[1] == '\\') {
        errno = ENOENT;  // network paths have no native form
        return false;
    }
    // "a\b" becomes "a/b", relative to the current folder. "\x" becomes "/x", a native absolute
    // path.
    nativePath.assign(windowsPath);
    for (char& c : nativePath)
        if (c == '\\')
            c = '/';
    return true;
}

bool nativePathOf(const PathArg& path, std::string& nativePath)
{
    if (path.isNull()) {
        errno = EINVAL;
        return false;
    }
    return toNativePath(path.text(), nativePath);
}

// A relative native path only has its slashes flipped. An absolute one is named under C: when it
// lies inside the drive root and under Z: otherwise.
std::string toWindowsPath(std::string_view nativePath)
{
    std::string out;
    if (nativePath.empty())
        return out;
    if (nativePath[0] != '/') {
        out.assign(nativePath);
        for (char& c : out)
            if (c == '/')
                c = '\\';
        return out;
    }
    // Naming a path looks at nothing: the drive root is checked where a path
    // is used (toNativePath).
    std::string root = detail::driveRootLocation();
    std::string_view rest;
    // The character after the root must be '/' or the end. With root "/srv/c", "/srv/c/x" gives
    // "C:\x" and "/srv/c" gives "C:\", but "/srv/cx" gives "Z:\srv\cx".
    if (!root.empty() && root != "/" && nativePath.substr(0, root.size()) == root &&
        (nativePath.size() == root.size() || nativePath[root.size()] == '/')) {
        out = "C:";
        rest = nativePath.substr(root.size());
    } else if (root == "/") {
        out = "C:";
        rest = nativePath;
    } else {
        out = "Z:";
        rest = nativePath;
    }
    if (rest.empty())
        rest = "/";
    size_t start = out.size();
    out.append(rest);
    for (size_t i = start; i < out.size(); ++i)
        if (out[i] == '/')
            out[i] = '\\';
    return out;
}

// ---- files ----------------------------------------------------------------------

namespace {

// The rule for settings that decide what a program does: only this user or
// root may have written them.
bool isProtectedSettings(const struct stat& st)
{
    // The owner must be the effective user or root, and the group and others must have no write
    // bit. Mode 0644 passes; 0664 fails.
    return (st.st_uid == detail::effectiveUserId() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The first mode character must be r, w or a. After it, '+', 'b', 't', 'x' and 'N' are taken, with
// the last of 'b' and 't' winning, and 'N' is accepted and ignored. Any other character gives
// EINVAL. Text mode is the default.
FILE* openWithMode(const PathArg& path, const char* mode, bool protectedOnly, bool followLinks = true)
{
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = false, binary = false, exclusive = false;
    for (const char* m = mode + 1; *m; ++m) {
        switch (*m) {
        case '+':
            plus = true;
            break;
        case 'b':
            binary = true;
            break;
        case 't':
            binary = false;
            break;
        case 'x':
            exclusive = true;
            break;
        case 'N':
            break;
        default:
            errno = EINVAL;
            return nullptr;
        }
    }
    std::string native;
    if (!nativePathOf(path, native))
        return nullptr;
    int flags = O_CLOEXEC;
    switch (mode[0]) {
    case 'r':
        flags |= plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    default:
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    }
    // 'x' also refuses a symbolic link at the path.
    if (exclusive)
        flags |= O_EXCL | O_NOFOLLOW;
    if (!followLinks)
        flags |= O_NOFOLLOW;
    struct stat st {};
    int fd = -1;
    // Plain reads go through openRegularFile, which also fills st.
    if (mode[0] == 'r' && !plus) {
        // Reading takes a regular file only, and never waits in the open.
        fd = detail::openRegularFile(native.c_str(), flags, st);
        if (fd < 0)
            return nullptr;
    } else {
        fd = ::open(native.c_str(), flags, 0666);
        if (fd < 0)
            return nullptr;
        // A writable open of a folder is refused with EISDIR. If fstat fails, st stays zero and
        // the fstat errno is kept.
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            errno = err;
            return nullptr;
        }
    }
    // The check uses the stat of the descriptor actually opened, not a second lookup of the path.
    if (protectedOnly && !isProtectedSettings(st)) {
        ::close(fd);
        errno = EACCES;
        return nullptr;
    }
    // stdio gets only the access letter and '+'. For example, "rb+x" becomes "r+".
    char stdioMode[3] = {mode[0], plus ? '+' : '\0', '\0'};
    FILE* stream = nullptr;
    if (binary) {
        stream = fdopen(fd, stdioMode);
        if (!stream) {
            // errno is saved across close so the caller sees why fdopen failed.
            int err = errno;
            ::close(fd);
            errno = err;
        }
        return stream;
    }
    // Text-mode streams are built from the same descriptor by the text-mode layer.
    return detail::openTextModeStream(fd, stdioMode);
}

}  // namespace

FILE* openFile(const PathArg& path, const char* mode) { return openWithMode(path, mode, false); }

FILE* openProtectedFile(const PathArg& path, const char* mode, LinkPolicy links)
{
    // Any policy other than Follow opens with O_NOFOLLOW.
    return openWithMode(path, mode, true, links == LinkPolicy::Follow);
}

namespace {

// Times become nanoseconds. For example, tv_sec 2 and tv_nsec 5 give 2000000005.
FileStamp stampOf(const struct stat& st)
{
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

// Replaces `text` by a copy with room for `room` bytes; the old buffer is
// wiped before it is freed.
void growWiped(std::string& text, size_t used, size_t room)
{
    // Only the used bytes move. The whole old buffer is zeroed before it is freed, so no stale
    // copy of a secret stays on the heap.
    std::string bigger(room, '\0');
    memcpy(bigger.data(), text.data(), used);
    explicit_bzero(text.data(), text.size());
    text.swap(bigger);
}

// Reads the whole of `fd` (`expected` bytes by its size) into `contents`,
// straight into the text's own buffer, so that it is the one copy of a setting
// that is a secret. One read for a file that holds what its size says.
int readAllWiped(int fd, size_t expected, size_t maxBytes, std::string& contents)
{
    // One byte more than expected lets a read show that the file grew. With expected 100 and
    // maxBytes 4096, room is 101; a read of 100 stops the loop at once. With expected 5000, room
    // is 4097, and filling it means the file is over the limit (EFBIG).
    size_t room = (expected < maxBytes ? expected : maxBytes) + 1;
    contents.assign(room, '\0');
    size_t used = 0;
    for (;;) {
        if (used == room) {
            if (room > maxBytes)
                return EFBIG;
            // Room doubles but never exceeds maxBytes + 1, the size that proves the limit was
            // passed.
            growWiped(contents, used, room * 2 < maxBytes + 1 ? room * 2 : maxBytes + 1);
            room = contents.size();
        }
        ssize_t n = ::read(fd, contents.data() + used, room - used);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return EIO;
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
        // Short of what it was asked for past the size it had: the end.
        if (used < room && used >= expected)
            break;
    }
    // A file that hit room exactly at maxBytes + 1 before EOF is still too big.
    if (used > maxBytes)
        return EFBIG;
    contents.resize(used);
    return 0;
}

bool readProtected(const PathArg& path, size_t maxBytes, std::string& contents, FileStamp* stamp, LinkPolicy links)
{
    // clear() keeps the buffer without zeroing it, so earlier contents are wiped first.
    if (!contents.empty())
        explicit_bzero(contents.data(), contents.size());
    contents.clear();
    std::string native;
    if (!nativePathOf(path, native))
        return false;
    struct stat st {};
    int fd = detail::openRegularFile(native.c_str(),
                                     O_RDONLY | O_CLOEXEC | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0), st);
    if (fd < 0)
        return false;
    int error = 0;
    // Protection is judged on the opened descriptor's stat, the same file whose bytes are read.
    if (!isProtectedSettings(st))
        error = EACCES;
    else
        error = readAllWiped(fd, static_cast<size_t>(st.st_size), maxBytes, contents);
    ::close(fd);
    if (error) {
        // Bytes already read are wiped on any failure.
        explicit_bzero(contents.data(), contents.size());
        contents.clear();
        errno = error;
        return false;
    }
    // The stamp comes from the stat taken at open, so its size is the stat size, not the count of
    // bytes read.
    if (stamp)
        *stamp = stampOf(st);
    return true;
}

}  // namespace

bool readProtectedFile(const PathArg& path, size_t maxBytes, std::string& contents, LinkPolicy links)
{
    return readProtected(path, maxBytes, contents, nullptr, links);
}

bool readProtectedFile(const PathArg& path, size_t maxBytes, std::string& contents, FileStamp& stamp, LinkPolicy links)
{
    return readProtected(path, maxBytes, contents, &stamp, links);
}

// stat follows links. A dangling link falls back to lstat and counts as Exists with the link's own
// attributes. isReadOnly looks only at the owner write bit, and size is 0 for anything that is not
// a regular file.
PathState queryPath(const PathArg& path, FileAttributes* attributes)
{
    std::string native;
    if (!nativePathOf(path, native))
        return errno == EINVAL || errno == ENOENT ? PathState::NotFound : PathState::Failed;
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        int err = errno;
        if (err == ENOENT && lstat(native.c_str(), &st) == 0) {
            // A dangling link: the link itself is there.
        } else {
            errno = err;
            return (err == ENOENT || err == ENOTDIR) ? PathState::NotFound : PathState::Failed;
        }
    }
    if (attributes) {
        attributes->isDirectory = S_ISDIR(st.st_mode);
        attributes->isReadOnly = (st.st_mode & S_IWUSR) == 0;
        attributes->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    return PathState::Exists;
}

PathState pathPresence(const PathArg& path)
{
    std::string native;
    if (!nativePathOf(path, native))
        return errno == EINVAL || errno == ENOENT ? PathState::NotFound : PathState::Failed;
    struct stat st {};
    // lstat does not follow links, so a dangling link is Exists here.
    if (lstat(native.c_str(), &st) == 0)
        return PathState::Exists;
    return (errno == ENOENT || errno == ENOTDIR) ? PathState::NotFound : PathState::Failed;
}

bool fileStamp(const PathArg& path, FileStamp& stamp)
{
    std::string native;
    if (!nativePathOf(path, native))
        return false;
    struct stat st {};
    // The stamp is of the link's target, because stat follows links.
    if (stat(native.c_str(), &st) != 0)
        return false;
    stamp = stampOf(st);
    return true;
}

bool createFolder(const PathArg& path, unsigned mode)
{
    std::string native;
    if (!nativePathOf(path, native))
        return false;
    // The mode is reduced by the process umask. Missing parent folders make this fail;
    // createFolderTree makes them.
    return mkdir(native.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool createFolderTree(const PathArg& path, unsigned mode)
{
    std::string native;
    if (!nativePathOf(path, native))
        return false;
    return detail::makeNativeFolders(native, mode);
}

bool deleteFile(const PathArg& path)
{
    std::string native;
    if (!nativePathOf(path, native))
        return false;
    return unlink(native.c_str()) == 0;
}

namespace {

// Removes the folder `name` in the open folder `parentFd` with all it holds.
bool removeTreeAt(int parentFd, const char* name)
{
    // O_NOFOLLOW keeps a link standing where a folder was expected from being followed into
    // another tree.
    DIR* dir = detail::openFolderAt(parentFd, name, O_NOFOLLOW);
    if (!dir)
        return false;
    std::vector<detail::ListedEntry> entries;
    bool ok = detail::readFolderEntries(dir, entries);
    int err = ok ? 0 : errno;
    // Every entry is tried even after a failure, but only the first errno is kept. Entries whose
    // type is a folder recurse; all others are unlinked.
    for (const detail::ListedEntry& entry : entries) {
        bool removed = S_ISDIR(entry.type) ? removeTreeAt(dirfd(dir), entry.name.c_str())
                                           : unlinkat(dirfd(dir), entry.name.c_str(), 0) == 0;
        if (!removed && ok) {
            ok = false;
            err = errno;
        }
    }
    closedir(dir);
    // The folder itself is removed only when every entry went, so a partial failure leaves it in
    // place.
    if (ok && unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
        ok = false;
        err = errno;
    }
    // errno ends as the first error, or 0 on success.
    errno = err;
    return ok;
}

}  // namespace

bool deleteTree(const PathArg& path)
{
    std::string native;
    if (!nativePathOf(path, native))
        return false;
    // Trailing slashes go, but "/" keeps its one slash, so "C:\" maps to the bare root and matches
    // below.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    // Refuses only the exact drive root, which the tree removal would otherwise empty and try to
    // remove.
    if (native == driveRoot()) {
        errno = EBUSY;  // the drive itself stays, as on Windows
        return false;
    }
    size_t slash = native.rfind('/');
    // "/a/b" splits into "/a" and "b", "/a" into "/" and "a", and "x" into "." and "x".
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
    std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    // A relative path without a drive is not cleaned, so "." or ".." can arrive here.
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    // The parent is held open so that the whole removal works relative to one folder descriptor.
    int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return false;
    bool ok = removeTreeAt(parentFd, name.c_str());
    int err = errno;
    ::close(parentFd);
    errno = err;
    return ok;
}

namespace {

// The bytes of `in` after the target's own, through a buffer of ours.
bool copyThroughBuffer(int in, int out)
{
    // A 64 KiB buffer. Every chunk read is written out in full before the next read.
    std::vector<char> buffer(65536);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!signalsafe::writeAll(out, buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

// Copies everything of `in` (`size` bytes when it was looked at) to the empty
// `out`, both at their start. The kernel copies on its own, in one call for a
// file that does not change meanwhile; where it cannot between these two
// files, the bytes go through a buffer of ours from where it stopped.
bool copyFileContents(int in, int out, uint64_t size)
{
    uint64_t left = size;
    for (;;) {
        // One byte more than is left: a shorter copy that took all that was
        // left met the end of the file, without a call to find it.
        const size_t want = left < (SIZE_MAX >> 2) ? static_cast<size_t>(left) + 1 : (SIZE_MAX >> 2);
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // These errors mean the kernel cannot copy between these two files. With null offsets
            // both file positions have advanced, so the buffered copy continues from where the
            // kernel stopped.
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF)
                return copyThroughBuffer(in, out);
            return false;
        }
        const uint64_t copied = static_cast<uint64_t>(n);
        if (n == 0 || (static_cast<size_t>(n) < want && copied >= left))
            return true;
        // left stops at 0 when more was copied than the size said.
        left = copied < left ? left - copied : 0;
    }
}

}  // namespace

bool copyFileExclusive(const PathArg& from, const PathArg& to)
{
    std::string source, target;
    if (!nativePathOf(from, source) || !nativePathOf(to, target))
        return false;
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    // Any non-regular source, a folder or a device alike, is reported as EISDIR.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISREG(st.st_mode) ? errno : EISDIR;
        ::close(in);
        errno = err;
        return false;
    }
    // The target must not exist, and a link there is refused. It gets the source's permission
    // bits, reduced by the umask.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        errno = err;
        return false;
    }
    bool ok = copyFileContents(in, out, static_cast<uint64_t>(st.st_size));
    int err = errno;
    // A failed close counts as a failed copy, because write errors can be reported only at close.
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    ::close(in);
    // A partial target is removed. errno is restored afterwards so it still tells why the copy
    // failed.
    if (!ok)
        unlink(target.c_str());
    errno = err;
    return ok;
}

bool fileSize(const PathArg& path, uint64_t& size)
{
    std::string native;
    if (!nativePathOf(path, native))
        return false;
    struct stat st {};
    if (stat(native.c_str(), &st) != 0)
        return false;
    // Links are followed. Only folders are refused; other file types report their st_size.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool listFolderFiles(const PathArg& folder, std::vector<std::string>& names)
{
    // names is emptied even when the folder cannot be mapped.
    names.clear();
    std::string native;
    if (!nativePathOf(folder, native))
        return false;
    std::vector<detail::ListedEntry> listed;
    bool whole = detail::listFolder(native.c_str(), listed);
    int err = errno;
    // Even a partial listing is filtered, keeping only regular files with names Windows accepts.
    // The return value still tells whether the listing was whole, and errno is kept from the
    // listing.
    for (const detail::ListedEntry& entry : listed)
        if (S_ISREG(entry.type) && detail::isWindowsName(entry.name))
            names.push_back(entry.name);
    errno = err;
    return whole;
}

}  // namespace platform
