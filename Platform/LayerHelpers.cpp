// Small helpers the files of this layer share (see LayerHelpers.h).
#include "Platform/LayerHelpers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace platform::detail {

int openRegularFile(const char* nativePath, int flags, struct stat& st)
{
    // The type checks run on the opened descriptor, not on the path, so the file that is checked
    // is the one that is read.
    int fd = ::open(nativePath, flags | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    // On any failure the descriptor is closed and the first error is reported, restored after the
    // close.
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool readWholeDescriptor(int fd, std::string& out, size_t maxBytes)
{
    out.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried instead of reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<size_t>(n));
        // The limit is checked after appending, so `out` can pass maxBytes by up to one buffer
        // (16384 bytes) when EFBIG is reported.
        if (out.size() > maxBytes) {
            errno = EFBIG;
            return false;
        }
    }
}

bool readWholeFile(const char* nativePath, std::string& out, size_t maxBytes)
{
    out.clear();
    int fd = ::open(nativePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = readWholeDescriptor(fd, out, maxBytes);
    // errno is saved across the close so the caller sees the read's error.
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

int openOwnFile(const char* nativePath, int flags)
{
    // O_NOFOLLOW refuses a link as the last part of the path; 0600 applies only when the file is
    // created, and the type and owner checks run on the opened file.
    int fd = ::open(nativePath, flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != effectiveUserId()) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

uint64_t takeNextNumber(const std::string& counterPath)
{
    int fd = openOwnFile(counterPath.c_str(), O_RDWR | O_CREAT);
    if (fd < 0)
        return 0;
    char text[32] = {};
    ssize_t n;
    // At most 31 bytes are read from offset 0, so the zeroed last byte ends the text for strtoull.
    while ((n = pread(fd, text, sizeof text - 1, 0)) < 0 && errno == EINTR) {
    }
    // An empty or non-numeric file reads as 0, so the first number taken is 1; "41\n" gives 42.
    uint64_t next = (n > 0 ? strtoull(text, nullptr, 10) : 0) + 1;
    int length = snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(next));
    // The file is truncated and then written at offset 0; if either step fails, the result is 0.
    bool ok = ftruncate(fd, 0) == 0 && pwrite(fd, text, static_cast<size_t>(length), 0) == length;
    int saved = errno;
    close(fd);
    errno = saved;
    return ok ? next : 0;
}

bool currentUserAccount(UserAccount& account)
{
    // The buffer starts at the system's hint (1024 bytes without one) and doubles on ERANGE up to
    // 1 MiB; after that, ERANGE is the reported error.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = getpwuid_r(effectiveUserId(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found) {
            errno = rc != 0 ? rc : ENOENT;
            return false;
        }
        // Null fields become empty text instead of a failure.
        account.name = found->pw_name ? found->pw_name : "";
        account.home = found->pw_dir ? found->pw_dir : "";
        return true;
    }
}

uid_t effectiveUserId()
{
    // Asked once on the first call; a later change of the effective id in this process is not
    // seen.
    static const uid_t id = geteuid();
    return id;
}

DIR* openFolderAt(int parentFd, const char* name, int extraFlags)
{
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    if (fd < 0)
        return nullptr;
    DIR* dir = fdopendir(fd);
    // When fdopendir fails, the descriptor is closed here with fdopendir's errno kept; on success
    // the DIR owns it, and closedir closes it.
    if (!dir) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return dir;
}

namespace {

// The file type bits (S_IFMT) of a listed entry, never following a link; 0
// when it cannot be told.
mode_t listedEntryType(DIR* dir, const struct dirent* entry)
{
    // d_type is used when the file system fills it in; otherwise fstatat looks at the entry
    // relative to the listed folder.
    if (entry->d_type != DT_UNKNOWN)
        return DTTOIF(entry->d_type);
    struct stat st {};
    return fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (st.st_mode & S_IFMT) : 0;
}

}  // namespace

bool readFolderEntries(DIR* dir, std::vector<ListedEntry>& entries)
{
    entries.clear();
    // readdir returns null both at the end and on an error, so only a cleared errno tells them
    // apart.
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.push_back({entry->d_name, listedEntryType(dir, entry)});
        errno = 0;  // a failed look at one entry is no failed listing
    }
    return errno == 0;
}

bool isWindowsName(const std::string& name) { return name.find('\\') == std::string::npos; }

bool listFolder(const char* nativePath, std::vector<ListedEntry>& entries)
{
    entries.clear();
    DIR* dir = openFolderAt(AT_FDCWD, nativePath, 0);
    if (!dir)
        return false;
    bool whole = readFolderEntries(dir, entries);
    // errno is saved across closedir so the caller sees the listing's error.
    int err = errno;
    closedir(dir);
    errno = err;
    return whole;
}

int64_t monotonicMs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds join as whole milliseconds, rounded down: 2 s and 999999999 ns give
    // 2999.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform::detail
