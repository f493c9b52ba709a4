// The per-image pipeline: one input file in, one output file out, through the fixed sequence of
// steps (load, rotate, resize, tone-map, flip, colour, greyscale, threshold, frame, watermark,
// bit depth, name, save).
#pragma once

#include "engine/bitmap.h"
#include "engine/failure.h"
#include "engine/output/saving.h"
#include "engine/run/job.h"
#include "engine/steps/geometry.h"
#include "settings/conversion_settings.h"

#include <optional>
#include <span>
#include <string_view>

namespace platform {
class FontRegistry;
}

namespace engine {

class Decoder;
class OutputClaims;
class WatermarkPictures;

// What the pipeline works on for the file in hand. The job's target depth is re-chosen per image
// when the depth is automatic; `current` receives source depth, size and output path.
struct PipelineContext {
    const settings::ConversionSettings& settings;
    ConversionJob& job;
    CurrentImage& current;
    const NamingCounters& counters;
    std::string_view allowedBitDepths;             // the output format's depths, e.g. "8,24"
    const platform::FontRegistry* fonts = nullptr; // the run's fonts, for the text watermark
    Decoder* decoder = nullptr;                    // the worker's decoder; none: every file fails
    // The output paths the run's earlier inputs took: naming takes the first free one of the
    // mask's path and its numbered forms (engine/run/naming_claims.h). None: the mask's path as it is.
    OutputClaims* claims = nullptr;
    // The threads one resize may use: the worker's share of the processors the run may use, so
    // that the workers' resizes together never take more. 0: all of them (one worker).
    unsigned resizeThreads = 0;
    // The watermark images, decoded once by `decoder` for all files; none: no image is stamped.
    WatermarkPictures* watermarks = nullptr;
};

// Converts `ctx.current.inputPath` and writes the result to the path the filename mask gives
// (stored in `ctx.current.outputPath`); a picture from a damaged decode, kept by `Keep Damaged`,
// leaves its complaint in `ctx.current.damage`. No failure when the output file was written; otherwise the
// reason: loading's, a step that gave no picture (processing failed, with the step's name: "rotation",
// "resize", "tone mapping", "colour correction", "greyscale", "threshold", "frame", "watermark",
// "bit depth conversion"), a resize past kMaxResizedImageBytes or a failed allocation (out of memory,
// with the step's name), or saving's. A standard exception from any step fails the file the same
// way; other exceptions pass through to the worker. Every bitmap is released on every path; a
// failure produces no file and leaves an existing file intact.
[[nodiscard]] Failure runImagePipeline(const PipelineContext& ctx);

// runImagePipeline in two halves, for runs with several workers: prepareImage does everything up to
// the finished picture (several files at once, each worker with its own job copy); finishImage
// names and saves it, file after file in list order, since the names count the files before.
struct PreparedImage {
    Bitmap image;
    Failure failure;    // loading's or a step's
    bool named = false; // loaded: the file is named even when a later step failed
    // encodeAhead has made the file's bytes (or the encoder's failure) and released the picture.
    bool encoded = false;
    EncodedOutput output;
};
[[nodiscard]] PreparedImage prepareImage(const PipelineContext& ctx);

// For a picture that prepareImage finished without a failure: encodes it (with the source's
// metadata) while the name is not known yet and releases it, so that finishImage only names and
// writes the file. The encoding does not depend on the files before, so several workers encode at
// once; a failure of the encoder is reported by finishImage, after the naming, as saving would.
void encodeAhead(const PipelineContext& ctx, PreparedImage& prepared) noexcept;
// Releases the picture whatever happens.
[[nodiscard]] Failure finishImage(const PipelineContext& ctx, PreparedImage& prepared);

// One decode for several outputs (engine/run/recipe.h): the picture as loaded, shared by the
// outputs, and what the load said.
struct DecodedPicture {
    Bitmap image;                 // empty when the load failed
    Failure failure;              // loading's; kind DamagedData for a damaged picture that is kept
    std::optional<Size> fullSize; // the full decode's size when `image` came from a half-size decode
    int sourceBitDepth = 0;
};

// Loads `ctx.current.inputPath` with `ctx.settings`' input and limits, as prepareImage does. The
// half-size decode of Fast Downscale is taken only when every one of `outputs` asks for it and
// the half-size picture serves each of them; otherwise the picture is whole. Never throws: a
// failure of the load is in the result.
[[nodiscard]] DecodedPicture decodePicture(const PipelineContext& ctx,
                                           std::span<const settings::ConversionSettings* const> outputs);

// prepareImage for one output of a shared decode: the steps of `ctx.settings` on the picture of
// `decoded`, which stays as it is unless `lastUse` (no later output needs it; it is then taken
// instead of copied). An output that only shrinks the picture rescales straight from it, so only
// outputs that keep the full size cost a copy.
[[nodiscard]] PreparedImage prepareOutput(const PipelineContext& ctx, DecodedPicture& decoded, bool lastUse);

} // namespace engine
