// The desktop's added outputs of a run (recipes), as the settings record and config.ini keep them.
// A recipe holds only the settings it sets; everything else it takes from the run's own settings
// when the run starts, so a change of the run's settings reaches every recipe that does not set
// that key itself.
//
// config.ini carries them after the other groups, and only when there is at least one, so a file
// without recipes keeps its bytes:
//
//   [Recipes]
//   Count = 2
//   [Recipe 1]
//   Name = Web
//   Subfolder = web
//   Format = webp
//   WEBP Quality = 85
//   ...
//
// Each "[Recipe N]" holds its Name, its Subfolder (below the run's output folder, empty: that
// folder) and the keys it sets, under the names the main groups use; a name two groups of a recipe
// share is written with its group ("Transform/Image Rotation", "Watermark/Image Rotation").
// A recipe sets keys of the groups Output, Transform, Frame and Watermark, and Filename Mask; the
// keys of the decode and of the whole run are never part of one, and are dropped when read.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

struct ConversionSettings;
struct SettingsKey;
namespace ini {
class Document;
}

// The most recipes a settings file is read with; a larger Count is cut to it.
inline constexpr int kMaxRecipes = 32;

struct RecipeSettings {
    std::string name;      // Name: what the Outputs page and a refusal call it
    std::string subfolder; // Subfolder: a folder below the run's output folder; empty: that folder
    // The keys the recipe sets, in key-table order: the row's name in a recipe group and the
    // value as the settings file writes it.
    std::vector<std::pair<std::string, std::string>> values;

    friend bool operator==(const RecipeSettings&, const RecipeSettings&) = default;
};

// Whether a recipe may set the key: Output, Transform, Frame and Watermark keys, and Filename Mask.
[[nodiscard]] bool isRecipeKey(const SettingsKey& k);

// The key's name in a recipe group: the plain key, or "Group/Key" when two recipe keys share it.
[[nodiscard]] std::string recipeKeyName(const SettingsKey& k);

// The recipe key of that name (either form, letter case ignored), or null.
[[nodiscard]] const SettingsKey* findRecipeKey(std::string_view name);

// The run's settings with the recipe's values set over them.
[[nodiscard]] ConversionSettings settingsOfRecipe(const ConversionSettings& run, const RecipeSettings& r);

// Takes the recipe's values from `edited` (settingsOfRecipe of `run`, then changed by the user):
// every recipe key that differs from the run's value, and every key the recipe already set.
void takeRecipeValues(RecipeSettings& r, const ConversionSettings& run, const ConversionSettings& edited);

// The "[Recipes]" and "[Recipe N]" groups of the settings file; nothing for no recipes.
void appendRecipeGroups(std::string& out, const std::vector<RecipeSettings>& recipes,
                        std::string_view lineEnd, std::string_view separator);

// The recipes of a parsed settings file: Count of them (at most kMaxRecipes), a missing group
// giving an empty recipe; unknown keys and keys a recipe may not set are dropped, values are
// kept in the form the file writer gives them.
[[nodiscard]] std::vector<RecipeSettings> readRecipeGroups(const ini::Document& doc);

} // namespace settings
