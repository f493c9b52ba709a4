/*
 * Reads each recipe file as a profile over a copy of the run's settings, giving per recipe a
 * settings copy, an output extension and a sub-folder, plus notices for skipped or misread keys
 * tagged with the recipe's name. readRecipes reads every recipe first and stops at the first that
 * fails to load, lacks a [CLI] group or sets a refused option. Only then are the requests handed
 * to engine::checkRecipes. A refusal from that check becomes text naming the recipe by its index
 * in the path list.
 */
#include "cli/recipe_options.h"

#include <array>
#include <filesystem>
#include <optional>

#include "engine/run/job_check.h"
#include "engine/run/recipe_check.h"
#include "platform/text.h"
#include "settings/settings_file.h"

namespace cli {
namespace {

// Options whose value decides how a file is decoded, or what the whole run shares.
constexpr std::array<std::string_view, 13> kRefused = {
    "--RAW-LOAD-AS",        "--RAW-HEADER-SIZE", "--RAW-WIDTH",         "--RAW-HEIGHT",
    "--RAW-TONE-MAPPING",   "--DDS-LOAD-AS",     "--GIF-FRAME-LOADING", "--ICO-FRAME-LOADING",
    "--TIFF-FRAME-LOADING", "--THREADS",         "--FOLLOW-LINKS",      "--KEEP-DAMAGED",
    "--MAX-MEGAPIXELS",
};

// Gives the name as a recipe would write it: "--RAW-WIDTH" becomes "--raw-width".
std::string quotedName(std::string_view upperName)
{
    return platform::asciiLower(upperName);
}

std::string stripQuotes(std::string_view text)
{
    // Strips one pair of quotes only when both ends have one: "\"tif\"" gives "tif", while "\"tif"
    // and a lone "\"" stay unchanged.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return std::string(text);
}

// One recipe over a copy of the run's settings; the refusal in `error`.
struct OneRecipe {
    settings::ConversionSettings settings;
    std::string extension;
    std::string subfolder;
    std::string error;
};

OneRecipe readOne(const std::string& path, const RecipeBase& base, std::vector<OptionNotice>& notices)
{
    // Starts from the run's settings and extension, so a recipe without --conversion keeps the
    // run's format.
    OneRecipe recipe{base.settings, base.job.outputExtension, {}, {}};
    const std::string name = platform::escapeControls(path);
    // As a profile: a folder or an empty file is no recipe.
    std::error_code ec;
    // With the error_code overloads a failed query counts as false, and file_size reports -1
    // rather than 0 on error, so a file whose size cannot be read is not taken for an empty one.
    if (std::filesystem::is_directory(path, ec) ||
        (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0)) {
        recipe.error = "Invalid recipe file: " + path;
        return recipe;
    }
    const std::string where = " (recipe " + name + ")";
    bool hasCliGroup = false;
    const bool loaded = settings::loadProfile(
        path,
        [&](std::string_view key, std::string_view value) {
            // After the first refusal later keys are ignored, so the error stays the first one and
            // no further notices are added.
            if (!recipe.error.empty()) return;
            // Keys are matched trimmed and upper-cased, so " --raw-width " is refused like
            // "--RAW-WIDTH".
            const std::string upper = platform::asciiUpper(platform::trimSpaces(key));
            if (recipeRefusedOption(upper)) {
                recipe.error =
                    "recipe " + path + ": " + quotedName(upper) +
                    " changes the decode or the run, which every output shares; set it for the run";
                return;
            }
            if (upper == "--CONVERSION" || upper == "-C") {
                recipe.extension = platform::asciiLower(stripQuotes(platform::trimSpaces(value)));
                return;
            }
            if (upper == "--SUBFOLDER") {
                recipe.subfolder = stripQuotes(platform::trimSpaces(value));
                return;
            }
            std::vector<OptionNotice> found;
            // Notices are gathered locally first, so each gets the recipe's name on both its
            // warning and error text before joining the shared list.
            if (!applyProfileKey(recipe.settings, key, value, &found))
                found.push_back(
                    {"unknown option \"" + platform::escapeControls(platform::trimSpaces(key)) + "\" skipped",
                     "unknown option \"" + platform::escapeControls(platform::trimSpaces(key)) + "\""});
            for (OptionNotice& notice : found) {
                notice.warning += where;
                notice.error += where;
                notices.push_back(std::move(notice));
            }
        },
        &hasCliGroup);
    // A load failure does not replace a refusal already recorded by the callback.
    if (!loaded && recipe.error.empty()) recipe.error = "Invalid recipe file: " + path;
    // Without its group a file says nothing a recipe could mean (any text file given by mistake
    // would otherwise be a plain copy of the run's own output).
    if (loaded && !hasCliGroup) recipe.error = "Invalid recipe file: " + path + ": no [CLI] group";
    return recipe;
}

} // namespace

bool recipeRefusedOption(std::string_view upperName)
{
    // An exact match, so the caller must pass the name already trimmed and upper-cased.
    for (const std::string_view refused : kRefused)
        if (refused == upperName) return true;
    return false;
}

RecipeCheck readRecipes(const std::vector<std::string>& paths, const RecipeBase& base)
{
    RecipeCheck check;
    // Every recipe is read before any folder is made: a refused one leaves the disk as it was.
    std::vector<engine::RecipeRequest> requests;
    for (const std::string& path : paths) {
        // Notices from recipes read before a failing one stay in the result.
        OneRecipe recipe = readOne(path, base, check.notices);
        if (!recipe.error.empty()) {
            check.error = std::move(recipe.error);
            return check;
        }
        requests.push_back(
            {path, std::move(recipe.settings), std::move(recipe.extension), std::move(recipe.subfolder)});
    }
    const std::optional<engine::RecipeRefusal> refusal = engine::checkRecipes(
        std::move(requests), base.job, base.input, base.workingFolder, base.registry, check.recipes);
    // The requests keep the order of `paths`, so the refusal's index names the recipe's file
    // directly.
    if (!refusal) return check;
    const std::string& path = paths[refusal->index];
    // A failed verdict is reported in the job check's catalogue words; a passed one means the
    // refusal was a sub-folder leaving the output folder.
    if (!refusal->verdict.passed())
        check.error = "recipe " + path + ": " +
                      catalogue::formatText(
                          catalogue::lookupText(base.catalogue, engine::kJobCheckGroup, refusal->verdict.key),
                          refusal->verdict.value);
    else
        check.error = "recipe " + path + ": the sub-folder \"" + refusal->leavingSubfolder +
                      "\" leaves the output folder";
    return check;
}

} // namespace cli
