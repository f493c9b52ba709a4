#include "engine/steps/geometry_warp.h"

#include "engine/steps/geometry_resample.h"
#include "engine/steps/resample_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace engine {

namespace {

// Filter weights along one axis for a tap position anywhere between two source pixels: the
// fraction past the left pixel is quantised to 1/kSteps pixel (a 1/1024 pixel shift moves no
// sample visibly), and each row of `taps` weights is normalised to a sum of 1.
struct AxisWeights {
    static constexpr int kSteps = 1024;
    int reach = 0; // taps on each side: the window runs from floor(c) - reach + 1 to floor(c) + reach
    int taps = 0;
    std::vector<float> table; // (kSteps + 1) rows of `taps`

    AxisWeights(const resample::Filter& filter, double scale)
    {
        const double fs = std::min(scale, 1.0); // shrinking widens the filter over the source
        const double width = filter.support / fs;
        reach = std::max(1, static_cast<int>(std::ceil(width)));
        taps = 2 * reach;
        table.assign(static_cast<std::size_t>(kSteps + 1) * static_cast<std::size_t>(taps), 0.0f);
        for (int q = 0; q <= kSteps; ++q) {
            const double frac = static_cast<double>(q) / kSteps;
            float* row = table.data() + static_cast<std::size_t>(q) * static_cast<std::size_t>(taps);
            double total = 0;
            for (int k = 0; k < taps; ++k) {
                const double w = filter.response(fs * (static_cast<double>(k - reach + 1) - frac));
                row[k] = static_cast<float>(w);
                total += w;
            }
            if (total != 0)
                for (int k = 0; k < taps; ++k)
                    row[k] = static_cast<float>(row[k] / total);
        }
    }

    // The first source index of the window around `c` and its weights.
    const float* at(float c, int& first) const
    {
        const float fl = std::floor(c);
        int q = static_cast<int>((c - fl) * kSteps + 0.5f);
        first = static_cast<int>(fl) - reach + 1;
        return table.data() + static_cast<std::size_t>(q) * static_cast<std::size_t>(taps);
    }
};

// The decoder's BT.709 curve (power 1/2.222 with a linear toe of slope 4.5), both ways, for the
// vignetting gain on 8-bit samples.
struct Curve {
    static constexpr int kLinearSteps = 1 << 16;
    std::array<float, 256 * 16 + 1> toLinear{};
    std::vector<float> toEncoded; // kLinearSteps + 1 entries over linear [0, 1]

    static double encode(double x) { return x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099; }
    static double decode(double y) { return y < 0.081 ? y / 4.5 : std::pow((y + 0.099) / 1.099, 1 / 0.45); }

    Curve() : toEncoded(kLinearSteps + 1)
    {
        for (std::size_t i = 0; i < toLinear.size(); ++i)
            toLinear[i] = static_cast<float>(decode(static_cast<double>(i) / (255.0 * 16)));
        for (int i = 0; i <= kLinearSteps; ++i)
            toEncoded[static_cast<std::size_t>(i)] =
                static_cast<float>(255.0 * encode(static_cast<double>(i) / kLinearSteps));
    }

    // An 8-bit sample (not rounded yet) brightened by `gain` in linear light.
    [[nodiscard]] float apply(float sample, float gain) const
    {
        const float s = std::clamp(sample, 0.0f, 255.0f) * 16.0f;
        const int i = std::min(static_cast<int>(s), 256 * 16 - 1);
        const float linear = toLinear[static_cast<std::size_t>(i)] +
                             (s - static_cast<float>(i)) * (toLinear[static_cast<std::size_t>(i) + 1] -
                                                            toLinear[static_cast<std::size_t>(i)]);
        const float lifted = linear * gain;
        if (lifted >= 1.0f) return 255.0f;
        return toEncoded[static_cast<std::size_t>(lifted * kLinearSteps + 0.5f)];
    }
};

const Curve& curve()
{
    static const Curve c;
    return c;
}

template <typename T> T storeSample(float v)
{
    constexpr float kMax = sizeof(T) == 1 ? 255.0f : 65535.0f;
    return static_cast<T>(std::clamp(v + 0.5f, 0.0f, kMax));
}

// The node positions of one output row, interpolated between the two node rows around it.
void rowOfNodes(const LensWarp& warp, int v, std::vector<float>& row)
{
    const int j0 = std::min(v / warp.step, warp.rows - 1);
    const int j1 = std::min(j0 + 1, warp.rows - 1);
    const int v0 = std::min(j0 * warp.step, warp.output.height - 1);
    const int v1 = std::min(j1 * warp.step, warp.output.height - 1);
    const float t = v1 > v0 ? static_cast<float>(v - v0) / static_cast<float>(v1 - v0) : 0.0f;
    const std::size_t n = static_cast<std::size_t>(warp.columns) * LensWarp::kNodeFloats;
    const float* a = warp.nodes.data() + static_cast<std::size_t>(j0) * n;
    const float* b = warp.nodes.data() + static_cast<std::size_t>(j1) * n;
    for (std::size_t k = 0; k < n; ++k)
        row[k] = a[k] + t * (b[k] - a[k]);
}

// One channel `c` of `C` at source position (x, y), the window clamped to the picture's edges.
template <typename T, unsigned C>
float sampleAt(const BYTE* base, std::size_t pitch, int width, int height, const AxisWeights& ax,
               const AxisWeights& ay, float x, float y, unsigned c)
{
    int x0 = 0;
    int y0 = 0;
    const float* wx = ax.at(x, x0);
    const float* wy = ay.at(y, y0);
    float sum = 0;
    const bool inside = x0 >= 0 && x0 + ax.taps <= width;
    for (int j = 0; j < ay.taps; ++j) {
        const int yy = std::clamp(y0 + j, 0, height - 1);
        const T* line = reinterpret_cast<const T*>(base + static_cast<std::size_t>(yy) * pitch);
        float across = 0;
        if (inside) {
            const T* p = line + static_cast<std::size_t>(x0) * C + c;
            for (int i = 0; i < ax.taps; ++i)
                across += wx[i] * static_cast<float>(p[static_cast<std::size_t>(i) * C]);
        } else {
            for (int i = 0; i < ax.taps; ++i) {
                const int xx = std::clamp(x0 + i, 0, width - 1);
                across += wx[i] * static_cast<float>(line[static_cast<std::size_t>(xx) * C + c]);
            }
        }
        sum += wy[j] * across;
    }
    return sum;
}

template <typename T, unsigned C>
void warpPlanes(FIBITMAP* src, FIBITMAP* dst, const LensWarp& warp, const resample::Filter& filter,
                unsigned threads)
{
    const int sw = warp.source.width;
    const int sh = warp.source.height;
    const int dw = warp.output.width;
    const int dh = warp.output.height;
    const AxisWeights ax(filter, static_cast<double>(dw) / sw);
    const AxisWeights ay(filter, static_cast<double>(dh) / sh);
    const BYTE* base = FreeImage_GetBits(src);
    const std::size_t pitch = FreeImage_GetPitch(src);
    BYTE* outBase = FreeImage_GetBits(dst);
    const std::size_t outPitch = FreeImage_GetPitch(dst);
    const bool gain = warp.gain;
    const bool perChannel = warp.perChannel && C >= 3;
    const Curve* lut = gain && sizeof(T) == 1 ? &curve() : nullptr;
    const unsigned work = static_cast<unsigned>(std::min<std::size_t>(
        static_cast<std::size_t>(dw) * C * static_cast<std::size_t>(ax.taps * ay.taps), 1u << 30));

    // FreeImage keeps rows bottom-up; the warp's rows run top-down, as lensfun's do.
    resample::shareRows(threads, static_cast<unsigned>(dh), work, [&](unsigned first, unsigned end) {
        std::vector<float> row(static_cast<std::size_t>(warp.columns) * LensWarp::kNodeFloats);
        for (unsigned v = first; v < end; ++v) {
            rowOfNodes(warp, static_cast<int>(v), row);
            T* out = reinterpret_cast<T*>(outBase +
                                          static_cast<std::size_t>(dh - 1 - static_cast<int>(v)) * outPitch);
            for (int u = 0; u < dw; ++u) {
                const int i0 = std::min(u / warp.step, warp.columns - 1);
                const int i1 = std::min(i0 + 1, warp.columns - 1);
                const int u0 = std::min(i0 * warp.step, dw - 1);
                const int u1 = std::min(i1 * warp.step, dw - 1);
                const float t = u1 > u0 ? static_cast<float>(u - u0) / static_cast<float>(u1 - u0) : 0.0f;
                const float* a = row.data() + static_cast<std::size_t>(i0) * LensWarp::kNodeFloats;
                const float* b = row.data() + static_cast<std::size_t>(i1) * LensWarp::kNodeFloats;
                float at[LensWarp::kNodeFloats];
                for (int k = 0; k < LensWarp::kNodeFloats; ++k)
                    at[k] = a[k] + t * (b[k] - a[k]);
                // Source rows are bottom-up too: source row y (top-down) is FreeImage's sh - 1 - y.
                const float flipY = static_cast<float>(sh - 1);
                T* pixel = out + static_cast<std::size_t>(u) * C;
                for (unsigned c = 0; c < C; ++c) {
                    // FreeImage's 24- and 32-bit pixels are blue, green, red; 16-bit ones red, green, blue.
                    unsigned which = 1; // green's position: grey, alpha, and every channel without TCA
                    if (perChannel && c < 3) which = sizeof(T) == 1 ? 2 - c : c;
                    const float x = at[2 * which];
                    const float y = flipY - at[2 * which + 1];
                    float value = sampleAt<T, C>(base, pitch, sw, sh, ax, ay, x, y, c);
                    if (gain && (C < 4 || c < 3)) {
                        if (lut)
                            value = lut->apply(value, at[6]);
                        else
                            value *= at[6];
                    }
                    pixel[c] = storeSample<T>(value);
                }
            }
        }
    });
}

unsigned defaultThreads() noexcept
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

} // namespace

Bitmap rescaleAlongWarp(FIBITMAP* image, const LensWarp& warp, FREE_IMAGE_FILTER filter, unsigned threads)
{
    resample::Filter f;
    if (!image || !rescaleHandles(image) || !resample::filterFor(filter, f)) return {};
    if (static_cast<int>(FreeImage_GetWidth(image)) != warp.source.width ||
        static_cast<int>(FreeImage_GetHeight(image)) != warp.source.height || warp.output.width <= 0 ||
        warp.output.height <= 0 || warp.columns <= 0 || warp.rows <= 0)
        return {};
    if (threads == 0) threads = defaultThreads();
    try {
        Bitmap out(FreeImage_AllocateT(FreeImage_GetImageType(image), warp.output.width, warp.output.height,
                                       static_cast<int>(FreeImage_GetBPP(image)), 0, 0, 0));
        if (!out) return out;
        if (FreeImage_GetBPP(image) == 8) { // the plain grey palette rescaleHandles() asked for
            RGBQUAD* palette = FreeImage_GetPalette(out.get());
            for (unsigned i = 0; i < 256; ++i)
                palette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        }
        const unsigned bpp = FreeImage_GetBPP(image);
        switch (FreeImage_GetImageType(image)) {
        case FIT_BITMAP:
            if (bpp == 8)
                warpPlanes<std::uint8_t, 1>(image, out.get(), warp, f, threads);
            else if (bpp == 24)
                warpPlanes<std::uint8_t, 3>(image, out.get(), warp, f, threads);
            else
                warpPlanes<std::uint8_t, 4>(image, out.get(), warp, f, threads);
            break;
        case FIT_UINT16:
            warpPlanes<std::uint16_t, 1>(image, out.get(), warp, f, threads);
            break;
        case FIT_RGB16:
            warpPlanes<std::uint16_t, 3>(image, out.get(), warp, f, threads);
            break;
        default:
            warpPlanes<std::uint16_t, 4>(image, out.get(), warp, f, threads);
            break;
        }
        FreeImage_CloneMetadata(out.get(), image);
        FreeImage_SetDotsPerMeterX(out.get(), FreeImage_GetDotsPerMeterX(image));
        FreeImage_SetDotsPerMeterY(out.get(), FreeImage_GetDotsPerMeterY(image));
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace engine
