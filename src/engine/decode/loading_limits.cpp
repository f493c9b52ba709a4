/*
 * Turns the advanced settings into the limits of one load, and checks a picture's width and height
 * against them, naming the size in the failure when it is too large.
 */
#include "engine/decode/loading_limits.h"

#include "settings/conversion_settings.h"

#include <algorithm>
#include <string>

namespace engine {

LoadLimits loadLimits(const settings::AdvancedSettings& advanced)
{
    LoadLimits limits;
    // A setting of 0 or less keeps the default of 250 megapixels, and a larger one is capped: 4000
    // gives 1000 × 1,000,000 pixels.
    if (advanced.maxMegapixels > 0)
        limits.maxPixels = std::uint64_t(std::min(advanced.maxMegapixels, kMostMegapixels)) * 1000000;
    limits.keepDamaged = advanced.keepDamaged;
    return limits;
}

Failure checkPictureSize(std::uint64_t width, std::uint64_t height, const LoadLimits& limits)
{
    // Both sides are at most 65,535 before they are multiplied: the product cannot overflow.
    if (width <= kMaxPictureSide && height <= kMaxPictureSide && width * height <= limits.maxPixels)
        return {};
    return Failure{FailureKind::PictureTooLarge, std::to_string(width) + " x " + std::to_string(height)};
}

} // namespace engine
