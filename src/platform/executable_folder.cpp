#include "platform/executable_folder.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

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
    std::string folder = ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string findHelperFile(const std::string& name, int mode)
{
    const std::string folder = executableFolder();
    for (const std::string& candidate : {folder + name, folder + "../libexec/pixelvane/" + name})
        if (access(candidate.c_str(), mode) == 0) return candidate;
    return std::string();
}

} // namespace platform
