// The option table writes the settings through the settings table: every row must name a field
// it has, and an option writes the same field a settings file key does.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cli/options.h"
#include "settings/settings_keys.h"

namespace {

// Checks that the command-line option table and the settings key table write the same fields of
// ConversionSettings. Each test starts from defaults(), a fresh settings object reset with
// resetToDefaults. Options go in through runOptionLoop or applyProfileKey, keys go in through
// findKey followed by setFromText or setNumber, and the two results are compared whole.
settings::ConversionSettings defaults()
{
    settings::ConversionSettings s;
    settings::resetToDefaults(s, true);
    return s;
}

// Each listed name is given the value 7. For every name, the loop must neither throw nor set an
// error text, and applyProfileKey must not throw, whatever it returns.
TEST(OptionTable, EveryOptionReachesAField)
{
    ASSERT_FALSE(cli::settingOptionNames().empty());
    for (std::string_view name : cli::settingOptionNames()) {
        SCOPED_TRACE(name);
        settings::ConversionSettings s = defaults();
        cli::CommandLine cl;
        EXPECT_NO_THROW(cli::runOptionLoop({std::string(name) + "=7"}, s, cl));
        EXPECT_TRUE(cl.errorText.empty());
        EXPECT_NO_THROW(
            static_cast<void>(cli::applyProfileKey(s, name, "7"))); // false for command-line-only ones
    }
}

TEST(OptionTable, OptionsAndSettingsKeysWriteTheSameFields)
{
    settings::ConversionSettings byOption = defaults();
    cli::CommandLine cl;
    // The options also switch their features on, as the key side spells out. The rotation sets Do
    // Image Rotation to 1, the watermark image sets Do Watermark to 2, and the gamma sets colour
    // correction to 1. "$5F" is hexadecimal for 95, and --no-subfolders clears Keep Subfolders.
    cli::runOptionLoop({"--wm-image-rotation=45", "--rotation=30", "--wm-image=logo.png", "--no-subfolders",
                        "--jpg-quality=$5F", "--gamma=2.5"},
                       byOption, cl);

    settings::ConversionSettings byKey = defaults();
    settings::setFromText(byKey, *settings::findKey("Watermark/Image Rotation"), "45");
    settings::setFromText(byKey, *settings::findKey("Transform/Image Rotation"), "30");
    settings::setNumber(byKey, *settings::findKey("Do Image Rotation"), 1);
    settings::setFromText(byKey, *settings::findKey("Image"), "logo.png");
    settings::setNumber(byKey, *settings::findKey("Do Watermark"), 2);
    settings::setNumber(byKey, *settings::findKey("Keep Subfolders"), 0);
    settings::setNumber(byKey, *settings::findKey("JPG Quality"), 95);
    settings::setFromText(byKey, *settings::findKey("Image Gamma"), "2.5");
    settings::setNumber(byKey, *settings::findKey("Do Image Color Correction"), 1);
    EXPECT_EQ(byOption, byKey);
}

TEST(OptionTable, GammaThatIsNoNumberReadsAsZero)
{
    // The empty value and "-0" are in the list too. Each value must store a positive zero, which
    // signbit checks, and must still switch colour correction on.
    for (const char* value : {"abc", "nan", "", ".", "inf", "-Infinity", "1e999", "-0"}) {
        SCOPED_TRACE(value);
        settings::ConversionSettings s = defaults();
        EXPECT_TRUE(cli::applyProfileKey(s, "--gamma", value));
        EXPECT_EQ(s.adjustment.imageGamma, 0.0f);
        EXPECT_FALSE(std::signbit(s.adjustment.imageGamma));
        EXPECT_TRUE(s.adjustment.doImageColorCorrection);
    }
}

} // namespace
