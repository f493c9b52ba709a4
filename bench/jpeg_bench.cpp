// The JPEG encode of one picture, every way the program can make it: FreeImage's writer, ours in
// one pass (the same bytes), ours with restart markers in one pass, and ours in bands on 2 and 3
// threads (the same bytes as the one pass with markers). Each in memory, quality 95, 4:2:0; the
// median of 5 runs in wall and CPU (process) time, and the file's size.
//
//   jpeg_bench [PICTURE]   any file FreeImage reads (a decoded photo: its own JPEG output, say),
//                          else a 6000 x 4000 synthetic picture
#include "engine/bitmap.h"
#include "engine/output/jpeg_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kFlags = 95 | JPEG_SUBSAMPLING_420;

engine::Bitmap syntheticPhoto()
{
    constexpr int kWidth = 6000;
    constexpr int kHeight = 4000;
    engine::Bitmap b(FreeImage_Allocate(kWidth, kHeight, 24));
    for (int y = 0; y < kHeight; ++y) {
        BYTE* p = FreeImage_GetScanLine(b.get(), y);
        for (int x = 0; x < kWidth; ++x, p += 3) {
            const unsigned texture =
                (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) >> 28;
            p[FI_RGBA_RED] = static_cast<BYTE>((x * 255 / kWidth + texture) & 0xFF);
            p[FI_RGBA_GREEN] = static_cast<BYTE>((y * 255 / kHeight + texture) & 0xFF);
            p[FI_RGBA_BLUE] = static_cast<BYTE>(((x + y) * 255 / (kWidth + kHeight)) ^ texture);
        }
    }
    return b;
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
    std::size_t bytes = 0;
};

template <typename F> Timing measure(F&& run)
{
    std::vector<double> walls;
    std::vector<double> cpus;
    std::size_t bytes = 0;
    for (int i = 0; i < kRuns; ++i) {
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        bytes = run();
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpus.push_back(cpuSeconds() - cpuStart);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[kRuns / 2], cpus[kRuns / 2], bytes};
}

} // namespace

int main(int argc, char** argv)
{
    engine::Bitmap image;
    if (argc > 1) {
        const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(argv[1], 0);
        engine::Bitmap loaded(FreeImage_Load(fif, argv[1], fif == FIF_JPEG ? JPEG_ACCURATE : 0));
        if (loaded) image.reset(FreeImage_ConvertTo24Bits(loaded.get()));
        if (!image) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
    } else {
        image = syntheticPhoto();
    }
    std::printf("%u x %u, quality 95, 4:2:0, median of %d runs\n\n", FreeImage_GetWidth(image.get()),
                FreeImage_GetHeight(image.get()), kRuns);

    const Timing freeImage = measure([&] {
        FIMEMORY* memory = FreeImage_OpenMemory();
        FreeImage_SaveToMemory(FIF_JPEG, image.get(), memory, kFlags);
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        FreeImage_CloseMemory(memory);
        return static_cast<std::size_t>(size);
    });
    const auto ours = [&](engine::JpegStripes stripes) {
        return measure([&] { return engine::writeJpeg(image.get(), kFlags, stripes).size(); });
    };
    const Timing onePass = ours({0, 1});
    const Timing markers = ours({1, 1});
    const Timing two = ours({1, 2});
    const Timing three = ours({1, 3});

    std::printf(
        "| writer | wall ms | CPU ms | bytes | wall / FreeImage |\n| --- | --- | --- | --- | --- |\n");
    const auto row = [&](const char* name, const Timing& t) {
        std::printf("| %s | %.1f | %.1f | %zu | %.2f |\n", name, t.wall * 1e3, t.cpu * 1e3, t.bytes,
                    t.wall / freeImage.wall);
    };
    row("FreeImage", freeImage);
    row("ours, one pass", onePass);
    row("ours, restart markers, one pass", markers);
    row("ours, 2 bands", two);
    row("ours, 3 bands", three);
    return 0;
}
