/*
 * Holds a process-wide override of the executable folder and resets the per-run fields of
 * RunState.
 */
#include "settings/run_state.h"

#include <filesystem>
#include <system_error>

namespace settings {

namespace {

// An empty string means no override has been set.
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
    // When the link cannot be read, the error code is reused for current_path; if that also fails,
    // the folder is empty and becomes "/".
    std::string folder = ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

void resetRunValues(RunState& run)
{
    run.programFolder = executableFolder();
    run.consoleRun = false;
    run.iconChange = 0;
    run.preferencesStartPage = 0;
}

} // namespace settings
