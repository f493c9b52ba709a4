// The output formats written by their own libraries instead of FreeImage: WebP (libwebp), AVIF
// (libavif) and JPEG XL (libjxl). Each makes the whole file in memory from a finished picture.
//
// The encoders live in a module of their own (src/encoders/), loaded on the first file that needs
// one: their libraries are half of the program's, and a run that writes JPEGs never maps them. The
// module, pixelvane-encoders.so, is the file PIXELVANE_ENCODERS names when set, else found where the
// decoder helper is (platform::findHelperFile): beside the program in the build tree, in
// libexec/pixelvane/ once installed.
#pragma once

#include "engine/output/metadata.h"
#include "engine/run/job.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace engine {

// What an encoder made: the file's bytes, or none and the reason in `error`.
struct LibraryEncoded {
    std::vector<unsigned char> bytes;
    std::string error;
};

// One call of the module's entry, `pixelvane_encode(const EncodeCall*, LibraryEncoded*)`: the
// arguments of encodeWithLibrary.
struct EncodeCall {
    FIBITMAP* image = nullptr;
    int formatId = 0;
    const EncoderOptions* options = nullptr;
    std::span<const unsigned char> icc;
    const MetadataBlocks* metadata = nullptr;
};

// The version of the interface between the program and the encoders' module: EncodeCall,
// LibraryEncoded, EncoderOptions, MetadataBlocks and the format ids. Raise it with any change to
// them: a module built against another version is refused (platform/module.h).
inline constexpr unsigned kEncodersVersion = 1;

// Encodes `image` as WebP, AVIF (`kAvifFormatId`) or JPEG XL (`kJxlFormatId`) with `options`;
// `icc` is embedded when not empty. AVIF and JPEG XL take `metadata` into their own boxes (WebP
// gets its metadata from Exiv2 afterwards). 24- and 32-bit pictures are written with 8 bits per
// channel; a 48- or 64-bit picture keeps its 16 bits in JPEG XL and is brought to 8 in the others;
// any other picture is brought to 24 bits first. The picture is left as it was given (it is turned
// for the encoder's row order in place and turned back). When the module cannot be loaded, nothing
// is made and `error` says why. Never throws.
[[nodiscard]] LibraryEncoded encodeWithLibrary(FIBITMAP* image, int formatId, const EncoderOptions& options,
                                               std::span<const unsigned char> icc,
                                               const MetadataBlocks& metadata) noexcept;

// The JPEG XL distance a quality of 1..100 stands for (libjxl's own mapping: 90 gives 1.0,
// visually lossless; 100 gives 0.1).
[[nodiscard]] inline float jxlDistanceForQuality(int quality)
{
    const double q = std::clamp(quality, 1, 100);
    // cjxl's mapping: linear above 30 (90 is 1.0), a parabola below it up to 25 at quality 1.
    const double d = q >= 30 ? 0.1 + (100.0 - q) * 0.09 : 53.0 / 3000.0 * q * q - 23.0 / 20.0 * q + 25.0;
    return static_cast<float>(std::clamp(d, 0.1, 25.0));
}

// libavif's worst quantizer (AVIF_QUANTIZER_WORST_QUALITY; the module checks they agree).
inline constexpr int kAvifWorstQuantizer = 63;

// The AV1 quantizer (0 best .. 63 worst) a quality of 1..100 stands for.
[[nodiscard]] inline int avifQuantizerForQuality(int quality)
{
    const int q = std::clamp(quality, 1, 100);
    return static_cast<int>(std::lround((100 - q) * kAvifWorstQuantizer / 100.0));
}

} // namespace engine
