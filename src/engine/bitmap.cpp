#include "engine/bitmap.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace engine {

namespace {

struct Borrowed {
    const BYTE* pixels;
    std::function<void()> giveBack;
};

// The pixels that bitmaps borrow. Few at a time (one decoded picture per worker), so a list under
// a lock; the count lets every other bitmap skip the lock.
std::mutex g_borrowedLock;
std::vector<Borrowed> g_borrowed;
std::atomic<int> g_borrowedCount{0};

} // namespace

void unloadBitmap(FIBITMAP* b) noexcept
{
    if (!b) return;
    if (g_borrowedCount.load(std::memory_order_acquire) == 0) {
        FreeImage_Unload(b);
        return;
    }
    const BYTE* pixels = FreeImage_GetBits(b);
    FreeImage_Unload(b);
    std::function<void()> giveBack;
    {
        std::lock_guard lock(g_borrowedLock);
        auto it = std::find_if(g_borrowed.begin(), g_borrowed.end(),
                               [pixels](const Borrowed& m) { return m.pixels == pixels; });
        if (it == g_borrowed.end()) return;
        giveBack = std::move(it->giveBack);
        g_borrowed.erase(it);
        g_borrowedCount.fetch_sub(1, std::memory_order_release);
    }
    if (giveBack) giveBack();
}

Bitmap borrowPixels(BYTE* pixels, FREE_IMAGE_TYPE type, int width, int height, int pitch, int bpp,
                    unsigned redMask, unsigned greenMask, unsigned blueMask,
                    std::function<void()> giveBack) noexcept
{
    FIBITMAP* wrapper =
        FreeImage_ConvertFromRawBitsEx(FALSE, pixels, type, width, height, pitch, static_cast<unsigned>(bpp),
                                       redMask, greenMask, blueMask, FALSE);
    try {
        if (!wrapper) throw std::bad_alloc();
        std::lock_guard lock(g_borrowedLock);
        g_borrowed.reserve(g_borrowed.size() + 1); // the only step that can fail, before the move
        g_borrowed.push_back({pixels, std::move(giveBack)});
        g_borrowedCount.fetch_add(1, std::memory_order_release);
    } catch (...) { // no bitmap, or no room to remember the loan: the pixels go back at once
        if (wrapper) FreeImage_Unload(wrapper);
        if (giveBack) giveBack();
        return {};
    }
    return Bitmap(wrapper);
}

} // namespace engine
