#include "engine/steps/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace engine {

namespace {

// The normalised half of a Gaussian kernel: weights[0] is the centre.
std::vector<float> gaussianKernel(double sigma)
{
    const int half = std::clamp(static_cast<int>(std::ceil(3.0 * sigma)), 1, 64);
    std::vector<float> weights(static_cast<std::size_t>(half) + 1);
    double sum = 0.0;
    for (int i = 0; i <= half; ++i) {
        weights[static_cast<std::size_t>(i)] = static_cast<float>(std::exp(-(i * i) / (2.0 * sigma * sigma)));
        sum += (i == 0 ? 1.0 : 2.0) * weights[static_cast<std::size_t>(i)];
    }
    for (float& w : weights)
        w = static_cast<float>(w / sum);
    return weights;
}

// The unsharp mask over samples of type T, `step` samples a pixel, the first three of which are
// colour. Rows are blurred across into a ring of 2 * half + 1 rows, then down as each picture row
// is finished; a row is rewritten only after every blurred row that needs its old values exists,
// so the picture is sharpened in place with a few rows of extra memory.
template <typename T>
void sharpenSamples(FIBITMAP* image, int step, const std::vector<float>& kernel, float strength)
{
    const int width = static_cast<int>(FreeImage_GetWidth(image));
    const int height = static_cast<int>(FreeImage_GetHeight(image));
    const int half = static_cast<int>(kernel.size()) - 1;
    const int ringRows = 2 * half + 1;
    const std::size_t rowFloats = static_cast<std::size_t>(width) * 3;
    std::vector<float> ring(rowFloats * static_cast<std::size_t>(ringRows));
    std::vector<float> column(rowFloats);
    const float top = static_cast<float>(std::numeric_limits<T>::max());

    const auto row = [image](int y) { return reinterpret_cast<T*>(FreeImage_GetScanLine(image, y)); };
    const auto blurAcross = [&](int y) {
        const T* in = row(y);
        float* out = ring.data() + rowFloats * static_cast<std::size_t>(y % ringRows);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                float sum = kernel[0] * static_cast<float>(in[x * step + c]);
                for (int k = 1; k <= half; ++k) {
                    const int left = std::max(x - k, 0), right = std::min(x + k, width - 1);
                    sum += kernel[static_cast<std::size_t>(k)] * (static_cast<float>(in[left * step + c]) +
                                                                  static_cast<float>(in[right * step + c]));
                }
                out[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = sum;
            }
        }
    };
    const auto blurred = [&](int y) {
        return ring.data() + rowFloats * static_cast<std::size_t>(std::clamp(y, 0, height - 1) % ringRows);
    };

    int across = 0; // rows blurred across so far
    for (int y = 0; y < height; ++y) {
        for (; across < height && across <= y + half; ++across)
            blurAcross(across);
        std::fill(column.begin(), column.end(), 0.0f);
        for (int k = -half; k <= half; ++k) {
            const float w = kernel[static_cast<std::size_t>(std::abs(k))];
            const float* src = blurred(y + k);
            for (std::size_t i = 0; i < rowFloats; ++i)
                column[i] += w * src[i];
        }
        T* out = row(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                T& sample = out[x * step + c];
                const float value = static_cast<float>(sample);
                const float sharp =
                    value +
                    strength *
                        (value - column[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)]);
                sample = static_cast<T>(std::lround(std::clamp(sharp, 0.0f, top)));
            }
        }
    }
}

} // namespace

double sharpenStrength(int amountPercent, Size before, Size after) noexcept
{
    if (amountPercent <= 0 || after.width <= 0 || after.height <= 0) return 0.0;
    const double from = std::max(before.width, before.height);
    const double to = std::max(after.width, after.height);
    const double shrink = to > 0 ? from / to : 1.0; // 2.0: the picture is half its former size
    return amountPercent / 100.0 * std::clamp(shrink - 1.0, 0.0, 1.0);
}

Bitmap unsharpMask(Bitmap image, double radius, double strength)
{
    if (!image || !(strength > 0.0) || !(radius > 0.0)) return image;
    // The ring of blurred rows is sized by the radius; beyond 20 pixels a mask is no sharpening.
    const std::vector<float> kernel = gaussianKernel(std::min(radius, 20.0));
    const auto amount = static_cast<float>(std::min(strength, 10.0));
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image.get());
    const unsigned bpp = FreeImage_GetBPP(image.get());
    if (type == FIT_BITMAP && (bpp == 24 || bpp == 32)) {
        sharpenSamples<std::uint8_t>(image.get(), static_cast<int>(bpp / 8), kernel, amount);
    } else if (type == FIT_RGB16 || type == FIT_RGBA16) {
        sharpenSamples<std::uint16_t>(image.get(), type == FIT_RGB16 ? 3 : 4, kernel, amount);
    }
    return image;
}

Bitmap sharpenAfterResize(Bitmap image, const settings::TransformSettings& s, Size before)
{
    if (!image || s.sharpenAmount <= 0) return image;
    const Size after{static_cast<int>(FreeImage_GetWidth(image.get())),
                     static_cast<int>(FreeImage_GetHeight(image.get()))};
    return unsharpMask(std::move(image), s.sharpenRadius, sharpenStrength(s.sharpenAmount, before, after));
}

} // namespace engine
