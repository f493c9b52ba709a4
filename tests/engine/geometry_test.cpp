/*
 * Tests the engine's geometry steps. These are computing a resize target from transform settings,
 * mapping resize algorithm codes to FreeImage filters, and resizing, rotating and flipping
 * bitmaps. Small helpers build TransformSettings with only resizing or only rotation switched on,
 * and read a bitmap's size back through FreeImage. The image tests move ownership of a bitmap into
 * each step. They then compare the returned FIBITMAP pointer with the one given, to tell when a
 * step handed its input back instead of building a new bitmap. Table-driven cases use SCOPED_TRACE
 * so that a failure names its case.
 */
#include "engine/steps/geometry.h"
#include "settings/vocabulary.h"

#include "support/colour_fixtures.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using engine::Size;

// These are the colours compared against fixtures::pixelAt, which returns settings::Rgb.
constexpr settings::Rgb kRed{255, 0, 0};
constexpr settings::Rgb kWhite{255, 255, 255};

// Turns resizing on with both sides in the same unit code. In the table below, unit 0 acts as
// pixels, unit 1 as percent, type 0 as all images and type 1 as large images only.
settings::TransformSettings resizeTo(int width, int height, int unit = 0, bool keepRatio = true, int type = 0)
{
    settings::TransformSettings s;
    s.doImageResize = true;
    s.imageWidth = width;
    s.imageHeight = height;
    s.imageWidthUnit = settings::valueOfCode<settings::SizeUnit>(unit);
    s.imageHeightUnit = settings::valueOfCode<settings::SizeUnit>(unit);
    s.keepAspectRatio = keepRatio;
    s.imageResizeType = settings::valueOfCode<settings::ResizeType>(type);
    return s;
}

// Turns only rotation on. The background colour is given as six hex digits, the same form as the
// FF0000 used for red in the tests below.
settings::TransformSettings rotateBy(int angle, int type = 0, const char* background = "000000")
{
    settings::TransformSettings s;
    s.doImageRotation = true;
    s.imageRotation = angle;
    s.imageRotationType = settings::valueOfCode<settings::RotationType>(type);
    s.imageRotationBackColor = background;
    return s;
}

// FreeImage reports width and height as unsigned, so they are cast to int to compare with
// engine::Size.
Size sizeOf(const engine::Bitmap& b)
{
    return {static_cast<int>(FreeImage_GetWidth(b.get())), static_cast<int>(FreeImage_GetHeight(b.get()))};
}

// One row of the resize table. expected is nullopt when resizeTarget must report that there is no
// size to resize to.
struct ResizeCase {
    const char* what;
    settings::TransformSettings settings;
    Size source;
    std::optional<Size> expected;
};

TEST(ResizeTarget, FollowsUnitsAspectRatioAndLargeImagesRule)
{
    // These two settings are built by hand: one has resizing switched off, and one has a width
    // unit of code 2, which the table expects to yield no target.
    settings::TransformSettings off = resizeTo(800, 600);
    off.doImageResize = false;
    settings::TransformSettings badUnit = resizeTo(50, 50);
    badUnit.imageWidthUnit = settings::valueOfCode<settings::SizeUnit>(2);

    // Worked numbers: 3000x4000 into 800x600 takes the height ratio 600/4000 = 0.15, giving a
    // width of 450. 50 % of 3001 is 1500.5, expected as 1500 (half to even), while 1501.5 becomes
    // 1502. With type 1, 1600x1200 is not smaller than 1920x1080 both ways, so it is scaled by
    // 1920/1600 = 1.2 to 1920x1440.
    const ResizeCase cases[] = {
        {"landscape fits the box", resizeTo(800, 600), {4000, 3000}, Size{800, 600}},
        {"portrait: the height governs, single-precision ratio",
         resizeTo(800, 600),
         {3000, 4000},
         Size{450, 600}},
        {"landscape ignores the target height", resizeTo(1000, 1), {4000, 2000}, Size{1000, 500}},
        {"percent rounds halves to even", resizeTo(50, 50, 1, false), {3001, 2001}, Size{1500, 1000}},
        {"percent rounds halves up to even", resizeTo(50, 50, 1, false), {3003, 1001}, Size{1502, 500}},
        {"percent with the ratio kept", resizeTo(50, 50, 1), {3001, 2001}, Size{1500, 1000}},
        {"50 percent of 6000x4000", resizeTo(50, 50, 1), {6000, 4000}, Size{3000, 2000}},
        {"no ratio: both targets as given", resizeTo(640, 640, 0, false), {4000, 3000}, Size{640, 640}},
        {"large images: taller than the target",
         resizeTo(1920, 1080, 0, true, 1),
         {1600, 1200},
         Size{1920, 1440}},
        {"large images: smaller both ways", resizeTo(1920, 1080, 0, true, 1), {1280, 720}, std::nullopt},
        {"all images: small ones grow", resizeTo(1920, 1080, 0, true, 0), {1280, 720}, Size{1920, 1080}},
        {"same size", resizeTo(4000, 3000), {4000, 3000}, std::nullopt},
        {"kept ratio lands on the same size", resizeTo(800, 1), {800, 600}, std::nullopt},
        {"zero width", resizeTo(0, 600), {4000, 3000}, std::nullopt},
        {"negative height", resizeTo(800, -1), {4000, 3000}, std::nullopt},
        {"unknown unit", badUnit, {4000, 3000}, std::nullopt},
        {"resizing off", off, {4000, 3000}, std::nullopt},
        {"a thin strip keeps one pixel", resizeTo(1, 1), {4000, 2000}, Size{1, 1}},
    };
    // The thin strip expects 1x1 although 2000 x 1/4000 is half a pixel, so a side is kept at one
    // pixel at least. The 800x1 case lands on 800x600, the source size, and so expects nullopt.
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the optionals checks both whether a target exists and, if so, its size.
        EXPECT_EQ(engine::resizeTarget(c.settings, c.source), c.expected);
    }
}

TEST(ResizeFilter, MapsAlgorithmCodes)
{
    // Codes 0 to 5 each map to their own filter. Code 6 and code -1 lie outside that range and
    // both get FILTER_BICUBIC.
    const std::pair<int, FREE_IMAGE_FILTER> cases[] = {
        {0, FILTER_BOX},        {1, FILTER_BILINEAR}, {2, FILTER_BSPLINE}, {3, FILTER_BICUBIC},
        {4, FILTER_CATMULLROM}, {5, FILTER_LANCZOS3}, {6, FILTER_BICUBIC}, {-1, FILTER_BICUBIC},
    };
    // The code is streamed into the failure message because this loop has no SCOPED_TRACE.
    for (auto [code, filter] : cases)
        EXPECT_EQ(engine::resizeFilter(settings::valueOfCode<settings::ResizeAlgorithm>(code)), filter)
            << "code " << code;
}

TEST(ResizeImage, RescalesAndLeavesUnchangedImagesAlone)
{
    engine::Bitmap grey = fixtures::solidBitmap(64, 48, 24, {128, 128, 128});
    // The last two arguments are the full source size the target is computed from. Here that is
    // the bitmap's own 64x48, so 50 % gives 32x24.
    engine::Bitmap half = engine::resizeImage(std::move(grey), resizeTo(50, 50, 1), 64, 48);
    ASSERT_TRUE(half);
    EXPECT_EQ(sizeOf(half), (Size{32, 24}));
    // A flat picture stays flat through any filter (allow one level for filter rounding).
    const settings::Rgb c = fixtures::pixelAt(half.get(), 16, 12);
    EXPECT_NEAR(c.r, 128, 1);
    EXPECT_NEAR(c.b, 128, 1);

    // When a bitmap is already at its target, the same FIBITMAP comes back, so the pointer saved
    // before the move must equal the result.
    FIBITMAP* before = half.get();
    engine::Bitmap same = engine::resizeImage(std::move(half), resizeTo(32, 24), 32, 24);
    EXPECT_EQ(same.get(), before);
    // A null bitmap with a zero source size yields an empty Bitmap.
    EXPECT_FALSE(engine::resizeImage(nullptr, resizeTo(32, 24), 0, 0));

    // A half-size decode already at the 50 % target of the full size comes back untouched; one
    // that is not (a 40 % target) is rescaled to the full size's target.
    engine::Bitmap halfDecode = fixtures::patternBitmap(32, 24);
    FIBITMAP* decodedHalf = halfDecode.get();
    engine::Bitmap kept = engine::resizeImage(std::move(halfDecode), resizeTo(50, 50, 1), 64, 48);
    EXPECT_EQ(kept.get(), decodedHalf);
    // 40 % of 64x48 is 25.6 by 19.2, so the result must match what resizeTarget computes for the
    // full size, not for the 32x24 input.
    engine::Bitmap smaller = engine::resizeImage(std::move(kept), resizeTo(40, 40, 1), 64, 48);
    ASSERT_TRUE(smaller);
    EXPECT_EQ(sizeOf(smaller), *engine::resizeTarget(resizeTo(40, 40, 1), {64, 48}));
}

TEST(ResizeImage, AnAbsurdTargetFailsTheFileInsteadOfExhaustingMemory)
{
    // 30000 percent of a 64x48 picture would still be fine; of 4000 x 3000 it is not.
    const std::optional<Size> huge = engine::resizeTarget(resizeTo(30000, 30000, 1), {4000, 3000});
    ASSERT_TRUE(huge);
    EXPECT_EQ(*huge, (Size{1'200'000, 900'000}));
    // The same pixel size given directly fails, as does an enormous percentage. 30000 % of 8x6 is
    // only 2400x1800 and succeeds.
    EXPECT_FALSE(engine::resizeImage(fixtures::patternBitmap(8, 6), resizeTo(1'200'000, 900'000), 8, 6));
    EXPECT_FALSE(engine::resizeImage(fixtures::patternBitmap(8, 6), resizeTo(2'000'000'000, 100, 1), 8, 6));
    EXPECT_TRUE(engine::resizeImage(fixtures::patternBitmap(8, 6), resizeTo(30000, 30000, 1), 8, 6));
}

TEST(RotateImage, NinetyDegreesSwapsTheSizeAndTurnsCounterClockwise)
{
    engine::Bitmap image = fixtures::solidBitmap(40, 30, 24, kWhite);
    // RGBQUAD fields are laid out blue, green, red, reserved, so this is pure red. FreeImage scan
    // lines run bottom-up, which makes row 29 of 30 the visible top.
    RGBQUAD red{0, 0, 255, 0};
    FreeImage_SetPixelColor(image.get(), 0, 29, &red); // top-left corner as seen
    engine::Bitmap turned = engine::rotateImage(std::move(image), rotateBy(90, 0, "FF0000"));
    ASSERT_TRUE(turned);
    // A quarter turn of a 40x30 bitmap gives 30x40.
    EXPECT_EQ(sizeOf(turned), (Size{30, 40}));
    EXPECT_EQ(fixtures::pixelAt(turned.get(), 0, 0), kRed); // now the bottom-left corner
}

TEST(RotateImage, FourQuarterTurnsGiveTheOriginal)
{
    engine::Bitmap original = fixtures::patternBitmap(9, 5);
    // The clone is an independent copy to rotate, which leaves the original untouched for the
    // final comparison.
    engine::Bitmap image(FreeImage_Clone(original.get()));
    // With odd sides of 9 and 5, the middle column and row must also land back in place after four
    // 90-degree turns.
    for (int i = 0; i < 4; ++i)
        image = engine::rotateImage(std::move(image), rotateBy(90));
    ASSERT_TRUE(image);
    EXPECT_TRUE(fixtures::samePixels(image.get(), original.get()));
}

TEST(RotateImage, FortyFiveDegreesPaintsTheCornersWithTheBackground)
{
    engine::Bitmap turned =
        engine::rotateImage(fixtures::solidBitmap(32, 32, 24, kWhite), rotateBy(45, 0, "FF0000"));
    ASSERT_TRUE(turned);
    const Size size = sizeOf(turned);
    EXPECT_GT(size.width, 32); // the bounding box of the turned square
    EXPECT_EQ(size.width, size.height);
    // All four corners of the bounding box lie outside the turned square, so they take the FF0000
    // background.
    for (auto [x, y] :
         {std::pair{0, 0}, {size.width - 1, 0}, {0, size.height - 1}, {size.width - 1, size.height - 1}})
        EXPECT_EQ(fixtures::pixelAt(turned.get(), x, y), kRed) << x << "," << y;
    EXPECT_EQ(fixtures::pixelAt(turned.get(), size.width / 2, size.height / 2), kWhite);
}

TEST(RotateImage, AdvancedRotationKeepsTheSize)
{
    // Rotation type 1 turns within the original frame. The size stays 40x30 while the pixels
    // differ from a fresh copy of the same pattern.
    engine::Bitmap turned = engine::rotateImage(fixtures::patternBitmap(40, 30), rotateBy(30, 1));
    ASSERT_TRUE(turned);
    EXPECT_EQ(sizeOf(turned), (Size{40, 30}));
    EXPECT_FALSE(fixtures::samePixels(turned.get(), fixtures::patternBitmap(40, 30).get()));
}

TEST(RotateImage, OtherDepthsTurnAs24Bits)
{
    // A 16-bit-per-channel pixel of full red (65535, 0, 0) must come back as 24-bit red.
    engine::Bitmap deep = engine::rotateImage(fixtures::rgb16Bitmap(8, 6, 65535, 0, 0), rotateBy(90));
    ASSERT_TRUE(deep);
    EXPECT_EQ(FreeImage_GetBPP(deep.get()), 24u);
    EXPECT_EQ(fixtures::pixelAt(deep.get(), 0, 0), kRed);

    // An 8-bit grey ramp is converted to 24 bits before it is turned.
    engine::Bitmap grey = engine::rotateImage(fixtures::greyRamp(6, {0, 100, 200}), rotateBy(90));
    ASSERT_TRUE(grey);
    EXPECT_EQ(FreeImage_GetBPP(grey.get()), 24u);
    EXPECT_EQ(sizeOf(grey), (Size{6, 3}));
}

TEST(RotateImage, AnglesOutsideTheOpenRangeAndOtherTypesDoNothing)
{
    settings::TransformSettings off = rotateBy(90);
    off.doImageRotation = false;
    // Angles of 0 and 360, beyond 360, and negative, as well as type code 2 and rotation switched
    // off, all leave the bitmap as given.
    const settings::TransformSettings cases[] = {rotateBy(0),   rotateBy(360),   rotateBy(-90),
                                                 rotateBy(450), rotateBy(90, 2), off};
    for (const auto& s : cases) {
        engine::Bitmap image = fixtures::greyRamp(4, {1, 2, 3});
        FIBITMAP* before = image.get();
        // Each case builds a fresh bitmap because the previous one was moved into rotateImage.
        engine::Bitmap after = engine::rotateImage(std::move(image), s);
        EXPECT_EQ(after.get(), before)
            << "angle " << s.imageRotation << " type " << settings::codeOf(s.imageRotationType);
        EXPECT_EQ(FreeImage_GetBPP(after.get()), 8u); // not even converted
    }
}

TEST(FlipImage, BothFlipsEqualAHalfTurnInPlace)
{
    settings::TransformSettings both;
    both.doImageFlipHorizontal = true;
    both.doImageFlipVertical = true;
    engine::Bitmap flipped = fixtures::patternBitmap(7, 5);
    FIBITMAP* before = flipped.get();
    flipped = engine::flipImage(std::move(flipped), both);
    // Flipping works in place, so the pointer is unchanged.
    EXPECT_EQ(flipped.get(), before);

    engine::Bitmap turned = engine::rotateImage(fixtures::patternBitmap(7, 5), rotateBy(180));
    ASSERT_TRUE(turned);
    // Mirroring both ways must equal a 180-degree turn of a fresh copy of the same pattern.
    EXPECT_TRUE(fixtures::samePixels(flipped.get(), turned.get()));
}

TEST(FlipImage, HorizontalMirrorsLeftAndRight)
{
    settings::TransformSettings horizontal;
    horizontal.doImageFlipHorizontal = true;
    engine::Bitmap flipped = engine::flipImage(fixtures::patternBitmap(7, 5), horizontal);
    engine::Bitmap original = fixtures::patternBitmap(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(fixtures::pixelAt(flipped.get(), x, y), fixtures::pixelAt(original.get(), 6 - x, y));
}

TEST(GeometrySteps, AnEmptyBitmapComesStraightBack)
{
    // Rotation, resizing and horizontal flipping are all on, so each step would have work to do if
    // it were given a bitmap.
    settings::TransformSettings all = rotateBy(90);
    all.doImageResize = true;
    all.imageWidth = 10;
    all.imageHeight = 10;
    all.doImageFlipHorizontal = true;
    EXPECT_FALSE(engine::rotateImage(nullptr, all));
    EXPECT_FALSE(engine::resizeImage(nullptr, all, 20, 20));
    EXPECT_FALSE(engine::flipImage(nullptr, all));
}

} // namespace
