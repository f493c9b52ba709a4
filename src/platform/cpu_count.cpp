#include "platform/cpu_count.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace platform {
namespace {

std::string readSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

// Where the cgroup v2 hierarchy is mounted, and which of its folders that mount shows as its root.
struct Cgroup2Mount {
    std::string mountPoint;
    std::string root;
};

std::optional<Cgroup2Mount> findCgroup2Mount()
{
    std::istringstream lines(readSmallFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        // "<id> <parent> <dev> <root> <mount point> <options> [optional...] - <type> <source> ..."
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream after(line.substr(separator + 3));
        std::string type;
        after >> type;
        if (type != "cgroup2") continue;
        std::istringstream before(line.substr(0, separator));
        std::string id, parent, device, root, mountPoint;
        before >> id >> parent >> device >> root >> mountPoint;
        return Cgroup2Mount{unescapeMountField(mountPoint), unescapeMountField(root)};
    }
    return std::nullopt;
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

std::optional<unsigned> cgroupCpuQuota(const std::string& cgroupRoot, std::string_view procSelfCgroup)
{
    // The unified hierarchy's line is "0::/path".
    std::string group;
    bool found = false;
    std::istringstream lines{std::string(procSelfCgroup)};
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("0::")) {
            group = line.substr(3);
            found = true;
            break;
        }
    }
    if (!found || !group.starts_with('/')) return std::nullopt;
    std::optional<unsigned> smallest;
    // From the process's own group up to the root: a parent's limit binds its children too.
    for (;;) {
        if (group.find("/..") != std::string::npos) return smallest; // never leave the hierarchy
        const std::string folder = cgroupRoot + (group == "/" ? std::string() : group);
        if (const auto processors = cpuMaxProcessors(readSmallFile(folder + "/cpu.max")))
            smallest = smallest ? std::min(*smallest, *processors) : *processors;
        if (group == "/") break;
        const auto slash = group.rfind('/');
        group = slash == 0 ? "/" : group.substr(0, slash);
    }
    return smallest;
}

unsigned usableCpuCount()
{
    unsigned count = affinityCpuCount();
    if (const auto mount = findCgroup2Mount()) {
        std::string cgroupText = readSmallFile("/proc/self/cgroup");
        // A mount that shows only part of the hierarchy (a container without a cgroup namespace
        // of its own): the group's path is taken below that part.
        if (!mount->root.empty() && mount->root != "/") {
            const std::string prefix = "0::" + mount->root;
            if (const auto at = cgroupText.find(prefix); at != std::string::npos) {
                cgroupText.erase(at + 3, mount->root.size());
                if (cgroupText.compare(at + 3, 1, "/") != 0) cgroupText.insert(at + 3, "/");
            }
        }
        if (const auto quota = cgroupCpuQuota(mount->mountPoint, cgroupText)) count = std::min(count, *quota);
    }
    return std::max(1u, count);
}

} // namespace platform
