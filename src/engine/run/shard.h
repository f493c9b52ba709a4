// Spreading one job over several processes: the slice of the file list that process K of N
// converts, and the settings and file names that would make the slices name their outputs
// differently from one whole run.
#pragma once

#include "engine/run/job.h"
#include "settings/conversion_settings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Process `index` of `count`, both counted from 1: 1 <= index <= count.
struct Shard {
    std::int64_t index = 1;
    std::int64_t count = 1;
};

// Positions [begin, end) of a list.
struct Slice {
    std::size_t begin = 0;
    std::size_t end = 0;

    [[nodiscard]] std::size_t size() const { return end - begin; }
};

// The positions shard `shard` converts of a list of `total` entries: the K-th of N contiguous
// blocks, the first (total % N) of them one entry longer. Together the N slices cover the list
// once, in order; a slice is empty when the list has fewer entries than there are shards.
[[nodiscard]] Slice shardSlice(std::size_t total, const Shard& shard);

// What of the settings numbers the outputs by the files written before them (%n% in the filename
// mask, or in the text of a text watermark): "filename mask", "watermark text", or empty.
// Separate processes cannot share that count.
[[nodiscard]] std::string_view numberedSetting(const settings::ConversionSettings& s,
                                               const ConversionJob& job);

// The first file whose output name hangs on that count although the mask does not show it: a
// name holding "%n%" brought into the mask by %filename%. nullopt when there is none.
[[nodiscard]] std::optional<std::string> numberedFileName(const settings::AdvancedSettings& s,
                                                          const ConversionJob& job,
                                                          const std::vector<InputFile>& files);

} // namespace engine
