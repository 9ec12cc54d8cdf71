// Reading secret files (see SecretFile.h): owner and mode are checked on the
// opened descriptor, so the file checked is the file read.
#include "Platform/SecretFile.h"
#include "Platform/LayerHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

char* readSecretFile(const PathArg& path, size_t maxBytes, size_t* length)
{
    if (length)
        *length = 0;
    std::string native;
    if (!nativePathOf(path, native))
        return nullptr;

    struct stat st {};
    int fd = detail::openRegularFile(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, st);
    if (fd < 0)
        return nullptr;
    int refusal = 0;
    if (st.st_uid != detail::effectiveUserId() || (st.st_mode & 07777) != 0600)
        refusal = EACCES;
    else if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        refusal = EFBIG;
    if (refusal) {
        close(fd);
        errno = refusal;
        return nullptr;
    }

    size_t size = static_cast<size_t>(st.st_size);
    char* block = static_cast<char*>(malloc(size + 1));
    if (!block) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, block + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int error = errno;
            explicit_bzero(block, done);
            free(block);
            close(fd);
            errno = error;
            return nullptr;
        }
        if (got == 0)
            break;  // shortened while being read: keep what was there
        done += static_cast<size_t>(got);
    }
    close(fd);
    block[done] = '\0';
    if (length)
        *length = done;
    return block;
}

}  // namespace platform
