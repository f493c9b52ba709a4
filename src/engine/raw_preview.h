// The embedded preview of a camera RAW file as LibRaw hands it out, read without decoding the
// sensor data, with what is needed to show it as the full decode would: the RAW's orientation and
// the size of the stored picture. Kept apart from FreeImage's headers, which define the same
// integer type names as LibRaw's differently.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace engine {

struct RawPreview {
    enum class Kind { None, Jpeg, Pixels };
    Kind kind = Kind::None; // None: no RAW, no preview, or one LibRaw cannot hand out
    unsigned fullWidth = 0; // the picture as stored (before its orientation is applied)
    unsigned fullHeight = 0;
    int orientation = 1; // the RAW's EXIF orientation (1..8), which its full decode applies
    // Jpeg: the JPEG stream, as stored (not turned). Pixels: width x height pixels of `samples`
    // (1 or 3) samples of `bitsPerSample` (8 or 16, native order) each, rows top down, as stored.
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned samples = 0;
    unsigned bitsPerSample = 0;
    std::shared_ptr<const void> owner; // keeps `data` alive
};

// What LibRaw's header parse says about the picture a full decode of a RAW file gives.
struct RawSize {
    unsigned width = 0; // upright (the RAW's orientation applied); 0 when no RAW
    unsigned height = 0;
    // A half-size decode gives ceil(width / 2) x ceil(height / 2) of the same picture: a colour
    // filter array sensor with square pixels (other sensors decode at full size either way).
    bool halvable = false;
};

// The size of the RAW file at `path` (UTF-8), read from its headers without decoding any pixels.
[[nodiscard]] RawSize readRawSize(const std::string& path);

// The preview of the RAW file at `path` (UTF-8). LibRaw's complaints about broken data go where
// routeLibraryMessages() sent them. May throw std::bad_alloc.
[[nodiscard]] RawPreview readRawPreview(const std::string& path);

} // namespace engine
