/*
 * Tests recipes, which are named sets of per-output overrides saved as a [Recipes] group with
 * Count, followed by one [Recipe N] group each. settingsOfRecipe lays a recipe's values over the
 * run's settings. takeRecipeValues records into the recipe the keys whose edited values differ
 * from the run, and keeps keys it already held. settingsFileText writes the recipes and
 * readSettingsText reads them back. isRecipeKey decides which settings keys a recipe may hold.
 */
#include "settings/conversion_settings.h"
#include "settings/recipe_settings.h"
#include "settings/settings_file.h"
#include "settings/settings_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using settings::ConversionSettings;
using settings::RecipeSettings;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The two time fields are pinned to one value so that text written from this record can be
// compared byte for byte with the golden file.
ConversionSettings desktopDefaults()
{
    ConversionSettings s;
    settings::resetToDefaults(s, false, {1920, 1080});
    s.general.updateDate = 1700000000;
    s.advanced.customTimestamp = 1700000000;
    return s;
}

// Reads the text into a default-constructed record, so a key the text lacks keeps whatever value
// the reader gives it.
ConversionSettings loadText(std::string_view text)
{
    ConversionSettings s;
    settings::readSettingsText(s, text);
    return s;
}

// A web copy and a thumbnail, as the Outputs page makes them: edited over the run's settings.
std::vector<RecipeSettings> twoRecipes(const ConversionSettings& run)
{
    // The braces give the name, the subfolder and the initially empty list of key/value overrides.
    RecipeSettings web{"Web copies", "web", {}};
    ConversionSettings edited = settings::settingsOfRecipe(run, web);
    edited.output.format = "webp";
    edited.output.webpQuality = 85;
    edited.transform.doImageResize = true;
    edited.transform.imageWidth = 2048;
    edited.transform.imageHeight = 2048;
    edited.transform.sharpenAmount = 60;
    edited.watermark.imagePlacement.rotation = 90; // a name two recipe groups share
    // Each field changed above differs from the run, so each becomes one entry in web.values. Name
    // and subfolder are kept apart from the values.
    settings::takeRecipeValues(web, run, edited);

    // An empty subfolder is still written, as "Subfolder = ".
    RecipeSettings thumbs{"Thumbs", "", {}};
    edited = settings::settingsOfRecipe(run, thumbs);
    edited.transform.doImageResize = true;
    edited.transform.imageWidth = 400;
    edited.output.jpgQuality = 80;
    edited.advanced.filenameMask = "%filename%_thumb.%ext%";
    settings::takeRecipeValues(thumbs, run, edited);
    return {web, thumbs};
}

} // namespace

TEST(RecipeSettingsFile, WithoutRecipesTheFileKeepsItsBytes)
{
    // Read and written again, a file without recipes is the same file: no new group appears.
    const fs::path golden = fs::path(PIXELVANE_TESTS_DIR) / "settings" / "settings_file_default.ini";
    std::ifstream in(golden, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    ASSERT_FALSE(bytes.str().empty());
    const ConversionSettings back = loadText(bytes.str());
    EXPECT_TRUE(back.recipes.empty());
    ConversionSettings s = desktopDefaults();
    // Defaults without recipes give exactly the golden bytes, so an existing file does not change
    // merely by being read and saved.
    EXPECT_EQ(settings::settingsFileText(s), bytes.str());
    EXPECT_THAT(settings::settingsFileText(s), Not(HasSubstr("[Recipe")));
}

TEST(RecipeSettingsFile, TwoRecipesComeBackEqual)
{
    ConversionSettings s = desktopDefaults();
    s.recipes = twoRecipes(s);
    const std::string text = settings::settingsFileText(s);
    // The [Recipes] group holds Count and its "; " separator. Each recipe group then starts with
    // Name and Subfolder, followed by its values in table order.
    EXPECT_THAT(text, HasSubstr("\r\n[Recipes]\r\nCount = 2\r\n; \r\n[Recipe 1]\r\nName = Web copies\r\n"
                                "Subfolder = web\r\nFormat = webp\r\n"));
    EXPECT_THAT(text, HasSubstr("WEBP Quality = 85\r\n"));
    // "Image Rotation" exists in both Transform and Watermark, so a recipe writes it with its
    // group as a prefix.
    EXPECT_THAT(text, HasSubstr("Watermark/Image Rotation = 90\r\n"));
    EXPECT_THAT(text, HasSubstr("[Recipe 2]\r\nName = Thumbs\r\nSubfolder = \r\nJPG Quality = 80\r\n"));
    EXPECT_THAT(text, HasSubstr("Filename Mask = %filename%_thumb.%ext%\r\n; \r\n"));
    // Only what each recipe sets: the thumbnail keeps the run's format, the web copy its mask.
    EXPECT_EQ(s.recipes[1].values.size(), 4u);

    const ConversionSettings back = loadText(text);
    EXPECT_EQ(back.recipes, s.recipes);
    // Writing what was read gives the same text, so recipes are stable over any number of load and
    // save cycles.
    EXPECT_EQ(settings::settingsFileText(back), text);

    const ConversionSettings web = settings::settingsOfRecipe(back, back.recipes[0]);
    EXPECT_EQ(web.output.format, "webp");
    EXPECT_EQ(web.transform.imageWidth, 2048);
    EXPECT_EQ(web.watermark.imagePlacement.rotation, 90);
    // The prefixed watermark rotation does not leak into the transform rotation of the same name.
    EXPECT_EQ(web.transform.imageRotation, 0);
    // A recipe's derived settings carry no recipes of their own.
    EXPECT_TRUE(web.recipes.empty());
}

TEST(RecipeSettingsFile, ARecipeFollowsTheRunWhereItSetsNothing)
{
    ConversionSettings s = desktopDefaults();
    s.recipes = twoRecipes(s);
    // The run changes after the recipe was made.
    s.output.jpgQuality = 70;
    s.frame.doFrame = settings::FrameKind::Solid;
    const ConversionSettings thumbs = settings::settingsOfRecipe(s, s.recipes[1]);
    EXPECT_EQ(thumbs.output.jpgQuality, 80);
    // Quality 80 is the recipe's own and stays, while the frame, which the recipe never set,
    // follows the new run value.
    EXPECT_EQ(thumbs.frame.doFrame, settings::FrameKind::Solid);
    // A key once set stays set, even at the run's value.
    RecipeSettings again = s.recipes[1];
    ConversionSettings edited = thumbs;
    edited.output.jpgQuality = 70;
    settings::takeRecipeValues(again, s, edited);
    EXPECT_EQ(again.values.size(), s.recipes[1].values.size());
    // Taking values again with quality equal to the run's 70 keeps the key and updates it to "70",
    // so the count stays the same.
    EXPECT_NE(std::ranges::find(again.values, std::pair<std::string, std::string>{"JPG Quality", "70"}),
              again.values.end());
}

TEST(RecipeSettingsFile, HandEditedRecipes)
{
    // Decode and run keys are no recipe's; a shared name without its group is dropped; Count is
    // held to the limit; a missing group is an empty recipe; the first of a repeated key counts.
    const ConversionSettings s = loadText("[Recipes]\n"
                                          "Count = 3\n"
                                          "[Recipe 1]\n"
                                          "name = A\n"
                                          "RAW Load As = 5\n"
                                          "Threads = 4\n"
                                          "Image Rotation = 90\n"
                                          "format = PNG\n"
                                          "jpg quality = 12abc\n"
                                          "JPG Quality = 50\n"
                                          "Transform/Image Rotation = 45\n"
                                          "[Recipe 3]\n"
                                          "Subfolder = small\n");
    // Count 3 gives three recipes although only groups 1 and 3 exist.
    ASSERT_EQ(s.recipes.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Format", "PNG"}, {"JPG Quality", "12"}, {"Transform/Image Rotation", "45"}};
    EXPECT_EQ(s.recipes[0].name, "A");
    EXPECT_EQ(s.recipes[0].values, expected);
    // The missing [Recipe 2] becomes an empty recipe.
    EXPECT_EQ(s.recipes[1], RecipeSettings{});
    EXPECT_EQ(s.recipes[2].subfolder, "small");

    // A huge count is clamped to kMaxRecipes, and a negative count gives no recipes at all, so
    // [Recipe 1] is then ignored.
    EXPECT_EQ(loadText("[Recipes]\nCount = 100000\n").recipes.size(), std::size_t{settings::kMaxRecipes});
    EXPECT_TRUE(loadText("[Recipes]\nCount = -3\n[Recipe 1]\nName = x\n").recipes.empty());
}

TEST(RecipeSettingsFile, RecipeKeysAreTheOutputLookAndLensKeysOnly)
{
    for (const settings::SettingsKey& k : settings::settingsKeys()) {
        SCOPED_TRACE(settings::fieldName(k));
        // Written keys of the Output, Transform, Frame and Watermark groups are recipe keys, plus
        // two Advanced keys, and nothing else.
        const bool expected =
            k.written != settings::Written::Never &&
            (k.group == "Output" || k.group == "Transform" || k.group == "Frame" || k.group == "Watermark" ||
             (k.group == "Advanced" && (k.key == "Filename Mask" || k.key == "Lens Correction")));
        EXPECT_EQ(settings::isRecipeKey(k), expected);
        // The name a recipe writes for a key must find the same table entry again, prefixed names
        // included.
        if (expected) EXPECT_EQ(settings::findRecipeKey(settings::recipeKeyName(k)), &k);
    }
}
