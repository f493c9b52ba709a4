#include "engine/run/preview.h"

#include "engine/run/pipeline.h"

#include <algorithm>
#include <cmath>

namespace engine {

Bitmap fitPicture(FIBITMAP* image, int maxWidth, int maxHeight)
{
    if (!image || !FreeImage_HasPixels(image) || maxWidth <= 0 || maxHeight <= 0) return {};
    Bitmap picture;
    const unsigned bpp = FreeImage_GetBPP(image);
    if (FreeImage_GetImageType(image) == FIT_BITMAP && bpp == 32)
        picture.reset(FreeImage_Clone(image));
    else if (FreeImage_GetImageType(image) == FIT_BITMAP && FreeImage_IsTransparent(image))
        picture.reset(FreeImage_ConvertTo32Bits(image));
    else
        picture.reset(FreeImage_ConvertTo24Bits(image));
    if (!picture) return {};
    const double width = FreeImage_GetWidth(picture.get());
    const double height = FreeImage_GetHeight(picture.get());
    const double scale = std::min({1.0, maxWidth / width, maxHeight / height});
    if (scale >= 1.0) return picture;
    const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
    return Bitmap{FreeImage_Rescale(picture.get(), w, h, FILTER_BILINEAR)};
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
    const PipelineContext ctx{s, job, current, counters, allowed, &fonts, &decoder, nullptr};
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
