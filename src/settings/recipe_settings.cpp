/*
 * Maps recipes between their config.ini groups and the settings record, using the shared key
 * table. isRecipeKey and recipeKeyName decide which rows a recipe may set and under what name, and
 * findRecipeKey turns either name form back into a row. readRecipeGroups and takeRecipeValues both
 * keep values in the writer's form and in table order. settingsOfRecipe lays those values over the
 * run's settings, and appendRecipeGroups writes them out.
 */
#include "settings/recipe_settings.h"

#include "platform/text.h"
#include "settings/conversion_settings.h"
#include "settings/ini_text.h"
#include "settings/settings_keys.h"

#include <algorithm>
#include <map>
#include <string>

namespace settings {

namespace {

constexpr std::string_view kRecipesGroup = "Recipes";
constexpr std::string_view kCountKey = "Count";
constexpr std::string_view kNameKey = "Name";
constexpr std::string_view kSubfolderKey = "Subfolder";

std::string recipeGroup(std::size_t number)
{
    return "Recipe " + std::to_string(number);
}

// Whether another recipe key has the same name in another group.
bool sharedName(const SettingsKey& row)
{
    // Only recipe rows are compared, so "Format", which Input and Output share, stays plain here
    // because Input keys are no recipe keys, while the "Image Rotation" of Transform and Watermark
    // needs its group.
    return std::ranges::any_of(settingsKeys(), [&](const SettingsKey& k) {
        return &k != &row && isRecipeKey(k) && platform::equalsIgnoreCase(k.key, row.key);
    });
}

const std::string* valueOf(const RecipeSettings& r, std::string_view name)
{
    for (const auto& [key, value] : r.values)
        if (key == name) return &value;
    return nullptr;
}

void appendLine(std::string& out, std::string_view key, std::string_view value, std::string_view lineEnd)
{
    out.append(key).append(" = ").append(value).append(lineEnd);
}

} // namespace

bool isRecipeKey(const SettingsKey& k)
{
    if (k.written == Written::Never) return false;
    if (k.group == "Advanced") return k.key == "Filename Mask" || k.key == "Lens Correction";
    return k.group == "Output" || k.group == "Transform" || k.group == "Frame" || k.group == "Watermark";
}

std::string recipeKeyName(const SettingsKey& k)
{
    if (sharedName(k)) return std::string(k.group) + "/" + std::string(k.key);
    return std::string(k.key);
}

const SettingsKey* findRecipeKey(std::string_view name)
{
    if (name.find('/') != std::string_view::npos) {
        const SettingsKey* k = findKey(name);
        return k != nullptr && isRecipeKey(*k) ? k : nullptr;
    }
    // A plain name must match exactly one recipe row: "Format" finds Output/Format, because
    // Input/Format is not a recipe key, while "Image Rotation" finds two rows and gives null.
    const SettingsKey* found = nullptr;
    for (const SettingsKey& k : settingsKeys()) {
        if (!isRecipeKey(k) || !platform::equalsIgnoreCase(k.key, name)) continue;
        if (found != nullptr) return nullptr; // a shared name needs its group
        found = &k;
    }
    return found;
}

ConversionSettings settingsOfRecipe(const ConversionSettings& run, const RecipeSettings& r)
{
    // Clearing the copy's recipes keeps the recipe list out of the settings a single recipe runs
    // with.
    ConversionSettings s = run;
    s.recipes.clear();
    for (const auto& [name, value] : r.values)
        if (const SettingsKey* k = findRecipeKey(name)) setFromText(s, *k, value);
    return s;
}

void takeRecipeValues(RecipeSettings& r, const ConversionSettings& run, const ConversionSettings& edited)
{
    std::vector<std::pair<std::string, std::string>> values;
    for (const SettingsKey& k : settingsKeys()) {
        if (!isRecipeKey(k)) continue;
        const std::string name = recipeKeyName(k);
        std::string value = formatValue(edited, k);
        // A key is kept when it differs from the run or when the recipe already named it, so a
        // value the user set back to the run's value stays pinned in the recipe instead of
        // following later changes of the run.
        if (value != formatValue(run, k) || valueOf(r, name) != nullptr)
            values.emplace_back(name, std::move(value));
    }
    r.values = std::move(values);
}

void appendRecipeGroups(std::string& out, const std::vector<RecipeSettings>& recipes,
                        std::string_view lineEnd, std::string_view separator)
{
    if (recipes.empty()) return;
    out.append("[").append(kRecipesGroup).append("]").append(lineEnd);
    appendLine(out, kCountKey, std::to_string(recipes.size()), lineEnd);
    out.append(separator).append(lineEnd);
    for (std::size_t i = 0; i < recipes.size(); ++i) {
        const RecipeSettings& r = recipes[i];
        out.append("[").append(recipeGroup(i + 1)).append("]").append(lineEnd);
        appendLine(out, kNameKey, ini::singleLine(r.name), lineEnd);
        appendLine(out, kSubfolderKey, ini::singleLine(r.subfolder), lineEnd);
        for (const auto& [name, value] : r.values)
            appendLine(out, name, ini::singleLine(value), lineEnd);
        out.append(separator).append(lineEnd);
    }
}

std::vector<RecipeSettings> readRecipeGroups(const ini::Document& doc)
{
    std::vector<RecipeSettings> recipes;
    const std::string* count = doc.findValue(kRecipesGroup, kCountKey);
    if (count == nullptr) return recipes;
    // Count is cut into 0..kMaxRecipes: "Count = 100" reads 32 recipes, and "Count = -3" reads
    // none.
    const std::int64_t n = std::clamp<std::int64_t>(ini::parseInteger(*count), 0, kMaxRecipes);
    for (std::int64_t i = 1; i <= n; ++i) {
        RecipeSettings r;
        // A missing "[Recipe N]" still adds an empty recipe, so the recipes after it keep their
        // numbers.
        if (const ini::Group* group = doc.findGroup(recipeGroup(static_cast<std::size_t>(i)))) {
            // The first occurrence of a key counts; the values in the writer's form, table order.
            std::map<const SettingsKey*, std::string> found;
            for (const ini::Entry& e : group->entries) {
                if (platform::equalsIgnoreCase(e.key, kNameKey)) {
                    if (r.name.empty()) r.name = std::string(ini::trimBlanks(e.value));
                    continue;
                }
                if (platform::equalsIgnoreCase(e.key, kSubfolderKey)) {
                    if (r.subfolder.empty()) r.subfolder = std::string(ini::trimBlanks(e.value));
                    continue;
                }
                const SettingsKey* k = findRecipeKey(ini::trimBlanks(e.key));
                // Keyed by row, so "Format" and "output/format" in one group collapse to whichever
                // comes first.
                if (k == nullptr || found.contains(k)) continue;
                // A default record stands in here: setting the value and formatting it again turns
                // hand-edited text into exactly what formatValue writes, stored switch codes
                // included.
                ConversionSettings scratch;
                setFromText(scratch, *k, e.value);
                found.emplace(k, formatValue(scratch, *k));
            }
            // The map orders its entries by row address, so a second pass over the table restores
            // table order.
            for (const SettingsKey& k : settingsKeys())
                if (const auto it = found.find(&k); it != found.end())
                    r.values.emplace_back(recipeKeyName(k), it->second);
        }
        recipes.push_back(std::move(r));
    }
    return recipes;
}

} // namespace settings
