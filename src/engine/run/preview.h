// A look at a conversion before it runs: the picture the current settings would write for one
// file (the same loading and steps as a run, through the same decoder helper), scaled down to an
// area of the screen. Nothing is named or written.
#pragma once

#include "engine/bitmap.h"
#include "engine/failure.h"
#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "engine/run/job_check.h"
#include "settings/conversion_settings.h"

#include <string>

namespace platform {
class FontRegistry;
}

namespace engine {

class Decoder;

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

// `image` as 8-bit RGB or RGBA, scaled down (bilinear) to fit `maxWidth` x `maxHeight`; a copy
// when it fits already. Empty when it cannot be converted.
[[nodiscard]] Bitmap fitPicture(FIBITMAP* image, int maxWidth, int maxHeight);

} // namespace engine
