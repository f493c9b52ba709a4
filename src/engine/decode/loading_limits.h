// The sizes a load may reach: checked from a file's headers before a decoder allocates anything,
// and again on the picture a decoder hands back. Kept apart from FreeImage's headers, so that the
// LibRaw side (raw_preview.cpp) can use it too.
#pragma once

#include "engine/failure.h"
#include "settings/conversion_settings.h"

#include <cstdint>
#include <optional>

namespace engine {

// `Max Megapixels` when the setting holds nothing usable (0 or less).
inline constexpr std::int32_t kDefaultMaxMegapixels = 250;
// The most `Max Megapixels` may allow: a 16-bit RGB picture of a thousand million pixels is 6 GB,
// past what a decoder helper may use for one file (its address-space limit) anyway. A larger
// setting counts as this.
inline constexpr std::int32_t kMostMegapixels = 1000;
// No side of a picture may pass this, whatever the megapixels allowed (JPEG's own limit, and far
// beyond any sensor).
inline constexpr std::uint64_t kMaxPictureSide = 65535;

// What one load may do besides what the `Input` settings ask for.
struct LoadLimits {
    std::uint64_t maxPixels = std::uint64_t{kDefaultMaxMegapixels} * 1000000; // width x height allowed
    // A picture the decoder calls damaged is handed back anyway, with the complaint in the
    // failure (kind DamagedData); otherwise it fails the file.
    bool keepDamaged = false;
    // Fast downscale of Auto's embedded JPEG preview: the resize the picture goes through next
    // (with no rotation before it). The decoder helper may then decode the preview at 1/2, 1/4 or
    // 1/8 of its size where that is still at least the resize's target both ways, marked with its
    // full size (takeFullDecodeSize) as a half-size develop is. Only the resize fields are read.
    std::optional<settings::TransformSettings> previewResize;
};

// The limits of `Max Megapixels` and `Keep Damaged`.
[[nodiscard]] LoadLimits loadLimits(const settings::AdvancedSettings& advanced);

// None when a picture of `width` x `height` is allowed; else "picture too large: W x H".
[[nodiscard]] Failure checkPictureSize(std::uint64_t width, std::uint64_t height, const LoadLimits& limits);

} // namespace engine
