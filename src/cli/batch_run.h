// The console batch: checks the job the options describe, echoes the effective settings in debug
// mode, fills the file list from the input (one file, a list file or a folder tree), converts it
// on the engine's worker and reports the counts, one console line per message.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "cli/options.h"
#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "engine/run/ledger.h"
#include "engine/run/naming_claims.h"
#include "engine/run/recipe.h"
#include "settings/conversion_settings.h"

namespace filelist {
class FileList;
}

namespace cli {

// How a batch ended; decides the exit status.
enum class BatchOutcome {
    Refused,          // a check failed: an "Error: " line was printed
    NothingImported,  // the input held no acceptable file
    NothingConverted, // every file failed
    SomeConverted,    // some files converted, some failed
    AllConverted,
    Stopped, // SIGINT, SIGTERM or SIGHUP ended the run early: "Conversion stopped" was printed
};

// 0 when every imported file was converted; 2 when only some were; 1 otherwise (also when a
// signal stopped the run: the program entry then ends the process by that signal instead).
[[nodiscard]] int exitStatus(BatchOutcome outcome);

// What a batch works on: the process's records, passed down by the program entry.
struct BatchContext {
    settings::ConversionSettings& settings;
    const engine::FormatRegistry& registry;
    const catalogue::MessageCatalogue& catalogue;
    engine::ConversionJob& job;
    filelist::FileList& files;
    engine::ProgressState& progress;
    engine::NamingCounters& counters;
    std::ostream& out;         // the console: the run's own lines only
    std::ostream& err;         // standard error: failures, notes, the streamed report
    std::ostream* progressOut; // one-line progress display, or nullptr for none
    std::string workingFolder; // relative paths are taken against it; ends in "/"
    std::string reportFile;    // empty, a path for the JSON Lines report, or "-" (standard error)
    bool skipExisting = false; // an input whose output is up to date is kept, counted as converted
    // A shard: the output paths the files of the shards before it take (set with the slice).
    engine::OutputClaims claimedBefore;
    // The outputs the run's --recipe options add, read and checked when the batch starts.
    std::vector<engine::OutputRecipe> recipes;
    // The output folder's ledger decides which inputs are converted (engine/run/ledger.h): an
    // input whose key and outputs stand is kept; each written one is recorded.
    bool skipUnchanged = false;
    engine::Ledger* ledger = nullptr; // the ledger to keep (a watch keeps one); none: read per run
    // A watch: one line per finished file on `out` ("OK: <input> -> <output>" or the failure line)
    // instead of failure lines on `err`, and a report file appended a line per file as it ends
    // instead of written whole at the end. Kept files say nothing.
    bool watchLines = false;
};

// Runs the batch the command line describes (the option loop has run without error and named an
// input). Prints status lines unless quiet, debug lines when cl.debug(), error lines always.
// SIGINT, SIGTERM and SIGHUP stop it cleanly while it runs: the file in hand is not put in place, no
// further file starts, and "Conversion stopped" is printed.
BatchOutcome runBatch(const CommandLine& cl, BatchContext& ctx);

} // namespace cli
