// Owning handle of a FreeImage bitmap: every bitmap has exactly one owner, and replacing or
// dropping the handle frees it, on every path.
#pragma once

#include <FreeImage.h>

#include <functional>
#include <memory>

namespace engine {

// Frees a bitmap and, when its pixels are borrowed (see borrowPixels), gives them back after it.
void unloadBitmap(FIBITMAP* b) noexcept;

struct FreeImageDeleter {
    void operator()(FIBITMAP* b) const noexcept
    {
        if (b) unloadBitmap(b);
    }
};

using Bitmap = std::unique_ptr<FIBITMAP, FreeImageDeleter>;

// A bitmap whose pixels stay where they are (`pixels`, rows bottom-up `pitch` bytes apart, as
// FreeImage lays them out; shared memory of the decoder helper). `giveBack` runs once the bitmap
// is freed, and also when no bitmap can be made (empty result). Every copy FreeImage makes of such
// a bitmap (clones, conversions) has pixels of its own.
[[nodiscard]] Bitmap borrowPixels(BYTE* pixels, FREE_IMAGE_TYPE type, int width, int height, int pitch,
                                  int bpp, unsigned redMask, unsigned greenMask, unsigned blueMask,
                                  std::function<void()> giveBack) noexcept;

} // namespace engine
