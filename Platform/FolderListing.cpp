// Listing a folder with its subfolders (see FolderListing.h).
#include "Platform/FolderListing.h"

#include "Platform/LayerHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

bool listFolderEntries(const PathArg& folder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    std::string native;
    if (!nativePathOf(folder, native))
        return false;
    DIR* dir = detail::openFolderAt(AT_FDCWD, native.c_str(), 0);
    if (!dir)
        return false;
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            mode_t type = detail::listedEntryType(dir, entry);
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
