// Recipes: several outputs of one run from one decode per input. The run's own output is the
// first; each recipe adds one, with its own settings (format and its options, resize, sharpening,
// frame, watermark, filename mask) and its own output folder. Every input is decoded once, and
// every output is made from that picture; the outputs are named in order, the run's own first,
// each taking its path among all paths of the run (engine/run/naming_claims.h), so no two
// outputs of a run share a path.
#pragma once

#include "engine/run/job.h"
#include "engine/run/naming_claims.h"
#include "engine/run/pipeline.h"
#include "settings/conversion_settings.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {
class FontRegistry;
}

namespace engine {

// One added output of a run.
struct OutputRecipe {
    std::string source;                    // the recipe file as the user named it
    settings::ConversionSettings settings; // the run's own settings with the recipe's on top
    ConversionJob job;                     // checked like the run's own: format, output folder
    // The recipe's text watermark font, loaded by its job check; none: the run's fonts.
    std::shared_ptr<const platform::FontRegistry> fonts;
};

// Every output of one input from one decode, nothing named yet: `outputs[i]` is output i's
// pipeline (the run's own first; its settings and input are the decode's). The input is decoded
// once (at full size, or half-size when every output asks for Fast Downscale and is served by it)
// and each output's steps and encoding are made from that picture; a failure of the decode or of
// one output's steps is in that output's prepared image, as prepareImage would give it.
[[nodiscard]] std::vector<PreparedImage> prepareOutputs(std::span<const PipelineContext> outputs);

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
