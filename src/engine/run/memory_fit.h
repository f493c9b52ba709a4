// How many workers the memory allows: each worker's decoder helper and the picture it hands back
// take memory in proportion to the picture's pixels, and a run whose workers together need more
// than the process may use would be ended by the kernel, not by the program. The run's worker
// count is lowered until the largest picture of the run, on every worker at once, fits.
#pragma once

#include "engine/decode/loading_limits.h"
#include "engine/run/job.h"
#include "settings/conversion_settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// The memory one file of `pixels` pixels may take at its peak: the helper's develop (the raw data,
// LibRaw's four-channel working image and the developed picture, about 16 bytes a pixel, never
// past the helper's address-space limit `helperLimit` when there is one) and the program's share
// (the picture in its slot and one working copy of a step, about 12 bytes a pixel).
[[nodiscard]] std::uint64_t expectedPeak(std::uint64_t pixels, std::uint64_t helperLimit);

// `wanted` lowered so that that many times `perWorker` stays within `available` (at least one);
// `wanted` itself when `available` is 0 (not known).
[[nodiscard]] unsigned workersForMemory(unsigned wanted, std::uint64_t perWorker, std::uint64_t available);

// The picture size a file's headers promise, or nothing when they could not be read.
using HeaderSize =
    std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(const std::string& path)>;

struct MemoryFit {
    unsigned workers = 1;
    bool lowered = false;        // fewer than wanted
    std::uint64_t perWorker = 0; // the expected peak of the largest picture
};

// The workers for a run of `files`: `wanted`, lowered where `available` bytes do not hold that many
// pictures of the largest size `headerSize` finds (asked only when `wanted` pictures of the size
// `limits` allow would not fit: a run of ordinary photos reads no header twice).
[[nodiscard]] MemoryFit fitWorkersToMemory(unsigned wanted, const std::vector<InputFile>& files,
                                           const LoadLimits& limits, std::uint64_t helperLimit,
                                           std::uint64_t available, const HeaderSize& headerSize);

} // namespace engine
