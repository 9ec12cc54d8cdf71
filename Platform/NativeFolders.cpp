// The native folders (see NativeFolders.h): the drive root and the per-user
// folder checks beneath every known folder.
#include "Platform/NativeFolders.h"

#include "Platform/LayerHelpers.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace detail {

bool makeNativeFolders(const std::string& path, unsigned mode)
{
    struct stat st {};
    // An existing folder, or a link to one, succeeds without creating anything; an existing
    // non-folder fails with ENOTDIR.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    // Each prefix that ends before a '/' is made, then the whole path: "/a/b" makes "/a", then
    // "/a/b". Starting at 1 skips the root, and EEXIST is accepted so folders already in place are
    // passed over.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST at the last step does not prove that a folder is there, so the result is looked at
    // again.
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool overrideOf(const char* variable, std::string& path)
{
    const char* value = std::getenv(variable);
    if (!value || !*value)
        return false;
    path = value;
    // A relative value still returns true, with an empty path, so the caller takes no fallback and
    // fails instead.
    if (path[0] != '/') {
        path.clear();
        errno = EINVAL;
        return true;
    }
    // Trailing slashes are dropped but "/" stays: "/data//" becomes "/data".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return true;
}

std::string nativeHome()
{
    const char* home = std::getenv("HOME");
    // A HOME that is unset or not absolute is passed over for the account's home.
    if (home && home[0] == '/')
        return home;
    UserAccount account;
    if (currentUserAccount(account) && !account.home.empty() && account.home[0] == '/')
        return account.home;
    errno = ENOENT;
    return std::string();
}

bool privateDefaultFolder(const std::string& path)
{
    if (!makeNativeFolders(path, 0700))
        return false;
    struct stat st {};
    // lstat, unlike the stat in makeNativeFolders, sees a link itself; a link is refused with
    // EACCES, like a folder of another user.
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != detail::effectiveUserId()) {
        errno = EACCES;
        return false;
    }
    // Group and other bits are cleared on a folder that already existed with them.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

bool isPrivateFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == detail::effectiveUserId() &&
           (st.st_mode & 077) == 0;
}

}  // namespace detail

using detail::isPrivateFolder;
using detail::makeNativeFolders;
using detail::nativeHome;
using detail::overrideOf;
using detail::privateDefaultFolder;

namespace detail {

std::string driveRootLocation(bool& overridden)
{
    std::string path;
    // A set override wins even when it is invalid; the empty path returned then carries EINVAL.
    overridden = overrideOf("TOLVANEST_DRIVE", path);
    if (overridden)
        return path;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/tolvanest/drive_c";
    std::string home = nativeHome();
    if (home.empty())
        return home;
    return home + "/.local/share/tolvanest/drive_c";
}

std::string driveRootLocation()
{
    bool overridden = false;
    return driveRootLocation(overridden);
}

}  // namespace detail

std::string driveRoot()
{
    bool overridden = false;
    std::string path = detail::driveRootLocation(overridden);
    if (path.empty())
        return path;
    // An override is created as given, without the privacy checks.
    if (overridden)
        return makeNativeFolders(path, 0700) ? path : std::string();
    // Every "C:\" path is mapped through here: a drive already in place costs
    // one look-up.
    if (isPrivateFolder(path))
        return path;
    // Example: ".../tolvanest/drive_c" gives the base ".../tolvanest"; the folders above the drive
    // are made 0700 as well.
    std::string base = path.substr(0, path.rfind('/'));
    if (!makeNativeFolders(base, 0700))
        return std::string();
    return privateDefaultFolder(path) ? path : std::string();
}

}  // namespace platform
