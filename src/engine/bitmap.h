// Owning handle of a FreeImage bitmap: every bitmap has exactly one owner, and replacing or
// dropping the handle frees it, on every path.
#pragma once

#include <FreeImage.h>

#include <cstddef>
#include <memory>

namespace engine {

// Frees a bitmap and, when its pixels are a borrowed shared mapping (see adoptMappedPixels), unmaps
// them after the bitmap.
void unloadBitmap(FIBITMAP* b) noexcept;

struct FreeImageDeleter {
    void operator()(FIBITMAP* b) const noexcept
    {
        if (b) unloadBitmap(b);
    }
};

using Bitmap = std::unique_ptr<FIBITMAP, FreeImageDeleter>;

// A bitmap whose pixels stay in a shared mapping (`mapping`, `mappingLength` bytes, from mmap) at
// `pixels`, rows bottom-up `pitch` bytes apart, as FreeImage lays them out. The bitmap owns the
// mapping from here on: it is unmapped when the bitmap is freed. Every copy FreeImage makes of
// such a bitmap (clones, conversions) has pixels of its own. On failure (empty result) the mapping
// is unmapped too.
[[nodiscard]] Bitmap adoptMappedPixels(void* mapping, std::size_t mappingLength, BYTE* pixels,
                                       FREE_IMAGE_TYPE type, int width, int height, int pitch, int bpp,
                                       unsigned redMask, unsigned greenMask, unsigned blueMask) noexcept;

} // namespace engine
