#include "engine/run/pipeline.h"

#include "engine/decode/decoder.h"
#include "engine/decode/loading.h"
#include "engine/output/lens_lookup.h"
#include "engine/output/metadata.h"
#include "engine/output/output_encoding.h"
#include "engine/output/saving.h"
#include "engine/run/naming.h"
#include "engine/run/naming_claims.h"
#include "engine/steps/colour.h"
#include "engine/steps/geometry.h"
#include "engine/steps/geometry_resample.h"
#include "engine/steps/geometry_warp.h"
#include "engine/steps/overlays.h"
#include "engine/steps/sharpen.h"
#include "platform/drawing.h"

#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace engine {

namespace {

Size sizeOfBitmap(FIBITMAP* image)
{
    if (!image) return {};
    return {static_cast<int>(FreeImage_GetWidth(image)), static_cast<int>(FreeImage_GetHeight(image))};
}

Size sizeOf(const Bitmap& image)
{
    return sizeOfBitmap(image.get());
}

// Fast downscale applies to a full RGB 24-bit RAW decode that is resized and not rotated (the
// resize target is taken from the full decode's size, which the rotation would change).
bool fastDownscaleAsked(const settings::ConversionSettings& s)
{
    return s.advanced.fastDownscale && s.input.rawLoadAs == settings::RawLoadAs::Rgb24 &&
           s.transform.doImageResize && !s.transform.doImageRotation;
}

// Fast downscale of Auto's embedded JPEG preview (decoded smaller by the decoder helper), for one
// output that is resized and not rotated.
bool previewDownscaleAsked(const settings::ConversionSettings& s)
{
    return s.advanced.fastDownscale && s.input.rawLoadAs == settings::RawLoadAs::Auto &&
           s.transform.doImageResize && !s.transform.doImageRotation;
}

// A preview decoded at 1/2, 1/4 or 1/8 (sides rounded up) serves when it is at least the resize's
// target both ways, the target taken from the whole preview.
bool scaledPreviewServes(const settings::TransformSettings& t, Size full, Size scaled)
{
    const std::optional<Size> target = resizeTarget(t, full);
    if (!target) return false;
    for (const int scale : {2, 4, 8}) {
        if (scaled.width == (full.width + scale - 1) / scale &&
            scaled.height == (full.height + scale - 1) / scale)
            return static_cast<long long>(scale) * target->width <= full.width &&
                   static_cast<long long>(scale) * target->height <= full.height;
    }
    return false;
}

// A half-size picture serves when the output is at most half the full decode's size both ways.
Failure resizeTooLarge(Size target)
{
    return Failure{FailureKind::OutOfMemory, "resize to " + std::to_string(target.width) + " x " +
                                                 std::to_string(target.height) +
                                                 " passes the memory allowed for one picture"};
}

bool halfSizeServes(const settings::TransformSettings& t, Size full, Size half)
{
    // The decode must really have halved the picture (rounding up odd sides).
    if (half.width != (full.width + 1) / 2 || half.height != (full.height + 1) / 2) return false;
    const std::optional<Size> target = resizeTarget(t, full);
    return target && 2 * static_cast<long long>(target->width) <= full.width &&
           2 * static_cast<long long>(target->height) <= full.height;
}

// The lens correction an output asks for, looked up for the file in hand; its summary goes to
// `current` for the debug line and the report. Null when nothing is to be corrected.
std::shared_ptr<const LensCorrection> lensFor(const PipelineContext& ctx)
{
    const std::optional<LensParts> asked = lensParts(ctx.settings.advanced.lensCorrection);
    if (!asked || !asked->any()) return {};
    LensFinding finding = findLensFor(ctx.current.inputPath, *asked);
    ctx.current.lens = std::move(finding.summary);
    return std::move(finding.correction);
}

// The picture resampled along the lens's warp to `output` (its own size: the correction alone).
// Without a warp for these sizes, or for a kind of picture the resampler does not take, the
// picture stays as it is (and `done` false): the caller resizes as usual and the summary says so.
Bitmap correctLens(const PipelineContext& ctx, FIBITMAP* image, const LensCorrection& lens, Size output,
                   FREE_IMAGE_FILTER filter, bool& done)
{
    done = false;
    if (!rescaleHandles(image)) {
        ctx.current.lens += " (not applied: this kind of picture)";
        return {};
    }
    const std::shared_ptr<const LensWarp> warp = lens.warp(sizeOfBitmap(image), output);
    if (!warp) return {};
    done = true;
    return rescaleAlongWarp(image, *warp, filter);
}

// The filter for a warp: the resize's own, or Catmull-Rom when the size stays (it keeps a
// picture sharp where the resize filters would soften it at the same size).
FREE_IMAGE_FILTER warpFilter(const settings::TransformSettings& t, bool resized)
{
    return resized ? resizeFilter(t.imageResizeAlgorithm) : FILTER_CATMULLROM;
}

// Rotation and resize, each checked: a step that gives no picture fails the file with the step's
// name. `step` names the step in hand for the exception handler of runImagePipeline. `fullSize` is
// the size of the full decode when `image` came from a half-size one, else empty: the resize goes
// from the half-size picture to the full decode's target. `rotated` receives the size the resize
// target was taken from.
Failure geometrySteps(const PipelineContext& ctx, Bitmap& image, std::optional<Size> fullSize, Size& rotated,
                      const char*& step, const LensCorrection* lens)
{
    const settings::ConversionSettings& s = ctx.settings;
    const auto failedIn = [](const char* name) { return Failure{FailureKind::ProcessingFailed, name}; };

    // The lens's geometry is that of the picture as decoded: a picture to be turned is corrected
    // first, at its own size, and the resize after the rotation is the plain one.
    const bool turned =
        s.transform.doImageRotation && s.transform.imageRotation > 0 && s.transform.imageRotation < 360;
    if (lens && turned) {
        step = "lens correction";
        bool done = false;
        Bitmap corrected = correctLens(ctx, image.get(), *lens, sizeOf(image), FILTER_CATMULLROM, done);
        if (done && !corrected) return failedIn(step);
        if (done) image = std::move(corrected);
    }

    step = "rotation";
    image = rotateImage(std::move(image), s.transform);
    if (!image) return failedIn(step);
    rotated = fullSize ? *fullSize : sizeOf(image);

    step = "resize";
    const std::optional<Size> target = resizeTarget(s.transform, rotated);
    if (target && !fitsResizeLimit(*target, FreeImage_GetBPP(image.get()))) return resizeTooLarge(*target);
    if (lens && !turned) {
        // The correction rides on the resize's one pass (or is a pass of its own at the same size).
        bool done = false;
        Bitmap corrected = correctLens(ctx, image.get(), *lens, target ? *target : sizeOf(image),
                                       warpFilter(s.transform, target.has_value()), done);
        if (done && !corrected) return failedIn(step);
        if (done) {
            image = std::move(corrected);
            return {};
        }
    }
    image = resizeImage(std::move(image), s.transform, rotated.width, rotated.height, ctx.resizeThreads);
    if (!image) return failedIn(step);
    return {};
}

// The steps after the resize up to naming, each checked like geometrySteps.
Failure tailSteps(const PipelineContext& ctx, Bitmap& image, Size rotated, const char*& step)
{
    const settings::ConversionSettings& s = ctx.settings;
    CurrentImage& cur = ctx.current;
    const auto failedIn = [](const char* name) { return Failure{FailureKind::ProcessingFailed, name}; };

    step = "sharpening";
    image = sharpenAfterResize(std::move(image), s.transform, rotated);
    if (!image) return failedIn(step);
    const Size picture = sizeOf(image);
    cur.width = picture.width;
    cur.height = picture.height;

    step = "tone mapping";
    image = toneMap(std::move(image), s.input);
    if (!image) return failedIn(step);
    image = flipImage(std::move(image), s.transform);
    step = "colour correction";
    image = correctColours(std::move(image), s.adjustment);
    if (!image) return failedIn(step);
    step = "greyscale";
    image = makeGreyscale(std::move(image), s.adjustment);
    if (!image) return failedIn(step);
    step = "threshold";
    image = applyThreshold(std::move(image), s.adjustment);
    if (!image) return failedIn(step);

    const OverlayContext overlay{s, ctx.job, cur, ctx.counters, ctx.fonts, ctx.watermarks};
    step = "frame";
    // Frames are drawn by the drawing module: without it (a broken installation) the file fails
    // instead of coming out without its frame. A text watermark's font is refused earlier.
    if (s.frame.doFrame != settings::FrameKind::None && !platform::drawingProblem().empty())
        return Failure{FailureKind::ProcessingFailed, "frame: " + platform::drawingProblem()};
    image = applyFrame(std::move(image), overlay);
    if (!image) return failedIn(step);
    step = "watermark";
    image = applyWatermark(std::move(image), overlay);
    if (!image) return failedIn(step);
    step = "bit depth conversion";
    image = convertToTargetDepth(std::move(image), ctx.job, cur.sourceBitDepth, ctx.allowedBitDepths);
    if (!image) return failedIn(step);
    return {};
}

// The steps between loading and naming.
Failure processSteps(const PipelineContext& ctx, Bitmap& image, std::optional<Size> fullSize,
                     const char*& step, const LensCorrection* lens)
{
    Size rotated;
    if (Failure geometry = geometrySteps(ctx, image, fullSize, rotated, step, lens); geometry.failed())
        return geometry;
    return tailSteps(ctx, image, rotated, step);
}

// The load, whole or half-size: half-size only when `fastDownscale` and the half-size picture
// serves every output in `outputs`.
DecodedPicture decodeSteps(const PipelineContext& ctx,
                           std::span<const settings::ConversionSettings* const> outputs, const char*& step)
{
    const settings::ConversionSettings& s = ctx.settings;
    CurrentImage& cur = ctx.current;
    DecodedPicture decoded;

    step = "loading";
    LoadLimits limits = loadLimits(s.advanced);
    if (outputs.size() == 1 && previewDownscaleAsked(*outputs[0]))
        limits.previewResize = outputs[0]->transform;
    const auto load = [&ctx, &cur, &limits](const settings::InputSettings& in, Failure& why) {
        if (ctx.decoder) return ctx.decoder->load(cur.inputPath, in, &why, limits);
        // Files are decoded in the decoder helper only.
        why = Failure{FailureKind::DecoderCouldNotStart, "no decoder"};
        return Bitmap();
    };
    bool halfAsked = !outputs.empty();
    for (const settings::ConversionSettings* output : outputs)
        halfAsked = halfAsked && fastDownscaleAsked(*output);
    Bitmap image;
    if (halfAsked) {
        settings::InputSettings half = s.input;
        half.rawLoadAs = settings::RawLoadAs::Rgb24HalfSize;
        image = load(half, decoded.failure);
        const FullDecodeSize full = takeFullDecodeSize(image.get());
        const Size fullPicture{static_cast<int>(full.width), static_cast<int>(full.height)};
        if (full.width != 0 && full.height != 0) {
            // A picture the half-size decode does not serve is decoded again, in full.
            bool serves = true;
            for (const settings::ConversionSettings* output : outputs)
                serves = serves && halfSizeServes(output->transform, fullPicture, sizeOf(image));
            if (serves) {
                decoded.fullSize = fullPicture;
            } else {
                image.reset();
                image = load(s.input, decoded.failure);
            }
        }
    } else {
        image = load(s.input, decoded.failure);
        const FullDecodeSize full = limits.previewResize ? takeFullDecodeSize(image.get()) : FullDecodeSize{};
        const Size fullPicture{static_cast<int>(full.width), static_cast<int>(full.height)};
        if (full.width != 0 && full.height != 0) {
            // The preview decoded smaller goes to the target of the whole one; one that does not
            // serve is decoded again, whole.
            if (scaledPreviewServes(outputs[0]->transform, fullPicture, sizeOf(image))) {
                decoded.fullSize = fullPicture;
            } else {
                image.reset();
                limits.previewResize.reset();
                image = load(s.input, decoded.failure);
            }
        }
    }
    const Size loaded = sizeOf(image);
    decoded.sourceBitDepth = image ? static_cast<int>(FreeImage_GetBPP(image.get())) : 0;
    if (loaded.width == 0 || loaded.height == 0) {
        if (decoded.failure.ok()) decoded.failure.kind = FailureKind::UnknownFormat;
        return decoded;
    }
    decoded.image = std::move(image);
    return decoded;
}

// What every output of a decode does first: the decode's depth and complaint into `current`, the
// automatic depth settled. False when the decode gave no picture (its failure is the output's).
bool takeDecode(const PipelineContext& ctx, const DecodedPicture& decoded, PreparedImage& prepared)
{
    CurrentImage& cur = ctx.current;
    cur.sourceBitDepth = decoded.sourceBitDepth;
    if (!decoded.image) {
        prepared.failure = decoded.failure;
        return false;
    }
    // A damaged picture comes this far only when the user keeps such pictures: it is converted and
    // says so.
    if (decoded.failure.kind == FailureKind::DamagedData) cur.damage = describe(decoded.failure);
    // An automatic depth is settled now, so that %bpp% in the watermark names this image's depth.
    chooseTargetBitDepth(ctx.job, cur.sourceBitDepth, ctx.allowedBitDepths);
    return true;
}

void prepareSteps(const PipelineContext& ctx, PreparedImage& prepared, const char*& step)
{
    const settings::ConversionSettings* const self[] = {&ctx.settings};
    DecodedPicture decoded = decodeSteps(ctx, self, step);
    if (!takeDecode(ctx, decoded, prepared)) return;

    // Rotation, resizing and the depth conversions replace the bitmap; the metadata rides along here.
    step = "metadata";
    Bitmap image = std::move(decoded.image);
    const MetadataHolder metadata(image.get());
    step = "lens lookup";
    const std::shared_ptr<const LensCorrection> lens = lensFor(ctx);
    const Failure processing = processSteps(ctx, image, decoded.fullSize, step, lens.get());
    if (processing.ok()) {
        step = "metadata";
        metadata.restoreTo(image.get());
    }
    prepared.image = std::move(image);
    prepared.failure = processing;
    prepared.named = true;
}

// One output of a shared decode. The decoded picture is left as it is: an output that shrinks it
// (and does not rotate) rescales straight from it; any other works on a copy, or on the picture
// itself when `lastUse` says no output needs it after this one.
void prepareOutputSteps(const PipelineContext& ctx, DecodedPicture& decoded, bool lastUse,
                        PreparedImage& prepared, const char*& step)
{
    if (!takeDecode(ctx, decoded, prepared)) return;
    step = "metadata";
    const MetadataHolder metadata(decoded.image.get());
    step = "lens lookup";
    const std::shared_ptr<const LensCorrection> lens = lensFor(ctx);
    Bitmap image;
    Failure processing;
    const settings::TransformSettings& t = ctx.settings.transform;
    const Size rotated = decoded.fullSize ? *decoded.fullSize : sizeOf(decoded.image);
    const std::optional<Size> target = t.doImageRotation == 0 ? resizeTarget(t, rotated) : std::nullopt;
    // A target that is the decoded picture's own size (a half-size decode) needs no resample.
    if (target && *target != sizeOf(decoded.image) && !lastUse) {
        step = "resize";
        if (!fitsResizeLimit(*target, FreeImage_GetBPP(decoded.image.get()))) {
            processing = resizeTooLarge(*target);
        } else {
            bool corrected = false;
            if (lens)
                image = correctLens(ctx, decoded.image.get(), *lens, *target, warpFilter(t, true), corrected);
            if (!corrected)
                image = rescaleImage(decoded.image.get(), target->width, target->height,
                                     resizeFilter(t.imageResizeAlgorithm), ctx.resizeThreads);
            processing = image ? tailSteps(ctx, image, rotated, step)
                               : Failure{FailureKind::ProcessingFailed, "resize"};
        }
    } else {
        step = "copy";
        if (lastUse) {
            image = std::move(decoded.image);
        } else {
            image = Bitmap(FreeImage_Clone(decoded.image.get()));
            if (!image) throw std::bad_alloc();
        }
        processing = processSteps(ctx, image, decoded.fullSize, step, lens.get());
    }
    if (processing.ok()) {
        step = "metadata";
        metadata.restoreTo(image.get());
    }
    prepared.image = std::move(image);
    prepared.failure = processing;
    prepared.named = true;
}

Failure finishSteps(const PipelineContext& ctx, PreparedImage& prepared, const char*& step)
{
    if (!prepared.named) return prepared.failure;
    CurrentImage& cur = ctx.current;
    // A file that failed in processing is still named: the debug run shows where it would have gone.
    step = "naming";
    Failure naming;
    cur.outputPath = outputPath(ctx.settings.advanced, TokenSource{ctx.job, cur, ctx.counters}, &naming);
    if (prepared.failure.failed()) return prepared.failure;
    if (naming.failed()) return naming;
    // One output path per input: a path an earlier input of the run took is not written again.
    // (A failed file's path is left to the worker, which knows whether it hangs on the count.)
    if (ctx.claims != nullptr) {
        std::string path = ctx.claims->claim(cur.outputPath);
        cur.claimed = true;
        cur.renamed = path != cur.outputPath;
        cur.outputPath = std::move(path);
    }
    step = "saving";
    if (prepared.encoded) return saveEncoded(prepared.output, cur.outputPath, cur.inputPath);
    return saveImage(prepared.image.get(), ctx.job.outputFormatId, ctx.job.saveFlags, cur.outputPath,
                     cur.inputPath, ctx.job.encoder);
}

Failure stepFailure(const char* step, const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e)) return Failure{FailureKind::OutOfMemory, step};
    return Failure{FailureKind::ProcessingFailed, std::string(step) + ": " + e.what()};
}

} // namespace

PreparedImage prepareImage(const PipelineContext& ctx)
{
    PreparedImage prepared;
    const char* step = "loading";
    try {
        prepareSteps(ctx, prepared, step);
    } catch (const std::exception& e) {
        prepared = PreparedImage{};
        prepared.failure = stepFailure(step, e);
    }
    return prepared;
}

void encodeAhead(const PipelineContext& ctx, PreparedImage& prepared) noexcept
{
    if (!prepared.named || prepared.failure.failed() || !prepared.image) return;
    prepared.output = encodeOutput(prepared.image.get(), ctx.job.outputFormatId, ctx.job.saveFlags,
                                   ctx.current.inputPath, ctx.job.encoder);
    prepared.encoded = true;
    prepared.image.reset();
}

Failure finishImage(const PipelineContext& ctx, PreparedImage& prepared)
{
    const char* step = "naming";
    try {
        Failure failure = finishSteps(ctx, prepared, step);
        prepared.image.reset();
        return failure;
    } catch (const std::exception& e) {
        prepared.image.reset();
        return stepFailure(step, e);
    }
}

DecodedPicture decodePicture(const PipelineContext& ctx,
                             std::span<const settings::ConversionSettings* const> outputs)
{
    const char* step = "loading";
    try {
        return decodeSteps(ctx, outputs, step);
    } catch (const std::exception& e) {
        DecodedPicture decoded;
        decoded.failure = stepFailure(step, e);
        return decoded;
    }
}

PreparedImage prepareOutput(const PipelineContext& ctx, DecodedPicture& decoded, bool lastUse)
{
    PreparedImage prepared;
    const bool loaded = decoded.image != nullptr;
    const char* step = "copy";
    try {
        prepareOutputSteps(ctx, decoded, lastUse, prepared, step);
    } catch (const std::exception& e) {
        prepared = PreparedImage{};
        prepared.failure = stepFailure(step, e);
        prepared.named = loaded; // as a step's failure: the output is still named
    }
    return prepared;
}

Failure runImagePipeline(const PipelineContext& ctx)
{
    PreparedImage prepared = prepareImage(ctx);
    return finishImage(ctx, prepared);
}

} // namespace engine
