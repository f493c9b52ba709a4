// The console's watch: converts what is in the input folder, then every file that arrives there,
// until SIGINT or SIGTERM. Each group of files that is complete runs as a batch of its own on the
// engine's worker, with the output folder's ledger deciding what is converted.
#pragma once

#include "cli/batch_run.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Runs the watch the command line describes (--watch with an input folder). Prints the status
// lines of a run, "Watching: <folder>", one line per finished file, and when stopped "Conversion
// complete" and "Files converted: X of Y" for the files it took. Refused (an "Error: " line) when
// the input is no folder, a --watch-poll or --watch-settle value is out of range, another copy
// watches the folder already, or the job check refuses. A stop by signal is its normal end:
// AllConverted (or SomeConverted when some taken files failed).
[[nodiscard]] BatchOutcome runWatch(const CommandLine& cl, BatchContext& ctx);

// Whether `parameters` ask for a watch (--watch, any letter case): such a run takes the guard of
// its folder instead of the program's single-instance guard, so it never keeps the window or a
// console run out.
[[nodiscard]] bool isWatchRun(const std::vector<std::string>& parameters);

// A --watch-poll or --watch-settle value in milliseconds: a decimal number of seconds from 0 (settle)
// or 0.1 (poll) to one day; nullopt otherwise.
[[nodiscard]] std::optional<long long> watchSeconds(std::string_view text, bool poll);

} // namespace cli
