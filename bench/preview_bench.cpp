// The desktop's preview pane, without the window: for each file given, the time to the first
// preview (the helper already running, as it is after the pane's first file), then the time of a
// setting change (greyscale on, then a resize, then a frame) on the kept source, at the size of a
// pane on a 1920 x 1080 screen. Each figure is the best of a few runs.
//
//   preview_bench FILE...            (bench/preview.sh generates 24 MP DNGs with and without a
//                                     full-size embedded preview)
#include "engine/decode/decoder.h"
#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "engine/run/preview.h"
#include "platform/fonts.h"
#include "settings/conversion_settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

double seconds(const std::function<void()>& work, int runs = 3)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: preview_bench FILE...\n");
        return 2;
    }
    constexpr int kWidth = 900, kHeight = 700; // the pane's pixels beside the list on a large screen
    engine::FormatRegistry registry = engine::buildFormatRegistry();
    platform::FontRegistry fonts;
    engine::NamingCounters counters;
    settings::ConversionSettings s;
    std::unique_ptr<engine::Decoder> decoder = engine::makeDecoder(false, 2);
    const int side = std::clamp(std::max(kWidth, kHeight) * 3 / 2, 800, 2048);
    // The helper starts with the pane's first file: not part of any figure.
    (void)engine::loadPreviewSource(argv[1], s, *decoder, side);
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        engine::PreviewSource source;
        engine::PreviewOutcome outcome;
        const double first = seconds([&] {
            source = engine::loadPreviewSource(path, s, *decoder, side);
            outcome = engine::previewFromSource(source, s, registry, "jpg", fonts, counters, kWidth, kHeight);
        });
        if (!outcome.image) {
            std::printf("%s: no preview (%s)\n", path.c_str(), engine::describe(outcome.failure).c_str());
            continue;
        }
        settings::ConversionSettings grey = s;
        grey.adjustment.doImageGreyscale = true;
        settings::ConversionSettings resized = grey;
        resized.transform.doImageResize = true;
        resized.transform.imageWidth = 1600;
        resized.transform.imageHeight = 1200;
        settings::ConversionSettings framed = grey;
        framed.frame.doFrame = settings::FrameKind::Solid;
        framed.frame.solidLeft = framed.frame.solidRight = framed.frame.solidTop = framed.frame.solidBottom =
            40;
        const auto change = [&](const settings::ConversionSettings& with) {
            return seconds([&] {
                outcome = engine::previewFromSource(source, with, registry, "jpg", fonts, counters, kWidth,
                                                    kHeight);
            });
        };
        const double greyed = change(grey);
        const double resize = change(resized);
        const double frame = change(framed);
        const int w = static_cast<int>(FreeImage_GetWidth(source.decoded.image.get()));
        const int h = static_cast<int>(FreeImage_GetHeight(source.decoded.image.get()));
        std::printf("%s: source %d x %d%s; first preview %.3f s; greyscale %.3f s; resize 1600 %.3f s; "
                    "frame (no resize) %.3f s\n",
                    path.c_str(), w, h, source.decoded.fullSize ? " (of a larger picture)" : "", first,
                    greyed, resize, frame);
    }
    return 0;
}
