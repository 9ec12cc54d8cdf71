// Signal-safe system calls for the crash handler (see SignalSafe.h).
#include "Platform/SignalSafe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform::signalsafe {

namespace {

// The record getdents64 fills; glibc declares no type for it.
struct LinuxDirent64 {
    uint64_t inode;
    int64_t offset;
    unsigned short recordLength;
    unsigned char type;
    char name[];
};

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int64_t unixTimeSeconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

void sleepSeconds(int64_t seconds)
{
    if (seconds <= 0) {
        return;
    }
    struct timespec left {};
    left.tv_sec = static_cast<time_t>(seconds);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

int64_t currentThreadId() { return static_cast<int64_t>(syscall(SYS_gettid)); }

int openFolder(const char* nativePath)
{
    if (nativePath == nullptr || nativePath[0] == '\0') {
        return -1;
    }
    int fd;
    do {
        fd = open(nativePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void closeFolder(int folder)
{
    if (folder >= 0) {
        close(folder);
    }
}

bool listFolder(int folder, FolderVisitor visit, void* context)
{
    if (folder < 0 || lseek(folder, 0, SEEK_SET) != 0) {
        return false;
    }
    alignas(LinuxDirent64) char buffer[2048];
    for (;;) {
        long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->recordLength;
            if (!isDotOrDotDot(entry->name) && !visit(entry->name, context)) {
                return true;
            }
        }
    }
}

bool isRegularFile(int folder, const char* name)
{
    struct stat st {};
    return fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool isRegularFilePath(const char* nativePath) { return nativePath != nullptr && isRegularFile(AT_FDCWD, nativePath); }

bool deleteFile(int folder, const char* name) { return unlinkat(folder, name, 0) == 0 || errno == ENOENT; }

intptr_t createFileReplacing(int folder, const char* name)
{
    if (folder < 0) {
        return -1;
    }
    // A folder of that name stays; the exclusive create below then fails.
    unlinkat(folder, name, 0);
    int fd;
    do {
        fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(intptr_t file, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = write(static_cast<int>(file), at, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;  // an error, or a file that takes nothing more
        }
        at += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

void closeFile(intptr_t file)
{
    if (file >= 0) {
        close(static_cast<int>(file));
    }
}

}  // namespace platform::signalsafe
