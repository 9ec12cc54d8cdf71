// A picture of the screen: the whole root window of the X display (the
// primary screen), as the monitor's screenshots take it.
//
// Each thread captures through its own display connection
// (Platform/DisplayConnection.h). Save it with Platform/PngFile.h.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// 8-bit RGB, 3 bytes a pixel, rows from the top, no padding.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Captures the screen at its full size. False: no display (ENXIO), the
// display refused the capture (EIO), no memory (ENOMEM).
bool captureScreen(RgbImage& image);

}  // namespace platform
