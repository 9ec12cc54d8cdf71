// Screen captures under an Xvfb display of the test's own (white root, one
// coloured window), written as PNG files: size and colours read back, the
// file's mode, a link in its place, and the failures.
#include "Platform/PngFile.h"
#include "Platform/ScreenCapture.h"
#include "Platform/tests/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace platform;
using platform_test::XvfbServer;

// An 8-bit RGB picture read from a PNG file; empty when it cannot be read.
RgbImage readPng(const std::string& path)
{
    // The simplified libpng API needs a zeroed png_image with its version set before
    // png_image_begin_read_from_file, or it refuses to read.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    RgbImage out;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    // Choosing PNG_FORMAT_RGB before png_image_finish_read makes libpng convert any stored format
    // to 3 bytes per pixel. PNG_IMAGE_SIZE then sizes the buffer as width*height*3, and the row
    // stride of 0 asks for tightly packed rows.
    image.format = PNG_FORMAT_RGB;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // If the read fails partway, png_image_free releases libpng's read state. Returning a fresh
    // RgbImage drops the half-filled buffer, so the caller sees width 0 and no pixels.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return RgbImage{};
    }
    out.width = image.width;
    out.height = image.height;
    return out;
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
Rgb pixelAt(const RgbImage& image, uint32_t x, uint32_t y)
{
    // Pixels are stored row by row, 3 bytes each. For (15,25) in a 640-wide picture the offset is
    // (25*640+15)*3 = 48045. The cast to size_t comes before the multiply so the product is not
    // computed in 32 bits. There is no bounds check, so x and y must lie inside the picture.
    const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 3;
    return {p[0], p[1], p[2]};
}

TEST(ScreenCaptureTest, ScreenIsCapturedAtItsSizeAndColoursAndSavedAsPng)
{
    tolvanest_test::TestInstallation installation;
    XvfbServer server;
    ASSERT_TRUE(server.running());
    // The test body runs on a thread that is joined at once, so the installation and server it
    // captures by reference stay alive throughout. A failing ASSERT leaves only the lambda, and
    // the test still records the failure.
    std::thread([&] {
        // A window of a colour whose three channels differ, so a channel
        // read from the wrong bits shows.
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // The window is placed at x=10, y=20, is 30x40 with no border, and has background
        // 0x3366CC. It covers x 10..39 and y 20..59, so (15,25) lies inside it, while (0,0) and
        // (639,479) fall on the white root.
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 20, 30, 40, 0, 0, 0x3366CC);
        XMapWindow(display, window);
        // XSync waits until the server has handled the create and map requests. A mapped window is
        // not necessarily drawn yet, which is why the loop below polls.
        XSync(display, False);

        RgbImage image;
        // There are at most 200 captures about 10 ms apart. If the colour never appears, the loop
        // ends quietly and the colour check below reports the failure.
        for (int i = 0; i < 200; ++i) {  // until the window shows
            ASSERT_TRUE(captureScreen(image));
            if (pixelAt(image, 15, 25) == Rgb{0x33, 0x66, 0xCC})
                break;
            usleep(10000);
        }
        EXPECT_EQ(image.width, static_cast<uint32_t>(XvfbServer::kWidth));
        EXPECT_EQ(image.height, static_cast<uint32_t>(XvfbServer::kHeight));
        EXPECT_EQ(pixelAt(image, 15, 25), (Rgb{0x33, 0x66, 0xCC}));
        EXPECT_EQ(pixelAt(image, 0, 0), (Rgb{0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(pixelAt(image, 639, 479), (Rgb{0xFF, 0xFF, 0xFF}));

        // The same file is named two ways: with the Z: drive prefix that writePngFile is given,
        // and natively for reading it back. The read-back only finds the file if the Z: form maps
        // onto the native desktop path.
        std::string windowsPath =
            "Z:" + installation.desktop() + "/VellacorTolvanest Screenshots 2024-03-07 09-05-03.png";
        std::string native = installation.desktop() + "/VellacorTolvanest Screenshots 2024-03-07 09-05-03.png";
        ASSERT_TRUE(writePngFile(windowsPath, image));
        RgbImage back = readPng(native);
        EXPECT_EQ(back.width, image.width);
        EXPECT_EQ(back.height, image.height);
        EXPECT_TRUE(back.pixels == image.pixels);
        struct stat st {};
        ASSERT_EQ(stat(native.c_str(), &st), 0);
        // Only the owner may read and write the saved picture.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The desktop is expected to hold exactly one entry, so any side file created while
        // writing must be gone once the write succeeds.
        int files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(installation.desktop()))
            ++files;
        EXPECT_EQ(files, 1);  // no draft left beside it

        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }).join();
}

TEST(ScreenCaptureTest, WithoutADisplayNothingIsCaptured)
{
    tolvanest_test::ScopedEnvironment environment;
    environment.unset("DISPLAY");
    // errno is per thread, so it is checked on the same thread right after the failing call.
    std::thread([] {
        RgbImage image;
        EXPECT_FALSE(captureScreen(image));
        // A missing display is reported as ENXIO, and the image is left without size or pixels.
        EXPECT_EQ(errno, ENXIO);
        EXPECT_EQ(image.width, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }).join();
}

TEST(ScreenCaptureTest, PngFileReplacesALinkAndFailsCleanly)
{
    tolvanest_test::TestInstallation installation;
    RgbImage image;
    image.width = 2;
    image.height = 1;
    // This is a 2x1 picture of 6 bytes: a red pixel followed by a blue one.
    image.pixels = {0xFF, 0, 0, 0, 0, 0xFF};

    // A link where the file goes is replaced, never written through.
    std::string target = installation.root() + "/elsewhere";
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(target, "kept"));
    std::string path = installation.desktop() + "/shot.png";
    // The destination path is made a symbolic link to a file elsewhere. The write must replace the
    // link itself rather than write into its target.
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_TRUE(writePngFile(path, image));
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(target), "kept");
    struct stat st {};
    // lstat examines the path itself without following links. A regular file here proves the link
    // was replaced.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    RgbImage back = readPng(path);
    EXPECT_EQ(back.width, 2u);
    EXPECT_TRUE(back.pixels == image.pixels);

    // An existing file is replaced as a whole.
    image.pixels = {0, 0xFF, 0, 0, 0xFF, 0};
    ASSERT_TRUE(writePngFile(path, image));
    EXPECT_TRUE(readPng(path).pixels == image.pixels);

    RgbImage empty;
    RgbImage mismatched = image;
    // Removing one byte leaves 5 bytes for a 2x1 picture that needs 6.
    mismatched.pixels.pop_back();
    struct Case {
        const char* name;
        std::string path;
        const RgbImage* image;
        int error;
    };
    // The last case passes the desktop folder itself as the file path, which is expected to fail
    // with EISDIR.
    const Case cases[] = {
        {"empty image", path, &empty, EINVAL},
        {"pixels not matching the size", path, &mismatched, EINVAL},
        {"missing folder", installation.desktop() + "/missing/shot.png", &image, ENOENT},
        {"a folder in the way", installation.desktop(), &image, EISDIR},
    };
    // errno is compared right after each call, so every case's own error is the one checked.
    for (const Case& c : cases) {
        EXPECT_FALSE(writePngFile(c.path, *c.image)) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
    // After all four failures the desktop still holds only shot.png, and its content is that of
    // the last good write. Failed writes therefore leave no side files and do not touch the
    // existing file.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(installation.desktop()))
        ++files;
    EXPECT_EQ(files, 1);  // nothing left behind
    EXPECT_TRUE(readPng(path).pixels == image.pixels);
}

}  // namespace
