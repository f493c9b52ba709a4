#include "engine/run/job_check.h"

#include "engine/steps/lens_correction.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "engine/output/output_encoding.h"
#include "platform/fonts.h"
#include "platform/text.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

JobVerdict refuse(JobStep step, std::string_view key, std::string value = {})
{
    JobVerdict verdict;
    verdict.step = step;
    verdict.key = key;
    verdict.value = std::move(value);
    return verdict;
}

// The text after the last dot of the last path component; empty when there is none.
std::string_view extensionPart(std::string_view path)
{
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// Everything up to and including the last "/"; empty when there is none.
std::string pathPart(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string{} : std::string(path.substr(0, slash + 1));
}

std::string twoDecimals(float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

bool isNonEmptyFile(const std::string& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

enum class FolderCheck { Ok, Incorrect, Invalid };

// Makes `folder` absolute against the working folder, with a trailing "/". A relative folder that
// climbs above the working folder is refused without looking at the disk.
FolderCheck resolveFolder(std::string& folder, const std::string& workingFolder)
{
    if (!folder.starts_with('/')) {
        if (climbsOut(folder)) return FolderCheck::Incorrect;
        std::string_view relative = folder;
        if (relative.starts_with("./")) relative.remove_prefix(2);
        folder = workingFolder + std::string(relative);
    }
    if (!folder.ends_with('/')) folder += '/';
    std::error_code ec;
    return fs::is_directory(folder, ec) ? FolderCheck::Ok : FolderCheck::Invalid;
}

bool loadWatermarkFont(platform::FontRegistry& fonts, const settings::WatermarkSettings& w)
{
    using settings::FontEffect;
    using settings::FontStyle;
    const FontStyle style = w.fontStyle;
    const FontEffect effect = w.fontEffect;
    platform::FontRequest request;
    request.family = w.font;
    request.sizePoints = w.fontSize;
    request.bold = style == FontStyle::Bold || style == FontStyle::BoldItalic;
    request.italic = style == FontStyle::Italic || style == FontStyle::BoldItalic;
    request.underline = effect == FontEffect::Underline;
    request.strikethrough = effect == FontEffect::Strikethrough;
    return fonts.load(platform::kWatermarkFontSlot, request);
}

JobVerdict checkInputAndOutput(const JobRequest& request, ConversionJob& job, std::string& outputNamed)
{
    // A path whose last component has an extension is a file (used as typed), else a folder; a
    // stream of paths (standard input, a pipe) is a list whose outputs go to the working folder
    // unless one is named.
    if (isListStream(request.input)) {
        job.inputFile = request.input;
        job.inputFolder.clear();
    } else if (!extensionPart(request.input).empty()) {
        job.inputFile = request.input;
        job.inputFolder.clear();
        if (!isNonEmptyFile(job.inputFile))
            return refuse(JobStep::Input, "Invalid input file", request.input);
    } else {
        job.inputFile.clear();
        job.inputFolder = request.input;
        switch (resolveFolder(job.inputFolder, request.workingFolder)) {
        case FolderCheck::Incorrect:
            return refuse(JobStep::Input, "Incorrect input folder", request.input);
        case FolderCheck::Invalid:
            return refuse(JobStep::Input, "Invalid input folder", request.input);
        case FolderCheck::Ok:
            break;
        }
    }

    job.outputFolder = request.outputFolder;
    if (job.outputFolder.empty() && !isListStream(request.input))
        job.outputFolder = job.inputFile.empty() ? job.inputFolder : pathPart(job.inputFile);
    outputNamed = job.outputFolder;
    switch (resolveFolder(job.outputFolder, request.workingFolder)) {
    case FolderCheck::Incorrect:
        return refuse(JobStep::Output, "Incorrect output folder", outputNamed);
    case FolderCheck::Invalid:
        return refuse(JobStep::Output, "Invalid output folder", outputNamed);
    case FolderCheck::Ok:
        break;
    }
    return {};
}

JobVerdict checkOutputFormat(const settings::OutputSettings& out, const FormatRegistry& registry,
                             const std::string& extension)
{
    const int bpp = bitDepthSetting(out, extension);
    if (bpp != 0) {
        const OutputFormat* format = findOutputFormat(registry, extension);
        const bool allowed =
            format != nullptr && std::ranges::find(format->depths, bpp) != format->depths.end();
        if (!allowed)
            return refuse(JobStep::OutputDepth, "Invalid bpp value", platform::asciiLower(extension));
    }
    if (extension == "jpg" && (out.jpgQuality < kMinJpegQuality || out.jpgQuality > kMaxJpegQuality))
        return refuse(JobStep::JpegQuality, "Invalid jpg-quality value", std::to_string(out.jpgQuality));
    return {};
}

JobVerdict checkTransform(const settings::TransformSettings& t)
{
    if (!t.doImageResize) return {};
    if (t.imageWidth == 0) return refuse(JobStep::Width, "Invalid width value", "0");
    if (t.imageHeight == 0) return refuse(JobStep::Height, "Invalid height value", "0");
    return {};
}

JobVerdict checkAdjustment(const settings::AdjustmentSettings& a)
{
    if (!a.doImageColorCorrection) return {};
    if (a.imageBrightness < kMinBrightness || a.imageBrightness > kMaxBrightness)
        return refuse(JobStep::Brightness, "Invalid brightness value", std::to_string(a.imageBrightness));
    if (a.imageContrast < kMinContrast || a.imageContrast > kMaxContrast)
        return refuse(JobStep::Contrast, "Invalid contrast value", std::to_string(a.imageContrast));
    // Written so that a gamma that is not a number fails too.
    if (!(a.imageGamma >= kMinGamma && a.imageGamma <= kMaxGamma))
        return refuse(JobStep::Gamma, "Invalid gamma value", twoDecimals(a.imageGamma));
    return {};
}

JobVerdict checkLensCorrection(const settings::AdvancedSettings& a)
{
    if (!lensParts(a.lensCorrection))
        return refuse(JobStep::LensCorrection, "Invalid lens-correction value", a.lensCorrection);
    return {};
}

JobVerdict checkWatermark(const settings::WatermarkSettings& w, platform::FontRegistry& fonts)
{
    switch (w.doWatermark) {
    case settings::WatermarkKind::Text:
        if (!loadWatermarkFont(fonts, w))
            return refuse(JobStep::WatermarkFont, "Invalid watermark font", w.font);
        break;
    case settings::WatermarkKind::Image:
        if (!isNonEmptyFile(w.image))
            return refuse(JobStep::WatermarkImage, "Invalid watermark image", w.image);
        break;
    case settings::WatermarkKind::None:
        break;
    }
    return {};
}

} // namespace

bool isListStream(const std::string& input)
{
    if (input == "-") return true;
    struct stat info {};
    if (input.find('\0') != std::string::npos || ::stat(input.c_str(), &info) != 0) return false;
    if (S_ISDIR(info.st_mode)) return false;
    return !S_ISREG(info.st_mode) || input.starts_with("/dev/") || input.starts_with("/proc/");
}

bool climbsOut(std::string_view path)
{
    if (path.starts_with("..")) return true;
    int depth = 0;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (--depth < 0) return true;
        } else {
            ++depth;
        }
    }
    return false;
}

JobVerdict checkJob(const JobRequest& request, const settings::ConversionSettings& s,
                    const FormatRegistry& registry, platform::FontRegistry& fonts, ConversionJob& job)
{
    std::string outputNamed;
    JobVerdict verdict = checkInputAndOutput(request, job, outputNamed);
    const auto done = [&](JobVerdict v) {
        v.outputNamed = outputNamed;
        return v;
    };
    if (!verdict.passed()) return done(std::move(verdict));

    if (job.inputFormat.empty()) job.inputFormat = settings::inputFormatList().front();
    job.outputExtension = request.outputExtension;
    if (job.outputExtension.empty()) job.outputExtension = settings::outputFormatList().front();
    if (std::ranges::find(settings::outputFormatList(), job.outputExtension) ==
        settings::outputFormatList().end())
        return done(refuse(JobStep::Conversion, "Invalid conversion type", job.outputExtension));

    for (JobVerdict v :
         {checkOutputFormat(s.output, registry, job.outputExtension), checkTransform(s.transform),
          checkAdjustment(s.adjustment), checkLensCorrection(s.advanced)})
        if (!v.passed()) return done(std::move(v));
    // The font is loaded last: nothing after it may refuse the job.
    verdict = checkWatermark(s.watermark, fonts);
    if (!verdict.passed()) return done(std::move(verdict));

    job.outputFormatId = outputFormatId(registry, job.outputExtension);
    prepareOutputEncoding(job, s.output);
    return done({});
}

} // namespace engine
