/*
 * Wraps pixels that stay in place in a header-only FreeImage bitmap whose deleter holds the lease.
 */
#include "engine/bitmap.h"

#include <utility>

namespace engine {

Bitmap borrowPixels(BYTE* pixels, FREE_IMAGE_TYPE type, int width, int height, int pitch, int bpp,
                    unsigned redMask, unsigned greenMask, unsigned blueMask, PixelLease lease) noexcept
{
    FIBITMAP* wrapper =
        FreeImage_ConvertFromRawBitsEx(FALSE, pixels, type, width, height, pitch, static_cast<unsigned>(bpp),
                                       redMask, greenMask, blueMask, FALSE);
    // The lease parameter is destroyed on this return, which ends it at once.
    if (!wrapper) return {};
    return Bitmap(wrapper, FreeImageDeleter{std::move(lease)});
}

} // namespace engine
