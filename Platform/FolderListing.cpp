// Listing a folder with its subfolders (see FolderListing.h).
#include "Platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

bool listFolderEntries(const PathArg& folder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    std::string native;
    if (folder.isNull()) {
        errno = EINVAL;
        return false;
    }
    if (!toNativePath(folder.text(), native))
        return false;
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            // The type of the entry itself, never of what a link points to.
            mode_t type = entry->d_type != DT_UNKNOWN ? DTTOIF(entry->d_type) : 0;
            struct stat st {};
            if (type == 0 && fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = st.st_mode & S_IFMT;
            if (S_ISREG(type) || S_ISDIR(type))
                entries.push_back({entry->d_name, S_ISDIR(type)});
        }
        errno = 0;
    }
    int saved = errno;
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    errno = saved;
    return saved == 0;
}

}  // namespace platform
