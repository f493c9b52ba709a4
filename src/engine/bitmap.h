// Owning handle of a FreeImage bitmap: every bitmap has exactly one owner, and replacing or
// dropping the handle frees it, on every path.
#pragma once

#include <FreeImage.h>

#include <functional>
#include <memory>
#include <utility>

namespace engine {

// Pixels a bitmap borrows (see borrowPixels): `giveBack` runs once, when the lease ends. Moves,
// never copies; an empty lease gives nothing back.
class PixelLease {
  public:
    PixelLease() = default;
    explicit PixelLease(std::function<void()> giveBack) noexcept : m_giveBack(std::move(giveBack)) {}
    PixelLease(PixelLease&& other) noexcept : m_giveBack(std::exchange(other.m_giveBack, nullptr)) {}
    PixelLease& operator=(PixelLease&& other) noexcept
    {
        if (this != &other) {
            end();
            m_giveBack = std::exchange(other.m_giveBack, nullptr);
        }
        return *this;
    }
    PixelLease(const PixelLease&) = delete;
    PixelLease& operator=(const PixelLease&) = delete;
    ~PixelLease() { end(); }

    // Gives the pixels back now (once).
    void end() noexcept
    {
        if (auto giveBack = std::exchange(m_giveBack, nullptr)) giveBack();
    }

  private:
    std::function<void()> m_giveBack;
};

// Frees the bitmap, then gives back the pixels it borrowed, if any. The lease belongs to the
// bitmap the deleter was made with: it ends with the first bitmap freed (a Bitmap reset to another
// pointer keeps a deleter without a lease).
struct FreeImageDeleter {
    PixelLease lease;
    void operator()(FIBITMAP* b) noexcept
    {
        if (b) FreeImage_Unload(b);
        lease.end();
    }
};

using Bitmap = std::unique_ptr<FIBITMAP, FreeImageDeleter>;

// A bitmap whose pixels stay where they are (`pixels`, rows bottom-up `pitch` bytes apart, as
// FreeImage lays them out; shared memory of the decoder helper). Its deleter holds `lease`, which
// ends once the bitmap is freed, and also when no bitmap can be made (empty result). Every copy
// FreeImage makes of such a bitmap (clones, conversions) has pixels of its own.
[[nodiscard]] Bitmap borrowPixels(BYTE* pixels, FREE_IMAGE_TYPE type, int width, int height, int pitch,
                                  int bpp, unsigned redMask, unsigned greenMask, unsigned blueMask,
                                  PixelLease lease) noexcept;

} // namespace engine
