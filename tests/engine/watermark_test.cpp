/*
 * Tests of the watermark step: where an overlay lands inside an area for its anchor and offsets,
 * which area the frame settings give, how text splits into lines and lays out into a padded box,
 * and what applyWatermark leaves in a picture for text and image overlays. The Watermark fixture
 * keeps one set of settings, job, current image, counters, font registry and a WatermarkPictures
 * cache over a counting decoder. run() bundles them into the context applyWatermark takes, with or
 * without fonts. Image tests write their overlay into a scratch folder that file() creates on
 * first use and TearDown removes, and font tests skip when no face loads.
 */
#include "engine/decode/decoder.h"
#include "engine/steps/overlays.h"
#include "engine/steps/watermark.h"
#include "settings/vocabulary.h"

#include "platform/drawing.h"
#include "platform/fonts.h"
#include "support/overlays_pictures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>

namespace {

using engine::PixelRect;
using overlays_test::Pixel;
using overlays_test::pixelAt;
using overlays_test::solidPicture;

// ---- placement -------------------------------------------------------------------------------

struct PlaceCase {
    const char* what;
    // The rectangle the overlay is placed in, the whole picture or an inset inside a frame.
    PixelRect area;
    // Overlay width and height, the anchor as a numeric code turned into an OverlayAnchor by
    // valueOfCode, and the x and y offsets.
    int w, h, anchor, x, y;
    PixelRect expected;
};

TEST(WatermarkPlacement, AnchorsOffsetsAndCropping)
{
    const PixelRect picture{0, 0, 3000, 2000};
    // Traced numbers: bottom-right is 3000 - 200 - 10 = 2790 and 2000 - 40 - 10 = 1950. Top-center
    // is (3000 - 200) / 2 = 1400. Full-width centred is first cropped by the offset to 2990 wide,
    // then centred at (3000 - 2990) / 2 = 5. The odd case gives (101 - 20) / 2 = 40 and (51 - 20)
    // / 2 = 15. The negative case gives (100 - 111) / 2 = -5, with the -11 offset ignored. Framed
    // bottom-right is 50 + 2900 - 200 - 10 = 2740.
    const PlaceCase cases[] = {
        {"default bottom-right", picture, 200, 40, 8, 10, 10, {2790, 1950, 200, 40}},
        {"top-left", picture, 200, 40, 0, 10, 10, {10, 10, 200, 40}},
        {"top-center", picture, 200, 40, 1, 10, 10, {1400, 10, 200, 40}},
        {"top-right", picture, 200, 40, 2, 10, 10, {2790, 10, 200, 40}},
        {"middle-left", picture, 200, 40, 3, 10, 10, {10, 980, 200, 40}},
        {"middle-center", picture, 200, 40, 4, 10, 10, {1400, 980, 200, 40}},
        {"middle-right", picture, 200, 40, 5, 10, 10, {2790, 980, 200, 40}},
        {"bottom-left", picture, 200, 40, 6, 10, 10, {10, 1950, 200, 40}},
        {"bottom-center", picture, 200, 40, 7, 10, 10, {1400, 1950, 200, 40}},
        {"unknown anchor goes to the corner", picture, 200, 40, 9, 10, 10, {0, 0, 200, 40}},
        {"centre ignores the offset but the crop does not", picture, 3000, 40, 4, 10, 10, {5, 980, 2990, 40}},
        {"too tall: the top part is kept", picture, 100, 2500, 0, 10, 30, {10, 30, 100, 1970}},
        {"odd remainder truncates", {0, 0, 101, 51}, 20, 20, 4, 0, 0, {40, 15, 20, 20}},
        {"negative centre offset truncates toward zero",
         {0, 0, 100, 100},
         111,
         10,
         4,
         -11,
         0,
         {-5, 45, 111, 10}},
        {"inside a 50-pixel frame", {50, 50, 2900, 1900}, 200, 40, 0, 10, 10, {60, 60, 200, 40}},
        {"inside a frame, bottom-right", {50, 50, 2900, 1900}, 200, 40, 8, 10, 10, {2740, 1900, 200, 40}},
        {"offsets larger than the area leave nothing", picture, 200, 40, 0, 3000, 10, {3000, 10, 0, 40}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each whole rectangle is compared with PixelRect's ==, so position and cropped size must
        // both match.
        EXPECT_EQ(engine::placeOverlay(c.area, c.w, c.h,
                                       settings::valueOfCode<settings::OverlayAnchor>(c.anchor), c.x, c.y),
                  c.expected);
    }
}

TEST(WatermarkPlacement, FrameBoundaryOnlyWithTheFrameOn)
{
    settings::FrameSettings frame;
    frame.solidLeft = 50;
    frame.solidRight = 40;
    frame.solidTop = 30;
    frame.solidBottom = 20;
    // The braced expected rectangles are passed through this lambda because the commas inside
    // braces would split EXPECT_EQ's macro arguments.
    auto same = [](PixelRect a, PixelRect b) { return a == b; };
    // With no frame, even a Frame boundary gives the whole picture.
    frame.doFrame = settings::FrameKind::None;
    EXPECT_TRUE(
        same(engine::watermarkArea(frame, settings::Boundary::Frame, 3000, 2000), {0, 0, 3000, 2000}));
    frame.doFrame = settings::FrameKind::Solid;
    EXPECT_TRUE(
        same(engine::watermarkArea(frame, settings::Boundary::Image, 3000, 2000), {0, 0, 3000, 2000}));
    // The solid frame sides are taken off: x 50, y 30, width 3000 - 50 - 40 = 2910, height 2000 -
    // 30 - 20 = 1950.
    EXPECT_TRUE(
        same(engine::watermarkArea(frame, settings::Boundary::Frame, 3000, 2000), {50, 30, 2910, 1950}));
}

// ---- text layout -----------------------------------------------------------------------------

TEST(WatermarkText, LinesSplitAtEveryLineBreakTokenInAnyCase)
{
    using V = std::vector<std::string>;
    // The token is matched case-insensitively, and the text around it is kept as it is.
    EXPECT_EQ(engine::splitWatermarkLines("line one%EOL%line two"), (V{"line one", "line two"}));
    // Two tokens in a row give an empty line between them, and a trailing token gives an empty
    // last line.
    EXPECT_EQ(engine::splitWatermarkLines("a%eol%%Eol%b%eOl%"), (V{"a", "", "b", ""}));
    // A '%' that does not start a complete token stays in the text.
    EXPECT_EQ(engine::splitWatermarkLines("100% sure %eo"), (V{"100% sure %eo"}));
    // Empty text still gives one line, which is empty.
    EXPECT_EQ(engine::splitWatermarkLines(""), (V{""}));
}

TEST(WatermarkText, BoxLayoutPitchPaddingAndAlignment)
{
    const engine::LineSize one[] = {{120, 22}};
    // Padding 5 and leading 7; one line has no gap, so the leading never shows.
    auto single = engine::layoutTextBox(one, 5, 7, settings::TextAlignment::Right);
    // 120 + 2 × 5.
    EXPECT_EQ(single.width, 130);
    // 22 + 2 × 5.
    EXPECT_EQ(single.height, 32);
    // A single line always starts at the padding, whatever the alignment.
    EXPECT_EQ(single.lineX, std::vector<int>{5});
    EXPECT_EQ(single.lineY, std::vector<int>{5});

    const engine::LineSize two[] = {{100, 20}, {61, 24}};
    // Two lines of 20 and 24 pixels with padding 4 and leading 3.
    auto left = engine::layoutTextBox(two, 4, 3, settings::TextAlignment::Left);
    EXPECT_EQ(left.pitch, 27); // the taller line plus the leading
    // The widest line, 100, plus padding on both sides.
    EXPECT_EQ(left.width, 108);
    // One pitch per line but the last, plus the last line's height, plus padding top and bottom:
    // 27 + 24 + 8 = 59.
    EXPECT_EQ(left.height, 24 + 27 + 8);
    EXPECT_EQ(left.lineX, (std::vector<int>{4, 4}));
    // The second line starts one pitch below the first: 4 + 27.
    EXPECT_EQ(left.lineY, (std::vector<int>{4, 31}));
    EXPECT_EQ(engine::layoutTextBox(two, 4, 3, settings::TextAlignment::Center).lineX,
              (std::vector<int>{4, 24})); // round(47 / 2)
    // Right alignment puts the narrower line at padding + (100 − 61) = 43.
    EXPECT_EQ(engine::layoutTextBox(two, 4, 3, settings::TextAlignment::Right).lineX,
              (std::vector<int>{4, 43}));

    // Several lines are never smaller than 10 x 10 each.
    const engine::LineSize empty[] = {{0, 0}, {3, 4}};
    // With no padding or leading, each line counts as 10 × 10, giving 10 wide and 2 × 10 tall.
    auto tiny = engine::layoutTextBox(empty, 0, 0, settings::TextAlignment::Left);
    EXPECT_EQ(tiny.width, 10);
    EXPECT_EQ(tiny.height, 20);
}

// ---- rendering and the whole step ------------------------------------------------------------

class Watermark : public ::testing::Test {
  protected:
    // Each test starts from the default settings with a text watermark; image tests switch the
    // kind themselves.
    void SetUp() override
    {
        settings::resetToDefaults(m_settings, true);
        m_settings.watermark.doWatermark = settings::WatermarkKind::Text;
        m_current.inputPath = "/photos/DSC_0042.NEF";
        m_job.outputExtension = "jpg";
    }
    void TearDown() override
    {
        // m_dir is set only when file() was called, so tests without files remove nothing.
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }
    bool loadFont(int points = 14)
    {
        // The watermark slot gets the configured face at the requested point size, with bold and
        // italic derived from fontStyle; BoldItalic sets both.
        return m_fonts.load(platform::kWatermarkFontSlot,
                            {m_settings.watermark.font, points,
                             m_settings.watermark.fontStyle == settings::FontStyle::Bold ||
                                 m_settings.watermark.fontStyle == settings::FontStyle::BoldItalic,
                             m_settings.watermark.fontStyle == settings::FontStyle::Italic ||
                                 m_settings.watermark.fontStyle == settings::FontStyle::BoldItalic});
    }
    // Dereferences without a check, so it is called only after loadFont has succeeded.
    const platform::Font& font() const { return *m_fonts.font(platform::kWatermarkFontSlot); }
    engine::Bitmap run(engine::Bitmap picture, bool withFonts = true)
    {
        // withFonts false passes a null registry, the case where no font is loaded.
        return engine::applyWatermark(std::move(picture), {m_settings, m_job, m_current, m_counters,
                                                           withFonts ? &m_fonts : nullptr, &m_pictures});
    }
    std::string file(const std::string& name)
    {
        // Created lazily, so a test that writes no file leaves no folder behind.
        if (m_dir.empty()) m_dir = overlays_test::scratchFolder("watermark");
        return (m_dir / name).string();
    }

    settings::ConversionSettings m_settings;
    engine::ConversionJob m_job;
    engine::CurrentImage m_current;
    engine::NamingCounters m_counters;
    platform::FontRegistry m_fonts;
    std::filesystem::path m_dir;
    // Watermark images are decoded by the decoder helper, as in a run; `m_decoder` counts them.
    class CountingDecoder final : public engine::Decoder {
      public:
        // Whole-picture loads pass straight through and are not counted.
        engine::Bitmap load(const std::string& path, const settings::InputSettings& in, engine::Failure* why,
                            const engine::LoadLimits& limits) override
        {
            return m_helper->load(path, in, why, limits);
        }
        engine::Bitmap loadPicture(const std::string& path, engine::Failure* why,
                                   const engine::LoadLimits& limits) override
        {
            // Only watermark-image loads are counted; the cache tests read this count.
            ++pictures;
            return m_helper->loadPicture(path, why, limits);
        }
        int pictures = 0;

      private:
        std::unique_ptr<engine::Decoder> m_helper = engine::makeDecoder(false);
    };
    CountingDecoder m_decoder;
    // Holds m_decoder, which is declared above it and so is constructed first.
    engine::WatermarkPictures m_pictures{m_decoder};
};

TEST_F(Watermark, TwoLinesStackOneTallestLinePlusLeadingApart)
{
    // A font that does not load skips the test rather than failing it.
    if (!loadFont(20)) GTEST_SKIP() << "no face for Arial";
    auto& s = m_settings.watermark;
    s.fontLeading = 6;
    s.textPadding = 3;
    const engine::Bitmap one = engine::renderTextOverlay("line one", s, font());
    const engine::Bitmap two = engine::renderTextOverlay("line one%EOL%line two", s, font());
    ASSERT_TRUE(one && two);
    // One line's height is the single-line box minus padding 3 on each side.
    const int lineHeight = static_cast<int>(FreeImage_GetHeight(one.get())) - 6;
    // Line, then pitch (line + leading 6), then padding 6. For example, a 30-pixel one-line box
    // gives 24 + 30 + 6 = 60.
    EXPECT_EQ(static_cast<int>(FreeImage_GetHeight(two.get())), lineHeight + (lineHeight + 6) + 6);
    EXPECT_EQ(FreeImage_GetBPP(two.get()), 32u);
}

TEST_F(Watermark, BackOpacityFromInvisibleToSolid)
{
    if (!loadFont()) GTEST_SKIP() << "no face for Arial";
    auto& s = m_settings.watermark;
    s.backColor = "102030";
    s.fontColor = "FFFFFF";
    // Both rendering modes must give the same opacity rules.
    for (const bool antialiased : {false, true}) {
        SCOPED_TRACE(antialiased ? "antialiased" : "aliased");
        s.textAntialiasing = antialiased;
        s.backOpacity = 255;
        engine::Bitmap solid = engine::renderTextOverlay("Solid 100%", s, font());
        ASSERT_TRUE(solid);
        std::set<int> alphas;
        const int w = static_cast<int>(FreeImage_GetWidth(solid.get()));
        const int h = static_cast<int>(FreeImage_GetHeight(solid.get()));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                alphas.insert(pixelAt(solid.get(), x, y).a);
        // At full back opacity, every pixel of the box, glyphs included, is opaque.
        EXPECT_EQ(alphas, std::set<int>{255});
        const Pixel corner = pixelAt(solid.get(), 0, 0);
        // The box colour string is read as red, green, blue pairs: 0x10 red, 0x30 blue.
        EXPECT_EQ(corner.r, 0x10);
        EXPECT_EQ(corner.b, 0x30);

        // Opacity 1 leaves the box nearly clear while the glyphs stay opaque.
        s.backOpacity = 1;
        engine::Bitmap faint = engine::renderTextOverlay("Solid 100%", s, font());
        ASSERT_TRUE(faint);
        alphas.clear();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                alphas.insert(pixelAt(faint.get(), x, y).a);
        // The lowest alpha is the box's 1 and the highest the glyphs' 255.
        EXPECT_EQ(*alphas.begin(), 1);
        EXPECT_EQ(*alphas.rbegin(), 255);
        // Without antialiasing there are exactly two values: box and glyphs.
        if (!antialiased)
            EXPECT_EQ(alphas.size(), 2u);
        else
            EXPECT_GT(alphas.size(), 5u);
    }
}

TEST_F(Watermark, APercentSignIsDrawnAsItStands)
{
    if (!loadFont()) GTEST_SKIP() << "no face for Arial";
    auto& s = m_settings.watermark;
    s.text = "Sale 100%";
    s.backOpacity = 255;
    s.textPlacement.position = settings::OverlayAnchor::TopLeft;
    s.textPlacement.xOffset = 0;
    s.textPlacement.yOffset = 0;
    // The text is measured without antialiasing. Over a white picture, the box's far edge shows as
    // red changing from 0 to 255 at this width.
    const auto width = platform::measureText(font(), "Sale 100%", platform::TextRendering::Aliased).width;
    engine::Bitmap out = run(solidPicture(400, 100, 24, 255, 255, 255));
    ASSERT_TRUE(out);
    // The solid box spans the whole text including the '%', then the picture resumes.
    EXPECT_EQ(pixelAt(out.get(), width - 1, 1).r, 0);
    EXPECT_EQ(pixelAt(out.get(), width, 1).r, 255);
}

TEST_F(Watermark, TextBoxLandsAtItsAnchorOverThePicture)
{
    if (!loadFont()) GTEST_SKIP() << "no face for Arial";
    auto& s = m_settings.watermark;
    s.text = "Pixelvane";
    s.backOpacity = 255;
    s.textPadding = 4;
    const engine::Bitmap box = engine::renderTextOverlay("Pixelvane", s, font());
    ASSERT_TRUE(box);
    const int bw = static_cast<int>(FreeImage_GetWidth(box.get()));
    const int bh = static_cast<int>(FreeImage_GetHeight(box.get()));

    // An 8-bit input comes out as 24 bits. The default anchor and 10-pixel offsets put the box
    // bottom-right, as x and y below assume.
    engine::Bitmap out = run(solidPicture(300, 200, 8, 255, 255, 255));
    ASSERT_TRUE(out);
    EXPECT_EQ(FreeImage_GetBPP(out.get()), 24u);
    const int x = 300 - bw - 10, y = 200 - bh - 10;
    EXPECT_EQ(pixelAt(out.get(), x, y).r, 0); // box corner, in the back colour
    EXPECT_EQ(pixelAt(out.get(), x + bw - 1, y + bh - 1).r, 0);
    EXPECT_EQ(pixelAt(out.get(), x - 1, y).r, 255); // just outside it
    EXPECT_EQ(pixelAt(out.get(), x + bw, y + bh).r, 255);
}

TEST_F(Watermark, WithoutALoadedFontThePictureIsOnlyConverted)
{
    // No font registry: the 8-bit picture still comes out as 24 bits, with its grey 200 kept.
    engine::Bitmap out = run(solidPicture(40, 30, 8, 200, 200, 200), false);
    ASSERT_TRUE(out);
    EXPECT_EQ(FreeImage_GetBPP(out.get()), 24u);
    EXPECT_EQ(pixelAt(out.get(), 29, 19).r, 200);
}

TEST_F(Watermark, AHugeFontSizeLeavesThePictureAloneInsteadOfExhaustingMemory)
{
    // At 4000 points the text box would dwarf the 64 × 48 picture; the bottom-right pixel, where
    // the box would land, must keep its grey.
    if (!loadFont(4000)) GTEST_SKIP() << "no face for Arial";
    m_settings.watermark.text = "A watermark far larger than any picture";
    m_settings.watermark.backOpacity = 255;
    engine::Bitmap out = run(solidPicture(64, 48, 24, 200, 200, 200));
    ASSERT_TRUE(out);
    EXPECT_EQ(pixelAt(out.get(), 63, 47).r, 200);
}

TEST_F(Watermark, RotationTurnsTheOverlayCounterClockwise)
{
    // A transparent 200 × 40 overlay with one opaque red marker in its top-left corner.
    engine::Bitmap overlay = solidPicture(200, 40, 32, 0, 0, 0, 0);
    overlays_test::setPixel(overlay.get(), 0, 0, {255, 0, 0, 255}); // top-left marker
    engine::Bitmap turned = engine::rotateOverlay(std::move(overlay), 90);
    ASSERT_TRUE(turned);
    // A quarter turn swaps the sides: 40 wide, 200 high.
    EXPECT_EQ(FreeImage_GetWidth(turned.get()), 40u);
    EXPECT_EQ(FreeImage_GetHeight(turned.get()), 200u);
    // A quarter turn to the left takes the top-left corner to the bottom-left.
    EXPECT_EQ(pixelAt(turned.get(), 0, 199).r, 255);
    EXPECT_EQ(pixelAt(turned.get(), 0, 199).a, 255);

    // Each of these angles leaves the width at 200, so whole turns and -90 alike return the
    // overlay unturned.
    for (const int angle : {0, 360, -90, 720}) {
        engine::Bitmap same = engine::rotateOverlay(solidPicture(200, 40, 32, 0, 0, 0, 0), angle);
        EXPECT_EQ(FreeImage_GetWidth(same.get()), 200u) << angle;
    }
}

TEST_F(Watermark, ImageWithoutAlphaDarkensAndImageWithAlphaKeepsItsHoles)
{
    auto& s = m_settings.watermark;
    s.doWatermark = settings::WatermarkKind::Image;
    // Half of 255, so the overlay is blended at about half strength.
    s.imageOpacity = 128;
    s.imagePlacement.position = settings::OverlayAnchor::TopLeft;
    s.imagePlacement.xOffset = 10;
    s.imagePlacement.yOffset = 10;

    s.image = file("logo.jpg");
    // A 40 × 30 logo at (10, 10) covers x 10 to 49 and y 10 to 39. The later checks at (49, 39),
    // (50, 40) and (9, 9) test its last pixel and the first ones outside.
    engine::Bitmap logo = solidPicture(40, 30, 24, 255, 255, 255);
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, logo.get(), s.image.c_str(), JPEG_QUALITYSUPERB));
    engine::Bitmap out = run(solidPicture(100, 80, 24, 255, 255, 255));
    ASSERT_TRUE(out);
    // White at half strength over black: an opaque mid-grey rectangle.
    EXPECT_NEAR(pixelAt(out.get(), 20, 20).r, 128, 3);
    EXPECT_NEAR(pixelAt(out.get(), 49, 39).g, 128, 3);
    EXPECT_EQ(pixelAt(out.get(), 50, 40).r, 255);
    EXPECT_EQ(pixelAt(out.get(), 9, 9).r, 255);

    s.image = file("logo.png");
    // An opaque 40 × 30 overlay whose left 20 columns are then set to alpha 0.
    engine::Bitmap holes = solidPicture(40, 30, 32, 0, 0, 255, 255);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x)
            overlays_test::setPixel(holes.get(), x, y, {0, 0, 255, 0});
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, holes.get(), s.image.c_str(), 0));
    out = run(solidPicture(100, 80, 24, 255, 255, 255));
    ASSERT_TRUE(out);
    // Picture pixel (15, 25) is overlay column 5, inside the clear half, so the white picture
    // shows.
    const Pixel hole = pixelAt(out.get(), 15, 25);
    EXPECT_EQ(hole.r, 255);
    EXPECT_EQ(hole.b, 255);
    const Pixel tinted = pixelAt(out.get(), 45, 25);
    // Column 35 is opaque: red falls to about 255 × (255 − 128) / 255 ≈ 127.
    EXPECT_NEAR(tinted.r, 127, 2);
    EXPECT_EQ(tinted.b, 255); // blue over white keeps full blue
}

TEST_F(Watermark, PaletteImageWithATransparentEntryStaysTransparentThere)
{
    auto& s = m_settings.watermark;
    s.doWatermark = settings::WatermarkKind::Image;
    s.imagePlacement.position = settings::OverlayAnchor::TopLeft;
    s.imagePlacement.xOffset = 0;
    s.imagePlacement.yOffset = 0;
    s.image = file("palette.png");
    // Left half index 0 (transparent), right half index 1 (opaque black).
    engine::Bitmap logo(FreeImage_Allocate(20, 10, 8));
    // RGBQUAD holds blue, green, red, then the reserved byte, so entry 0 is red and entry 1 black.
    RGBQUAD* pal = FreeImage_GetPalette(logo.get());
    pal[0] = RGBQUAD{0, 0, 255, 0};
    pal[1] = RGBQUAD{0, 0, 0, 0};
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            FreeImage_GetScanLine(logo.get(), y)[x] = x < 10 ? 0 : 1;
    BYTE table[2] = {0, 255};
    // Index 0 gets alpha 0 and index 1 alpha 255. Entry 0's colour, red, must then never appear.
    FreeImage_SetTransparencyTable(logo.get(), table, 2);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, logo.get(), s.image.c_str(), 0));

    engine::Bitmap out = run(solidPicture(40, 20, 24, 255, 255, 255));
    ASSERT_TRUE(out);
    // Green stays 255 where index 0 lies: neither black nor the palette's red is drawn.
    EXPECT_EQ(pixelAt(out.get(), 5, 5).g, 255); // a hole, not a black patch
    EXPECT_EQ(pixelAt(out.get(), 15, 5).g, 0);
}

TEST_F(Watermark, GreyscaleImageUsesTheWeightedSum)
{
    auto& s = m_settings.watermark;
    s.doWatermark = settings::WatermarkKind::Image;
    s.imageGreyscale = true;
    s.imagePlacement.position = settings::OverlayAnchor::TopLeft;
    s.imagePlacement.xOffset = 0;
    s.imagePlacement.yOffset = 0;
    s.image = file("colour.bmp");
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, solidPicture(8, 8, 24, 200, 100, 50).get(), s.image.c_str(), 0));
    engine::Bitmap out = run(solidPicture(20, 20, 24, 0, 0, 0));
    ASSERT_TRUE(out);
    const Pixel p = pixelAt(out.get(), 3, 3);
    // The weights add up to 256: (15400 + 15000 + 1450) / 256 = 31850 / 256, truncated.
    const int grey = (77 * 200 + 150 * 100 + 29 * 50) / 256; // 124
    EXPECT_EQ(p.r, grey);
    EXPECT_EQ(p.g, grey);
    EXPECT_EQ(p.b, grey);
}

TEST_F(Watermark, MissingOrUnreadableImageLeavesTheConvertedPicture)
{
    auto& s = m_settings.watermark;
    s.doWatermark = settings::WatermarkKind::Image;
    // A file never written, an empty path, and the scratch folder itself. The list is evaluated
    // left to right, so file() has set m_dir before m_dir.string() runs.
    for (const std::string& path : {file("gone.png"), std::string(), m_dir.string()}) {
        SCOPED_TRACE(path);
        s.image = path;
        engine::Bitmap out = run(solidPicture(40, 30, 8, 90, 90, 90));
        ASSERT_TRUE(out);
        EXPECT_EQ(FreeImage_GetBPP(out.get()), 24u);
        // The 8-bit grey picture comes out as 24 bits with its value kept, and no overlay is
        // drawn.
        EXPECT_EQ(pixelAt(out.get(), 35, 25).r, 90);
    }
}

// The image is decoded once for all the files it stamps, again only when the file changes; a
// picture larger than Max Megapixels is refused by the helper's header check, as an input would be.
TEST_F(Watermark, ImageIsDecodedOnceAndWithinTheLimits)
{
    auto& s = m_settings.watermark;
    s.doWatermark = settings::WatermarkKind::Image;
    s.imagePlacement.position = settings::OverlayAnchor::TopLeft;
    s.imagePlacement.xOffset = 0;
    s.imagePlacement.yOffset = 0;
    s.image = file("mark.png");
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, solidPicture(10, 10, 24, 0, 0, 0).get(), s.image.c_str(), 0));
    for (int i = 0; i < 3; ++i) {
        const engine::Bitmap out = run(solidPicture(20, 20, 24, 255, 255, 255));
        ASSERT_TRUE(out);
        EXPECT_EQ(pixelAt(out.get(), 5, 5).r, 0) << i;
    }
    // Three stamped files, one decode: the cache reuses the picture while the file is unchanged.
    EXPECT_EQ(m_decoder.pictures, 1);

    // Rewritten in red: decoded again.
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, solidPicture(10, 10, 24, 255, 0, 0).get(), s.image.c_str(), 0));
    // The write time is pushed 5 seconds on, so it cannot equal the time of the first save.
    std::filesystem::last_write_time(s.image,
                                     std::filesystem::last_write_time(s.image) + std::chrono::seconds(5));
    engine::Bitmap out = run(solidPicture(20, 20, 24, 255, 255, 255));
    ASSERT_TRUE(out);
    EXPECT_EQ(pixelAt(out.get(), 5, 5).g, 0);
    EXPECT_EQ(pixelAt(out.get(), 5, 5).r, 255);
    // The new red content shows, and the decoder ran a second time.
    EXPECT_EQ(m_decoder.pictures, 2);

    // 1,200 x 1,000 pixels under a limit of 1 megapixel: no watermark, the picture converts.
    s.image = file("huge.png");
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, solidPicture(1200, 1000, 24, 0, 0, 0).get(), s.image.c_str(), 0));
    // 1200 × 1000 is 1.2 megapixels, over the limit of 1.
    m_settings.advanced.maxMegapixels = 1;
    out = run(solidPicture(20, 20, 24, 255, 255, 255));
    ASSERT_TRUE(out);
    EXPECT_EQ(pixelAt(out.get(), 5, 5).r, 255);
    engine::Failure why;
    // Asked directly, the cache returns nothing and gives the reason as PictureTooLarge.
    EXPECT_FALSE(m_pictures.picture(s.image, engine::loadLimits(m_settings.advanced), why));
    EXPECT_EQ(why.kind, engine::FailureKind::PictureTooLarge);
    // Two megapixels admit the picture, and the black square is stamped again.
    m_settings.advanced.maxMegapixels = 2;
    out = run(solidPicture(20, 20, 24, 255, 255, 255));
    ASSERT_TRUE(out);
    EXPECT_EQ(pixelAt(out.get(), 5, 5).r, 0);
}

TEST_F(Watermark, OverlayHangingOffThePictureIsClippedNotDropped)
{
    auto& s = m_settings.watermark;
    s.doWatermark = settings::WatermarkKind::Image;
    s.imagePlacement.position = settings::OverlayAnchor::TopLeft;
    // Negative offsets push the 30 × 30 square past the top-left corner; 20 × 20 of it, x and y 0
    // to 19, stays on the picture.
    s.imagePlacement.xOffset = -10;
    s.imagePlacement.yOffset = -10;
    s.image = file("square.bmp");
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, solidPicture(30, 30, 24, 0, 0, 0).get(), s.image.c_str(), 0));
    engine::Bitmap out = run(solidPicture(50, 50, 24, 255, 255, 255));
    ASSERT_TRUE(out);
    EXPECT_EQ(pixelAt(out.get(), 0, 0).r, 0);
    EXPECT_EQ(pixelAt(out.get(), 19, 19).r, 0);
    EXPECT_EQ(pixelAt(out.get(), 20, 20).r, 255);
}

TEST_F(Watermark, FrameBoundaryKeepsTheOverlayInsideTheFrame)
{
    auto& s = m_settings.watermark;
    s.doWatermark = settings::WatermarkKind::Image;
    s.imagePlacement.boundary = settings::Boundary::Frame;
    s.imagePlacement.position = settings::OverlayAnchor::TopLeft;
    s.image = file("mark.bmp");
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, solidPicture(20, 20, 24, 0, 0, 0).get(), s.image.c_str(), 0));
    auto& f = m_settings.frame;
    f.doFrame = settings::FrameKind::Solid;
    f.solidLeft = f.solidRight = f.solidTop = f.solidBottom = 50;
    f.solidLeftColor = f.solidRightColor = f.solidTopColor = f.solidBottomColor = "FF0000";

    // One context serves both steps; the frame is drawn first, so the watermark step sees the
    // frame settings it measures from.
    const engine::OverlayContext ctx{m_settings, m_job, m_current, m_counters, &m_fonts, &m_pictures};
    engine::Bitmap out = engine::applyFrame(solidPicture(300, 200, 24, 255, 255, 255), ctx);
    out = engine::applyWatermark(std::move(out), ctx);
    ASSERT_TRUE(out);
    EXPECT_EQ(pixelAt(out.get(), 59, 59).g, 255); // picture between frame and overlay
    EXPECT_EQ(pixelAt(out.get(), 60, 60).g, 0);   // the overlay starts 10 pixels inside the frame
    EXPECT_EQ(pixelAt(out.get(), 60, 60).r, 0);
    // A 20 × 20 overlay starting at 60 ends at 79.
    EXPECT_EQ(pixelAt(out.get(), 79, 79).r, 0);
    EXPECT_EQ(pixelAt(out.get(), 80, 80).g, 255);

    // With the frame switched off the same settings measure from the picture's edge.
    f.doFrame = settings::FrameKind::None;
    // The same context, read after doFrame changed, now measures from the picture's edge: the
    // overlay covers 10 to 29.
    out = engine::applyWatermark(solidPicture(300, 200, 24, 255, 255, 255), ctx);
    ASSERT_TRUE(out);
    EXPECT_EQ(pixelAt(out.get(), 10, 10).r, 0);
    EXPECT_EQ(pixelAt(out.get(), 30, 30).r, 255);
}

TEST_F(Watermark, SwitchedOffPassesThroughUntouched)
{
    m_settings.watermark.doWatermark = settings::WatermarkKind::None;
    engine::Bitmap picture = solidPicture(10, 10, 8, 1, 1, 1);
    FIBITMAP* before = picture.get();
    engine::Bitmap out = run(std::move(picture));
    // The very same bitmap is handed back, not copied, so its 8 bits per pixel stay.
    EXPECT_EQ(out.get(), before);
    EXPECT_EQ(FreeImage_GetBPP(out.get()), 8u);
}

} // namespace
