// Sharpening after a downscale: an unsharp mask that gives back the crispness a shrink softens.
// A step of its own right after the resize, driven by `Sharpen Amount` and `Sharpen Radius`.
#pragma once

#include "engine/bitmap.h"
#include "engine/steps/geometry.h"
#include "settings/conversion_settings.h"

namespace engine {

// The strength (1.0 = 100 %) of the unsharp mask for a picture shrunk from `before` to `after`:
// `amountPercent` / 100 once the longer side shrank to half or less, proportionally less for a
// slighter shrink (a 25 % shrink gets half), nothing for a picture that did not shrink.
[[nodiscard]] double sharpenStrength(int amountPercent, Size before, Size after) noexcept;

// Sharpens `image` in place with an unsharp mask of `radius` output pixels (Gaussian sigma) and
// `strength`: each colour sample moves away from its blurred value by strength times the
// difference. Alpha stays. 24- and 32-bit pictures and 48- and 64-bit ones are sharpened; others,
// a strength of 0 or less, or a radius of 0 or less come back untouched. Always returns the
// bitmap it was given.
[[nodiscard]] Bitmap unsharpMask(Bitmap image, double radius, double strength);

// The pipeline step: unsharpMask with the Transform settings' radius and the strength that
// `Sharpen Amount` and the shrink from `before` (the size the resize started from) give.
[[nodiscard]] Bitmap sharpenAfterResize(Bitmap image, const settings::TransformSettings& s, Size before);

} // namespace engine
