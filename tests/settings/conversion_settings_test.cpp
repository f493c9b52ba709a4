/*
 * Tests the conversion settings helpers. parseColor reads six characters as red, green and blue
 * hex pairs, and any other length gives black; formatColor writes the pairs back in upper case.
 * resetToDefaults fills a ConversionSettings with defaults that depend on console or desktop use
 * and on the desktop size, and keeps the settings path. updateColorCorrectionFlag sets the
 * correction flag from the adjustment values.
 */
#include "settings/conversion_settings.h"
#include "settings/vocabulary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using settings::ConversionSettings;
using settings::formatColor;
using settings::parseColor;
using settings::Rgb;

TEST(ParseColor, ReadsSixHexDigitsRedFirst)
{
    struct Case {
        const char* text;
        Rgb expected;
    };
    // Each pair reads leading hex digits until a non-digit. For "0x1234", "0x" stops after the 0
    // and gives 0, then "12" and "34" give 0x12 and 0x34.
    const Case cases[] = {
        {"FF8000", {255, 128, 0}},
        {"ff8000", {255, 128, 0}}, // lower case reads the same
        {"aBcDeF", {0xAB, 0xCD, 0xEF}},
        {"000000", {0, 0, 0}},
        {"FF800", {}},   // five characters: black
        {"FF80000", {}}, // seven characters: black
        {"", {}},
        {"GGHHZZ", {}},           // no hex digit at all: black
        {"FZ80ZF", {15, 128, 0}}, // digit then non-digit keeps the digit; non-digit first reads 0
        {"0x1234", {0, 0x12, 0x34}},
        {" 1 2 3", {0, 0, 0}}, // a leading space stops the pair
        {"1 2 3 ", {1, 2, 3}},
        {"\u00A9F1234", {0, 0x12, 0x34}}, // six characters in seven bytes; a non-digit starts the red pair
        {"A\u00A9000", {}},               // five characters, although six bytes: black
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Rgb got = parseColor(c.text);
        EXPECT_EQ(got.r, c.expected.r);
        EXPECT_EQ(got.g, c.expected.g);
        EXPECT_EQ(got.b, c.expected.b);
    }
}

TEST(FormatColor, WritesUpperCasePaddedPairsAndRoundTrips)
{
    EXPECT_EQ(formatColor({255, 128, 0}), "FF8000");
    EXPECT_EQ(formatColor({1, 2, 10}), "01020A");
    EXPECT_EQ(formatColor({0, 0, 0}), "000000");
    // All 256 values go through each channel in a different order. v * 7 wraps modulo 256 through
    // the cast, so the blue channel is mixed too.
    for (int v = 0; v < 256; ++v) {
        const auto b = static_cast<std::uint8_t>(v);
        const Rgb c{b, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v * 7)};
        ASSERT_EQ(parseColor(formatColor(c)), c) << v;
    }
}

// Resets a default-constructed object, with a 1920 by 1080 desktop unless the case gives another
// size.
ConversionSettings defaults(bool commandLine, settings::DesktopSize desktop = {1920, 1080})
{
    ConversionSettings s;
    settings::resetToDefaults(s, commandLine, desktop);
    return s;
}

TEST(ResetToDefaults, DesktopDefaultsAreTheDocumentedOnes)
{
    const ConversionSettings s = defaults(false);
    EXPECT_EQ(s.general.cfg, 17);
    // Comparing with the front of each list ties the default formats to the first entry offered.
    EXPECT_EQ(s.input.format, settings::inputFormatList().front());
    EXPECT_EQ(s.output.format, settings::outputFormatList().front());
    EXPECT_EQ(s.input.format, "raw");
    EXPECT_EQ(s.output.format, "jpg");
    EXPECT_TRUE(s.transform.keepAspectRatio);
    EXPECT_EQ(s.output.jpgQuality, 95);
    EXPECT_EQ(s.input.rawToneMapping, settings::RawToneMapping::Drago);
    EXPECT_EQ(s.transform.imageResizeAlgorithm, settings::ResizeAlgorithm::Bicubic);
    EXPECT_EQ(s.watermark.textPlacement.position, settings::OverlayAnchor::BottomRight);
    EXPECT_EQ(s.watermark.backOpacity, 1);
    // The back colours start equal to the font colours.
    EXPECT_EQ(s.watermark.backColors, s.watermark.fontColors);
    EXPECT_EQ(s.advanced.filenameMask, "%filename%.%ext%");
    EXPECT_FALSE(s.adjustment.doImageColorCorrection);
    // The watermark text is one line naming the maker.
    EXPECT_NE(s.watermark.text.find("\u00A9"), std::string::npos);
    EXPECT_EQ(s.watermark.text.find_first_of("\r\n"), std::string::npos);
    // Both dates are "now" in local time.
    EXPECT_LE(std::abs(s.general.updateDate - settings::localTimeNow()), 5);
    EXPECT_EQ(s.advanced.customTimestamp, s.general.updateDate);
}

TEST(ResetToDefaults, VariantsDifferOnlyInKeepAspectRatio)
{
    ConversionSettings desktop = defaults(false);
    ConversionSettings console = defaults(true);
    EXPECT_TRUE(desktop.transform.keepAspectRatio);
    EXPECT_FALSE(console.transform.keepAspectRatio);

    // The two resets may fall into different seconds.
    console.general.updateDate = desktop.general.updateDate;
    console.advanced.customTimestamp = desktop.advanced.customTimestamp;
    // Keep aspect ratio is the one field left unequal. Making it equal lets whole-object equality
    // confirm that nothing else differs.
    console.transform.keepAspectRatio = true;
    EXPECT_EQ(console, desktop);
}

TEST(ResetToDefaults, OverwritesEveryChangedFieldButKeepsTheSettingsPath)
{
    ConversionSettings s = defaults(false);
    const ConversionSettings fresh = s;
    // A path set before the reset must survive it while every other field changes.
    s.settingsPath = "/home/ann/.config/Vorndale/pxvconv/config.ini";
    s.output.jpgQuality = 10;
    s.watermark.text = "mine";
    s.file.recentOutFolders = "/tmp/a/\t/tmp/b/";
    s.adjustment.imageGamma = 2.5f;
    s.frame.solidOpacity = 3;

    settings::resetToDefaults(s, false, {1920, 1080});
    EXPECT_EQ(s.settingsPath, "/home/ann/.config/Vorndale/pxvconv/config.ini");
    s.settingsPath.clear();
    // The two dates come from the earlier reset because seconds may have passed. Every other field
    // must then match a fresh reset exactly.
    s.general.updateDate = fresh.general.updateDate;
    s.advanced.customTimestamp = fresh.advanced.customTimestamp;
    EXPECT_EQ(s, fresh);
}

TEST(ResetToDefaults, CentresTheWindowOnlyOnADesktopLargerThanIt)
{
    struct Case {
        settings::DesktopSize desktop;
        int x, y;
    };
    // The window is 510 by 330, and each axis is centred on its own only when the desktop is
    // larger. For 1920 by 1080: (1920 - 510) / 2 = 705 and (1080 - 330) / 2 = 375. For 1366 by 768
    // the same gives 428 and 219. A desktop no larger than the window on an axis leaves 100 there,
    // as 1920 by 200 shows.
    const Case cases[] = {
        {{1920, 1080}, 705, 375}, {{1366, 768}, 428, 219},
        {{511, 331}, 0, 0},                               // one pixel larger: (1 / 2) is 0
        {{512, 333}, 1, 1},       {{510, 330}, 100, 100}, // no larger than the window: 100
        {{320, 240}, 100, 100},   {{0, 0}, 100, 100},     // console: no desktop
        {{1920, 200}, 705, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.desktop.width) + "x" + std::to_string(c.desktop.height));
        const ConversionSettings s = defaults(false, c.desktop);
        EXPECT_EQ(s.window.x, c.x);
        EXPECT_EQ(s.window.y, c.y);
        EXPECT_EQ(s.window.width, 510);
        EXPECT_EQ(s.window.height, 330);
    }
}

TEST(UpdateColorCorrectionFlag, SetOnlyWhenAnAdjustmentIsNotNeutral)
{
    struct Case {
        const char* name;
        int brightness, contrast;
        float gamma;
        int invert;
        int expected;
    };
    // The gamma cases are built as hundredths. 100 / 100 counts as neutral, while one hundredth
    // above or below already sets the flag.
    const Case cases[] = {
        {"neutral", 0, 0, 1.0f, 0, 0},
        {"gamma of 100 hundredths", 0, 0, 100 / 100.0f, 0, 0},
        {"brightness", 1, 0, 1.0f, 0, 1},
        {"negative brightness", -100, 0, 1.0f, 0, 1},
        {"contrast", 0, -1, 1.0f, 0, 1},
        {"gamma", 0, 0, 101 / 100.0f, 0, 1},
        {"gamma below one", 0, 0, 99 / 100.0f, 0, 1},
        {"invert", 0, 0, 1.0f, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionSettings s = defaults(false);
        s.adjustment.doImageColorCorrection = c.expected ? 0 : 1; // stale value must be replaced
        s.adjustment.imageBrightness = c.brightness;
        s.adjustment.imageContrast = c.contrast;
        s.adjustment.imageGamma = c.gamma;
        // The case stores invert as an int; any non-zero value turns it on.
        s.adjustment.imageInvert = c.invert != 0;
        settings::updateColorCorrectionFlag(s);
        EXPECT_EQ(s.adjustment.doImageColorCorrection, c.expected);
    }
}

TEST(EditionLists, OfferRawInAndJpgOut)
{
    // This edition offers raw as its only input and six outputs with jpg first, which is why the
    // defaults above are raw and jpg.
    EXPECT_EQ(settings::inputFormatList(), std::vector<std::string>{"raw"});
    EXPECT_EQ(settings::outputFormatList(),
              (std::vector<std::string>{"jpg", "png", "tif", "webp", "avif", "jxl"}));
}

} // namespace
