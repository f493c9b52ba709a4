#include "engine/steps/geometry.h"

#include "engine/output/output_encoding.h"
#include "engine/steps/geometry_resample.h"

#include <cmath>
#include <limits>

namespace engine {

namespace {

// Nearest integer with halves going to the even neighbour (1500.5 gives 1500, 1000.5 gives
// 1000), independent of the floating-point rounding mode; saturates at the int range so an
// absurd percentage cannot overflow.
long long roundHalfEven(double x) noexcept
{
    if (!(x > -1e18 && x < 1e18)) return x > 0 ? std::numeric_limits<long long>::max() : 0;
    const double low = std::floor(x);
    const double diff = x - low;
    double r = low;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(low, 2.0) != 0.0)) r = low + 1.0;
    return static_cast<long long>(r);
}

int clampToInt(long long v) noexcept
{
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// A target side from its setting and unit: pixels as given, or a percentage of the current side.
long long targetSide(std::int32_t value, settings::SizeUnit unit, int current) noexcept
{
    switch (unit) {
    case settings::SizeUnit::Pixels:
        return value;
    case settings::SizeUnit::Percent:
        return roundHalfEven(value / 100.0 * current);
    }
    return 0; // a unit no settings file should hold
}

} // namespace

bool fitsResizeLimit(Size target, unsigned bitsPerPixel) noexcept
{
    const std::int64_t rowBytes = (std::int64_t{target.width} * bitsPerPixel + 7) / 8;
    return rowBytes * target.height <= kMaxResizedImageBytes;
}

FREE_IMAGE_FILTER resizeFilter(settings::ResizeAlgorithm algorithm) noexcept
{
    using settings::ResizeAlgorithm;
    switch (algorithm) {
    case ResizeAlgorithm::Box:
        return FILTER_BOX;
    case ResizeAlgorithm::Bilinear:
        return FILTER_BILINEAR;
    case ResizeAlgorithm::BSpline:
        return FILTER_BSPLINE;
    case ResizeAlgorithm::Bicubic:
        return FILTER_BICUBIC;
    case ResizeAlgorithm::CatmullRom:
        return FILTER_CATMULLROM;
    case ResizeAlgorithm::Lanczos:
        return FILTER_LANCZOS3;
    }
    return FILTER_BICUBIC; // an algorithm no settings file should hold
}

std::optional<Size> resizeTarget(const settings::TransformSettings& s, Size current) noexcept
{
    const long long w = current.width;
    const long long h = current.height;
    if (!s.doImageResize || w <= 0 || h <= 0) return std::nullopt;

    const long long tw = targetSide(s.imageWidth, s.imageWidthUnit, current.width);
    const long long th = targetSide(s.imageHeight, s.imageHeightUnit, current.height);
    if (tw <= 0 || th <= 0) return std::nullopt;
    if (tw == w && th == h) return std::nullopt;
    // "Large Images": leave an image alone only when it is smaller than the target both ways.
    if (s.imageResizeType == settings::ResizeType::LargeImagesOnly && w < tw && h < th) return std::nullopt;

    long long fw = tw;
    long long fh = th;
    if (s.keepAspectRatio) {
        // The longer side's target governs; the ratio is kept in single precision, as the
        // stored sizes of earlier versions were computed that way (600 / 1.3333334f gives 450).
        if (w >= h) {
            const float ratio = static_cast<float>(w) / static_cast<float>(h);
            fh = roundHalfEven(static_cast<double>(tw) / static_cast<double>(ratio));
        } else {
            const float ratio = static_cast<float>(h) / static_cast<float>(w);
            fw = roundHalfEven(static_cast<double>(th) / static_cast<double>(ratio));
        }
    }
    // A very flat or very tall picture must not collapse to nothing: keep at least one pixel.
    const Size target{clampToInt(std::max(fw, 1LL)), clampToInt(std::max(fh, 1LL))};
    if (target == current) return std::nullopt; // rescaling to the same size only costs time
    return target;
}

Bitmap rotateImage(Bitmap image, const settings::TransformSettings& s)
{
    if (!image || !s.doImageRotation) return image;
    const int angle = s.imageRotation;
    if (angle <= 0 || angle >= 360) return image;
    const settings::RotationType type = s.imageRotationType;
    if (type != settings::RotationType::Simple && type != settings::RotationType::Advanced) return image;

    // FreeImage rotates 24- and 32-bit pictures with a colour background; everything else goes
    // through 24 bits so the background colour means a colour, not a palette index.
    const unsigned bpp = FreeImage_GetBPP(image.get());
    if (bpp <= 16 || bpp > 32) {
        image = convertTo24Bits(std::move(image));
        if (!image) return image;
    }
    const int w = static_cast<int>(FreeImage_GetWidth(image.get()));
    const int h = static_cast<int>(FreeImage_GetHeight(image.get()));

    if (type == settings::RotationType::Simple) {
        const settings::Rgb c = s.imageRotationBackColor.rgb();
        RGBQUAD background{};
        background.rgbBlue = c.b;
        background.rgbGreen = c.g;
        background.rgbRed = c.r;
        background.rgbReserved = 0;
        return Bitmap(FreeImage_Rotate(image.get(), static_cast<double>(angle), &background));
    }
    return Bitmap(
        FreeImage_RotateEx(image.get(), static_cast<double>(angle), 0.0, 0.0, w / 2.0, h / 2.0, FALSE));
}

Bitmap resizeImage(Bitmap image, const settings::TransformSettings& s, int width, int height,
                   unsigned threads)
{
    if (!image) return image;
    const std::optional<Size> target = resizeTarget(s, {width, height});
    if (!target) return image;
    // A half-size decode may already be the size asked: a "resample" to its own size is a copy.
    const Size own{static_cast<int>(FreeImage_GetWidth(image.get())),
                   static_cast<int>(FreeImage_GetHeight(image.get()))};
    if (*target == own) return image;
    if (!fitsResizeLimit(*target, FreeImage_GetBPP(image.get()))) return {};
    return rescaleImage(image.get(), target->width, target->height, resizeFilter(s.imageResizeAlgorithm),
                        threads);
}

Bitmap flipImage(Bitmap image, const settings::TransformSettings& s)
{
    if (!image) return image;
    if (s.doImageFlipHorizontal) FreeImage_FlipHorizontal(image.get());
    if (s.doImageFlipVertical) FreeImage_FlipVertical(image.get());
    return image;
}

} // namespace engine
