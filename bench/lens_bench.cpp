// What lens correction costs: the resize's pass with and without the lens warp, for a 2048-pixel
// output and for a full-size 24-megapixel output, next to the whole conversion of the same picture
// (RGB 24-bit decode of a generated 6000 x 4000 DNG, resize, JPEG save). Prints the median of
// several runs of each, on the threads the resampler takes (one per core).
//
//   lens_bench [RAW FILE]   default: a generated 6000 x 4000 DNG
#include "engine/decode/loading.h"
#include "engine/output/lens_lookup.h"
#include "engine/output/saving.h"
#include "engine/steps/geometry_resample.h"
#include "engine/steps/geometry_warp.h"
#include "engine_dng_fixture.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 5;

// The process's processor time in ms, all threads: on a machine shared with other work the wall
// clock says little, so both are printed.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Time {
    double wall = 0;
    double cpu = 0;
};

// The run of median wall time among kRuns.
template <typename F> Time median(F&& run)
{
    std::vector<Time> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = cpuMs();
        run();
        times.push_back(
            {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
             cpuMs() - cpu});
    }
    std::sort(times.begin(), times.end(), [](const Time& x, const Time& y) { return x.wall < y.wall; });
    return times[kRuns / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path work = fs::temp_directory_path() / ("pixelvane-lens-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::string input;
    if (argc > 1) {
        input = argv[1];
    } else {
        input = (work / "generated.dng").string();
        if (!fixtures::writeTestDng(
                input, {.width = 6000, .height = 4000, .orientation = 1, .previewLongSide = 0})) {
            std::fprintf(stderr, "cannot write %s\n", input.c_str());
            return 1;
        }
    }
    settings::InputSettings in;
    in.rawLoadAs = settings::RawLoadAs::Rgb24;
    engine::Bitmap picture = engine::loadImage(input, in);
    if (!picture) {
        std::fprintf(stderr, "cannot load %s\n", input.c_str());
        return 1;
    }
    const engine::Size full{static_cast<int>(FreeImage_GetWidth(picture.get())),
                            static_cast<int>(FreeImage_GetHeight(picture.get()))};
    const engine::Size small{2048, static_cast<int>(2048LL * full.height / full.width)};

    // The Canon EF 24-105mm at 24 mm, its strongest distortion, every part corrected.
    engine::LensShot shot;
    shot.cameraMaker = "Canon";
    shot.cameraModel = "Canon EOS 6D";
    shot.lensNames = {"EF24-105mm f/4L IS USM"};
    shot.focal = 24;
    shot.aperture = 4;
    shot.distance = 3;
    const engine::LensFinding found = engine::findLens(shot, {true, true, true});
    if (!found.correction) {
        std::fprintf(stderr, "no lens profile: %s\n", found.summary.c_str());
        return 1;
    }
    std::printf("%s: %dx%d, %u cores; %s\n", input.c_str(), full.width, full.height,
                std::thread::hardware_concurrency(), found.summary.c_str());

    const std::string out = (work / "out.jpg").string();
    const Time conversion = median([&] {
        engine::Bitmap loaded = engine::loadImage(input, in);
        engine::Bitmap resized =
            engine::rescaleImage(loaded.get(), small.width, small.height, FILTER_BICUBIC);
        (void)engine::saveImage(resized.get(), FIF_JPEG, 90, out, input);
    });
    const Time resizeSmall = median([&] {
        engine::Bitmap b = engine::rescaleImage(picture.get(), small.width, small.height, FILTER_BICUBIC);
    });
    const Time gridSmall =
        median([&] { (void)engine::makeLensWarp(found.correction->profile(), full, small); });
    const auto warpSmall = found.correction->warp(full, small);
    const Time lensSmall = median(
        [&] { engine::Bitmap b = engine::rescaleAlongWarp(picture.get(), *warpSmall, FILTER_BICUBIC); });
    const Time gridFull =
        median([&] { (void)engine::makeLensWarp(found.correction->profile(), full, full); });
    const auto warpFull = found.correction->warp(full, full);
    const Time lensFull = median(
        [&] { engine::Bitmap b = engine::rescaleAlongWarp(picture.get(), *warpFull, FILTER_CATMULLROM); });

    const double extraWall = gridSmall.wall + lensSmall.wall - resizeSmall.wall;
    const double extraCpu = gridSmall.cpu + lensSmall.cpu - resizeSmall.cpu;
    std::printf("wall ms (processor ms, all threads):\n");
    std::printf("conversion to %dx%d without lens correction: %.0f (%.0f)\n", small.width, small.height,
                conversion.wall, conversion.cpu);
    std::printf(
        "  resize pass: %.0f (%.0f); with the lens warp: %.0f (%.0f), + %.1f (%.1f) for the warp's grid\n",
        resizeSmall.wall, resizeSmall.cpu, lensSmall.wall, lensSmall.cpu, gridSmall.wall, gridSmall.cpu);
    std::printf("  extra: %.0f (%.0f) = %.1f %% (%.1f %%) of the conversion\n", extraWall, extraCpu,
                100.0 * extraWall / conversion.wall, 100.0 * extraCpu / conversion.cpu);
    std::printf("full-size %dx%d correction pass: %.0f (%.0f), + %.1f (%.1f) for the warp's grid\n",
                full.width, full.height, lensFull.wall, lensFull.cpu, gridFull.wall, gridFull.cpu);
    fs::remove_all(work);
    return 0;
}
