// How many processors this process may really use: the processors it may run on (taskset,
// cpuset, a Slurm allocation) and the CPU time its control group grants (a container's or a
// Kubernetes pod's CPU limit, a systemd CPUQuota), whichever is smaller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The processors the calling thread may run on (sched_getaffinity); the online processors when
// that cannot be asked; at least 1.
[[nodiscard]] unsigned affinityCpuCount();

// The CPU time a cgroup v2 "cpu.max" text grants ("150000 100000" is one and a half processors),
// rounded up to whole processors; nothing for "max" (no limit) or a text that is not that form.
[[nodiscard]] std::optional<unsigned> cpuMaxProcessors(std::string_view cpuMax);

// The smallest CPU quota on the way from the process's control group up to the root, read from
// the cgroup v2 hierarchy mounted at `cgroupRoot` for the group named in `procSelfCgroup` (the
// text of /proc/self/cgroup, whose "0::/path" line names it); nothing when no group on the way
// sets one. Parameters so tests can give a made-up tree.
[[nodiscard]] std::optional<unsigned> cgroupCpuQuota(const std::string& cgroupRoot,
                                                     std::string_view procSelfCgroup);

// The same for a cgroup v1 cpu controller: the "cpu.cfs_quota_us" and "cpu.cfs_period_us" texts
// ("-1" is no limit), and the hierarchy mounted at `cpuRoot` for the group of the "cpu" line of
// `procSelfCgroup` ("4:cpu,cpuacct:/path").
[[nodiscard]] std::optional<unsigned> cfsQuotaProcessors(std::string_view quota, std::string_view period);
[[nodiscard]] std::optional<unsigned> cgroupV1CpuQuota(const std::string& cpuRoot,
                                                       std::string_view procSelfCgroup);

// The processors this process may use: the smaller of affinityCpuCount() and the CPU quota of its
// control group (cgroup v2 "cpu.max"; on machines whose cpu controller is on a cgroup v1
// hierarchy, its CFS quota), found through /proc/self/mountinfo and /proc/self/cgroup; at least 1.
[[nodiscard]] unsigned usableCpuCount();

// The number of bytes a cgroup v2 "memory.max" text allows; nothing for "max" (no limit) or a text
// that is no number.
[[nodiscard]] std::optional<std::uint64_t> memoryMaxBytes(std::string_view memoryMax);

// The smallest memory.max on the way from the process's group up to the root of the cgroup v2
// hierarchy at `cgroupRoot` (as cgroupCpuQuota); nothing when no group on the way sets one.
[[nodiscard]] std::optional<std::uint64_t> cgroupMemoryLimit(const std::string& cgroupRoot,
                                                             std::string_view procSelfCgroup);

// The "MemAvailable" of a /proc/meminfo text, in bytes.
[[nodiscard]] std::optional<std::uint64_t> memAvailableBytes(std::string_view meminfo);

// The memory this process may use, and where that figure comes from.
struct MemoryAvailable {
    std::uint64_t bytes = 0; // 0: not known
    std::string_view source; // "cgroup memory.max" or "MemAvailable"
};

// The memory limit of the process's cgroup (memory.max, the smallest on the way up), else the
// system's MemAvailable. The environment variable PIXELVANE_CGROUP_ROOT names a folder that stands
// for the cgroup v2 hierarchy instead of the one mounted (tests).
[[nodiscard]] MemoryAvailable availableMemory();

} // namespace platform
