#include "filelist/folder_scan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/text.h"
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace filelist {

bool stillRunning(engine::ProgressState& progress)
{
    return progress.running();
}

std::string withTrailingSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

bool nameBefore(std::string_view a, std::string_view b)
{
    // Letter case does not separate "b.nef" from "B.NEF" as plain byte order would ("Z" < "a");
    // the bytes decide only between names that differ in case alone.
    const auto lower = [](char c) { return static_cast<unsigned char>(platform::asciiLower(c)); };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    }
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::int64_t countFolderEntries(const std::string& folder)
{
    if (folder.empty() || folder.find('\0') != std::string::npos) return 0;
    std::int64_t count = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

bool isSystemPath(const std::string& folder)
{
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(folder), ec);
    if (ec) return false;
    std::string normal = path.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    for (const std::string_view system : {"/proc", "/sys", "/dev"}) {
        if (normal == system || (normal.starts_with(system) && normal[system.size()] == '/')) return true;
    }
    return false;
}

FolderScan::FolderScan(const AddContext& ctx, engine::ProgressState* progress)
    : m_ctx(ctx), m_progress(progress)
{
    struct stat root {};
    const bool haveRoot = ::stat("/", &root) == 0;
    for (SystemFolder& system : m_system) {
        struct stat info {};
        if (::stat(std::string(system.path).c_str(), &info) != 0) continue;
        system.found = true;
        system.device = info.st_dev;
        system.inode = info.st_ino;
        system.mounted = haveRoot && info.st_dev != root.st_dev;
    }
}

bool FolderScan::isSystemFolder(const std::string& folder, const struct stat& info) const
{
    // The spelling catches magic links such as /proc/self/cwd, which lead into ordinary folders;
    // the identity catches links and other spellings that lead to the system trees themselves.
    if (isSystemPath(folder)) return true;
    for (const SystemFolder& system : m_system) {
        if (!system.found) continue;
        if (info.st_dev == system.device && (system.mounted || info.st_ino == system.inode)) return true;
    }
    return false;
}

bool FolderScan::stopped() const
{
    return m_progress != nullptr && !stillRunning(*m_progress);
}

std::vector<FolderScan::Entry> FolderScan::enter(const std::string& folder)
{
    std::vector<Entry> entries;
    struct stat info {};
    if (folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return entries;
    if (m_onlyDevice && info.st_dev != *m_onlyDevice) return entries;
    if (isSystemFolder(folder, info)) return entries;
    if (!m_entered.emplace(info.st_dev, info.st_ino).second) return entries;

    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // is_directory follows links. A link to a folder is walked like the folder itself only
        // when the user asked for it (as find -L, tar -h, rsync -L): a stray link to "/" or to a
        // folder outside must not pull the whole disk into the list. A link to a file is a file.
        const bool isFolder = it->is_directory(typeError) && !typeError;
        bool passedOver = false;
        if (isFolder && !m_ctx.followLinks) {
            std::error_code linkError;
            passedOver = it->is_symlink(linkError) || linkError;
        }
        // A link passed over stays in the list as an entry, so that the folder import's index
        // still counts every entry that countFolderEntries counts.
        entries.push_back(Entry{it->path().filename().string(), isFolder, passedOver});
    }
    // The system hands entries out in no useful order; users expect the list in name order.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return nameBefore(a.name, b.name); });
    return entries;
}

int FolderScan::addEntry(const std::string& folder, const Entry& entry)
{
    if (entry.passedOver) return 0;
    if (entry.isFolder) return addTree(folder + entry.name + '/');
    return addFile(m_ctx, folder + entry.name) ? 1 : 0;
}

int FolderScan::addTree(const std::string& folder)
{
    if (folder.empty()) return 0;
    const std::string base = withTrailingSlash(folder);
    int added = 0;
    for (const Entry& entry : enter(base)) {
        if (stopped()) break;
        added += addEntry(base, entry);
    }
    return added;
}

int FolderScan::addTreeOnItsFileSystem(const std::string& folder)
{
    struct stat info {};
    if (folder.empty() || folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &info) != 0)
        return 0;
    m_onlyDevice = info.st_dev;
    const int added = addTree(folder);
    m_onlyDevice.reset();
    return added;
}

int FolderScan::addTopLevel(const std::string& folder)
{
    if (folder.empty() || m_progress == nullptr) return 0;
    const std::string base = withTrailingSlash(folder);
    int added = 0;
    for (const Entry& entry : enter(base)) {
        if (stopped()) break;
        m_progress->step();
        added += addEntry(base, entry);
    }
    return added;
}

} // namespace filelist
