// The resize step's resampler along a lens warp: one pass from the decoded picture to the output
// size, each output pixel's channels read where the lens put them, with the chosen filter widened
// as a shrink widens it, and the vignetting gain applied on the way.
#pragma once

#include "engine/bitmap.h"
#include "engine/steps/lens_correction.h"

namespace engine {

// Resamples `image` (of warp.source size) to warp.output size along `warp` with `filter` on up to
// `threads` threads (0: one per core). The vignetting gain is applied in linear light: 16-bit
// samples are taken as linear (as the RAW decoder gives them), 8-bit ones as carrying the decoder's
// BT.709 curve. Alpha is resampled at green's position, without gain. Takes the kinds
// rescaleHandles() accepts; empty for other kinds, sizes that do not match, or when memory runs out.
// The caller keeps `image`; the result carries its metadata and resolution.
[[nodiscard]] Bitmap rescaleAlongWarp(FIBITMAP* image, const LensWarp& warp, FREE_IMAGE_FILTER filter,
                                      unsigned threads = 0);

} // namespace engine
