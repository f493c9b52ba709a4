// A rectangle of picture pixels: the frame's regions, a watermark's area and where it lands.
#pragma once

namespace engine {

// A rectangle of pixels, origin top-left.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

} // namespace engine
