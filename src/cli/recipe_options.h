// The recipes of a console run (--recipe=FILE, repeatable): each a profile in the usual "[CLI]"
// form whose options apply on top of the run's own for one more output. Besides the options of a
// profile a recipe knows "--conversion" (its output format, "-c" in a run) and "--subfolder" (a
// folder below the run's output folder for its files, made when missing). Options that change
// the decode or the run, which all outputs share, are refused (recipeRefusedOption).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "cli/options.h"
#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "engine/run/recipe.h"
#include "settings/conversion_settings.h"

namespace cli {

// True when a recipe may not set the option `upperName` ("--RAW-LOAD-AS"): the load mode and the
// raw and frame options of the decode, and what the whole run shares (threads, links followed,
// damaged pictures kept, the size limit of a picture).
[[nodiscard]] bool recipeRefusedOption(std::string_view upperName);

// What reading the recipes found.
struct RecipeCheck {
    std::vector<engine::OutputRecipe> recipes; // in the order named
    std::vector<OptionNotice> notices;         // keys skipped or misread, with the recipe's name
    std::string error;                         // the refusal, without "Error: "; empty when none
};

// What the recipes are checked against: the run's settings and its checked job.
struct RecipeBase {
    const settings::ConversionSettings& settings;
    const engine::ConversionJob& job;
    const engine::FormatRegistry& registry;
    const catalogue::MessageCatalogue& catalogue;
    std::string input;         // the run's input, as typed
    std::string workingFolder; // ends in "/"
};

// Reads every recipe of `paths` over a copy of the run's settings and checks its job like the
// run's own (format, depth, sizes, watermark). Stops at the first refusal: an unreadable recipe,
// a refused option (named in the text), a sub-folder that leaves the output folder, or the job
// check's own words, each after "recipe <file>: ".
[[nodiscard]] RecipeCheck readRecipes(const std::vector<std::string>& paths, const RecipeBase& base);

} // namespace cli
