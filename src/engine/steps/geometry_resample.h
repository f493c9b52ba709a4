// The resize step's resampler: FreeImage's two-pass filtered rescale (the same filters, weight
// tables, pass order and rounding, so every output stays byte for byte what FreeImage_Rescale
// gives), with the rows of each pass shared between threads.
#pragma once

#include "engine/bitmap.h"

namespace engine {

// True when rescaleImage() rescales pictures like `image` itself: 24- and 32-bit colour, 8-bit
// grey with the plain grey palette and no transparency, and 16-bit grey, RGB and RGBA samples.
// Other kinds (palettes, 16-bit 555/565, floating point) are left to FreeImage_Rescale.
[[nodiscard]] bool rescaleHandles(FIBITMAP* image) noexcept;

// Rescales `image` to `width` x `height` with `filter` on up to `threads` threads (0: one per
// processor this process may use, platform::usableCpuCount()), pixel for pixel as FreeImage_Rescale does, and
// copies the metadata and the resolution as it does. Falls back to FreeImage_Rescale for the kinds
// rescaleHandles() refuses. Returns an empty bitmap when memory runs out or the sizes are not positive; the
// caller keeps `image`.
[[nodiscard]] Bitmap rescaleImage(FIBITMAP* image, int width, int height, FREE_IMAGE_FILTER filter,
                                  unsigned threads = 0);

} // namespace engine
