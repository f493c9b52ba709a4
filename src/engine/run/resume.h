// Resuming a run: whether the output of a file is known before the file is read, and whether an
// output already there is up to date, so a re-run after a crash only converts what is missing.
#pragma once

#include "engine/run/job.h"
#include "settings/conversion_settings.h"

#include <optional>
#include <string>

namespace engine {

// The output path the file would get now, when the filename mask names it without the picture:
// no %width% or %height% (the size after the steps), no %rnd% (drawn after each file), no %bpp%
// while the depth is chosen per image. nullopt otherwise, or when the name would leave the output
// folder (the conversion then fails the file as usual).
[[nodiscard]] std::optional<std::string> knownOutputPath(const settings::AdvancedSettings& s,
                                                         const ConversionJob& job, const InputFile& file,
                                                         const NamingCounters& counters);

// True when `outputPath` is a regular file (or a link to one) whose modification time is not
// older than that of `inputPath`, and not the input itself. False when either cannot be read.
[[nodiscard]] bool outputUpToDate(const std::string& outputPath, const std::string& inputPath);

} // namespace engine
