#include "engine/decode/loading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace engine {

using settings::RawLoadAs;
using settings::RawToneMapping;

namespace {

// The custom metadata tag that carries the full decode's size on a half-size picture (two LONGs).
constexpr const char* kFullSizeTag = "PixelvaneFullDecodeSize";

} // namespace

FullDecodeSize takeFullDecodeSize(FIBITMAP* image) noexcept
{
    FullDecodeSize full;
    if (!image) return full;
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_CUSTOM, image, kFullSizeTag, &tag) || !tag) return full;
    if (FreeImage_GetTagType(tag) == FIDT_LONG && FreeImage_GetTagCount(tag) == 2) {
        const auto* size = static_cast<const DWORD*>(FreeImage_GetTagValue(tag));
        full = {size[0], size[1]};
    }
    (void)FreeImage_SetMetadata(FIMD_CUSTOM, image, kFullSizeTag, nullptr);
    return full;
}

bool markFullDecodeSize(FIBITMAP* image, FullDecodeSize full) noexcept
{
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return false;
    const DWORD size[2] = {full.width, full.height};
    const bool marked = FreeImage_SetTagKey(tag, kFullSizeTag) && FreeImage_SetTagType(tag, FIDT_LONG) &&
                        FreeImage_SetTagCount(tag, 2) && FreeImage_SetTagLength(tag, sizeof size) &&
                        FreeImage_SetTagValue(tag, size) &&
                        FreeImage_SetMetadata(FIMD_CUSTOM, image, kFullSizeTag, tag);
    FreeImage_DeleteTag(tag);
    return marked;
}

// Why `path` could not be opened (`error`), in the words a list of failed inputs uses for the
// common cases.
Failure openFailure(const std::string& path, int error)
{
    struct stat info {};
    if (error == ENOENT && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return Failure{FailureKind::Unreadable, std::string(kBrokenLink)};
    if (error == EACCES) return Failure{FailureKind::Unreadable, std::string(kPermissionDenied)};
    return systemFailure(FailureKind::Unreadable, error);
}

// What the path names, before it is opened: a device or a pipe is never opened at all (opening
// some has effects of its own), a broken link or an empty file is said as such.
Failure inputPathFailure(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return openFailure(path, errno);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return Failure{FailureKind::Unreadable, std::string(kNotARegularFile)};
    // /proc/self/mem and its kind say size 0 too: nothing of the kind is opened.
    if (S_ISREG(info.st_mode) && info.st_size == 0)
        return Failure{FailureKind::Unreadable, std::string(kEmptyFile)};
    return {};
}

// The input must be a regular file: a folder fails with the system's words, anything else that is
// no file (a pipe, a device, which a decoder would wait on or read without end) as not a file.
Failure checkReadable(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) return systemFailure(FailureKind::Unreadable, errno);
    if (S_ISDIR(info.st_mode)) return systemFailure(FailureKind::Unreadable, EISDIR);
    if (!S_ISREG(info.st_mode)) return Failure{FailureKind::Unreadable, std::string(kNotARegularFile)};
    if (info.st_size == 0) return Failure{FailureKind::Unreadable, std::string(kEmptyFile)};
    return {};
}

platform::UniqueFd openInput(const std::string& path, Failure& why)
{
    why = inputPathFailure(path);
    if (why.failed()) return {};
    // Not blocking: a pipe among the inputs is refused below instead of waiting for a writer.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        why = openFailure(path, errno);
        return fd;
    }
    why = checkReadable(fd.get());
    if (why.failed()) fd.reset();
    return fd;
}

namespace {

// Fattal's gradient-domain operator builds a pyramid of the picture down to this size and gives up
// when the shorter side is smaller.
constexpr unsigned kGradientDomainMinSide = 32;

// `image` grown to at least `minSide` pixels each way by mirroring it at its right and upper
// edges (the picture keeps its place at the top left and its range of values).
Bitmap mirroredOut(FIBITMAP* image, unsigned minSide)
{
    const unsigned w = FreeImage_GetWidth(image);
    const unsigned h = FreeImage_GetHeight(image);
    const unsigned bytes = FreeImage_GetBPP(image) / 8;
    const unsigned grownW = std::max(w, minSide);
    const unsigned grownH = std::max(h, minSide);
    Bitmap grown(FreeImage_AllocateT(FreeImage_GetImageType(image), static_cast<int>(grownW),
                                     static_cast<int>(grownH), static_cast<int>(FreeImage_GetBPP(image))));
    if (!grown || bytes == 0) return {};
    auto mirror = [](unsigned i, unsigned n) {
        const unsigned m = i % (2 * n);
        return m < n ? m : 2 * n - 1 - m;
    };
    for (unsigned y = 0; y < grownH; ++y) {
        // FreeImage's rows run bottom up: row grownH - 1 - y is the y-th from the top.
        const BYTE* from = FreeImage_GetScanLine(image, static_cast<int>(h - 1 - mirror(y, h)));
        BYTE* to = FreeImage_GetScanLine(grown.get(), static_cast<int>(grownH - 1 - y));
        for (unsigned x = 0; x < grownW; ++x)
            std::copy_n(from + std::size_t{mirror(x, w)} * bytes, bytes, to + std::size_t{x} * bytes);
    }
    return grown;
}

// Every pixel of one colour: nothing for an operator to compress.
bool isFlat(FIBITMAP* image)
{
    const unsigned w = FreeImage_GetWidth(image);
    const unsigned h = FreeImage_GetHeight(image);
    const unsigned bytes = FreeImage_GetBPP(image) / 8;
    if (bytes == 0) return false;
    const BYTE* first = FreeImage_GetScanLine(image, 0);
    for (unsigned y = 0; y < h; ++y) {
        const BYTE* line = FreeImage_GetScanLine(image, static_cast<int>(y));
        for (unsigned x = 0; x < w; ++x)
            if (!std::equal(first, first + bytes, line + std::size_t{x} * bytes)) return false;
    }
    return true;
}

// The gradient-domain operator for any size: a picture with a side under the operator's minimum
// is mirrored out to it, mapped, and cut back to its own size; a picture of one colour, which the
// operator refuses (it has no gradient) and leaks a copy of when it does, is converted linearly.
FIBITMAP* gradientDomain(FIBITMAP* image, double colorSaturation, double attenuation)
{
    if (isFlat(image)) return FreeImage_ConvertTo24Bits(image);
    const unsigned w = FreeImage_GetWidth(image);
    const unsigned h = FreeImage_GetHeight(image);
    FIBITMAP* mapped = nullptr;
    if (std::min(w, h) >= kGradientDomainMinSide) {
        mapped = FreeImage_TmoFattal02(image, colorSaturation, attenuation);
    } else if (Bitmap grown = mirroredOut(image, kGradientDomainMinSide)) {
        const Bitmap whole(FreeImage_TmoFattal02(grown.get(), colorSaturation, attenuation));
        if (whole) mapped = FreeImage_Copy(whole.get(), 0, 0, static_cast<int>(w), static_cast<int>(h));
    }
    return mapped;
}

} // namespace

Bitmap toneMap(Bitmap image, const settings::InputSettings& in) noexcept
{
    if (!image) return {};
    if (in.rawLoadAs != RawLoadAs::Rgb48Half && in.rawLoadAs != RawLoadAs::Rgb48) return image;
    FIBITMAP* mapped = nullptr;
    // The operators' parameters: display gamma and exposure for Drago, intensity and contrast for
    // Reinhard, compression and saturation for Fattal.
    constexpr double kDragoGamma = 2.2, kDragoExposure = 0.0;
    constexpr double kReinhardIntensity = 0.0, kReinhardContrast = 0.0;
    constexpr double kFattalColorSaturation = 0.5, kFattalAttenuation = 0.85;
    switch (in.rawToneMapping) {
    case RawToneMapping::Linear:
        mapped = FreeImage_ConvertTo24Bits(image.get());
        break;
    case RawToneMapping::Drago:
        mapped = FreeImage_TmoDrago03(image.get(), kDragoGamma, kDragoExposure);
        break;
    case RawToneMapping::Reinhard:
        mapped = FreeImage_TmoReinhard05(image.get(), kReinhardIntensity, kReinhardContrast);
        break;
    case RawToneMapping::Fattal:
        mapped = gradientDomain(image.get(), kFattalColorSaturation, kFattalAttenuation);
        break;
    default:
        return image;
    }
    return Bitmap(mapped); // the operator's input is freed here; a failed operator fails the file
}

Bitmap applyOrientation(Bitmap image, int orientation) noexcept
{
    if (!image) return {};
    auto rotate = [](Bitmap in, double degreesCounterClockwise) {
        return Bitmap(FreeImage_Rotate(in.get(), degreesCounterClockwise));
    };
    switch (orientation) {
    case 2:
        FreeImage_FlipHorizontal(image.get());
        return image;
    case 3:
        return rotate(std::move(image), 180);
    case 4:
        FreeImage_FlipVertical(image.get());
        return image;
    case 5:
        image = rotate(std::move(image), 270);
        break; // transpose: a quarter turn clockwise, then mirror
    case 6:
        return rotate(std::move(image), 270);
    case 7:
        image = rotate(std::move(image), 90);
        break; // transverse: a quarter turn anticlockwise, then mirror
    case 8:
        return rotate(std::move(image), 90);
    default:
        return image;
    }
    if (image) FreeImage_FlipHorizontal(image.get());
    return image;
}

} // namespace engine
