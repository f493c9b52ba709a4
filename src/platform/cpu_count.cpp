#include "platform/cpu_count.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace platform {
namespace {

// A small system file (/proc, /sys), whole; empty when it cannot be read. Opened close-on-exec,
// as everything the program opens: a helper started meanwhile inherits nothing.
std::string readSmallFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > (1u << 20)) break;
        text.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<unsigned long long> wholeNumber(std::string_view text)
{
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A mount point as /proc/self/mountinfo writes it: blanks and backslashes as octal escapes.
std::string unescapeMountField(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Where a cgroup hierarchy is mounted, and which of its folders that mount shows as its root.
struct CgroupMount {
    std::string mountPoint;
    std::string root;
};

bool hasToken(std::string_view list, std::string_view token)
{
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (list.substr(0, comma) == token) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The cgroup v2 hierarchy (`version` 2), or the cgroup v1 hierarchy that holds the cpu controller
// (`version` 1), from /proc/self/mountinfo.
std::optional<CgroupMount> findCgroupMount(int version)
{
    std::istringstream lines(readSmallFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        // "<id> <parent> <dev> <root> <mount point> <options> [optional...] - <type> <source> <super
        // options>"
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream after(line.substr(separator + 3));
        std::string type, source, superOptions;
        after >> type >> source >> superOptions;
        if (version == 2 ? type != "cgroup2" : (type != "cgroup" || !hasToken(superOptions, "cpu"))) continue;
        std::istringstream before(line.substr(0, separator));
        std::string id, parent, device, root, mountPoint;
        before >> id >> parent >> device >> root >> mountPoint;
        return CgroupMount{unescapeMountField(mountPoint), unescapeMountField(root)};
    }
    return std::nullopt;
}

// The process's group in the hierarchy of /proc/self/cgroup's line for `version` ("0::/path" for
// v2, "N:cpu,cpuacct:/path" for the v1 cpu controller); nothing when there is none.
std::optional<std::string> groupOf(std::string_view procSelfCgroup, int version)
{
    std::istringstream lines{std::string(procSelfCgroup)};
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const bool wanted = version == 2 ? line.starts_with("0::") : hasToken(controllers, "cpu");
        if (!wanted) continue;
        std::string group = line.substr(second + 1);
        if (!group.starts_with('/')) return std::nullopt;
        return group;
    }
    return std::nullopt;
}

// The smallest quota `read` finds in the folders from `group` up to the root of the hierarchy
// mounted at `mountPoint`: a parent's limit binds its children too.
template <typename Read>
auto smallestOnTheWayUp(const std::string& mountPoint, std::string group, Read&& read)
{
    decltype(read(mountPoint)) smallest;
    // A path that climbs is no group of the hierarchy: nothing is read outside it.
    if (group.find("/..") != std::string::npos) return smallest;
    for (;;) {
        const std::string folder = mountPoint + (group == "/" ? std::string() : group);
        if (const auto found = read(folder)) smallest = smallest ? std::min(*smallest, *found) : *found;
        if (group == "/") break;
        const auto slash = group.rfind('/');
        group = slash == 0 ? "/" : group.substr(0, slash);
    }
    return smallest;
}

// `group` as seen below a mount that shows only part of the hierarchy (a container without a
// cgroup namespace of its own mounts its own group as the root).
std::string belowMountRoot(std::string group, const std::string& root)
{
    if (root.empty() || root == "/" || !group.starts_with(root)) return group;
    if (group.size() > root.size() && group[root.size()] != '/') return group;
    group.erase(0, root.size());
    return group.empty() ? "/" : group;
}

} // namespace

unsigned affinityCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::optional<unsigned> cpuMaxProcessors(std::string_view cpuMax)
{
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' '))
        cpuMax.remove_suffix(1);
    const auto blank = cpuMax.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto quota = wholeNumber(cpuMax.substr(0, blank)); // "max": no limit
    const auto period = wholeNumber(cpuMax.substr(blank + 1));
    if (!quota || !period || *period == 0) return std::nullopt;
    // Rounded up: a pod granted one and a half processors keeps both busy part of the time, and
    // a quota below one processor still runs one worker.
    const unsigned long long processors = std::max<unsigned long long>(1, (*quota + *period - 1) / *period);
    return static_cast<unsigned>(std::min<unsigned long long>(processors, 1u << 20));
}

std::optional<unsigned> cfsQuotaProcessors(std::string_view quota, std::string_view period)
{
    const auto trim = [](std::string_view text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.remove_suffix(1);
        return text;
    };
    const auto microseconds = wholeNumber(trim(quota)); // "-1": no limit
    const auto length = wholeNumber(trim(period));
    if (!microseconds || !length || *length == 0) return std::nullopt;
    return cpuMaxProcessors(std::to_string(*microseconds) + " " + std::to_string(*length));
}

std::optional<unsigned> cgroupCpuQuota(const std::string& cgroupRoot, std::string_view procSelfCgroup)
{
    const std::optional<std::string> group = groupOf(procSelfCgroup, 2);
    if (!group) return std::nullopt;
    return smallestOnTheWayUp(cgroupRoot, *group, [](const std::string& folder) {
        return cpuMaxProcessors(readSmallFile(folder + "/cpu.max"));
    });
}

std::optional<unsigned> cgroupV1CpuQuota(const std::string& cpuRoot, std::string_view procSelfCgroup)
{
    const std::optional<std::string> group = groupOf(procSelfCgroup, 1);
    if (!group) return std::nullopt;
    return smallestOnTheWayUp(cpuRoot, *group, [](const std::string& folder) {
        return cfsQuotaProcessors(readSmallFile(folder + "/cpu.cfs_quota_us"),
                                  readSmallFile(folder + "/cpu.cfs_period_us"));
    });
}

unsigned usableCpuCount()
{
    unsigned count = affinityCpuCount();
    const std::string cgroupText = readSmallFile("/proc/self/cgroup");
    // The cgroup v2 quota, and on a machine whose cpu controller is still on a cgroup v1
    // hierarchy (older systems, hybrid set-ups) the v1 quota: whichever limits.
    for (const int version : {2, 1}) {
        const std::optional<CgroupMount> mount = findCgroupMount(version);
        const std::optional<std::string> group = groupOf(cgroupText, version);
        if (!mount || !group) continue;
        const std::string below = belowMountRoot(*group, mount->root);
        const std::optional<unsigned> quota = version == 2
                                                  ? cgroupCpuQuota(mount->mountPoint, "0::" + below)
                                                  : cgroupV1CpuQuota(mount->mountPoint, "1:cpu:" + below);
        if (quota) count = std::min(count, *quota);
    }
    return std::max(1u, count);
}

std::optional<std::uint64_t> memoryMaxBytes(std::string_view memoryMax)
{
    while (!memoryMax.empty() && (memoryMax.back() == '\n' || memoryMax.back() == ' '))
        memoryMax.remove_suffix(1);
    return wholeNumber(memoryMax); // "max": no limit
}

std::optional<std::uint64_t> cgroupMemoryLimit(const std::string& cgroupRoot, std::string_view procSelfCgroup)
{
    const std::optional<std::string> group = groupOf(procSelfCgroup, 2);
    if (!group) return std::nullopt;
    return smallestOnTheWayUp(cgroupRoot, *group, [](const std::string& folder) {
        return memoryMaxBytes(readSmallFile(folder + "/memory.max"));
    });
}

std::optional<std::uint64_t> memAvailableBytes(std::string_view meminfo)
{
    constexpr std::string_view kKey = "MemAvailable:";
    const std::size_t at = meminfo.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = meminfo.substr(at + kKey.size());
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    const std::size_t end = rest.find_first_not_of("0123456789");
    const auto kilobytes = wholeNumber(rest.substr(0, end));
    if (!kilobytes) return std::nullopt;
    return *kilobytes * 1024;
}

MemoryAvailable availableMemory()
{
    // A made-up hierarchy in place of the system's (tests of the worker count).
    const char* fakeRoot = std::getenv("PIXELVANE_CGROUP_ROOT");
    const std::string cgroupText = readSmallFile("/proc/self/cgroup");
    std::optional<std::uint64_t> limit;
    if (fakeRoot != nullptr && *fakeRoot != '\0') {
        limit = cgroupMemoryLimit(fakeRoot, cgroupText.empty() ? std::string("0::/") : cgroupText);
    } else if (const std::optional<CgroupMount> mount = findCgroupMount(2)) {
        if (const std::optional<std::string> group = groupOf(cgroupText, 2))
            limit = cgroupMemoryLimit(mount->mountPoint, "0::" + belowMountRoot(*group, mount->root));
    }
    if (limit) return {*limit, "cgroup memory.max"};
    if (const auto available = memAvailableBytes(readSmallFile("/proc/meminfo")))
        return {*available, "MemAvailable"};
    return {};
}

} // namespace platform
