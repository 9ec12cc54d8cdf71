// Shared libraries through dlopen, found by Windows-shaped paths.
#include "Platform/DynamicLibrary.h"

#include "Platform/AsciiText.h"
#include "Platform/KnownFolders.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Trivially destructible on purpose: thread-local objects are destroyed before
// static ones, and a static object may still free a library at exit.
thread_local uint32_t lastError = 0;
// The text is cut to 511 bytes plus the terminating NUL.
thread_local char lastErrorText[512];

// Records the code and text for this thread. The text is truncated to fit, so a long dlerror
// message loses its tail.
void fail(uint32_t code, const std::string& text)
{
    lastError = code;
    size_t length = std::min(text.size(), sizeof lastErrorText - 1);
    memcpy(lastErrorText, text.data(), length);
    lastErrorText[length] = '\0';
}

void succeed()
{
    lastError = 0;
    lastErrorText[0] = '\0';
}

// A name with no backslash, slash or colon counts as bare. "advapi32.dll" is bare; "C:x.dll" and
// "sub\x.dll" are not.
bool isBareName(const std::string& path) { return path.find_first_of("\\/:") == std::string::npos; }

// Absolute means a drive with a separator ("C:\..." or "Z:/...") or a native path starting with
// '/'.
bool isAbsolute(const std::string& path) { return isAbsoluteWindowsPath(path) || (!path.empty() && path[0] == '/'); }

// The native path of a bare name in the system folder, the file name compared
// without regard to case.
bool findInSystemFolder(const std::string& name, std::string& native)
{
    // The system folder is itself Windows-shaped and is mapped before it is listed. If it cannot
    // be mapped or opened, the name counts as not found.
    std::string folder;
    if (!toNativePath(systemFolder(), folder))
        return false;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    // The first entry in readdir order that matches without regard to case wins.
    while (dirent* entry = readdir(dir)) {
        if (equalNoCase(entry->d_name, name)) {
            native = folder + "/" + entry->d_name;
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

// A bare name goes to the system folder. An absolute path is mapped. Anything else is refused
// before the disk is touched.
Library loadLibrary(const PathArg& path)
{
    if (path.isNull() || path.text().empty()) {
        fail(kErrorInvalidParameter, "no library path");
        return nullptr;
    }
    const std::string& text = path.text();
    std::string native;
    if (isBareName(text)) {
        if (!findInSystemFolder(text, native)) {
            fail(kErrorModNotFound, text + ": not in the system folder");
            return nullptr;
        }
    } else if (!isAbsolute(text)) {
        fail(kErrorInvalidParameter, text + ": a library path must be absolute");
        return nullptr;
    } else if (!toNativePath(text, native)) {
        fail(kErrorModNotFound, text + ": no such drive");
        return nullptr;
    }
    // The file is checked before dlopen so that a missing file (126) and a folder or device (193)
    // give distinct codes.
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        fail(kErrorModNotFound, text + ": " + strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(kErrorBadExeFormat, text + ": not a file");
        return nullptr;
    }
    // Clears any earlier dlerror text, so the one read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail the load now instead of at first call. RTLD_LOCAL
    // keeps this library's symbols away from libraries loaded later.
    void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        std::string reason = why ? why : "cannot be loaded";
        // A library it needs is missing: Windows says "module not found" too.
        bool missingDependency = reason.find("cannot open shared object file") != std::string::npos;
        fail(missingDependency ? kErrorModNotFound : kErrorBadExeFormat, reason);
        return nullptr;
    }
    succeed();
    return static_cast<Library>(handle);
}

void* findSymbol(Library library, const char* name)
{
    if (!library || !name) {
        fail(kErrorInvalidParameter, "no library or no name");
        return nullptr;
    }
    // Clears any stale dlerror state before the lookup.
    dlerror();
    void* address = dlsym(library, name);
    if (!address) {
        fail(kErrorProcNotFound, std::string(name) + ": no such export");
        return nullptr;
    }
    succeed();
    return address;
}

bool freeLibrary(Library library)
{
    if (!library) {
        fail(kErrorInvalidParameter, "no library");
        return false;
    }
    // dlclose drops one reference. The library is unloaded only when its last reference goes.
    if (dlclose(library) != 0) {
        const char* why = dlerror();
        fail(kErrorInvalidParameter, why ? why : "cannot be freed");
        return false;
    }
    succeed();
    return true;
}

// Returns 0 after a successful call, because succeed() resets the code.
uint32_t libraryError() { return lastError; }

std::string libraryErrorText() { return std::string(lastErrorText); }

}  // namespace platform
