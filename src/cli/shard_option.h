// The shard a console run converts: --shard=K/N, or --shard=auto with the place a cluster
// scheduler gives the process (a Slurm array task, a pod of a Kubernetes indexed Job).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/shard.h"

namespace cli {

// Reads one environment variable: its value, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// What the shard options come to: no shard, one shard, or a refusal.
struct ShardChoice {
    std::optional<engine::Shard> shard; // set for a sharded run
    std::string_view key;               // a refusal: its key in the "Check" catalogue group
    std::string value;                  // the refusal text's %s1%

    [[nodiscard]] bool refused() const { return !key.empty(); }
};

// The shard of `value` (--shard's value, empty when the option was not given) with `count`
// (--shard-count's value, empty when not given). "K/N" takes 1 <= K <= N in decimal digits;
// "auto" (any case) reads SLURM_ARRAY_TASK_ID, _COUNT, _MIN and, when set, _STEP and _MAX, so
// that any evenly stepped array ("0-3", "1-4", "0-30:10") numbers its tasks 1..N in index order;
// without them JOB_COMPLETION_INDEX (counted from 0) with `count` as N. A --shard-count other
// than N, or one without --shard, is refused.
[[nodiscard]] ShardChoice chooseShard(std::string_view value, std::string_view count,
                                      const EnvironmentLookup& environment);
// The same with the process's environment.
[[nodiscard]] ShardChoice chooseShard(std::string_view value, std::string_view count);

// The name of the single-instance lock for a run with `parameters`: `title`, or for a run with a
// valid shard "<title>-shard-K-of-N" ("<title>-slurm-<SLURM_JOB_ID>-shard-K-of-N" inside a Slurm
// job), so the shards of one job can run side by side on a machine while one shard runs once.
[[nodiscard]] std::string instanceTitle(const std::vector<std::string>& parameters, std::string title);

} // namespace cli
