// A look at a conversion before it runs: the picture the current settings would write for one
// file (the same loading and steps as a run, through the same decoder helper), scaled down to an
// area of the screen. Nothing is named or written.
#pragma once

#include "engine/bitmap.h"
#include "engine/failure.h"
#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "engine/run/job_check.h"
#include "engine/run/pipeline.h"
#include "settings/conversion_settings.h"

#include <string>

namespace platform {
class FontRegistry;
}

namespace engine {

class Decoder;
class WatermarkPictures;

struct PreviewOutcome {
    Bitmap image;       // 8-bit RGB (RGBA when the result has transparency), within the area asked for
    Failure failure;    // loading's or a step's, as a run would report it
    JobVerdict verdict; // a job the run's check refuses (the image is empty then)
    int width = 0;      // the written picture's size
    int height = 0;
};

// What converting `path` with `s` to `outputExtension` would write, fitted into `maxWidth` x
// `maxHeight` pixels (never enlarged). The watermark font goes into its slot of `fonts`;
// `decoder` decodes the file; `counters` gives %rnd% and %n% in a text watermark.
[[nodiscard]] PreviewOutcome previewConversion(const settings::ConversionSettings& s,
                                               const FormatRegistry& registry,
                                               const std::string& outputExtension, const std::string& path,
                                               Decoder& decoder, platform::FontRegistry& fonts,
                                               const NamingCounters& counters, int maxWidth, int maxHeight);

// A file's picture as a preview starts from it: screen-sized, from the embedded preview when that
// is a fair stand-in for the picture, else from a half-size develop (never a full one), so that a
// large RAW shows in a fraction of a second. Kept while only settings that do not change the
// loading change: the steps then run again on this small picture alone.
struct PreviewSource {
    std::string path;
    settings::InputSettings input;     // the Input settings it was loaded with
    settings::AdvancedSettings limits; // the load's limits (megapixels, damaged pictures) came from here
    DecodedPicture decoded;            // the picture at most `maxSide` on its longer side; fullSize:
                                       // the size a conversion would load (set whenever it differs)
    long long modified = 0;            // the file's change time when it was loaded

    // Whether this source serves a preview of `file` with `s` (same file, unchanged, same loading).
    [[nodiscard]] bool serves(const std::string& file, const settings::ConversionSettings& s) const;
};

// Loads `path` through `decoder` as the preview's source, shrunk to `maxSide` pixels at most on
// its longer side. Raw pixel imports (RAW Load As 1 and 2) load as a conversion would; every other
// RAW mode takes the quick look. A load that fails leaves its reason in `decoded.failure`.
[[nodiscard]] PreviewSource loadPreviewSource(const std::string& path, const settings::ConversionSettings& s,
                                              Decoder& decoder, int maxSide);

// previewConversion on a source already loaded: the steps of `s` on the small picture, with the
// geometry (resize targets, frames, watermarks) of the picture a conversion would load. An image
// watermark comes from `watermarks` (the caller keeps it, and its decoder, from one preview to the
// next); without them none is stamped.
[[nodiscard]] PreviewOutcome
previewFromSource(const PreviewSource& source, const settings::ConversionSettings& s,
                  const FormatRegistry& registry, const std::string& outputExtension,
                  platform::FontRegistry& fonts, const NamingCounters& counters, int maxWidth, int maxHeight,
                  WatermarkPictures* watermarks = nullptr);

// `image` as 8-bit RGB or RGBA, scaled down (bilinear) to fit `maxWidth` x `maxHeight`; a copy
// when it fits already. Empty when it cannot be converted.
[[nodiscard]] Bitmap fitPicture(FIBITMAP* image, int maxWidth, int maxHeight);

} // namespace engine
