// Load and save of one RAW file, stage by stage: header probe, Auto load, RGB 24-bit load, JPEG
// save (temporary file, metadata copy, rename) and the whole pipeline through the worker. Prints
// the median of several runs of each.
//
//   conversion_bench [RAW FILE]   default: a generated 3000 x 2000 DNG with a full-size preview
#include "engine/decode/loading.h"
#include "engine/output/format_registry.h"
#include "engine/output/metadata.h"
#include "engine/output/output_encoding.h"
#include "engine/output/saving.h"
#include "engine/run/worker.h"
#include "engine_dng_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// An odd count, so the middle of the sorted times is a real run: with 5 runs the median is index
// 2.
constexpr int kRuns = 5;

// Runs the callable kRuns times, timing each on the steady clock in milliseconds, sorts the times
// and returns the middle one. For example, times of 12, 10, 30, 11 and 9 ms sort to 9, 10, 11, 12,
// 30 and give 11 ms, so a single slow run is ignored.
template <typename F> double medianMs(F&& run)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

// Default input settings with only the RAW load mode changed, so the Auto and RGB 24-bit loads
// differ in nothing else.
settings::InputSettings loadAs(settings::RawLoadAs code)
{
    settings::InputSettings in;
    in.rawLoadAs = code;
    return in;
}

// The loads as they were before the file was read into memory once: every decode (header probe,
// preview, full decode) and the orientation reader open the file themselves, and the decoder reads
// it through stdio. Kept to show the difference on the same machine in the same run.
engine::Bitmap fileDecode(const std::string& path, int flags)
{
    return engine::Bitmap(FreeImage_Load(FIF_RAW, path.c_str(), flags));
}

// Rebuilds the Auto choice from separate file reads. The header probe gives the full size and the
// embedded preview is decoded. If the preview's long side is under half of the full long side, the
// full display decode is used instead. For example, a 6000 x 4000 file with a 1620 x 1080 preview
// gives 3240 < 6000 and is fully decoded, while a 3000-pixel preview gives 6000, not less, and is
// kept.
engine::Bitmap fileAutoLoad(const std::string& path)
{
    engine::Bitmap header = fileDecode(path, FIF_LOAD_NOPIXELS);
    if (!header) return {};
    const unsigned sw = FreeImage_GetWidth(header.get());
    const unsigned sh = FreeImage_GetHeight(header.get());
    // The header bitmap is released before the preview is decoded, so only one decoded bitmap is
    // held at a time.
    header.reset();
    engine::Bitmap preview = fileDecode(path, RAW_PREVIEW);
    if (!preview) return {};
    const unsigned w = FreeImage_GetWidth(preview.get());
    const unsigned h = FreeImage_GetHeight(preview.get());
    if (2 * std::max(w, h) < std::max(sw, sh)) {
        preview.reset();
        return fileDecode(path, RAW_DISPLAY);
    }
    // The preview is returned as it is when it has its own EXIF Orientation tag, or when it
    // already has the full size either way round. Otherwise it is turned by the orientation read
    // from the file.
    FITAG* tag = nullptr;
    const bool tagged = FreeImage_GetMetadata(FIMD_EXIF_MAIN, preview.get(), "Orientation", &tag) && tag;
    if (tagged || (w == sw && h == sh) || (w == sh && h == sw)) return preview;
    return engine::applyOrientation(std::move(preview), engine::readOrientation(path));
}

// False if either bitmap is null or their width, height, bit depth or image type differ. Otherwise
// each scanline is compared over FreeImage_GetLine bytes, so any padding after the pixels of a row
// is left out.
bool samePixels(FIBITMAP* a, FIBITMAP* b)
{
    if (!a || !b || FreeImage_GetWidth(a) != FreeImage_GetWidth(b) ||
        FreeImage_GetHeight(a) != FreeImage_GetHeight(b) || FreeImage_GetBPP(a) != FreeImage_GetBPP(b) ||
        FreeImage_GetImageType(a) != FreeImage_GetImageType(b))
        return false;
    const unsigned line = FreeImage_GetLine(a);
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
        if (std::memcmp(FreeImage_GetScanLine(a, static_cast<int>(y)),
                        FreeImage_GetScanLine(b, static_cast<int>(y)), line) != 0)
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // A folder named after the process id, so two runs at once use separate folders; it is removed
    // before the exit.
    const fs::path work = fs::temp_directory_path() / ("pixelvane-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::string input;
    if (argc > 1) {
        input = argv[1];
    } else {
        input = (work / "generated.dng").string();
        // The default input has a 3000-pixel preview for a 3000 x 2000 picture, so Auto keeps the
        // preview (2 x 3000 is not under 3000).
        if (!fixtures::writeTestDng(
                input, {.width = 3000, .height = 2000, .orientation = 1, .previewLongSide = 3000})) {
            std::fprintf(stderr, "cannot write %s\n", input.c_str());
            return 1;
        }
    }

    // This load both checks that the input is readable and supplies the bitmap that the save
    // timings write.
    engine::Bitmap probe = engine::loadImage(input, loadAs(settings::RawLoadAs::Rgb24));
    if (!probe) {
        std::fprintf(stderr, "cannot load %s\n", input.c_str());
        return 1;
    }
    std::printf("%s: %ux%u\n", input.c_str(), FreeImage_GetWidth(probe.get()),
                FreeImage_GetHeight(probe.get()));
    // The loads must give the same pixels as the file-reading ones. This is only printed: the exit
    // code does not depend on it.
    const bool same24 = samePixels(probe.get(), fileDecode(input, RAW_DISPLAY).get());
    const bool sameAuto = samePixels(engine::loadImage(input, loadAs(settings::RawLoadAs::Auto)).get(),
                                     fileAutoLoad(input).get());
    std::printf("same pixels as the file-reading loads: RGB 24-bit %s, Auto %s\n", same24 ? "yes" : "NO",
                sameAuto ? "yes" : "NO");

    const double header =
        medianMs([&] { engine::Bitmap b(FreeImage_Load(FIF_RAW, input.c_str(), FIF_LOAD_NOPIXELS)); });
    const double autoLoad =
        medianMs([&] { engine::Bitmap b = engine::loadImage(input, loadAs(settings::RawLoadAs::Auto)); });
    const double autoFile = medianMs([&] { engine::Bitmap b = fileAutoLoad(input); });
    const double rgb24 =
        medianMs([&] { engine::Bitmap b = engine::loadImage(input, loadAs(settings::RawLoadAs::Rgb24)); });
    const double rgb24File = medianMs([&] { engine::Bitmap b = fileDecode(input, RAW_DISPLAY); });
    const std::string out = (work / "out.jpg").string();
    // Each run overwrites the same out.jpg. Passing the input path here and an empty one in the
    // next line lets the difference show what the metadata copy costs.
    const double save = medianMs([&] { (void)engine::saveImage(probe.get(), FIF_JPEG, 95, out, input); });
    const double saveBare = medianMs([&] { (void)engine::saveImage(probe.get(), FIF_JPEG, 95, out, ""); });

    // The settings, job, counters and progress are shared by both whole runs, and only rawLoadAs
    // changes between them. The output folder needs its trailing slash.
    settings::ConversionSettings s;
    settings::resetToDefaults(s, true);
    const engine::FormatRegistry registry = engine::buildFormatRegistry();
    engine::ConversionJob job;
    job.outputFolder = work.string() + "/";
    job.outputExtension = "jpg";
    job.outputFormatId = engine::outputFormatId(registry, "jpg");
    engine::prepareOutputEncoding(job, s.output);
    engine::ProgressState progress;
    engine::NamingCounters counters;
    const std::vector<engine::InputFile> files = {{input, ""}};
    // s is captured by reference, so setting rawLoadAs here changes what every timed runConversion
    // uses.
    auto wholeRun = [&](settings::RawLoadAs code) {
        s.input.rawLoadAs = code;
        return medianMs([&] { (void)engine::runConversion({s, job, files, progress, counters, registry}); });
    };
    const double runAuto = wholeRun(settings::RawLoadAs::Auto);
    const double run24 = wholeRun(settings::RawLoadAs::Rgb24);

    std::printf("header probe            %8.1f ms\n", header);
    // A ratio under 1 means the load from memory is faster than the file-reading one.
    std::printf("load Auto               %8.1f ms   (each decoder opening the file: %8.1f ms, ratio %.2f)\n",
                autoLoad, autoFile, autoLoad / autoFile);
    std::printf("load RGB 24-bit         %8.1f ms   (decoder reading the file:      %8.1f ms, ratio %.2f)\n",
                rgb24, rgb24File, rgb24 / rgb24File);
    std::printf("save JPEG + metadata    %8.1f ms\n", save);
    std::printf("save JPEG, no metadata  %8.1f ms\n", saveBare);
    std::printf("whole file, Auto        %8.1f ms\n", runAuto);
    std::printf("whole file, RGB 24-bit  %8.1f ms\n", run24);

    // The error_code form means a failed removal does not throw, and the bench still returns 0.
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
