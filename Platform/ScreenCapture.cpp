// A picture of the screen (see ScreenCapture.h): the root window read with
// XGetImage and turned into RGB by the visual's colour masks.
#include "Platform/ScreenCapture.h"

#include "Platform/DisplayConnection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <new>

namespace platform {
namespace {

// Where a colour mask's bits lie, to scale the colour to 8 bits.
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(unsigned long m) : mask(m)
    {
        if (!mask)
            return;
        while (!((mask >> shift) & 1u))
            ++shift;
        while ((mask >> (shift + bits)) & 1u)
            ++bits;
    }
    uint8_t of(unsigned long pixel) const
    {
        if (!bits)
            return 0;
        unsigned long value = (pixel & mask) >> shift;
        unsigned long top = (1ul << bits) - 1;
        return static_cast<uint8_t>(value * 255 / top);
    }
};

}  // namespace

bool captureScreen(RgbImage& image)
{
    image = RgbImage{};
    Display* display = display_detail::threadDisplay();
    if (!display)
        return false;
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    unsigned width = static_cast<unsigned>(DisplayWidth(display, screen));
    unsigned height = static_cast<unsigned>(DisplayHeight(display, screen));
    display_detail::clearProtocolError();
    XImage* shot = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
    if (display_detail::dropIfLost()) {
        if (shot)
            XDestroyImage(shot);
        return false;
    }
    if (!shot || display_detail::protocolErrorSeen()) {
        if (shot)
            XDestroyImage(shot);
        errno = EIO;
        return false;
    }
    // The masks of the root's visual (an image of a true-colour visual carries them too).
    Visual* visual = DefaultVisual(display, screen);
    Channel red(shot->red_mask ? shot->red_mask : visual->red_mask);
    Channel green(shot->green_mask ? shot->green_mask : visual->green_mask);
    Channel blue(shot->blue_mask ? shot->blue_mask : visual->blue_mask);
    try {
        image.pixels.resize(static_cast<size_t>(width) * height * 3);
    } catch (const std::bad_alloc&) {
        XDestroyImage(shot);
        errno = ENOMEM;
        return false;
    }
    uint8_t* out = image.pixels.data();
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(shot, static_cast<int>(x), static_cast<int>(y));
            *out++ = red.of(pixel);
            *out++ = green.of(pixel);
            *out++ = blue.of(pixel);
        }
    }
    XDestroyImage(shot);
    image.width = width;
    image.height = height;
    return true;
}

}  // namespace platform
