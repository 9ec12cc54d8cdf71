// Writing a picture as a PNG file (the monitor's screenshots).
#pragma once

#include "Platform/FileSystem.h"
#include "Platform/ScreenCapture.h"

namespace platform {

// Writes the image as an 8-bit RGB PNG at the path (Windows-shaped or
// native). The file is created 0600 and never written through a link: the
// picture is written to a new file beside it, which then takes the name's
// place (a file or link of that name is replaced, not written to), so the
// name never shows half a picture. False (errno) on failure: an empty image
// or one whose pixels do not match its size (EINVAL), the folder or the
// file cannot be written; nothing is left behind then.
bool writePngFile(const PathArg& path, const RgbImage& image);

}  // namespace platform
