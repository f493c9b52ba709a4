/*
 * Tests the engine's colour steps (correctColours, makeGreyscale, applyThreshold) and
 * convertToTargetDepth on their output, using bitmaps from the colour fixtures. Each step takes
 * its Bitmap by move and returns one. The tests check the returned bit depth and pixels, and,
 * where nothing needed converting, that the very same FIBITMAP came back. correction() turns
 * correction on with neutral values, so each case states only what differs.
 */
#include "engine/output/output_encoding.h"
#include "engine/steps/colour.h"

#include "support/colour_fixtures.h"

#include <gtest/gtest.h>

namespace {

// Defaults are neutral: brightness 0, contrast 0, gamma 1, no invert, with doImageColorCorrection
// set so the step runs.
settings::AdjustmentSettings correction(int brightness = 0, int contrast = 0, float gamma = 1.0f,
                                        bool invert = false)
{
    settings::AdjustmentSettings s;
    s.doImageColorCorrection = true;
    s.imageBrightness = brightness;
    s.imageContrast = contrast;
    s.imageGamma = gamma;
    s.imageInvert = invert;
    return s;
}

TEST(CorrectColours, A48BitImageIsCorrectedAt24Bits)
{
    // 100 * 257 is 8-bit level 100 spread over 16 bits. Inverting it gives 255 - 100 = 155 in a
    // 24-bit result, which shows the 48-bit picture was brought down to 24 bits and then adjusted.
    engine::Bitmap image = fixtures::rgb16Bitmap(8, 8, 100 * 257, 100 * 257, 100 * 257);
    engine::Bitmap corrected = engine::correctColours(std::move(image), correction(0, 0, 1.0f, true));
    ASSERT_TRUE(corrected);
    EXPECT_EQ(FreeImage_GetImageType(corrected.get()), FIT_BITMAP);
    EXPECT_EQ(FreeImage_GetBPP(corrected.get()), 24u);
    EXPECT_EQ(fixtures::pixelAt(corrected.get(), 3, 3), (settings::Rgb{155, 155, 155}));
}

TEST(CorrectColours, DepthsTheAdjustmentCannotTakeAreConvertedTo24Bits)
{
    // Pairs of input depth and expected output depth: 1, 4 and 16 bits become 24; 8, 24 and 32
    // stay as they are.
    const std::pair<int, unsigned> cases[] = {{1, 24}, {4, 24}, {16, 24}, {8, 8}, {24, 24}, {32, 32}};
    for (auto [bpp, expected] : cases) {
        SCOPED_TRACE(bpp);
        // A freshly allocated bitmap: only its depth matters here, not its pixels.
        engine::Bitmap image(FreeImage_Allocate(4, 4, bpp));
        engine::Bitmap corrected = engine::correctColours(std::move(image), correction(20));
        ASSERT_TRUE(corrected);
        EXPECT_EQ(FreeImage_GetBPP(corrected.get()), expected);
    }
}

TEST(CorrectColours, InvertBrightnessAndNeutralValues)
{
    engine::Bitmap inverted =
        engine::correctColours(fixtures::solidBitmap(4, 4, 24, {10, 20, 30}), correction(0, 0, 1.0f, true));
    // Each channel is inverted as 255 minus its value: 10, 20, 30 become 245, 235, 225.
    EXPECT_EQ(fixtures::pixelAt(inverted.get(), 1, 1), (settings::Rgb{245, 235, 225}));

    engine::Bitmap brighter =
        engine::correctColours(fixtures::solidBitmap(4, 4, 24, {100, 100, 100}), correction(50));
    EXPECT_GT(fixtures::pixelAt(brighter.get(), 1, 1).r, 100);

    // Neutral values with the flag on still run the adjustment: the same bitmap, the same pixels.
    engine::Bitmap pattern = fixtures::patternBitmap(6, 6);
    // The raw pointer is kept before the move so the test can check the same allocation is
    // returned.
    FIBITMAP* before = pattern.get();
    engine::Bitmap neutral = engine::correctColours(std::move(pattern), correction());
    EXPECT_EQ(neutral.get(), before);
    // A second patternBitmap is the reference, which relies on the fixture drawing the same pixels
    // each time.
    EXPECT_TRUE(fixtures::samePixels(neutral.get(), fixtures::patternBitmap(6, 6).get()));
}

TEST(CorrectColours, OffLeavesEvenA48BitImageAlone)
{
    // Brightness 50 would change the pixels, so an unchanged pointer and 48 bpp show the flag
    // alone skips the step, depth conversion included.
    settings::AdjustmentSettings off = correction(50);
    off.doImageColorCorrection = false;
    engine::Bitmap image = fixtures::rgb16Bitmap(4, 4, 1, 2, 3);
    FIBITMAP* before = image.get();
    engine::Bitmap after = engine::correctColours(std::move(image), off);
    EXPECT_EQ(after.get(), before);
    EXPECT_EQ(FreeImage_GetBPP(after.get()), 48u);
}

TEST(GreyscaleAndThreshold, GiveBlackBelowTheLevelAndWhiteFromIt)
{
    settings::AdjustmentSettings s;
    s.doImageGreyscale = true;
    s.doImageThreshold = true;
    s.imageThreshold = 128;
    // A 24-bit strip of grey levels around the threshold, plus pure colours.
    engine::Bitmap strip(FreeImage_Allocate(6, 2, 24));
    // 127, 128 and 129 sit on either side of threshold 128. Pure blue has a dark grey level, so it
    // must end black.
    const settings::Rgb colours[] = {{0, 0, 0},       {127, 127, 127}, {128, 128, 128},
                                     {129, 129, 129}, {255, 255, 255}, {0, 0, 255}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
            // RGBQUAD holds blue, green, red, reserved in that order, so the channels are swapped
            // from Rgb.
            RGBQUAD q{colours[x].b, colours[x].g, colours[x].r, 0};
            FreeImage_SetPixelColor(strip.get(), x, y, &q);
        }

    engine::Bitmap grey = engine::makeGreyscale(std::move(strip), s);
    ASSERT_TRUE(grey);
    EXPECT_EQ(FreeImage_GetBPP(grey.get()), 8u);
    engine::Bitmap bw = engine::applyThreshold(std::move(grey), s);
    ASSERT_TRUE(bw);
    ASSERT_EQ(FreeImage_GetBPP(bw.get()), 1u);
    const settings::Rgb black{0, 0, 0}, white{255, 255, 255};
    const settings::Rgb expected[] = {black, black, white, white, white, black}; // pure blue is dark
    // Checked on row 1; both rows were filled alike.
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(fixtures::pixelAt(bw.get(), x, 1), expected[x]) << "x " << x;

    // A jpg with automatic depth chooses from the 24-bit load: back to 24 bits, still black and white.
    engine::ConversionJob job;
    job.outputExtension = "jpg";
    job.automaticDepth = true;
    // Given load depth 24 and allowed depths "8,24", the test expects job.targetBitDepth set to 24
    // and the 1-bit picture widened to 24 bits, still only black and white.
    engine::Bitmap saved = engine::convertToTargetDepth(std::move(bw), job, 24, "8,24");
    ASSERT_TRUE(saved);
    EXPECT_EQ(job.targetBitDepth, 24);
    EXPECT_EQ(FreeImage_GetBPP(saved.get()), 24u);
    EXPECT_EQ(fixtures::pixelAt(saved.get(), 1, 0), black);
    EXPECT_EQ(fixtures::pixelAt(saved.get(), 2, 0), white);
}

TEST(GreyscaleAndThreshold, DeepImagesAndTheLow8BitsOfTheLevel)
{
    settings::AdjustmentSettings s;
    s.doImageGreyscale = true;
    // White at 16 bits per channel must come out as grey 255 at 8 bits.
    engine::Bitmap grey = engine::makeGreyscale(fixtures::rgb16Bitmap(4, 4, 65535, 65535, 65535), s);
    ASSERT_TRUE(grey);
    EXPECT_EQ(FreeImage_GetBPP(grey.get()), 8u);
    EXPECT_EQ(fixtures::pixelAt(grey.get(), 0, 0), (settings::Rgb{255, 255, 255}));

    // An 8-bit grey picture is already greyscale: no copy.
    engine::Bitmap ramp = fixtures::greyRamp(2, {10, 200});
    FIBITMAP* before = ramp.get();
    // The same pointer back means makeGreyscale returned its input untouched.
    EXPECT_EQ(engine::makeGreyscale(std::move(ramp), s).get(), before);

    settings::AdjustmentSettings t;
    t.doImageThreshold = true;
    t.imageThreshold = 256 + 100; // stored out of range: only its low 8 bits count
    // 356 & 255 = 100, so at threshold 100 level 99 goes black and level 100 goes white.
    engine::Bitmap bw = engine::applyThreshold(fixtures::greyRamp(2, {99, 100}), t);
    ASSERT_TRUE(bw);
    EXPECT_EQ(fixtures::pixelAt(bw.get(), 0, 0), (settings::Rgb{0, 0, 0}));
    EXPECT_EQ(fixtures::pixelAt(bw.get(), 1, 0), (settings::Rgb{255, 255, 255}));

    // A 48-bit input with greyscale off still ends as a 1-bit bitmap.
    engine::Bitmap deep = engine::applyThreshold(fixtures::rgb16Bitmap(4, 4, 0, 0, 0), t);
    ASSERT_TRUE(deep);
    EXPECT_EQ(FreeImage_GetBPP(deep.get()), 1u);
}

TEST(ColourSteps, AnEmptyBitmapComesStraightBack)
{
    settings::AdjustmentSettings s = correction(10);
    s.doImageGreyscale = true;
    s.doImageThreshold = true;
    // A null bitmap returns an empty one from each step, even with every flag on.
    EXPECT_FALSE(engine::correctColours(nullptr, s));
    EXPECT_FALSE(engine::makeGreyscale(nullptr, s));
    EXPECT_FALSE(engine::applyThreshold(nullptr, s));
}

} // namespace
