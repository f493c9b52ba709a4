#include "engine/bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace engine {

namespace {

struct Borrowed {
    const BYTE* pixels;
    void* mapping;
    std::size_t length;
};

// The mappings that bitmaps hold. Few at a time (one decoded picture per worker), so a list under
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
    Borrowed found{};
    {
        std::lock_guard lock(g_borrowedLock);
        auto it = std::find_if(g_borrowed.begin(), g_borrowed.end(),
                               [pixels](const Borrowed& m) { return m.pixels == pixels; });
        if (it == g_borrowed.end()) return;
        found = *it;
        g_borrowed.erase(it);
        g_borrowedCount.fetch_sub(1, std::memory_order_release);
    }
    munmap(found.mapping, found.length);
}

Bitmap adoptMappedPixels(void* mapping, std::size_t mappingLength, BYTE* pixels, FREE_IMAGE_TYPE type,
                         int width, int height, int pitch, int bpp, unsigned redMask, unsigned greenMask,
                         unsigned blueMask) noexcept
{
    FIBITMAP* wrapper =
        FreeImage_ConvertFromRawBitsEx(FALSE, pixels, type, width, height, pitch, static_cast<unsigned>(bpp),
                                       redMask, greenMask, blueMask, FALSE);
    if (!wrapper) {
        munmap(mapping, mappingLength);
        return {};
    }
    try {
        std::lock_guard lock(g_borrowedLock);
        g_borrowed.push_back({pixels, mapping, mappingLength});
        g_borrowedCount.fetch_add(1, std::memory_order_release);
    } catch (...) { // no room to remember the mapping: give the picture up rather than leak it
        FreeImage_Unload(wrapper);
        munmap(mapping, mappingLength);
        return {};
    }
    return Bitmap(wrapper);
}

} // namespace engine
