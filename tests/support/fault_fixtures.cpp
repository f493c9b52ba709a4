/*
 * Fault injection for tests of writes that fail: a small tmpfs mount that can be filled or
 * remounted read-only, a scoped file-size limit, and checks of what a failed write left behind.
 * ScratchMount and FileSizeLimit undo their changes in their destructors, so each object's
 * lifetime bounds its fault. The checks list leftover temporary files and test whether bytes form
 * a whole JPEG.
 */
#include "support/fault_fixtures.h"

#include "platform/atomic_file.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace faults {

ScratchMount::ScratchMount(std::uint64_t bytes)
{
    std::string pattern = (fs::temp_directory_path() / "pixelvane-mount-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // When mounting fails (typically without privilege) the object still owns the empty directory;
    // m_mounted records which case holds.
    m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

ScratchMount::~ScratchMount()
{
    // MNT_DETACH unmounts lazily, so this works even while files on the mount are still open.
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove(m_path, ec);
}

bool ScratchMount::makeReadOnly()
{
    return m_mounted && ::mount(nullptr, m_path.c_str(), nullptr,
                                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    // With SIGXFSZ ignored, a write past the limit fails with an error rather than killing the
    // test process.
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = m_saved;
    // Only the soft limit changes; the saved values are restored in the destructor.
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_savedHandler);
}

bool fillLeaving(const fs::path& folder, std::uint64_t freeBytes)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    const std::uint64_t available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    // Example: 10 MiB available with freeBytes 1 MiB writes a 9 MiB filler.
    if (available <= freeBytes) return true;
    std::ofstream filler(folder / "filler", std::ios::binary);
    filler << std::string(available - freeBytes, 'f');
    filler.close();
    // Block rounding can leave more space than asked, so the result is checked again rather than
    // assumed.
    return ::statvfs(folder.c_str(), &info) == 0 &&
           static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize <= freeBytes;
}

std::vector<std::string> temporaryFilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (platform::isTemporaryFileName(name)) names.push_back(name);
    }
    // Sorted so tests can compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isCompleteJpeg(const std::string& bytes)
{
    // A whole JPEG starts with the SOI marker and ends with the EOI marker.
    return bytes.size() > 4 && bytes.starts_with("\xFF\xD8") && bytes.ends_with("\xFF\xD9");
}

} // namespace faults
