// Headerless pixel import and the orientation step after it, with any header size and image size
// the settings can hold. Input: a 14-byte prologue (load code, header size, width, height as
// little-endian 32-bit numbers, EXIF orientation), then the file's bytes.
//
// Sizes between 64 MiB and the import limit are passed over: they are legal but only cost time
// and memory here; sizes past the limit, negative and overflowing ones are all tried.
#include "fuzz_support.h"

#include "decoder/loading.h"
#include "engine/bitmap.h"
#include "engine/decode/loading.h"
#include "settings/conversion_settings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::int32_t readInt32(const std::uint8_t* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<std::int32_t>(v);
}

constexpr std::size_t kPrologue = 14;
constexpr std::int64_t kMaxFuzzedBytes = std::int64_t{64} << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kPrologue) return -1;
    const settings::RawLoadAs code =
        data[0] & 1 ? settings::RawLoadAs::RawBits16 : settings::RawLoadAs::RawBits8;
    settings::InputSettings in;
    in.rawLoadAs = code;
    in.rawHeaderSize = readInt32(data + 1);
    in.rawImageWidth = readInt32(data + 5);
    in.rawImageHeight = readInt32(data + 9);
    const int orientation = data[13] % 10;
    const std::string_view file(reinterpret_cast<const char*>(data + kPrologue), size - kPrologue);

    const int bytesPerPixel = code == settings::RawLoadAs::RawBits8 ? 1 : 2;
    const long double wanted = static_cast<long double>(in.rawImageWidth) * in.rawImageHeight * bytesPerPixel;
    if (in.rawImageWidth > 0 && in.rawImageHeight > 0 && wanted > kMaxFuzzedBytes &&
        wanted <= decoder::kMaxRawImportBytes) {
        return -1;
    }

    const std::string path = fuzz::writeScratchFile("pixels.raw", file);
    engine::Bitmap image = decoder::importRawBits(path, code, in);
    if (!image) return 0;

    FIBITMAP* b = image.get();
    FUZZ_CHECK(static_cast<int>(FreeImage_GetBPP(b)) == 8 * bytesPerPixel);
    FUZZ_CHECK(in.rawHeaderSize >= 0 && static_cast<std::size_t>(in.rawHeaderSize) < file.size());
    const int width = static_cast<int>(FreeImage_GetWidth(b));
    const int height = static_cast<int>(FreeImage_GetHeight(b));
    if (in.rawImageWidth != 0 && in.rawImageHeight != 0) {
        FUZZ_CHECK(width == in.rawImageWidth && height == in.rawImageHeight);
    }
    // The first row on top holds the first bytes after the header.
    const std::string_view pixels = file.substr(static_cast<std::size_t>(in.rawHeaderSize));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerPixel;
    const std::size_t compared = std::min(rowBytes, pixels.size());
    FUZZ_CHECK(std::memcmp(FreeImage_GetScanLine(b, height - 1), pixels.data(), compared) == 0);

    engine::Bitmap upright = engine::applyOrientation(std::move(image), orientation);
    // FreeImage turns 8-bit pictures but not 16-bit 5-6-5 ones: those may come back empty.
    if (!upright) {
        FUZZ_CHECK(bytesPerPixel == 2);
        return 0;
    }
    const bool turned = orientation >= 5 && orientation <= 8;
    FUZZ_CHECK(static_cast<int>(FreeImage_GetWidth(upright.get())) == (turned ? height : width));
    FUZZ_CHECK(static_cast<int>(FreeImage_GetHeight(upright.get())) == (turned ? width : height));
    return 0;
}
