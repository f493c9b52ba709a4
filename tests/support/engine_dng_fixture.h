// Writer of small synthetic DNG files for tests, the benchmark and the demo: a 16-bit Bayer
// (RGGB) mosaic of a picture made of four known colour patches, optionally with an embedded
// JPEG preview and an EXIF orientation, make, model and capture time. LibRaw decodes them. The
// sensor data can also be stored as phones and converters store it now: tiled, deflated,
// lossless-JPEG tiles, floating point, or already demosaiced (linear).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// How the sensor data is compressed (TIFF Compression 1, 8 and 7).
enum class DngCompression { None, Deflate, LosslessJpeg };

// The upright picture: four quadrants, top-left red, top-right green, bottom-left blue,
// bottom-right white.
enum class Quadrant { TopLeft, TopRight, BottomLeft, BottomRight };

struct TestDngOptions {
    int width = 96; // size of the upright picture in pixels (even, at least 32)
    int height = 64;
    int orientation = 1;     // EXIF orientation 1..8; the mosaic is stored so that a viewer that
                             // honours this tag shows the upright picture
    int previewLongSide = 0; // longer side of the embedded JPEG preview; 0 = no preview. The
                             // preview is stored like the mosaic (as the sensor saw it), as cameras do
    bool previewJpeg = true; // JPEG preview; false = uncompressed 8-bit RGB, as older cameras write
    std::string make = "Pixelvane";
    std::string model = "Synthetic DNG";
    std::string dateTimeOriginal = "2024:05:17 10:30:00"; // empty = no EXIF sub-directory
    bool greyRamp = false; // a grey ramp from dark (left) to bright (right) instead of the four patches
    // A hostile file: the size the preview's headers claim (its directory's tags and, for a JPEG
    // preview, the JPEG's own frame header), whatever its data holds; 0 = its real size.
    int previewClaimedWidth = 0;
    int previewClaimedHeight = 0;

    // The sensor data's storage. Lossless JPEG takes integer samples only.
    DngCompression compression = DngCompression::None;
    // Square tiles of this side (a multiple of 16), those past the picture padded; 0 = one strip.
    int tileSide = 0;
    // 16, 24 or 32: floating-point samples from 0 to 1 (SampleFormat 3); 0 = 16-bit integers.
    int floatBits = 0;
    // Deflate's predictor: 1 none, 2 horizontal (integers), 3 floating point, 34894 and 34895
    // floating point two and four samples apart; 0 = 3 for floating point, else 2.
    int predictor = 0;
    // Demosaiced: red, green and blue at every pixel (PhotometricInterpretation LinearRaw).
    bool linear = false;
};

// Writes the DNG; false (and no complete file) when the path cannot be written or the options
// do not make a DNG (lossless JPEG of floating-point samples, a tile side that is no multiple of 16).
[[nodiscard]] bool writeTestDng(const std::string& path, const TestDngOptions& dng);

// The storage variants of today's cameras, phones and converters, each with a file name. Each is a
// valid DNG of the four patches. `needsModernDecoder`: LibRaw reads it from release 0.21 on and, when
// deflated, only when built with zlib (Debian 12's LibRaw 0.20 has neither).
struct DngVariant {
    std::string name; // "deflate_float16.dng"
    TestDngOptions dng;
    bool needsModernDecoder = false;
};
[[nodiscard]] std::vector<DngVariant> dngVariants();

// A variant no decoder has to read: 16-bit integers deflated with the horizontal predictor, which
// DNG does not define (LibRaw refuses them). For the damaged-file run and the fuzzers' seeds.
[[nodiscard]] TestDngOptions deflatedIntegerDng();

// The dominant colour of each patch as red, green, blue (what a decoder should come close to,
// up to white balance and tone curve).
struct PatchColour {
    std::uint8_t r, g, b;
};
PatchColour patchColour(Quadrant q);

// The EXIF orientation transform: where the stored pixel (sx, sy) of a stored image lands in the
// upright picture of size width x height. Shared with the tests of orientation handling.
void storedToUpright(int orientation, int width, int height, int sx, int sy, int& ux, int& uy);

} // namespace fixtures
