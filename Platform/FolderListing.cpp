// Listing a folder with its subfolders (see FolderListing.h).
#include "Platform/FolderListing.h"

#include "Platform/LayerHelpers.h"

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
    std::vector<detail::ListedEntry> listed;
    bool whole = detail::listFolder(native.c_str(), listed);
    // The listing's errno is saved here because the filtering and sorting below may change it, and
    // a failed listing must still report why.
    int saved = errno;
    // Only regular files and folders whose names pass isWindowsName are kept; links and other
    // entries are dropped unfollowed.
    for (const detail::ListedEntry& entry : listed)
        if ((S_ISREG(entry.type) || S_ISDIR(entry.type)) && detail::isWindowsName(entry.name))
            entries.push_back({entry.name, S_ISDIR(entry.type)});
    // The sort also runs after a partial listing, so the entries are in byte order either way.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    errno = saved;
    return whole;
}

}  // namespace platform
