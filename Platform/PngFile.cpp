// Writing a picture as a PNG file (see PngFile.h) with libpng.
#include "Platform/PngFile.h"

#include <png.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// Writes the rows to an open file; false on any libpng error.
bool writeRows(FILE* file, const RgbImage& image)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports its errors by a long jump back here; nothing below owns
    // anything that the jump would skip.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(image.width) * 3;
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + y * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePngFile(const PathArg& path, const RgbImage& image)
{
    if (path.isNull() || image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3) {
        errno = EINVAL;
        return false;
    }
    std::string native;
    if (!toNativePath(path.text(), native))
        return false;
    // mkostemp creates the new file 0600 with O_EXCL: never an existing file or link.
    std::string draft = native + ".XXXXXX";
    int fd = mkostemp(draft.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        int saved = errno;
        close(fd);
        unlink(draft.c_str());
        errno = saved;
        return false;
    }
    bool ok = writeRows(file, image);
    if (!ok)
        errno = EIO;
    if (fclose(file) != 0 && ok)
        ok = false;
    if (ok && rename(draft.c_str(), native.c_str()) != 0)
        ok = false;
    if (!ok) {
        int saved = errno;
        unlink(draft.c_str());
        errno = saved;
    }
    return ok;
}

}  // namespace platform
