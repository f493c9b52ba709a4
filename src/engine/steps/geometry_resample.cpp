#include "engine/steps/geometry_resample.h"

#include "engine/steps/resample_kernels.h"
#include "platform/cpu_count.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace engine {

namespace {

using resample::Filter;
using resample::filterFor;
using resample::shareRows;

// For each target position along one axis: the first source position it reads, how many it
// reads, and their weights (normalised to a sum of 1, trailing zero weights dropped).
struct Weights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<double> weights; // `stride` per target position
    std::size_t stride = 0;

    [[nodiscard]] const double* of(unsigned u) const { return weights.data() + u * stride; }
};

Weights makeWeights(const Filter& filter, unsigned targetSize, unsigned sourceSize)
{
    const double scale = static_cast<double>(targetSize) / static_cast<double>(sourceSize);
    double width = filter.support;
    double filterScale = 1.0;
    if (scale < 1.0) { // shrinking widens the filter over the source
        width = filter.support / scale;
        filterScale = scale;
    }
    Weights w;
    w.stride = static_cast<std::size_t>(2 * static_cast<int>(std::ceil(width)) + 1);
    w.first.resize(targetSize);
    w.count.resize(targetSize);
    w.weights.assign(targetSize * w.stride, 0.0);

    const double offset = 0.5 / scale;
    for (unsigned u = 0; u < targetSize; ++u) {
        const double centre = static_cast<double>(u) / scale + offset;
        const int left = std::max(0, static_cast<int>(centre - width + 0.5));
        int right = std::min(static_cast<int>(centre + width + 0.5), static_cast<int>(sourceSize));
        double* weights = w.weights.data() + u * w.stride;
        double total = 0;
        for (int s = left; s < right; ++s) {
            const double weight =
                filterScale * filter.response(filterScale * (static_cast<double>(s) + 0.5 - centre));
            weights[s - left] = weight;
            total += weight;
        }
        if (total > 0 && total != 1) {
            for (int s = left; s < right; ++s)
                weights[s - left] /= total;
        }
        for (int last = right - left - 1; last >= 0 && weights[last] == 0; --last) {
            --right;
            if (right == left) break;
        }
        w.first[u] = left;
        w.count[u] = right - left;
    }
    return w;
}

// Rows of samples: row i starts `pitch` bytes after row i - 1 (bottom-up, as FreeImage keeps them).
struct Plane {
    BYTE* base = nullptr;
    std::size_t pitch = 0;

    template <typename T> [[nodiscard]] T* row(unsigned i) const
    {
        return reinterpret_cast<T*>(base + i * pitch);
    }
};

Plane planeOf(FIBITMAP* b)
{
    return {FreeImage_GetBits(b), FreeImage_GetPitch(b)};
}

// A weighted sum rounded to the nearest sample and clamped, as FreeImage stores it: half up,
// through a truncating conversion to int.
template <typename T> T storeSample(double v)
{
    constexpr int kMax = sizeof(T) == 1 ? 0xFF : 0xFFFF;
    return static_cast<T>(std::clamp(static_cast<int>(v + 0.5), 0, kMax));
}

// One target pixel of a row pass: the weighted sum of its taps over a row widened to doubles,
// tap after tap as FreeImage adds them.
template <typename T, unsigned C> void filterPixel(const double* wide, const Weights& w, unsigned x, T* dst)
{
    const double* pixel = wide + static_cast<std::size_t>(w.first[x]) * C;
    const double* weight = w.of(x);
    const int n = w.count[x];
    double sum[C] = {};
    for (int i = 0; i < n; ++i) {
        const double wi = weight[i];
        for (unsigned c = 0; c < C; ++c)
            sum[c] += wi * pixel[c];
        pixel += C;
    }
    for (unsigned c = 0; c < C; ++c)
        dst[c] = storeSample<T>(sum[c]);
}

// One row filtered along its length into `outWidth` pixels. The row is widened to doubles first
// (`wide`, exactly: every sample is an integer a double holds), so a tap costs a multiply and an
// add. Two target pixels are summed side by side, each in its own order, so that neither waits
// for the other's additions.
template <typename T, unsigned C>
void filterAcross(const T* src, std::vector<double>& wide, const Weights& w, unsigned outWidth, T* dst)
{
    for (std::size_t k = 0; k < wide.size(); ++k)
        wide[k] = static_cast<double>(src[k]);
    unsigned x = 0;
    for (; x + 1 < outWidth; x += 2) {
        const double* p0 = wide.data() + static_cast<std::size_t>(w.first[x]) * C;
        const double* p1 = wide.data() + static_cast<std::size_t>(w.first[x + 1]) * C;
        const double* w0 = w.of(x);
        const double* w1 = w.of(x + 1);
        const int n0 = w.count[x];
        const int n1 = w.count[x + 1];
        const int both = std::min(n0, n1);
        double s0[C] = {};
        double s1[C] = {};
        int i = 0;
        for (; i < both; ++i) {
            for (unsigned c = 0; c < C; ++c) {
                s0[c] += w0[i] * p0[i * C + c];
                s1[c] += w1[i] * p1[i * C + c];
            }
        }
        for (int j = i; j < n0; ++j)
            for (unsigned c = 0; c < C; ++c)
                s0[c] += w0[j] * p0[j * C + c];
        for (int j = i; j < n1; ++j)
            for (unsigned c = 0; c < C; ++c)
                s1[c] += w1[j] * p1[j * C + c];
        for (unsigned c = 0; c < C; ++c) {
            dst[c] = storeSample<T>(s0[c]);
            dst[C + c] = storeSample<T>(s1[c]);
        }
        dst += 2 * C;
    }
    if (x < outWidth) filterPixel<T, C>(wide.data(), w, x, dst);
}

// One target row summed from the source rows `taps` (target row `y` of `w`), every sample tap
// after tap in the order FreeImage sums a column, a block of samples at a time held in registers.
template <typename T>
void filterDown(const T* const* taps, const Weights& w, unsigned y, std::size_t samples, T* dst)
{
    const double* weight = w.of(y);
    const int n = w.count[y];
    constexpr std::size_t kBlock = 8;
    std::size_t k = 0;
    for (; k + kBlock <= samples; k += kBlock) {
        double sum[kBlock] = {};
        for (int i = 0; i < n; ++i) {
            const T* src = taps[i] + k;
            const double wi = weight[i];
            for (std::size_t j = 0; j < kBlock; ++j)
                sum[j] += wi * static_cast<double>(src[j]);
        }
        for (std::size_t j = 0; j < kBlock; ++j)
            dst[k + j] = storeSample<T>(sum[j]);
    }
    for (; k < samples; ++k) {
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += weight[i] * static_cast<double>(taps[i][k]);
        dst[k] = storeSample<T>(sum);
    }
}

// The two passes in the order FreeImage chooses: across first when the picture gets no wider, down
// first otherwise, each pass rounding to whole samples as FreeImage's intermediate picture does.
// The intermediate rows are made as the target rows need them (a few rows per thread), not as a
// whole picture, and the target rows are shared between the threads.
template <typename T, unsigned C>
void rescalePlanes(const Plane& src, unsigned srcWidth, unsigned srcHeight, const Plane& dst,
                   unsigned dstWidth, unsigned dstHeight, const Filter& filter, unsigned threads)
{
    const bool across = srcWidth != dstWidth;
    const bool down = srcHeight != dstHeight;
    const Weights horizontal = across ? makeWeights(filter, dstWidth, srcWidth) : Weights{};
    const Weights vertical = down ? makeWeights(filter, dstHeight, srcHeight) : Weights{};
    const std::size_t srcSamples = std::size_t{srcWidth} * C;
    const std::size_t dstSamples = std::size_t{dstWidth} * C;
    const unsigned work = static_cast<unsigned>(
        std::min<std::size_t>(std::size_t{dstWidth} * C * (horizontal.stride + vertical.stride), 1u << 30));

    if (!down) { // across only
        shareRows(threads, dstHeight, work, [&](unsigned first, unsigned end) {
            std::vector<double> wide(srcSamples);
            for (unsigned y = first; y < end; ++y)
                filterAcross<T, C>(src.row<const T>(y), wide, horizontal, dstWidth, dst.row<T>(y));
        });
        return;
    }
    if (!across) { // down only
        shareRows(threads, dstHeight, work, [&](unsigned first, unsigned end) {
            std::vector<const T*> taps(vertical.stride);
            for (unsigned y = first; y < end; ++y) {
                for (int i = 0; i < vertical.count[y]; ++i)
                    taps[static_cast<std::size_t>(i)] =
                        src.row<const T>(static_cast<unsigned>(vertical.first[y] + i));
                filterDown<T>(taps.data(), vertical, y, dstSamples, dst.row<T>(y));
            }
        });
        return;
    }
    if (dstWidth > srcWidth) { // down first, into one intermediate row per target row
        shareRows(threads, dstHeight, work, [&](unsigned first, unsigned end) {
            std::vector<const T*> taps(vertical.stride);
            std::vector<T> between(srcSamples);
            std::vector<double> wide(srcSamples);
            for (unsigned y = first; y < end; ++y) {
                for (int i = 0; i < vertical.count[y]; ++i)
                    taps[static_cast<std::size_t>(i)] =
                        src.row<const T>(static_cast<unsigned>(vertical.first[y] + i));
                filterDown<T>(taps.data(), vertical, y, srcSamples, between.data());
                filterAcross<T, C>(between.data(), wide, horizontal, dstWidth, dst.row<T>(y));
            }
        });
        return;
    }
    // Across first. The source rows a target row reads only move forward from one target row to
    // the next, so each thread keeps the last `stride` narrowed rows in a ring.
    shareRows(threads, dstHeight, work, [&](unsigned first, unsigned end) {
        const std::size_t ring = vertical.stride;
        std::vector<T> narrowed(ring * dstSamples);
        std::vector<double> wide(srcSamples);
        std::vector<const T*> taps(ring);
        long long made = -1; // the last source row narrowed into the ring
        for (unsigned y = first; y < end; ++y) {
            const int from = vertical.first[y];
            const int count = vertical.count[y];
            for (long long r = std::max<long long>(made + 1, from); r < from + count; ++r) {
                T* slot = narrowed.data() + static_cast<std::size_t>(r) % ring * dstSamples;
                filterAcross<T, C>(src.row<const T>(static_cast<unsigned>(r)), wide, horizontal, dstWidth,
                                   slot);
                made = r;
            }
            for (int i = 0; i < count; ++i)
                taps[static_cast<std::size_t>(i)] =
                    narrowed.data() + static_cast<std::size_t>(from + i) % ring * dstSamples;
            filterDown<T>(taps.data(), vertical, y, dstSamples, dst.row<T>(y));
        }
    });
}

bool plainGreyPalette(FIBITMAP* image) noexcept
{
    const RGBQUAD* palette = FreeImage_GetPalette(image);
    if (!palette || FreeImage_GetColorsUsed(image) != 256) return false;
    for (unsigned i = 0; i < 256; ++i) {
        const RGBQUAD& p = palette[i];
        if (p.rgbRed != i || p.rgbGreen != i || p.rgbBlue != i) return false;
    }
    return true;
}

// Samples per pixel and bytes per sample of a picture rescaleImage() handles; {0, 0} otherwise.
struct Layout {
    unsigned channels = 0;
    unsigned sampleBytes = 0;
};

Layout layoutOf(FIBITMAP* image) noexcept
{
    if (!image || !FreeImage_HasPixels(image)) return {};
    switch (FreeImage_GetImageType(image)) {
    case FIT_BITMAP:
        switch (FreeImage_GetBPP(image)) {
        case 8:
            if (FreeImage_IsTransparent(image) || !plainGreyPalette(image)) return {};
            return {1, 1};
        case 24:
            return {3, 1};
        case 32:
            return {4, 1};
        default:
            return {};
        }
    case FIT_UINT16:
        return {1, 2};
    case FIT_RGB16:
        return {3, 2};
    case FIT_RGBA16:
        return {4, 2};
    default:
        return {};
    }
}

// The processors this process may use (affinity and CPU quota), not the machine's: a run pinned
// to one core resizes on one thread.
unsigned defaultThreads() noexcept
{
    return std::clamp(platform::usableCpuCount(), 1u, 16u);
}

} // namespace

bool rescaleHandles(FIBITMAP* image) noexcept
{
    return layoutOf(image).channels != 0;
}

Bitmap rescaleImage(FIBITMAP* image, int width, int height, FREE_IMAGE_FILTER filter, unsigned threads)
{
    const Layout layout = layoutOf(image);
    Filter f;
    const unsigned srcWidth = image ? FreeImage_GetWidth(image) : 0;
    const unsigned srcHeight = image ? FreeImage_GetHeight(image) : 0;
    const bool sameSize =
        static_cast<unsigned>(width) == srcWidth && static_cast<unsigned>(height) == srcHeight;
    if (layout.channels == 0 || !filterFor(filter, f) || sameSize || width <= 0 || height <= 0)
        return Bitmap(image ? FreeImage_Rescale(image, width, height, filter) : nullptr);
    if (threads == 0) threads = defaultThreads();

    try {
        Bitmap out(FreeImage_AllocateT(FreeImage_GetImageType(image), width, height,
                                       static_cast<int>(FreeImage_GetBPP(image)), 0, 0, 0));
        if (!out) return out;
        const Plane src = planeOf(image);
        const Plane dst = planeOf(out.get());
        const auto w = static_cast<unsigned>(width);
        const auto h = static_cast<unsigned>(height);
        if (layout.sampleBytes == 1) {
            switch (layout.channels) {
            case 1:
                rescalePlanes<std::uint8_t, 1>(src, srcWidth, srcHeight, dst, w, h, f, threads);
                break;
            case 3:
                rescalePlanes<std::uint8_t, 3>(src, srcWidth, srcHeight, dst, w, h, f, threads);
                break;
            default:
                rescalePlanes<std::uint8_t, 4>(src, srcWidth, srcHeight, dst, w, h, f, threads);
                break;
            }
        } else {
            switch (layout.channels) {
            case 1:
                rescalePlanes<std::uint16_t, 1>(src, srcWidth, srcHeight, dst, w, h, f, threads);
                break;
            case 3:
                rescalePlanes<std::uint16_t, 3>(src, srcWidth, srcHeight, dst, w, h, f, threads);
                break;
            default:
                rescalePlanes<std::uint16_t, 4>(src, srcWidth, srcHeight, dst, w, h, f, threads);
                break;
            }
        }
        FreeImage_CloneMetadata(out.get(), image); // with the resolution, as FreeImage_Rescale does
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace engine
