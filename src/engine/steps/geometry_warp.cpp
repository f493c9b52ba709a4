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
// fraction past the left pixel is quantised to 1/kSteps pixel (a 1/256 pixel shift moves no
// sample visibly), and each row of `taps` weights is normalised to a sum of 1.
struct AxisWeights {
    static constexpr int kSteps = 256; // the table stays in the first-level cache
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
        // Positions stay within a few picture sizes, so a truncation fixed for negatives is floor.
        int whole = static_cast<int>(c);
        if (static_cast<float>(whole) > c) --whole;
        const int q = static_cast<int>((c - static_cast<float>(whole)) * kSteps + 0.5f);
        first = whole - reach + 1;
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

// A node's value `k` interpolated across: at output column `u` of node row `j`.
float acrossNodes(const LensWarp& warp, int j, int u, int k)
{
    const int i0 = std::min(u / warp.step, warp.columns - 1);
    const int i1 = std::min(i0 + 1, warp.columns - 1);
    const int u0 = std::min(i0 * warp.step, warp.output.width - 1);
    const int u1 = std::min(i1 * warp.step, warp.output.width - 1);
    const float t = u1 > u0 ? static_cast<float>(u - u0) / static_cast<float>(u1 - u0) : 0.0f;
    const std::size_t row = static_cast<std::size_t>(j) * static_cast<std::size_t>(warp.columns);
    const float a = warp.nodes[(row + static_cast<std::size_t>(i0)) * LensWarp::kNodeFloats +
                               static_cast<std::size_t>(k)];
    const float b = warp.nodes[(row + static_cast<std::size_t>(i1)) * LensWarp::kNodeFloats +
                               static_cast<std::size_t>(k)];
    return a + t * (b - a);
}

// The warp in the two passes of a separable resample (Catmull and Smith's two-pass warp): the
// first filters each source row across, for each output column at the x where that column's
// curve through the source crosses the row; the second filters those columns down, at each output
// pixel's y. Each output pixel's filter is centred exactly where the lens put it (its footprint
// follows the column's curve, which lenses keep within a few hundredths of vertical), and a pass
// costs what the plain resize's pass costs. Red, green and blue each follow their own curves when
// the warp has TCA. Output rows are made in bands, each from the source rows its curves reach.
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
    const Curve* lut = gain && sizeof(T) == 1 ? &curve() : nullptr;
    const std::size_t udw = static_cast<std::size_t>(dw);

    // Which curve each channel follows (0 red, 1 green, 2 blue), in FreeImage's channel order:
    // 24- and 32-bit pixels are blue, green, red; 16-bit ones red, green, blue. Grey and alpha
    // follow green, as does everything without TCA.
    const int groups = warp.perChannel && C >= 3 ? 3 : 1;
    unsigned curveOf[C];
    for (unsigned c = 0; c < C; ++c)
        curveOf[c] = groups == 1 || c >= 3 ? (groups == 1 ? 0u : 1u) : (sizeof(T) == 1 ? 2 - c : c);
    const auto lensIndex = [groups](int g) { return groups == 1 ? 1 : g; }; // lensfun's channel

    // Each column's curves: x and y at every node row, across-interpolated once; kept a row of
    // nodes at a time (the columns side by side), the order in which both passes read them.
    const std::size_t rows = static_cast<std::size_t>(warp.rows);
    const auto cAt = [rows, udw](int g, int u, std::size_t j) {
        return (static_cast<std::size_t>(g) * rows + j) * udw + static_cast<std::size_t>(u);
    };
    std::vector<float> curveX(static_cast<std::size_t>(groups) * udw * rows);
    std::vector<float> curveY(curveX.size());
    std::vector<float> slope(curveX.size()); // dx/dy from each node row to the next
    for (int g = 0; g < groups; ++g)
        for (int u = 0; u < dw; ++u)
            for (int j = 0; j < warp.rows; ++j) {
                const std::size_t at = cAt(g, u, static_cast<std::size_t>(j));
                curveX[at] = acrossNodes(warp, j, u, 2 * lensIndex(g));
                curveY[at] = acrossNodes(warp, j, u, 2 * lensIndex(g) + 1);
            }
    for (int g = 0; g < groups; ++g)
        for (std::size_t j = 0; j < rows; ++j)
            for (int u = 0; u < dw; ++u) {
                const std::size_t next = std::min(j + 1, rows - 1);
                const float dy = curveY[cAt(g, u, next)] - curveY[cAt(g, u, j)];
                slope[cAt(g, u, j)] = dy != 0 ? (curveX[cAt(g, u, next)] - curveX[cAt(g, u, j)]) / dy : 0.0f;
            }

    // Bands of output rows: tall enough that the rows a band's curves bow over cost little twice.
    // About 512 source rows a band: the bow of a wide lens's rows (tens of pixels) then costs
    // under a tenth more rows across.
    const int band = std::max(warp.step, static_cast<int>(512.0 * dh / sh) / warp.step * warp.step);
    const int bands = (dh + band - 1) / band;
    const unsigned work = static_cast<unsigned>(std::min<std::size_t>(
        udw * C * static_cast<std::size_t>(band) * static_cast<std::size_t>(ax.taps + ay.taps), 1u << 30));
    resample::shareRows(
        threads, static_cast<unsigned>(bands), work, [&](unsigned firstBand, unsigned endBand) {
            std::vector<float> ys;       // groups x band rows x dw: each output pixel's source y
            std::vector<float> gains;    // band rows x dw
            std::vector<float> between;  // source rows x dw x C, filtered across
            std::vector<std::size_t> at; // per group and column: the node row below the source row
            for (unsigned b = firstBand; b < endBand; ++b) {
                const int v0 = static_cast<int>(b) * band;
                const int v1 = std::min(dh, v0 + band);
                const std::size_t n = static_cast<std::size_t>(v1 - v0) * udw;
                ys.assign(static_cast<std::size_t>(groups) * n, 0.0f);
                gains.assign(n, 1.0f);
                float low = static_cast<float>(sh);
                float high = -1.0f;
                for (int v = v0; v < v1; ++v) {
                    const int j0 = std::min(v / warp.step, warp.rows - 1);
                    const int j1 = std::min(j0 + 1, warp.rows - 1);
                    const int r0 = std::min(j0 * warp.step, dh - 1);
                    const int r1 = std::min(j1 * warp.step, dh - 1);
                    const float t = r1 > r0 ? static_cast<float>(v - r0) / static_cast<float>(r1 - r0) : 0.0f;
                    for (int u = 0; u < dw; ++u) {
                        const std::size_t p =
                            static_cast<std::size_t>(v - v0) * udw + static_cast<std::size_t>(u);
                        for (int g = 0; g < groups; ++g) {
                            const float ya = curveY[cAt(g, u, static_cast<std::size_t>(j0))];
                            const float y = ya + t * (curveY[cAt(g, u, static_cast<std::size_t>(j1))] - ya);
                            ys[static_cast<std::size_t>(g) * n + p] = y;
                            low = std::min(low, y);
                            high = std::max(high, y);
                        }
                        if (gain) {
                            const float a = acrossNodes(warp, j0, u, 6);
                            gains[p] = a + t * (acrossNodes(warp, j1, u, 6) - a);
                        }
                    }
                }
                const int yLow = std::clamp(static_cast<int>(std::floor(low)) - ay.reach + 1, 0, sh - 1);
                const int yHigh = std::clamp(static_cast<int>(std::floor(high)) + ay.reach, 0, sh - 1);

                // Across: source rows yLow..yHigh, each output column at its curve's x on that row.
                const std::size_t rowSamples = udw * C;
                between.assign(static_cast<std::size_t>(yHigh - yLow + 1) * rowSamples, 0.0f);
                at.assign(static_cast<std::size_t>(groups) * udw, 0);
                for (int y = yLow; y <= yHigh; ++y) {
                    const T* line =
                        reinterpret_cast<const T*>(base + static_cast<std::size_t>(sh - 1 - y) * pitch);
                    float* out = between.data() + static_cast<std::size_t>(y - yLow) * rowSamples;
                    const auto fy = static_cast<float>(y);
                    for (int g = 0; g < groups; ++g) {
                        for (int u = 0; u < dw; ++u) {
                            std::size_t& j =
                                at[static_cast<std::size_t>(g) * udw + static_cast<std::size_t>(u)];
                            while (j + 2 < rows && curveY[cAt(g, u, j + 1)] <= fy)
                                ++j;
                            const std::size_t node = cAt(g, u, j);
                            const float x = curveX[node] + (fy - curveY[node]) * slope[node];
                            int x0 = 0;
                            const float* w =
                                ax.at(std::clamp(x, -1.0f - ax.reach, static_cast<float>(sw + ax.reach)), x0);
                            const bool inside = x0 >= 0 && x0 + ax.taps <= sw;
                            float* target = out + static_cast<std::size_t>(u) * C;
                            if (groups == 1 && inside) { // every channel at once: one set of taps
                                float sum[C] = {};
                                const T* src = line + static_cast<std::size_t>(x0) * C;
                                for (int i = 0; i < ax.taps; ++i, src += C)
                                    for (unsigned c = 0; c < C; ++c)
                                        sum[c] += w[i] * static_cast<float>(src[c]);
                                for (unsigned c = 0; c < C; ++c)
                                    target[c] = sum[c];
                                continue;
                            }
                            for (unsigned c = 0; c < C; ++c) {
                                if (curveOf[c] != static_cast<unsigned>(g)) continue;
                                float sum = 0;
                                if (inside) {
                                    const T* src = line + static_cast<std::size_t>(x0) * C + c;
                                    for (int i = 0; i < ax.taps; ++i)
                                        sum +=
                                            w[i] * static_cast<float>(src[static_cast<std::size_t>(i) * C]);
                                } else {
                                    for (int i = 0; i < ax.taps; ++i) {
                                        const int xx = std::clamp(x0 + i, 0, sw - 1);
                                        sum += w[i] *
                                               static_cast<float>(line[static_cast<std::size_t>(xx) * C + c]);
                                    }
                                }
                                target[c] = sum;
                            }
                        }
                    }
                }

                // Down: each output pixel from its column at its own y.
                for (int v = v0; v < v1; ++v) {
                    T* out = reinterpret_cast<T*>(outBase + static_cast<std::size_t>(dh - 1 - v) * outPitch);
                    for (int u = 0; u < dw; ++u) {
                        const std::size_t p =
                            static_cast<std::size_t>(v - v0) * udw + static_cast<std::size_t>(u);
                        const float* column = between.data() + static_cast<std::size_t>(u) * C;
                        float sum[C] = {};
                        const auto down = [&](int g, unsigned first, unsigned end) {
                            int y0 = 0;
                            const float* w = ay.at(ys[static_cast<std::size_t>(g) * n + p], y0);
                            const bool inside = y0 >= yLow && y0 + ay.taps - 1 <= yHigh;
                            for (int k = 0; k < ay.taps; ++k) {
                                const int yy = inside ? y0 + k : std::clamp(y0 + k, yLow, yHigh);
                                const float* src = column + static_cast<std::size_t>(yy - yLow) * rowSamples;
                                for (unsigned c = first; c < end; ++c)
                                    sum[c] += w[k] * src[c];
                            }
                        };
                        if (groups == 1) {
                            down(0, 0, C);
                        } else {
                            for (unsigned c = 0; c < C; ++c)
                                down(static_cast<int>(curveOf[c]), c, c + 1);
                        }
                        for (unsigned c = 0; c < C; ++c) {
                            float value = sum[c];
                            if (gain && (C < 4 || c < 3))
                                value = lut ? lut->apply(value, gains[p]) : value * gains[p];
                            out[static_cast<std::size_t>(u) * C + c] = storeSample<T>(value);
                        }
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
