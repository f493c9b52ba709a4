// Recipes: several outputs of one run from one decode per input. The run's own output is the
// first; each recipe adds one, with its own settings (format and its options, resize, sharpening,
// frame, watermark, filename mask) and its own output folder. Every input is decoded once, and
// every output is made from that picture; the outputs are named in order, the run's own first,
// each taking its path among all paths of the run (engine/run/naming_claims.h), so no two
// outputs of a run share a path.
#pragma once

#include "engine/run/job.h"
#include "engine/run/naming_claims.h"
#include "settings/conversion_settings.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class FontRegistry;
}

namespace engine {

struct WorkerContext;

// One added output of a run.
struct OutputRecipe {
    std::string source;                    // the recipe file as the user named it
    settings::ConversionSettings settings; // the run's own settings with the recipe's on top
    ConversionJob job;                     // checked like the run's own: format, output folder
    // The recipe's text watermark font, loaded by its job check; none: the run's fonts.
    std::shared_ptr<const platform::FontRegistry> fonts;
};

// The run's records the outputs loop works on: the worker's own copies.
struct RecipeRun {
    const settings::ConversionSettings& settings;
    ConversionJob& job;
    const std::vector<InputFile>& files;
    const std::vector<OutputRecipe>& recipes;
    OutputClaims& claims;
};

// The worker loop of a run with recipes: each input is decoded once (at full size, or half-size when every
// output asks for Fast Downscale and is served by it) and each output is made from that picture, in order. An
// input counts as converted when every output was written; it moves the naming counters then. The progress
// gets one outcome per output (FileOutcome::recipe names the recipe), the run's own first. With skipExisting
// an input is kept only when every output is there and up to date. Lines: in a debug run "Processing:
// <input>", then "Saving As: <path>" for each output, then one "OK" or "Not OK" for the input; a failed
// output says failureLine() with " (recipe <file>)" after it on the failure stream. With several workers
// (recipeWorkerCount) the files are decoded and their outputs made side by side, each worker on its own
// decoder; they are named, written, counted and recorded in list order, as one worker does.
void runRecipeOutputs(const WorkerContext& ctx, RecipeRun& run);

// The workers of a run with recipes: workerCount of the run, and one when any output has a text
// watermark.
[[nodiscard]] unsigned recipeWorkerCount(const settings::ConversionSettings& s,
                                         const std::vector<OutputRecipe>& recipes, std::size_t files);

// claimsOfFirst over every output: the paths the entries [0, count) of a whole list take in a run
// with these recipes, each file's outputs in order, the run's own first.
[[nodiscard]] OutputClaims claimsOfFirstOutputs(const settings::ConversionSettings& s,
                                                const ConversionJob& job,
                                                const std::vector<OutputRecipe>& recipes,
                                                const std::vector<InputFile>& files, std::size_t count,
                                                const NamingCounters& counters);

} // namespace engine
