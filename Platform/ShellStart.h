// Starting a program the way the shell opens a file: hidden, by its absolute
// path, with a parameter text, without waiting for it (the monitor starts the
// upgrader with "-checkupdate" this way).
#pragma once

#include "Platform/FileSystem.h"

#include <string_view>

namespace platform {

// Starts the program at `path` (an absolute Windows-shaped path, never looked
// up in PATH or a folder) hidden, as Platform/Process.h starts programs, with
// `parameters` split by the Windows rules (Platform/CommandLine.h) into its
// arguments, and lets it run on. The result is 0 when it was started, else
// the error number (errno) for the caller to report: EINVAL for a path that
// is not absolute or holds a double quote, ENOENT when there is no such
// file, EACCES when it is not a regular file, ...
int shellStartHidden(const PathArg& path, std::string_view parameters);

}  // namespace platform
