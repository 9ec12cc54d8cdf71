// Files only this user may read and write (see PrivateFile.h).
#include "Platform/PrivateFile.h"

#include "Platform/LayerHelpers.h"
#include "Platform/SignalSafe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace platform {

bool writePrivateFile(const PathArg& path, std::string_view bytes)
{
    std::string native;
    if (!nativePathOf(path, native))
        return false;
    // Not emptied on open: a file that is not ours, or not a file, stays as
    // it was. O_NONBLOCK: a pipe at the path must not hold the program.
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (st.st_uid != detail::effectiveUserId())
        error = EACCES;
    else if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0)
        error = errno;
    else if ((errno = 0, ftruncate(fd, 0) != 0 || !signalsafe::writeAll(fd, bytes.data(), bytes.size())))
        error = errno ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error) {
        errno = error;
        return false;
    }
    return true;
}

}  // namespace platform
