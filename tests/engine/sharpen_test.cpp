// Sharpening after a downscale: how strong it is for a given shrink, and what the unsharp mask
// does to flat areas, edges and alpha, in 8 and 16 bits per channel.
#include "engine/steps/sharpen.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using engine::Bitmap;
using engine::Size;

TEST(Sharpen, StrengthFollowsTheShrink)
{
    const struct {
        int amount;
        Size before, after;
        double strength;
    } cases[] = {
        {100, {4000, 3000}, {2000, 1500}, 1.0},  // half the size: the full amount
        {100, {4000, 3000}, {1000, 750}, 1.0},   // more than that: still the full amount
        {100, {4000, 3000}, {3200, 2400}, 0.25}, // a slight shrink: a little
        {150, {3000, 4000}, {1200, 1600}, 1.5},  // portrait, by the longer side
        {100, {2000, 1500}, {2000, 1500}, 0.0},  // not resized
        {100, {1000, 750}, {2000, 1500}, 0.0},   // enlarged
        {0, {4000, 3000}, {1000, 750}, 0.0},     // off
        {-20, {4000, 3000}, {1000, 750}, 0.0},   // a negative amount is off too
        {100, {4000, 3000}, {0, 0}, 0.0},        // nothing left to sharpen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.amount << "% " << c.before.width << " -> " << c.after.width);
        EXPECT_NEAR(engine::sharpenStrength(c.amount, c.before, c.after), c.strength, 1e-9);
    }
}

// A picture whose left half is `dark` and right half `bright`, in every colour sample.
Bitmap edge8(int bpp, std::uint8_t dark, std::uint8_t bright)
{
    Bitmap b(FreeImage_Allocate(32, 8, bpp));
    for (int y = 0; y < 8; ++y) {
        BYTE* row = FreeImage_GetScanLine(b.get(), y);
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < bpp / 8; ++c)
                row[x * (bpp / 8) + c] = c == 3 ? 77 : (x < 16 ? dark : bright);
    }
    return b;
}

std::uint8_t sample8(const Bitmap& b, int x, int c = 0)
{
    const int step = static_cast<int>(FreeImage_GetBPP(b.get())) / 8;
    return FreeImage_GetScanLine(b.get(), 4)[x * step + c];
}

TEST(Sharpen, EdgesGainContrastFlatAreasStay)
{
    for (int bpp : {24, 32}) {
        SCOPED_TRACE(bpp);
        Bitmap b = engine::unsharpMask(edge8(bpp, 100, 150), 1.0, 1.0);
        EXPECT_EQ(sample8(b, 2), 100); // far from the edge: unchanged
        EXPECT_EQ(sample8(b, 29), 150);
        EXPECT_LT(sample8(b, 15), 100);                  // the dark side of the edge darker
        EXPECT_GT(sample8(b, 16), 150);                  // the bright side brighter
        if (bpp == 32) EXPECT_EQ(sample8(b, 15, 3), 77); // alpha untouched
    }
    // Overshoot is clipped at black and white, not wrapped.
    Bitmap hard = engine::unsharpMask(edge8(24, 0, 255), 2.0, 5.0);
    EXPECT_EQ(sample8(hard, 15), 0);
    EXPECT_EQ(sample8(hard, 16), 255);
}

TEST(Sharpen, SixteenBitPicturesKeepTheirDepth)
{
    Bitmap b(FreeImage_AllocateT(FIT_RGB16, 32, 8));
    for (int y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(b.get(), y));
        for (int x = 0; x < 32; ++x)
            row[x] = x < 16 ? FIRGB16{20000, 20000, 20000} : FIRGB16{30000, 30000, 30000};
    }
    b = engine::unsharpMask(std::move(b), 1.0, 1.0);
    ASSERT_EQ(FreeImage_GetImageType(b.get()), FIT_RGB16);
    const auto* row = reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(b.get(), 4));
    EXPECT_EQ(row[2].red, 20000);
    EXPECT_LT(row[15].green, 20000);
    EXPECT_GT(row[16].blue, 30000);
}

TEST(Sharpen, NothingToDoLeavesThePictureAlone)
{
    for (const auto& [radius, strength] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}, std::pair{-1.0, 1.0}}) {
        Bitmap b = engine::unsharpMask(edge8(24, 100, 150), radius, strength);
        EXPECT_EQ(sample8(b, 15), 100);
        EXPECT_EQ(sample8(b, 16), 150);
    }
    EXPECT_FALSE(engine::unsharpMask(nullptr, 1.0, 1.0));
    // A picture no taller than the blur and a single pixel survive.
    Bitmap tiny(FreeImage_Allocate(1, 1, 24));
    tiny = engine::unsharpMask(std::move(tiny), 3.0, 1.0);
    EXPECT_TRUE(tiny);
}

} // namespace
