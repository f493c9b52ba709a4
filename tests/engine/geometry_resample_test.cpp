/*
 * Checks that engine::rescaleImage gives exactly the same picture as FreeImage_Rescale. It runs
 * every combination of six image kinds, six filters, sixteen size pairs, and one or four threads.
 * testPicture builds seeded noise with hard bars, plus a resolution and a comment tag.
 * expectSamePicture compares type, size, resolution, metadata count, palette and pixel rows. A
 * second test confirms that palette and transparent 8-bit pictures, and null, are not handled by
 * rescaleHandles. Those pictures still come out of rescaleImage equal to FreeImage's own result.
 */
#include "engine/steps/geometry_resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

// A kind pairs a FreeImage image type with its bits per pixel. Both are passed to
// FreeImage_AllocateT.
struct Kind {
    const char* name;
    FREE_IMAGE_TYPE type;
    int bpp;
};

constexpr Kind kKinds[] = {
    {"8-bit grey", FIT_BITMAP, 8},   {"24-bit", FIT_BITMAP, 24}, {"32-bit", FIT_BITMAP, 32},
    {"16-bit grey", FIT_UINT16, 16}, {"48-bit", FIT_RGB16, 48},  {"64-bit", FIT_RGBA16, 64},
};

constexpr FREE_IMAGE_FILTER kFilters[] = {FILTER_BOX,     FILTER_BILINEAR,   FILTER_BSPLINE,
                                          FILTER_BICUBIC, FILTER_CATMULLROM, FILTER_LANCZOS3};

// Noise with hard black and white bars, so the sharpening filters overshoot and get clamped.
engine::Bitmap testPicture(const Kind& kind, int width, int height, unsigned seed)
{
    engine::Bitmap b(FreeImage_AllocateT(kind.type, width, height, kind.bpp, 0, 0, 0));
    std::mt19937 random(seed);
    const unsigned lineBytes = FreeImage_GetLine(b.get());
    // Standard bitmaps hold one byte per sample and the 16-bit types two. The loop writes one
    // sample at a time across the whole row.
    const unsigned sampleBytes = kind.type == FIT_BITMAP ? 1 : 2;
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(b.get(), y);
        for (unsigned i = 0; i < lineBytes; i += sampleBytes) {
            // The byte offset divided by the bytes per pixel gives the pixel column. For a 48-bit
            // picture, 6 bytes per pixel, offset 12 is column 2. Columns 3 and 4 of every seven
            // become full-white and black bars.
            const unsigned column = i / (static_cast<unsigned>(kind.bpp) / 8);
            std::uint16_t v = static_cast<std::uint16_t>(random());
            if (column % 7 == 3) v = 0xFFFF;
            if (column % 7 == 4) v = 0;
            // Only sampleBytes bytes of v are copied. 0xFFFF and 0 give all-ones and all-zero
            // samples at either width.
            std::memcpy(row + i, &v, sampleBytes);
        }
    }
    // The two axes get different values, so a lost or swapped resolution shows up in
    // expectSamePicture.
    FreeImage_SetDotsPerMeterX(b.get(), 2835);
    FreeImage_SetDotsPerMeterY(b.get(), 3780);
    FITAG* tag = FreeImage_CreateTag();
    const std::string comment = "resample test";
    FreeImage_SetTagKey(tag, "Comment");
    FreeImage_SetTagType(tag, FIDT_ASCII);
    // Length and count include the terminating null of the comment text.
    FreeImage_SetTagLength(tag, static_cast<DWORD>(comment.size() + 1));
    FreeImage_SetTagCount(tag, static_cast<DWORD>(comment.size() + 1));
    FreeImage_SetTagValue(tag, comment.c_str());
    FreeImage_SetMetadata(FIMD_COMMENTS, b.get(), "Comment", tag);
    FreeImage_DeleteTag(tag);
    return b;
}

// Same kind, size, palette, resolution, metadata and pixels (the padding at row ends aside).
void expectSamePicture(FIBITMAP* expected, FIBITMAP* actual)
{
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(actual, nullptr);
    ASSERT_EQ(FreeImage_GetImageType(actual), FreeImage_GetImageType(expected));
    ASSERT_EQ(FreeImage_GetBPP(actual), FreeImage_GetBPP(expected));
    ASSERT_EQ(FreeImage_GetWidth(actual), FreeImage_GetWidth(expected));
    ASSERT_EQ(FreeImage_GetHeight(actual), FreeImage_GetHeight(expected));
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(actual), FreeImage_GetDotsPerMeterX(expected));
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(actual), FreeImage_GetDotsPerMeterY(expected));
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_COMMENTS, actual),
              FreeImage_GetMetadataCount(FIMD_COMMENTS, expected));
    EXPECT_EQ(FreeImage_GetColorsUsed(actual), FreeImage_GetColorsUsed(expected));
    // Palettes are compared only when the expected picture has one. The 16-bit kinds have none.
    if (FreeImage_GetColorsUsed(expected) > 0)
        EXPECT_EQ(std::memcmp(FreeImage_GetPalette(actual), FreeImage_GetPalette(expected),
                              FreeImage_GetColorsUsed(expected) * sizeof(RGBQUAD)),
                  0);
    // FreeImage_GetLine is the row width in bytes without the end-of-row padding, so the padding
    // never takes part. Only the first differing row is reported.
    const unsigned lineBytes = FreeImage_GetLine(expected);
    for (unsigned y = 0; y < FreeImage_GetHeight(expected); ++y) {
        if (std::memcmp(FreeImage_GetScanLine(actual, y), FreeImage_GetScanLine(expected, y), lineBytes) !=
            0) {
            ADD_FAILURE() << "row " << y << " differs";
            return;
        }
    }
}

struct SizeCase {
    int width, height;     // source
    int toWidth, toHeight; // target
};

// Shrinking and growing each way, one side kept, extreme ratios and single pixels; both pass
// orders (across first when the picture gets no wider, down first otherwise).
constexpr SizeCase kSizes[] = {
    {37, 23, 18, 11}, {37, 23, 74, 46}, {37, 23, 37, 11},     {37, 23, 20, 23},
    {37, 23, 80, 10}, {37, 23, 10, 60}, {37, 23, 1, 1},       {37, 23, 1, 50},
    {5, 4, 3, 2},     {3, 40, 200, 5},  {1, 1, 9, 7},         {64, 48, 32, 24},
    {64, 48, 21, 16}, {16, 9, 16, 10},  {301, 207, 150, 103}, {120, 90, 241, 181},
};

TEST(RescaleImage, MatchesFreeImageForEveryFilterKindAndSize)
{
    // The seed advances for each kind and size, so every source has different but reproducible
    // noise.
    unsigned seed = 1;
    for (const Kind& kind : kKinds) {
        for (const SizeCase& size : kSizes) {
            const engine::Bitmap source = testPicture(kind, size.width, size.height, seed++);
            // Every listed kind must be handled by rescaleImage itself. Otherwise the comparison
            // would only be FreeImage against FreeImage.
            ASSERT_TRUE(engine::rescaleHandles(source.get())) << kind.name;
            for (const FREE_IMAGE_FILTER filter : kFilters) {
                SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " to " + std::to_string(size.toWidth) + "x" +
                             std::to_string(size.toHeight) + " filter " + std::to_string(filter));
                const engine::Bitmap expected(
                    FreeImage_Rescale(source.get(), size.toWidth, size.toHeight, filter));
                // One and four threads must both match, so splitting the work must not change a
                // single byte.
                for (const unsigned threads : {1u, 4u}) {
                    const engine::Bitmap actual =
                        engine::rescaleImage(source.get(), size.toWidth, size.toHeight, filter, threads);
                    expectSamePicture(expected.get(), actual.get());
                }
            }
        }
    }
}

TEST(RescaleImage, LeavesOtherKindsToFreeImage)
{
    // A colour palette and a transparent grey picture come out as FreeImage makes them (24 and
    // 32 bits), through FreeImage itself.
    engine::Bitmap palette(FreeImage_Allocate(20, 10, 8));
    RGBQUAD* entries = FreeImage_GetPalette(palette.get());
    // The entries are not grey, which makes this a colour palette. Pixel indices x*13+y*7 stay
    // below 256 for this 20×10 picture.
    for (unsigned i = 0; i < 256; ++i)
        entries[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2), 0};
    for (unsigned y = 0; y < 10; ++y)
        for (unsigned x = 0; x < 20; ++x)
            FreeImage_GetScanLine(palette.get(), y)[x] = static_cast<BYTE>(x * 13 + y * 7);
    engine::Bitmap transparentGrey(FreeImage_Allocate(20, 10, 8));
    BYTE alpha[256];
    std::memset(alpha, 255, sizeof alpha);
    // Index 0 is fully transparent and every other index opaque.
    alpha[0] = 0;
    FreeImage_SetTransparencyTable(transparentGrey.get(), alpha, 256);

    for (FIBITMAP* source : {palette.get(), transparentGrey.get()}) {
        EXPECT_FALSE(engine::rescaleHandles(source));
        const engine::Bitmap expected(FreeImage_Rescale(source, 7, 4, FILTER_BICUBIC));
        // No thread count is passed, so the default argument is used.
        const engine::Bitmap actual = engine::rescaleImage(source, 7, 4, FILTER_BICUBIC);
        expectSamePicture(expected.get(), actual.get());
    }
    // A null picture is reported as not handled.
    EXPECT_FALSE(engine::rescaleHandles(nullptr));
}

} // namespace
