// Listing a folder with its subfolders: what a program walking a folder tree
// (the monitor's component scan) needs, beside the files-only listing of
// Platform/FileSystem.h.
#pragma once

#include "Platform/FileSystem.h"

#include <string>
#include <vector>

namespace platform {

struct FolderEntry {
    std::string name;  // the entry's name, without its folder
    bool isFolder = false;
};

// The regular files and folders directly in a folder (Windows-shaped or native
// path), sorted by name (byte order), without "." and "..". Links, other
// entries and names holding a '\' (no Windows name does; joined to a
// Windows-shaped path, such a name reads as folders on the way) are left out
// and never followed, so a walk down the folders cannot loop or leave the
// tree. False (errno) when the folder cannot be read;
// `entries` then holds what was listed so far, sorted.
bool listFolderEntries(const PathArg& folder, std::vector<FolderEntry>& entries);

}  // namespace platform
