// The output formats written by their own libraries instead of FreeImage: WebP (libwebp), AVIF
// (libavif) and JPEG XL (libjxl). Each makes the whole file in memory from a finished picture.
#pragma once

#include "engine/output/metadata.h"
#include "engine/run/job.h"

#include <FreeImage.h>

#include <span>
#include <string>
#include <vector>

namespace engine {

// What an encoder made: the file's bytes, or none and the reason in `error`.
struct LibraryEncoded {
    std::vector<unsigned char> bytes;
    std::string error;
};

// Encodes `image` as WebP, AVIF (`kAvifFormatId`) or JPEG XL (`kJxlFormatId`) with `options`;
// `icc` is embedded when not empty. AVIF and JPEG XL take `metadata` into their own boxes (WebP
// gets its metadata from Exiv2 afterwards). 24- and 32-bit pictures are written with 8 bits per
// channel; a 48- or 64-bit picture keeps its 16 bits in JPEG XL and is brought to 8 in the others;
// any other picture is brought to 24 bits first. The picture is left as it was given (it is turned
// for the encoder's row order in place and turned back). Never throws.
[[nodiscard]] LibraryEncoded encodeWithLibrary(FIBITMAP* image, int formatId, const EncoderOptions& options,
                                               std::span<const unsigned char> icc,
                                               const MetadataBlocks& metadata) noexcept;

// The JPEG XL distance a quality of 1..100 stands for (libjxl's own mapping: 90 gives 1.0,
// visually lossless; 100 gives 0.1).
[[nodiscard]] float jxlDistanceForQuality(int quality);

// The AV1 quantizer (0 best .. 63 worst) a quality of 1..100 stands for.
[[nodiscard]] int avifQuantizerForQuality(int quality);

} // namespace engine
