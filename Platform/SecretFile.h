// Files that hold a secret (a TLS private key): read whole, straight into one
// heap block, and only when nobody but this user can read or change them.
//
// A secret file must be a regular file (not a link), owned by the user running
// the program, with permissions exactly 0600. Its bytes never pass through a
// stdio buffer, so the caller's block is the only copy to wipe.
#pragma once

#include "Platform/FileSystem.h"

#include <cstddef>

namespace platform {

// New zero-terminated block (malloc) holding the whole file, its length in
// *length when given. Null with errno:
//   ENOENT   the file (or a folder on the way) does not exist
//   EACCES   not owned by this user, or permissions other than 0600
//   ELOOP    the path is a symbolic link
//   EISDIR   a folder
//   EINVAL   anything else but a regular file (a pipe or a device: the open
//            never waits for one), or no native path
//   EFBIG    larger than maxBytes
//   others   the open or read failure
char* readSecretFile(const PathArg& path, size_t maxBytes, size_t* length = nullptr);

}  // namespace platform
