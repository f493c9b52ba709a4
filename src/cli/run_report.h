// The machine-readable report of a console run: one JSON object per input file, one per line
// (JSON Lines), in the order of the file list. Written whole and atomically when the run ends, or
// line by line as each file ends when it goes to standard error.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/job.h"

namespace cli {

// `text` as a JSON string literal, quotes included. Control characters, '"' and '\' are escaped.
// Valid UTF-8 is kept as it is. A byte that is not part of valid UTF-8 (file names on Linux are
// bytes) becomes the lone surrogate \udcXX for byte XX, as Python's "surrogateescape" does: the
// line stays parseable and the original bytes can be recovered (os.fsencode in Python).
[[nodiscard]] std::string jsonString(std::string_view text);

// One report line without the line end: {"input":...,"output":...,"status":"converted"|"failed",
// "skipped":bool,"reason":...,"width":N,"height":N,"bytes":N,"milliseconds":N}. "reason" is
// engine::describe() of the failure, empty for a converted file, or "converted with damage:
// damaged data: <words>" for one written from a damaged decode (Keep Damaged).
[[nodiscard]] std::string reportLine(const engine::FileOutcome& outcome);

// The outcome of a listed file the run never took in hand (stopped before it): failed,
// interrupted, no output.
[[nodiscard]] engine::FileOutcome notReachedOutcome(const std::string& inputPath);

// The whole report: one line per entry of `files`, in their order, each with the outcome of its
// path (a path listed twice takes its outcomes in turn); a file without one was not reached. A
// run with recipes has `outputsPerFile` outcomes per file, each its own line, the run's own first
// (the lines of an added output end in "recipe":<file>).
[[nodiscard]] std::string reportText(const std::vector<engine::InputFile>& files,
                                     const std::vector<engine::FileOutcome>& outcomes,
                                     std::size_t outputsPerFile = 1);

// Writes the report of a finished run to `target` through the atomic writer; "-" writes nothing
// here (that report went out line by line). 0 or an errno value.
[[nodiscard]] int writeReport(const std::string& target, const std::vector<engine::InputFile>& files,
                              const std::vector<engine::FileOutcome>& outcomes,
                              std::size_t outputsPerFile = 1);

// Whether a report can be written at `target` when the run ends: 0, or the errno value that
// would stop it (its folder missing or not a folder, no right to create files there, or the
// target itself a folder). Asked before any file is converted, so that a mistyped path costs no
// run; standard error ("-") is always usable.
[[nodiscard]] int reportTargetProblem(const std::string& target);

// True when the report goes to standard error, a line as each file ends.
[[nodiscard]] inline bool reportToStandardError(std::string_view target)
{
    return target == "-";
}

} // namespace cli
