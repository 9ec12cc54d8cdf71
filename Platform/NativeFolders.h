// The native side of the folders: where the drive behind "C:\" lies, and the
// per-user folder rules the path mapping (FileSystem.h) and the known folders
// (KnownFolders.h) both build on. Both of those sit above this file: the
// mapping needs the drive root, and the known folders need the mapping.
#pragma once

#include <string>

namespace platform {

// Native path of the drive root behind "C:\" (created when missing):
// TOLVANEST_DRIVE, else $XDG_DATA_HOME/tolvanest/drive_c
// (~/.local/share/tolvanest/drive_c), a private folder of this user.
std::string driveRoot();

// Platform code only.
namespace detail {

// Creates `path` and the folders above it when missing (new ones with `mode`).
bool makeNativeFolders(const std::string& path, unsigned mode);

// An overriding environment variable: unset or empty -> false with `path`
// untouched; set -> true, `path` the value, or empty (EINVAL) when it is not an
// absolute native path.
bool overrideOf(const char* variable, std::string& path);

// The user's native home ($HOME, else the password database); empty (ENOENT)
// when neither gives an absolute path.
std::string nativeHome();

// A per-user folder at a default location (possibly in a shared place such as
// /tmp): created 0700, and only used when it is a real folder of this user.
bool privateDefaultFolder(const std::string& path);

// A folder (not a link) of this user's that no one else may use: what
// privateDefaultFolder leaves behind.
bool isPrivateFolder(const std::string& path);

// Where the drive root lies by the settings (driveRoot without looking at the
// folder or making it): what a native path is named by. Empty when it cannot
// be had; `overridden` when TOLVANEST_DRIVE placed it.
std::string driveRootLocation(bool& overridden);
std::string driveRootLocation();

}  // namespace detail

}  // namespace platform
