// The JPEG writer: the bytes FreeImage's JPEG writer makes for every save setting and the markers it
// copies, and the banded encode: the same bytes whatever the number of threads, the same pixels as
// the file without restart markers.
#include "engine/output/jpeg_writer.h"

#include "engine/bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using engine::Bitmap;
using engine::JpegStripes;

// Smooth ramps with a little noise (fixed seed): every block has detail to code, and the chroma
// varies across 2 x 2 blocks, so subsampling and colour order both show in the bytes.
Bitmap picture(unsigned width, unsigned height, unsigned bpp)
{
    Bitmap image(
        FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), static_cast<int>(bpp)));
    // An 8-bit image gets a palette that maps each index i to the grey (i, i, i), so it reads as a
    // greyscale picture.
    if (bpp == 8) {
        RGBQUAD* palette = FreeImage_GetPalette(image.get());
        for (int i = 0; i < 256; ++i)
            palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
    }
    std::uint32_t state = 2024;
    // bpp is 8, 24 or 32 here, giving 1, 3 or 4 bytes per pixel.
    const unsigned channels = bpp / 8;
    for (unsigned y = 0; y < height; ++y) {
        // Only width x channels bytes of each row are written, leaving the padding to the 4-byte
        // boundary alone.
        BYTE* row = FreeImage_GetScanLine(image.get(), static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                state = state * 1664525u + 1013904223u;
                // Each channel has its own slope in x and y. state >> 28 then adds noise from 0 to
                // 15 before the value wraps to a byte.
                const unsigned ramp = (x * (c + 1) * 7 + y * (3 - c) * 5) & 0xFF;
                row[x * channels + c] = static_cast<BYTE>((ramp + (state >> 28)) & 0xFF);
            }
        }
    }
    FreeImage_SetDotsPerMeterX(image.get(), 11811); // 300 dpi
    FreeImage_SetDotsPerMeterY(image.get(), 2835);  // 72 dpi
    return image;
}

// Produces reference bytes from FreeImage's own saver. The result is empty if saving or reading
// back the memory stream fails.
std::vector<unsigned char> freeImageJpeg(FIBITMAP* image, int flags)
{
    FIMEMORY* memory = FreeImage_OpenMemory();
    std::vector<unsigned char> bytes;
    BYTE* data = nullptr;
    DWORD size = 0;
    if (FreeImage_SaveToMemory(FIF_JPEG, image, memory, flags) &&
        FreeImage_AcquireMemory(memory, &data, &size))
        bytes.assign(data, data + size);
    FreeImage_CloseMemory(memory);
    return bytes;
}

// Default stripes are used unless a test asks for bands. JpegBytes is copied into a vector to
// compare with the reference.
std::vector<unsigned char> ours(FIBITMAP* image, int flags, const JpegStripes& stripes = {})
{
    const engine::JpegBytes bytes = engine::writeJpeg(image, flags, stripes);
    return {bytes.begin(), bytes.end()};
}

Bitmap decoded(const std::vector<unsigned char>& bytes)
{
    // The stream reads the caller's buffer, so bytes must stay alive until the load is done; the
    // const_cast only suits FreeImage's non-const parameter.
    FIMEMORY* memory =
        FreeImage_OpenMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    // JPEG_ACCURATE selects FreeImage's slower, exact decoding, and every file here is decoded
    // with it.
    Bitmap image(FreeImage_LoadFromMemory(FIF_JPEG, memory, JPEG_ACCURATE));
    FreeImage_CloseMemory(memory);
    return image;
}

bool samePixels(FIBITMAP* a, FIBITMAP* b)
{
    if (!a || !b || FreeImage_GetWidth(a) != FreeImage_GetWidth(b) ||
        FreeImage_GetHeight(a) != FreeImage_GetHeight(b) || FreeImage_GetBPP(a) != FreeImage_GetBPP(b))
        return false;
    // FreeImage_GetLine counts only a row's pixel bytes without padding, so pad bytes never cause
    // a mismatch.
    const unsigned lineBytes = FreeImage_GetLine(a);
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
        if (std::memcmp(FreeImage_GetScanLine(a, static_cast<int>(y)),
                        FreeImage_GetScanLine(b, static_cast<int>(y)), lineBytes) != 0)
            return false;
    return true;
}

// Count equals length because ASCII and BYTE elements take one byte each. The tag is deleted
// afterwards since FreeImage_SetMetadata keeps its own copy.
void addTag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key, FREE_IMAGE_MDTYPE type,
            const void* value, DWORD length)
{
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, key);
    FreeImage_SetTagType(tag, type);
    FreeImage_SetTagLength(tag, length);
    FreeImage_SetTagCount(tag, length);
    FreeImage_SetTagValue(tag, value);
    FreeImage_SetMetadata(model, image, key, tag);
    FreeImage_DeleteTag(tag);
}

struct FlagCase {
    const char* name;
    int flags;
};

// Quality sits in the low bits and is combined by OR with subsampling and mode bits. Flags 0 and
// JPEG_QUALITYAVERAGE leave the quality to FreeImage's own settings.
constexpr FlagCase kFlagCases[] = {
    {"default", 0},
    {"quality 95, 4:2:0", 95 | JPEG_SUBSAMPLING_420},
    {"quality 100, 4:4:4", 100 | JPEG_SUBSAMPLING_444},
    {"quality 80, 4:2:2", 80 | JPEG_SUBSAMPLING_422},
    {"quality 60, 4:1:1", 60 | JPEG_SUBSAMPLING_411},
    {"quality 1", 1},
    {"named quality", JPEG_QUALITYAVERAGE},
    {"baseline, no markers", 90 | JPEG_BASELINE | JPEG_SUBSAMPLING_420},
    {"optimised tables", 90 | JPEG_OPTIMIZE | JPEG_SUBSAMPLING_422},
    {"progressive", 85 | JPEG_PROGRESSIVE},
    {"progressive, optimised, 4:4:4", 85 | JPEG_PROGRESSIVE | JPEG_OPTIMIZE | JPEG_SUBSAMPLING_444},
};

TEST(JpegWriter, WritesFreeImagesBytesForEverySettingAndMarker)
{
    // Odd sizes: partial blocks at the right and bottom edges, rows padded to 4 bytes.
    Bitmap colour = picture(61, 37, 24);
    Bitmap grey = picture(45, 29, 8);
    Bitmap withMarkers = picture(33, 17, 24);
    const std::string comment = "a comment";
    addTag(withMarkers.get(), FIMD_COMMENTS, "Comment", FIDT_ASCII, comment.c_str(),
           static_cast<DWORD>(comment.size() + 1));
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    addTag(withMarkers.get(), FIMD_XMP, "XMLPacket", FIDT_ASCII, xmp.c_str(), static_cast<DWORD>(xmp.size()));
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    addTag(withMarkers.get(), FIMD_EXIF_RAW, "ExifRaw", FIDT_BYTE, exif, sizeof exif);
    // A profile of more than one marker's worth, split as FreeImage splits it.
    std::vector<unsigned char> profile(70000);
    for (std::size_t i = 0; i < profile.size(); ++i)
        profile[i] = static_cast<unsigned char>(i * 31);
    FreeImage_CreateICCProfile(withMarkers.get(), profile.data(), static_cast<long>(profile.size()));

    for (FIBITMAP* image : {colour.get(), grey.get(), withMarkers.get()}) {
        // Each picture, including the one carrying comment, XMP, Exif and ICC data, must be
        // accepted at flags 0 before its bytes are compared.
        ASSERT_TRUE(engine::jpegWriterTakes(image, 0));
        for (const FlagCase& c : kFlagCases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(FreeImage_GetBPP(image)) + " bits, " +
                         std::to_string(FreeImage_GetWidth(image)) + " wide");
            const std::vector<unsigned char> reference = freeImageJpeg(image, c.flags);
            // The reference must be non-empty; otherwise an empty result from writeJpeg would
            // compare equal to it.
            ASSERT_FALSE(reference.empty());
            EXPECT_EQ(ours(image, c.flags), reference);
            // Bands never apply below their size.
            EXPECT_EQ(ours(image, c.flags, JpegStripes{1000000, 2}), reference) << "bands below their size";
            // Nor to progressive files or optimised tables, which a band cannot code alone.
            if (c.flags & (JPEG_PROGRESSIVE | JPEG_OPTIMIZE))
                EXPECT_EQ(ours(image, c.flags, JpegStripes{1, 2}), reference) << "banded";
        }
    }
}

TEST(JpegWriter, LeavesToFreeImageWhatItDoesNotWriteTheSame)
{
    Bitmap withThumbnail = picture(40, 30, 24);
    Bitmap thumbnail = picture(8, 6, 24);
    FreeImage_SetThumbnail(withThumbnail.get(), thumbnail.get());
    Bitmap withIptc = picture(40, 30, 24);
    const std::string caption = "caption";
    addTag(withIptc.get(), FIMD_IPTC, "Caption-Abstract", FIDT_ASCII, caption.c_str(),
           static_cast<DWORD>(caption.size() + 1));
    Bitmap alpha = picture(40, 30, 32);
    Bitmap palette = picture(40, 30, 8);
    // Changing one palette entry makes the 8-bit image a coloured palette instead of a grey ramp.
    FreeImage_GetPalette(palette.get())[3].rgbRed = 200; // no longer a grey ramp
    for (FIBITMAP* image :
         {withThumbnail.get(), withIptc.get(), alpha.get(), palette.get(), static_cast<FIBITMAP*>(nullptr)}) {
        // Each of these, and a null image, is refused at quality 95, and writeJpeg then returns no
        // bytes.
        EXPECT_FALSE(engine::jpegWriterTakes(image, 95));
        EXPECT_TRUE(engine::writeJpeg(image, 95).empty());
    }
}

TEST(JpegWriter, BandsGiveOneFileWhateverTheThreadsAndTheSamePixels)
{
    struct BandCase {
        unsigned width, height, bpp;
        int flags;
    };
    // Heights that end in a partial row of blocks and ones that do not; every sampling.
    const BandCase cases[] = {
        {67, 1043, 24, 95 | JPEG_SUBSAMPLING_420},
        {50, 1024, 24, 90 | JPEG_SUBSAMPLING_444},
        {71, 777, 24, 90 | JPEG_SUBSAMPLING_422},
        {70, 600, 24, 75 | JPEG_SUBSAMPLING_411},
        {43, 901, 8, 95},
        {64, 1200, 24, 0},
    };
    // Against the block rows: 1043 leaves 3 rows over the 16-row 4:2:0 blocks, and 777 and 901
    // leave 1 and 5 over 8 rows. 1024, 600 and 1200 divide evenly.
    for (const BandCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.bpp) + " bits, flags " + std::to_string(c.flags));
        Bitmap image = picture(c.width, c.height, c.bpp);
        // A size of 1 in the first field lets every picture here be split into bands.
        ASSERT_TRUE(engine::jpegSplits(image.get(), c.flags, JpegStripes{1, 2}));
        const std::vector<unsigned char> single = ours(image.get(), c.flags, JpegStripes{1, 1});
        ASSERT_FALSE(single.empty());
        // Two, three and five threads must each give exactly the one-thread bytes.
        for (unsigned threads : {2u, 3u, 5u})
            EXPECT_EQ(ours(image.get(), c.flags, JpegStripes{1, threads}), single) << threads << " threads";
        const std::vector<unsigned char> plain = freeImageJpeg(image.get(), c.flags);
        EXPECT_NE(single, plain); // it does carry restart markers
        Bitmap banded = decoded(single);
        Bitmap reference = decoded(plain);
        ASSERT_TRUE(banded);
        // Both files are decoded the same way, and the banded file must give the same pixels as
        // FreeImage's.
        EXPECT_TRUE(samePixels(banded.get(), reference.get()));
    }
}

} // namespace
