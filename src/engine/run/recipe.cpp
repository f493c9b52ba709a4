/*
 * Builds the prepared images of every output of one input from a single decode, picks the worker
 * count for a run with recipes, and gathers the output paths the first files of a list would
 * claim. prepareOutputs decodes once with the first output's context and every output's settings.
 * It then prepares the outputs that resize without rotating first, so they read the shared
 * picture, and lets the last of the others take the decoded picture. The other two functions apply
 * the single-output rules (workerCount, knownOutputPath) to the run's settings and then to each
 * recipe's.
 */
#include "engine/run/recipe.h"

#include "engine/run/pipeline.h"
#include "engine/run/resume.h"
#include "engine/run/worker.h"
#include "engine/steps/geometry.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>

namespace engine {

namespace {

Size sizeOf(FIBITMAP* image)
{
    // A null picture gives a default Size, which is used when the decode records no full size
    // either.
    if (image == nullptr) return {};
    return {static_cast<int>(FreeImage_GetWidth(image)), static_cast<int>(FreeImage_GetHeight(image))};
}

} // namespace

std::vector<PreparedImage> prepareOutputs(std::span<const PipelineContext> outputs)
{
    const std::size_t count = outputs.size();
    std::vector<PreparedImage> prepared(count);
    if (count == 0) return prepared;
    std::vector<const settings::ConversionSettings*> all;
    all.reserve(count);
    for (const PipelineContext& output : outputs)
        all.push_back(&output.settings);
    DecodedPicture decoded = decodePicture(outputs[0], all);
    // The outputs that shrink the picture (without rotating it) rescale straight from it; the
    // others need a picture of their own, and the last of them takes the decoded one.
    std::vector<std::size_t> order;
    std::vector<std::size_t> whole;
    // The split uses the decode's recorded full size when it has one, otherwise the size of the
    // picture it holds.
    const Size decodedSize = decoded.fullSize ? *decoded.fullSize : sizeOf(decoded.image.get());
    for (std::size_t i = 0; i < count; ++i) {
        const settings::TransformSettings& t = outputs[i].settings.transform;
        // Example: output 0 rotates, output 1 resizes, output 2 keeps its size; the order becomes
        // 1, 0, 2 and output 2, last in `whole`, takes the decoded picture after the others have
        // used it.
        if (t.doImageRotation == 0 && resizeTarget(t, decodedSize))
            order.push_back(i);
        else
            whole.push_back(i);
    }
    order.insert(order.end(), whole.begin(), whole.end());
    for (const std::size_t i : order) {
        // Only the final entry of `whole` may take the picture; when `whole` is empty every output
        // only reads it.
        const bool lastUse = !whole.empty() && i == whole.back();
        const PipelineContext& ctx = outputs[i];
        // A throw inside the lambda becomes this output's failure instead of ending the loop, so
        // the outputs after it are still prepared.
        prepared[i].failure = guarded([&] {
            prepared[i] = prepareOutput(ctx, decoded, lastUse);
            // Encoded now: besides the decoded picture only one output's picture is held.
            encodeAhead(ctx, prepared[i]);
            return prepared[i].failure;
        });
    }
    // Results stay at each output's own index, not at its place in the processing order.
    return prepared;
}

unsigned recipeWorkerCount(const settings::ConversionSettings& s, const std::vector<OutputRecipe>& recipes,
                           std::size_t files)
{
    unsigned workers = workerCount(s, files);
    // Taking the minimum means that an output which allows one worker, such as one with a text
    // watermark, holds the whole run to one worker.
    for (const OutputRecipe& recipe : recipes)
        workers = std::min(workers, workerCount(recipe.settings, files));
    return workers;
}

OutputClaims claimsOfFirstOutputs(const settings::ConversionSettings& s, const ConversionJob& job,
                                  const std::vector<OutputRecipe>& recipes,
                                  const std::vector<InputFile>& files, std::size_t count,
                                  const NamingCounters& counters)
{
    OutputClaims claims;
    // A count beyond the list is cut to its length.
    count = std::min(count, files.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Outputs whose path hangs on the picture or on a random number give no path and claim
        // nothing.
        if (const std::optional<std::string> natural = knownOutputPath(s.advanced, job, files[i], counters))
            (void)claims.claim(*natural);
        for (const OutputRecipe& recipe : recipes)
            if (const std::optional<std::string> natural =
                    knownOutputPath(recipe.settings.advanced, recipe.job, files[i], counters))
                (void)claims.claim(*natural);
    }
    return claims;
}

} // namespace engine
