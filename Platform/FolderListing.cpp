// Listing a folder with its subfolders (see FolderListing.h).
#include "Platform/FolderListing.h"

#include "Platform/LayerHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>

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
    std::vector<detail::ListedEntry> listed;
    bool read = detail::readFolderEntries(dir, listed);
    int saved = read ? 0 : errno;
    closedir(dir);
    for (const detail::ListedEntry& entry : listed)
        if (S_ISREG(entry.type) || S_ISDIR(entry.type))
            entries.push_back({entry.name, S_ISDIR(entry.type)});
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    errno = saved;
    return saved == 0;
}

}  // namespace platform
