/*
 * Keeps an override folder in a function-local static, which executableFolder returns before it
 * reads /proc/self/exe. findHelperFile collects candidate paths in priority order and returns the
 * first one that access() accepts in the given mode.
 */
#include "platform/executable_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

namespace {

std::string& folderInUse()
{
    static std::string folder;
    return folder;
}

} // namespace

void useExecutableFolder(std::string folder)
{
    folderInUse() = std::move(folder);
}

std::string executableFolder()
{
    if (!folderInUse().empty()) return folderInUse();
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read and the current folder also fails, the result is empty and
    // becomes "/" below.
    std::string folder = ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string findHelperFile(const std::string& name, int mode, const char* environment)
{
    // This value is returned without an access() check.
    if (environment && *environment)
        if (const char* choice = std::getenv(environment); choice && *choice) return choice;
    std::vector<std::string> candidates;
    if (const char* helper = std::getenv("PIXELVANE_DECODER"); helper && *helper) {
        const std::string path = helper;
        // "/build/bin/pixelvane-decoder" gives "/build/bin/" + name; with no '/', rfind gives
        // npos, npos + 1 wraps to 0, and the candidate is the bare name.
        candidates.push_back(path.substr(0, path.rfind('/') + 1) + name);
    }
    const std::string folder = executableFolder();
    candidates.push_back(folder + name);
    candidates.push_back(folder + "../libexec/pixelvane/" + name);
    for (const std::string& candidate : candidates)
        if (access(candidate.c_str(), mode) == 0) return candidate;
    return std::string();
}

} // namespace platform
