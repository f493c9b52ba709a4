#include "cli/recipe_options.h"

#include <array>
#include <filesystem>
#include <memory>

#include "engine/run/job_check.h"
#include "platform/fonts.h"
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

std::string quotedName(std::string_view upperName)
{
    return platform::asciiLower(upperName);
}

std::string stripQuotes(std::string_view text)
{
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
    OneRecipe recipe{base.settings, base.job.outputExtension, {}, {}};
    const std::string name = platform::escapeControls(path);
    // As a profile: a folder or an empty file is no recipe.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec) ||
        (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0)) {
        recipe.error = "Invalid recipe file: " + path;
        return recipe;
    }
    const std::string where = " (recipe " + name + ")";
    const bool loaded = settings::loadProfile(path, [&](std::string_view key, std::string_view value) {
        if (!recipe.error.empty()) return;
        const std::string upper = platform::asciiUpper(platform::trimSpaces(key));
        if (recipeRefusedOption(upper)) {
            recipe.error = "recipe " + path + ": " + quotedName(upper) +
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
        if (!applyProfileKey(recipe.settings, key, value, &found))
            found.push_back(
                {"unknown option \"" + platform::escapeControls(platform::trimSpaces(key)) + "\" skipped",
                 "unknown option \"" + platform::escapeControls(platform::trimSpaces(key)) + "\""});
        for (OptionNotice& notice : found) {
            notice.warning += where;
            notice.error += where;
            notices.push_back(std::move(notice));
        }
    });
    if (!loaded && recipe.error.empty()) recipe.error = "Invalid recipe file: " + path;
    return recipe;
}

} // namespace

bool recipeRefusedOption(std::string_view upperName)
{
    for (const std::string_view refused : kRefused)
        if (refused == upperName) return true;
    return false;
}

RecipeCheck readRecipes(const std::vector<std::string>& paths, const RecipeBase& base)
{
    RecipeCheck check;
    // Every recipe is read before any folder is made: a refused one leaves the disk as it was.
    std::vector<OneRecipe> read;
    for (const std::string& path : paths) {
        OneRecipe recipe = readOne(path, base, check.notices);
        if (!recipe.error.empty()) {
            check.error = std::move(recipe.error);
            return check;
        }
        std::string& sub = recipe.subfolder;
        if (sub.starts_with('/') || engine::climbsOut(sub)) {
            check.error = "recipe " + path + ": the sub-folder \"" + sub + "\" leaves the output folder";
            return check;
        }
        if (!sub.empty() && !sub.ends_with('/')) sub += '/';
        read.push_back(std::move(recipe));
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        OneRecipe& recipe = read[i];
        const std::string folder = base.job.outputFolder + recipe.subfolder;
        std::error_code ec;
        if (!recipe.subfolder.empty()) std::filesystem::create_directories(folder, ec);
        auto fonts = std::make_shared<platform::FontRegistry>();
        engine::OutputRecipe output{paths[i], std::move(recipe.settings), {}, {}};
        const engine::JobRequest request{base.input, folder, recipe.extension, base.workingFolder};
        const engine::JobVerdict verdict =
            engine::checkJob(request, output.settings, base.registry, *fonts, output.job);
        if (!verdict.passed()) {
            check.error = "recipe " + paths[i] + ": " +
                          catalogue::formatText(
                              catalogue::lookupText(base.catalogue, engine::kJobCheckGroup, verdict.key),
                              verdict.value);
            return check;
        }
        output.fonts = std::move(fonts);
        check.recipes.push_back(std::move(output));
    }
    return check;
}

} // namespace cli
