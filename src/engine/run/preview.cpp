/*
 * Makes previews of what a conversion would write, without naming or saving anything.
 * previewConversion checks the job and runs prepareImage on the whole file with the caller's
 * decoder. The faster path has two parts: loadPreviewSource loads a small picture once, and serves
 * tells whether that load is still valid for the file and settings. previewFromSource then reruns
 * only the steps on a copy of that small picture through prepareOutput, carrying the size a full
 * load would have so that resize targets and overlays come out as in a run. Both paths end in
 * fitPicture, which scales the result down to the screen area.
 */
#include "engine/run/preview.h"

#include "engine/decode/decoder.h"
#include "engine/decode/loading.h"
#include "engine/decode/loading_limits.h"
#include "engine/steps/geometry.h"
#include "engine/steps/geometry_resample.h"
#include "engine/steps/watermark.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

namespace engine {

Bitmap fitPicture(FIBITMAP* image, int maxWidth, int maxHeight)
{
    // A null image, one without pixels, or an area with a side of zero or less gives an empty
    // picture.
    if (!image || !FreeImage_HasPixels(image) || maxWidth <= 0 || maxHeight <= 0) return {};
    Bitmap picture;
    const unsigned bpp = FreeImage_GetBPP(image);
    // A 32-bit standard bitmap is cloned as it is, and a transparent standard bitmap becomes
    // 32-bit so its alpha survives. Everything else is converted to 24-bit.
    if (FreeImage_GetImageType(image) == FIT_BITMAP && bpp == 32)
        picture.reset(FreeImage_Clone(image));
    else if (FreeImage_GetImageType(image) == FIT_BITMAP && FreeImage_IsTransparent(image))
        picture.reset(FreeImage_ConvertTo32Bits(image));
    else
        picture.reset(FreeImage_ConvertTo24Bits(image));
    if (!picture) return {};
    const double width = FreeImage_GetWidth(picture.get());
    const double height = FreeImage_GetHeight(picture.get());
    // The scale never exceeds 1, so a picture is never enlarged. For example, 4000x3000 into
    // 800x800 gives min(1, 0.2, 0.267) = 0.2, which makes 800x600.
    const double scale = std::min({1.0, maxWidth / width, maxHeight / height});
    if (scale >= 1.0) return picture;
    // The floor of one pixel keeps a very thin picture from rounding to zero width or height.
    const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
    // A failed rescale leaves an empty Bitmap, which the callers report as out of memory.
    return Bitmap{FreeImage_Rescale(picture.get(), w, h, FILTER_BILINEAR)};
}

namespace {

Size sizeOf(FIBITMAP* image)
{
    if (!image) return {};
    return {static_cast<int>(FreeImage_GetWidth(image)), static_cast<int>(FreeImage_GetHeight(image))};
}

// Gives the modification time in nanoseconds, or -1 when the file cannot be stat'ed.
long long changeTime(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

// These are the RAW modes for which the embedded preview or half-size develop is taken. Any other
// mode loads as a conversion would.
bool quickLookServes(settings::RawLoadAs mode)
{
    using settings::RawLoadAs;
    return mode == RawLoadAs::Auto || mode == RawLoadAs::Rgb24 || mode == RawLoadAs::Rgb48Half ||
           mode == RawLoadAs::Rgb48;
}

// The job as a run would check it, with the file's own folder for output (nothing is written).
JobVerdict checkPreviewJob(const settings::ConversionSettings& s, const FormatRegistry& registry,
                           const std::string& outputExtension, const std::string& path,
                           platform::FontRegistry& fonts, ConversionJob& job)
{
    // The folder is everything up to and including the last '/', so "/a/b.jpg" gives "/a/". With
    // no '/', rfind's npos + 1 wraps to 0, the folder is empty, and "/" is passed in its place.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    return checkJob(JobRequest{path, folder, outputExtension, folder.empty() ? "/" : folder}, s, registry,
                    fonts, job);
}

} // namespace

bool PreviewSource::serves(const std::string& file, const settings::ConversionSettings& s) const
{
    // Any change to the file, its Input settings, the megapixel limit or the damaged-picture
    // choice means the source must be loaded again.
    return file == path && s.input == input && s.advanced.maxMegapixels == limits.maxMegapixels &&
           s.advanced.keepDamaged == limits.keepDamaged && changeTime(file) == modified;
}

PreviewSource loadPreviewSource(const std::string& path, const settings::ConversionSettings& s,
                                Decoder& decoder, int maxSide)
{
    PreviewSource source;
    source.path = path;
    source.input = s.input;
    source.limits = s.advanced;
    source.modified = changeTime(path);
    settings::InputSettings in = s.input;
    // The load uses a copy of the Input settings with the quick-look mode, while `source.input`
    // keeps the settings as asked for, which serves compares against.
    if (quickLookServes(in.rawLoadAs)) in.rawLoadAs = settings::RawLoadAs::PreviewOrHalfSize;
    DecodedPicture& decoded = source.decoded;
    Bitmap image = decoder.load(path, in, &decoded.failure, loadLimits(s.advanced));
    if (!image || !FreeImage_HasPixels(image.get())) {
        // A load that gave no pixels but no reason is marked UnknownFormat, so a source without a
        // picture never reads as ok.
        if (decoded.failure.ok()) decoded.failure.kind = FailureKind::UnknownFormat;
        return source;
    }
    // When no full decode size is recorded (a zero side), the loaded size counts as the whole
    // picture.
    const FullDecodeSize full = takeFullDecodeSize(image.get());
    const Size loaded = sizeOf(image.get());
    const Size whole = full.width != 0 && full.height != 0
                           ? Size{static_cast<int>(full.width), static_cast<int>(full.height)}
                           : loaded;
    // The depth the conversion's own load would have: a 48-bit mode's quick look is 24-bit.
    decoded.sourceBitDepth = static_cast<int>(FreeImage_GetBPP(image.get()));
    if (in.rawLoadAs != s.input.rawLoadAs && (s.input.rawLoadAs == settings::RawLoadAs::Rgb48 ||
                                              s.input.rawLoadAs == settings::RawLoadAs::Rgb48Half))
        decoded.sourceBitDepth = 48;
    // Clamping maxSide to at least 1 keeps the scale positive. With maxSide 1600, a 6000x4000 load
    // scales by 0.2667 to 1600x1067.
    const double scale =
        std::min(1.0, static_cast<double>(std::max(1, maxSide)) / std::max(loaded.width, loaded.height));
    if (scale < 1.0) {
        const int w = std::max(1, static_cast<int>(std::lround(loaded.width * scale)));
        const int h = std::max(1, static_cast<int>(std::lround(loaded.height * scale)));
        Bitmap smaller{FreeImage_Rescale(image.get(), w, h, FILTER_BILINEAR)};
        // If the rescale fails, the larger picture is kept rather than failing the source. The
        // metadata is copied so that later steps still see the source's metadata.
        if (smaller) {
            FreeImage_CloneMetadata(smaller.get(), image.get());
            image = std::move(smaller);
        }
    }
    // fullSize is set only when the kept picture differs from the whole one, whether because of a
    // half-size develop, the shrink, or both.
    if (sizeOf(image.get()) != whole) decoded.fullSize = whole;
    decoded.image = std::move(image);
    return source;
}

PreviewOutcome previewFromSource(const PreviewSource& source, const settings::ConversionSettings& s,
                                 const FormatRegistry& registry, const std::string& outputExtension,
                                 platform::FontRegistry& fonts, const NamingCounters& counters, int maxWidth,
                                 int maxHeight, WatermarkPictures* watermarks)
{
    PreviewOutcome outcome;
    ConversionJob job;
    outcome.verdict = checkPreviewJob(s, registry, outputExtension, source.path, fonts, job);
    if (!outcome.verdict.passed()) return outcome;
    // The job check comes first, so a refused job is reported even when the load also failed.
    if (!source.decoded.image) {
        outcome.failure = source.decoded.failure;
        return outcome;
    }

    // The rotation is done here, on the small picture, so that the steps after it know the size
    // the rotated whole picture would have; the pipeline then takes its targets from that size.
    settings::ConversionSettings own = s;
    // Rotation is switched off in the copy given to the pipeline, so the picture is not rotated a
    // second time.
    own.transform.doImageRotation = false;
    DecodedPicture decoded;
    decoded.failure = source.decoded.failure;
    decoded.sourceBitDepth = source.decoded.sourceBitDepth;
    // A clone is rotated so that the source's picture stays untouched for the next preview.
    Bitmap image = rotateImage(Bitmap(FreeImage_Clone(source.decoded.image.get())), s.transform);
    if (!image) {
        outcome.failure = Failure{FailureKind::ProcessingFailed, "rotation"};
        return outcome;
    }
    const Size small = sizeOf(source.decoded.image.get());
    const Size rotated = sizeOf(image.get());
    double ratio = 1.0;
    if (source.decoded.fullSize) {
        // The ratio comes from the unrotated widths and is applied to both rotated sides. For
        // example, a whole width of 6000 over a small width of 1600 gives 3.75.
        ratio = static_cast<double>(source.decoded.fullSize->width) / std::max(1, small.width);
        const Size whole{std::max(1, static_cast<int>(std::lround(rotated.width * ratio))),
                         std::max(1, static_cast<int>(std::lround(rotated.height * ratio)))};
        const bool overlays = s.frame.doFrame != settings::FrameKind::None ||
                              s.watermark.doWatermark != settings::WatermarkKind::None;
        if (s.transform.doImageResize || !overlays) {
            // The resize goes from the small picture to the whole one's target; without a resize
            // nor anything drawn in pixels, the small picture is the whole one scaled.
            decoded.fullSize = whole;
        } else {
            // Frames and watermarks are drawn in the written picture's pixels: at its size.
            image = rescaleImage(image.get(), whole.width, whole.height, FILTER_BILINEAR);
            if (!image) {
                outcome.failure = Failure{FailureKind::OutOfMemory, "preview"};
                return outcome;
            }
            ratio = 1.0;
        }
    }
    decoded.image = std::move(image);

    CurrentImage current;
    current.inputPath = source.path;
    const std::string allowed = outputBitDepths(registry, job.outputExtension);
    // No decoder or claims are given, since the picture is already loaded and nothing is named.
    // Resize threads of 0 means all processors.
    const PipelineContext ctx{own, job, current, counters, allowed, &fonts, nullptr, nullptr, 0, watermarks};
    // lastUse is true because `decoded` is local, so its picture is taken rather than copied.
    PreparedImage prepared = prepareOutput(ctx, decoded, true);
    outcome.failure = std::move(prepared.failure);
    if (outcome.failure.failed() || !prepared.image) {
        // A result with neither a failure nor a picture is reported as UnknownFormat.
        if (outcome.failure.ok()) outcome.failure.kind = FailureKind::UnknownFormat;
        return outcome;
    }
    // Without a resize, the pipeline measured the small picture, so its size is multiplied back
    // up: 1600 x 3.75 = 6000. With a resize, `current` already holds the targets computed from
    // fullSize.
    const bool scaled = decoded.fullSize && !s.transform.doImageResize;
    outcome.width = scaled ? static_cast<int>(std::lround(current.width * ratio)) : current.width;
    outcome.height = scaled ? static_cast<int>(std::lround(current.height * ratio)) : current.height;
    outcome.image = fitPicture(prepared.image.get(), maxWidth, maxHeight);
    // An empty fitted picture, after a successful pipeline, counts as running out of memory.
    if (!outcome.image) outcome.failure = Failure{FailureKind::OutOfMemory, "preview"};
    return outcome;
}

PreviewOutcome previewConversion(const settings::ConversionSettings& s, const FormatRegistry& registry,
                                 const std::string& outputExtension, const std::string& path,
                                 Decoder& decoder, platform::FontRegistry& fonts,
                                 const NamingCounters& counters, int maxWidth, int maxHeight)
{
    PreviewOutcome outcome;
    // The job as a run would check it, with the file's own folder for output (nothing is written).
    ConversionJob job;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    outcome.verdict = checkJob(JobRequest{path, folder, outputExtension, folder.empty() ? "/" : folder}, s,
                               registry, fonts, job);
    if (!outcome.verdict.passed()) return outcome;

    CurrentImage current;
    current.inputPath = path;
    const std::string allowed = outputBitDepths(registry, job.outputExtension);
    // The watermark images are decoded through the same decoder and live only for this one
    // preview.
    WatermarkPictures watermarks(decoder);
    // Because a decoder is given, prepareImage loads the whole file as a run would.
    const PipelineContext ctx{s, job, current, counters, allowed, &fonts, &decoder, nullptr, 0, &watermarks};
    PreparedImage prepared = prepareImage(ctx);
    outcome.failure = std::move(prepared.failure);
    if (outcome.failure.failed() || !prepared.image) {
        if (outcome.failure.ok()) outcome.failure.kind = FailureKind::UnknownFormat;
        return outcome;
    }
    outcome.width = current.width;
    outcome.height = current.height;
    outcome.image = fitPicture(prepared.image.get(), maxWidth, maxHeight);
    if (!outcome.image) outcome.failure = Failure{FailureKind::OutOfMemory, "preview"};
    return outcome;
}

} // namespace engine
