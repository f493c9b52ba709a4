// The JPEG writer: libjpeg driven the way FreeImage's JPEG writer drives it (the same parameters,
// markers and order, so the same bytes), but reading the picture's rows where they lie. FreeImage's
// writer copied every 24-bit row and swapped it to red first before the encoder saw it; libjpeg-
// turbo reads FreeImage's blue-first rows itself (its extended colour spaces).
//
// With stripes, a large picture is encoded in horizontal bands on several threads at once: the
// file then carries a restart marker after every row of blocks, which makes each band's coded data
// independent of the others', so the bands are joined into the one file a single pass with those
// markers writes (the same bytes whatever the number of threads) and its pixels are those of the
// file without markers.
#pragma once

#include <FreeImage.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

// An allocator that leaves new bytes as they are: the encoder's output buffer grows ahead of the
// bytes written into it, and zeroing it first would touch every page twice.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The bytes of a written JPEG file.
using JpegBytes = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

// How the encoding may be split.
struct JpegStripes {
    // Pictures of at least this many pixels are encoded in bands; 0: never.
    std::size_t minimumPixels = 0;
    // Threads (bands) at most; 0: the usable cores.
    unsigned threads = 0;
};

// True when writeJpeg takes `image` with `flags` (FreeImage's JPEG save flags): an 8-bit grey or
// 24-bit colour bitmap without a thumbnail and without IPTC metadata. Anything else is left to
// FreeImage's writer.
[[nodiscard]] bool jpegWriterTakes(FIBITMAP* image, int flags) noexcept;

// The JPEG file of `image` with `flags`, byte for byte what FreeImage_SaveToMemory(FIF_JPEG, ...)
// makes, or, when `stripes` split it, the same picture with restart markers. Empty when libjpeg
// fails (its message goes to FreeImage's message handler, as FreeImage's writer sends it) or when
// jpegWriterTakes says no. Throws std::bad_alloc.
[[nodiscard]] JpegBytes writeJpeg(FIBITMAP* image, int flags, const JpegStripes& stripes = {});

// Whether writeJpeg would split `image` with `flags` into bands: a baseline picture (neither
// progressive nor with optimised tables) of at least `stripes.minimumPixels`, with more than one
// thread and more than one row of blocks for each.
[[nodiscard]] bool jpegSplits(FIBITMAP* image, int flags, const JpegStripes& stripes) noexcept;

// The stripes a run uses: PIXELVANE_JPEG_STRIPES when set (a pixel count; 0 turns bands off),
// else the default.
[[nodiscard]] JpegStripes defaultJpegStripes();

} // namespace engine
