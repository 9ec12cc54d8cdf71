// Known folders and Windows environment references (see KnownFolders.h).
#include "Platform/KnownFolders.h"

#include "Platform/AsciiText.h"
#include "Platform/FileSystem.h"
#include "Platform/LayerHelpers.h"
#include "Platform/NativeFolders.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using detail::isPrivateFolder;
using detail::makeNativeFolders;
using detail::nativeHome;
using detail::overrideOf;
using detail::privateDefaultFolder;

// The shared fallback base "/tmp/tolvanest-<uid>" for users without a runtime
// folder of their own (root in CI, for example).
std::string tmpBase()
{
    // The effective user id keeps users apart: uid 1000 gives a base ending in "-1000".
    return "/tmp/tolvanest-" + std::to_string(static_cast<unsigned long>(detail::effectiveUserId()));
}

std::string xdgRuntimeDir()
{
    // Only an absolute XDG_RUNTIME_DIR counts; unset, empty or relative gives the empty text, and
    // the callers then fall back to the base under /tmp.
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value && value[0] == '/')
        return value;
    return std::string();
}

// A per-user folder: the override when set (created 0700 when missing, used as
// it is otherwise), else the default (made private).
std::string perUserFolder(const char* variable, const std::string& fallback, const std::string& sharedBase)
{
    std::string path;
    // An empty override path is returned as it is, without trying the default; a usable one is
    // created 0700 and its owner and mode are not checked.
    if (overrideOf(variable, path)) {
        if (path.empty())
            return path;
        return makeNativeFolders(path, 0700) ? path : std::string();
    }
    if (fallback.empty())
        return fallback;
    // The shared base is made private before the default inside it; when that fails, the default
    // is not tried.
    if (!sharedBase.empty() && !privateDefaultFolder(sharedBase))
        return std::string();
    return privateDefaultFolder(fallback) ? fallback : std::string();
}

// HOMEDRIVE / HOMEPATH of the home folder: "Z:" + "\root".
void splitHome(std::string& drive, std::string& rest)
{
    std::string home = homeFolder();
    // A home shorter than two characters has no drive; both parts are cleared so environmentValue
    // reports HOMEDRIVE and HOMEPATH as unset.
    if (home.size() < 2) {
        drive.clear();
        rest.clear();
        return;
    }
    drive = home.substr(0, 2);
    // "Z:\root" splits into "Z:" and "\root"; a home that is just "Z:" gets "\" as its path.
    rest = home.size() > 2 ? home.substr(2) : std::string("\\");
}

}  // namespace

std::string programDataFolder()
{
    std::string path;
    // Without an override the folder lies under the drive root; an empty root gives no folder.
    if (!overrideOf("TOLVANEST_PROGRAMDATA", path)) {
        std::string root = driveRoot();
        if (root.empty())
            return root;
        path = root + "/ProgramData";
    }
    // This common folder is created 0777 and its owner is not checked, unlike the per-user
    // folders.
    if (path.empty() || !makeNativeFolders(path, 0777))
        return std::string();
    return toWindowsPath(path);
}

std::string windowsFolder()
{
    std::string path;
    // An override is used as given and is not created.
    if (overrideOf("TOLVANEST_WINDIR", path))
        return path.empty() ? path : toWindowsPath(path);
    // Only named: the drive root is looked at where the folder is used.
    std::string root = detail::driveRootLocation();
    if (root.empty())
        return root;
    return toWindowsPath(root + "/Windows");
}

std::string systemFolder()
{
    std::string folder = windowsFolder();
    // No Windows folder means no system folder either.
    return folder.empty() ? folder : folder + "\\System32";
}

std::string desktopFolder()
{
    std::string path;
    // The override comes first, then an absolute XDG_DESKTOP_DIR, then Desktop under the native
    // home; none of them is created.
    if (overrideOf("TOLVANEST_DESKTOP", path))
        return path.empty() ? path : toWindowsPath(path);
    const char* xdg = std::getenv("XDG_DESKTOP_DIR");
    if (xdg && xdg[0] == '/')
        return toWindowsPath(xdg);
    std::string home = nativeHome();
    if (home.empty())
        return home;
    return toWindowsPath(home + "/Desktop");
}

std::string homeFolder()
{
    std::string home = nativeHome();
    return home.empty() ? home : toWindowsPath(home);
}

std::string tempFolder()
{
    std::string runtime = xdgRuntimeDir();
    // With a runtime folder, the temp folder nests two levels inside it and the middle level is
    // made private first; without one, the shared base under /tmp is itself the temp folder.
    std::string path = runtime.empty()
                           ? perUserFolder("TOLVANEST_TEMP", tmpBase(), std::string())
                           : perUserFolder("TOLVANEST_TEMP", runtime + "/tolvanest/temp", runtime + "/tolvanest");
    if (path.empty())
        return path;
    std::string folder = toWindowsPath(path);
    // The trailing '\' is added only when missing, so a root such as "Z:\" is not doubled;
    // environmentValue later drops exactly one character.
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder;
}

std::string runtimeFolder()
{
    std::string runtime = xdgRuntimeDir();
    // Keep these defaults in step with runtimeFolderOf, which gives the same locations without
    // touching the disk; XDG_RUNTIME_DIR itself is not checked here.
    if (runtime.empty())
        return perUserFolder("TOLVANEST_RUNTIME", tmpBase() + "/runtime", tmpBase());
    return perUserFolder("TOLVANEST_RUNTIME", runtime + "/tolvanest", std::string());
}

std::string runtimeFolderOf(const char* tolvanestRuntime, const char* xdgRuntimeDir)
{
    if (tolvanestRuntime && *tolvanestRuntime) {
        std::string path = tolvanestRuntime;
        // A relative TOLVANEST_RUNTIME gives the empty text instead of falling through to the
        // other defaults.
        if (path[0] != '/')
            return std::string();
        // Trailing slashes are dropped, but "/" itself stays: "/run/x//" becomes "/run/x".
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/')
        return std::string(xdgRuntimeDir) + "/tolvanest";
    return tmpBase() + "/runtime";
}

bool runtimeSubfolder(const char* name, std::string& out)
{
    std::string runtime = runtimeFolder();
    if (runtime.empty())
        return false;
    out = runtime + "/" + name;
    // Only the last level is created; EEXIST lets an existing folder through, and the check below
    // then decides.
    if (mkdir(out.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // The check also runs on an existing folder, so one made by another user or open to others is
    // refused.
    if (!isPrivateFolder(out)) {
        errno = EACCES;
        return false;
    }
    return true;
}

namespace {

// Native path of the running program's file, read once: the program folder is
// looked up on every request (the allow-list lies there), and the file a
// process was started from stays its program file, as on Windows, even when
// it is moved or replaced on disk meanwhile. Empty while it cannot be read.
std::string nativeProgramFile()
{
    static std::mutex lock;
    static std::string path;
    // Kept under a lock so that concurrent first calls read the link once; an empty result is not
    // kept, so a failed read is tried again on the next call.
    std::lock_guard<std::mutex> hold(lock);
    if (!path.empty())
        return path;
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        // readlink neither adds a terminating zero nor reports that it cut the result, so a result
        // that fills the buffer is read again with twice the room.
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<size_t>(n) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(n));
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string programFilePath()
{
    std::string native = nativeProgramFile();
    return native.empty() ? std::string() : toWindowsPath(native);
}

std::string programFolder()
{
    std::string file = programFilePath();
    // The folder is everything before the last '\'; an empty program path has none and gives no
    // folder.
    size_t cut = file.rfind('\\');
    if (cut == std::string::npos)
        return std::string();
    // Keep the '\' of a drive root ("Z:\" for a program in "/").
    return file.substr(0, cut == 2 ? 3 : cut);
}

bool environmentValue(std::string_view name, std::string& value)
{
    std::string folder;
    if (equalNoCase(name, "HOMEDRIVE") || equalNoCase(name, "HOMEPATH")) {
        // The process environment wins, looked up by the upper-case name; otherwise both values
        // come from one split of the home folder.
        const char* set = std::getenv(equalNoCase(name, "HOMEDRIVE") ? "HOMEDRIVE" : "HOMEPATH");
        if (set) {
            value = set;
            return true;
        }
        std::string drive, rest;
        splitHome(drive, rest);
        if (drive.empty())
            return false;
        value = equalNoCase(name, "HOMEDRIVE") ? drive : rest;
        return true;
    }
    if (equalNoCase(name, "USERPROFILE"))
        folder = homeFolder();
    else if (equalNoCase(name, "SystemDrive"))
        folder = "C:";
    else if (equalNoCase(name, "windir") || equalNoCase(name, "SystemRoot"))
        folder = windowsFolder();
    else if (equalNoCase(name, "ProgramData") || equalNoCase(name, "ALLUSERSPROFILE"))
        folder = programDataFolder();
    else if (equalNoCase(name, "TEMP") || equalNoCase(name, "TMP")) {
        folder = tempFolder();
        // The temp folder always ends with '\', so pop_back removes exactly that character.
        if (!folder.empty())
            folder.pop_back();
    } else {
        // Other names are looked up exactly as written, so unlike the names above, case matters
        // here.
        const char* set = std::getenv(std::string(name).c_str());
        if (!set)
            return false;
        value = set;
        return true;
    }
    // A known name whose folder cannot be had counts as unset, so its reference stays unexpanded.
    if (folder.empty())
        return false;
    value = folder;
    return true;
}

std::string expandEnvironmentText(std::string_view text)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('%', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        size_t close = text.find('%', open + 1);
        // An opening '%' without a closing one is copied out together with the rest of the text.
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        std::string_view name = text.substr(open + 1, close - open - 1);
        std::string value;
        // "%%" has an empty name and is not a reference either.
        if (!name.empty() && environmentValue(name, value)) {
            out += value;
            pos = close + 1;
        } else {
            // Not a reference: keep the first '%' and look again from the second.
            out += '%';
            out.append(name);
            // Resuming at the second '%' lets it open the next reference: "50%%TEMP%" keeps "50%"
            // and then expands TEMP.
            pos = close;
        }
    }
    return out;
}

}  // namespace platform
