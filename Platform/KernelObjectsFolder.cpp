// The folder of the named kernel objects, inside the per-user runtime folder.
#include "Platform/KernelObjectsFolder.h"

#include "Platform/KnownFolders.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A folder this user owns and nobody else may enter, created when missing.
bool privateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

bool kernelObjectsFolder(std::string& out) {
    std::string runtime = runtimeFolder();
    if (runtime.empty()) return false;
    out = runtime + "/objects";
    return privateFolder(out);
}

}  // namespace platform
