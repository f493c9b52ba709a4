/*
 * Checks a run's recipe requests in two passes and turns each accepted request into an
 * OutputRecipe. The first pass refuses absolute or climbing sub-folders and ends each one with a
 * slash. The second pass makes each folder, then checks the job with a font registry of the
 * recipe's own.
 */
#include "engine/run/recipe_check.h"

#include "platform/fonts.h"

#include <filesystem>
#include <memory>

namespace engine {

std::optional<RecipeRefusal> checkRecipes(std::vector<RecipeRequest> requests, const ConversionJob& runJob,
                                          const std::string& input, const std::string& workingFolder,
                                          const FormatRegistry& registry, std::vector<OutputRecipe>& recipes)
{
    recipes.clear();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        std::string& sub = requests[i].subfolder;
        if (sub.starts_with('/') || climbsOut(sub)) return RecipeRefusal{i, sub, {}};
        // The slash lets the sub-folder be joined straight to the output folder: "web" becomes
        // "web/".
        if (!sub.empty() && !sub.ends_with('/')) sub += '/';
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        RecipeRequest& request = requests[i];
        const std::string folder = runJob.outputFolder + request.subfolder;
        std::error_code ec;
        // A failed create is not reported here; the job check then judges the folder.
        if (!request.subfolder.empty()) std::filesystem::create_directories(folder, ec);
        auto fonts = std::make_shared<platform::FontRegistry>();
        OutputRecipe output{std::move(request.source), std::move(request.settings), {}, {}};
        const JobRequest named{input, folder, request.extension, workingFolder};
        JobVerdict verdict = checkJob(named, output.settings, registry, *fonts, output.job);
        if (!verdict.passed()) {
            // A refusal returns with `recipes` empty, even when earlier recipes passed.
            recipes.clear();
            return RecipeRefusal{i, {}, std::move(verdict)};
        }
        output.fonts = std::move(fonts);
        recipes.push_back(std::move(output));
    }
    return std::nullopt;
}

} // namespace engine
