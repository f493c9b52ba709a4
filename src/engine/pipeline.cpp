/*
 * Turns one input file into one saved output: it decodes the file, passes the bitmap through a
 * fixed chain of steps that each take it by move and return the one to keep, then names and saves
 * it. It fills the CurrentImage as it goes: the source depth after loading, the size after
 * rotation and resizing, and the output path after naming. Metadata is taken before the first
 * replacing step and written back after the last one.
 */
#include "engine/pipeline.h"

#include "engine/colour.h"
#include "engine/decoder.h"
#include "engine/geometry.h"
#include "engine/loading.h"
#include "engine/metadata.h"
#include "engine/naming.h"
#include "engine/output_encoding.h"
#include "engine/overlays.h"
#include "engine/saving.h"

namespace engine {

namespace {

Size sizeOf(const Bitmap& image)
{
    // An empty bitmap measures 0 x 0, which the pipeline treats as a failed load.
    if (!image) return {};
    return {static_cast<int>(FreeImage_GetWidth(image.get())),
            static_cast<int>(FreeImage_GetHeight(image.get()))};
}

} // namespace

Failure ImagePipeline(const PipelineContext& ctx)
{
    const settings::ConversionSettings& s = ctx.settings;
    CurrentImage& cur = ctx.current;

    Failure loadFailure;
    Bitmap image = ctx.decoder ? ctx.decoder->load(cur.inputPath, s.input, &loadFailure)
                               : loadImage(cur.inputPath, s.input, &loadFailure);
    const Size loaded = sizeOf(image);
    cur.sourceBitDepth = image ? static_cast<int>(FreeImage_GetBPP(image.get())) : 0;
    if (loaded.width == 0 || loaded.height == 0) {
        // A decode that gives no pixels but reports no failure becomes UnknownFormat, so a missing
        // image is never returned as success.
        if (loadFailure.ok()) loadFailure.kind = FailureKind::UnknownFormat;
        return loadFailure;
    }
    // An automatic depth is settled now, so that %bpp% in the watermark names this image's depth.
    chooseTargetBitDepth(ctx.job, cur.sourceBitDepth, ctx.allowedBitDepths);

    // Rotation, resizing and the depth conversions replace the bitmap; the metadata rides along here.
    const MetadataHolder metadata(image.get());

    image = rotateImage(std::move(image), s.transform);
    const Size rotated = sizeOf(image);
    // Resizing starts from the size after rotation, not from the loaded size.
    image = resizeImage(std::move(image), s.transform, rotated.width, rotated.height);
    const Size picture = sizeOf(image);
    cur.width = picture.width;
    cur.height = picture.height;

    image = toneMap(std::move(image), s.input);
    image = flipImage(std::move(image), s.transform);
    image = correctColours(std::move(image), s.adjustment);
    image = makeGreyscale(std::move(image), s.adjustment);
    image = applyThreshold(std::move(image), s.adjustment);

    const OverlayContext overlay{s, ctx.job, cur, ctx.counters, ctx.fonts};
    image = applyFrame(std::move(image), overlay);
    image = applyWatermark(std::move(image), overlay);
    image = convertToTargetDepth(std::move(image), ctx.job, cur.sourceBitDepth, ctx.allowedBitDepths);
    metadata.restoreTo(image.get());

    Failure naming;
    // The path is worked out even when a step lost the image, so the record still names it. The
    // check for a null image comes first, so a processing failure outranks a naming failure.
    cur.outputPath = outputPath(s.advanced, TokenSource{ctx.job, cur, ctx.counters}, &naming);
    if (!image) return Failure{FailureKind::ProcessingFailed, {}};
    if (naming.failed()) return naming;
    return saveImage(image.get(), ctx.job.outputFormatId, ctx.job.saveFlags, cur.outputPath, cur.inputPath);
}

} // namespace engine
