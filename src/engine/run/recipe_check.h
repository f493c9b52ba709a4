// The check of a run's added outputs (recipes), shared by the front ends: each is checked like the
// run's own job against its own settings and output folder, so the console and the desktop refuse
// the same recipes with the same words.
#pragma once

#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "engine/run/job_check.h"
#include "engine/run/recipe.h"
#include "settings/conversion_settings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// One added output as a front end names it.
struct RecipeRequest {
    std::string source;                    // what the user calls it: the recipe file, or its name
    settings::ConversionSettings settings; // the run's settings with the recipe's on top
    std::string extension;                 // its output format
    std::string subfolder;                 // below the run's output folder; empty: that folder
};

// Why a recipe was refused: the sub-folder that leaves the output folder, or the job check's
// verdict for the recipe at `index`.
struct RecipeRefusal {
    std::size_t index = 0;
    std::string leavingSubfolder; // set when the sub-folder is absolute or climbs out
    JobVerdict verdict;           // passed when the sub-folder was the problem
};

// Checks the recipes in order against the run's checked job and fills `recipes` with the checked
// outputs; the first refusal stops the check and `recipes` is then empty. Every sub-folder is
// checked before any is made, so a refused one leaves the disk as it was; then each recipe's
// folder (the run's output folder and its sub-folder) is made when missing and its job checked,
// the input named as the run's (`input`, relative to `workingFolder`), its text watermark font
// loaded into a font registry of its own.
[[nodiscard]] std::optional<RecipeRefusal> checkRecipes(std::vector<RecipeRequest> requests,
                                                        const ConversionJob& runJob, const std::string& input,
                                                        const std::string& workingFolder,
                                                        const FormatRegistry& registry,
                                                        std::vector<OutputRecipe>& recipes);

} // namespace engine
