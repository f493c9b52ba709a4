// The parts of the console batch that lean on the rest of the program: the watermark font it holds
// for the worker, the import into the file list and the conversion on the engine's worker.
// Internal to the batch run.
#pragma once

#include <string>
#include <string_view>

#include "cli/batch_run.h"
#include "engine/run/conversion.h"
#include "engine/run/shard.h"
#include "platform/folder_lock.h"
#include "platform/fonts.h"

#include <memory>
#include <optional>
#include <vector>

namespace cli {

// What the batch holds for the worker while it runs; released when the batch ends. The job
// check loads the text watermark's face into its slot of `fonts`; the checked conversion waits
// for the imported files.
struct BatchResources {
    platform::FontRegistry fonts;
    std::unique_ptr<engine::Conversion> conversion;
    std::vector<platform::FolderLock> locks; // the output folders', held until the batch ends
};

// The steps of a batch before its import, with their lines: the job check (its debug echo, or the
// "Error: " line of a refusal), the recipes, the shard, the report's target and the lock of every
// output folder (a folder another job writes refuses the batch, naming it). False once refused.
[[nodiscard]] bool prepareBatch(const CommandLine& cl, BatchContext& ctx, BatchResources& resources,
                                std::optional<engine::Shard>& shard);

// A fresh checked conversion of the same job, for the next run of a watch: the check is not
// echoed. False when it no longer passes (a font or watermark image gone): said as an "Error: " line.
[[nodiscard]] bool renewConversion(const CommandLine& cl, BatchContext& ctx, BatchResources& resources);

// The report's path: as given when absolute or "-", else against the working folder.
[[nodiscard]] std::string reportPath(const BatchContext& ctx);

// Fills the file list from the job's input: a list file (".txt", ".lst" in any case), one file,
// or the whole tree of the input folder. Returns the number of files added.
[[nodiscard]] int importInput(BatchContext& ctx);

// Converts the file list on the engine's worker thread and waits for it; returns the number of
// files written. `debug` has the worker print its per-file lines; the progress display is drawn
// on ctx.progressOut when it is set.
[[nodiscard]] int convertFiles(BatchContext& ctx, BatchResources& resources, bool debug, bool quiet);

} // namespace cli
