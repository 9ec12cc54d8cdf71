// Files only this user may read and write, written whole: created with mode
// 0600 (an existing one of this user is narrowed to 0600), never written
// through a link, never anything but a regular file. The monitor writes its
// settings and the log settings file this way; the programs read those only
// when nobody else may change them (Platform/FileSystem.h, openProtectedFile).
#pragma once

#include "Platform/FileSystem.h"

#include <string_view>

namespace platform {

// Creates the file or empties it, then writes the bytes as they are. False
// with errno: ELOOP (the path names a link), EINVAL (not a regular file, or
// no native path), EACCES (the file belongs to another user), or the failure
// of the open or the write.
bool writePrivateFile(const PathArg& path, std::string_view bytes);

}  // namespace platform
