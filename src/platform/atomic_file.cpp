#include "platform/atomic_file.h"

#include "platform/stop_request.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kTemporaryPrefix = ".pixelvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// Digits only, no sign, fits in a long; false for anything else.
bool parseNumber(std::string_view text, long& value)
{
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The writer's process id from a temporary file's name; 0 when the name is not one of ours.
long ownerOf(std::string_view name)
{
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return 0;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return 0;
    long pid = 0;
    long serial = 0;
    if (!parseNumber(name.substr(0, dash), pid) || !parseNumber(name.substr(dash + 1), serial)) return 0;
    return pid > 0 && pid <= INT_MAX ? pid : 0;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The first writer into a folder in this process clears what killed runs left there.
void sweepOnce(const std::string& folder)
{
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard guard(lock);
        if (!swept.insert(folder).second) return;
    }
    // A folder that cannot be read now is tried again by the next writer.
    if (removeStaleTemporaryFiles(folder) < 0) {
        std::lock_guard guard(lock);
        swept.erase(folder);
    }
}

bool isStale(int fd, long owner)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    // No locks on this file system: fall back on whether the writer's process still exists.
    return ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH;
}

} // namespace

AtomicFile::AtomicFile(const std::string& target, const AtomicWriteOptions& options)
    : m_target(target), m_options(options)
{
    if (m_target.empty()) {
        m_error = EINVAL;
        return;
    }
    struct stat old {};
    bool haveOld = ::lstat(m_target.c_str(), &old) == 0;
    if (haveOld && S_ISLNK(old.st_mode) && m_options.followSymlink) {
        // A dangling link is replaced itself, as there is nothing to keep at its far end.
        if (char* real = ::realpath(m_target.c_str(), nullptr)) {
            m_target = real;
            std::free(real);
            haveOld = ::lstat(m_target.c_str(), &old) == 0;
        }
    }
    m_folder = folderOf(m_target);
    sweepOnce(m_folder);

    static std::atomic<unsigned> serial{0};
    const std::string stem =
        m_folder + "/" + std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = stem + std::to_string(serial++) + std::string(kTemporarySuffix);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            m_error = errno;
            return;
        }
        // The lock tells a sweeping process that this file is alive. A sweep that came between
        // the open and the lock has unlinked the name: then start over with a fresh one.
        int locked = 0;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat self {};
        if (locked == 0 && ::fstat(fd, &self) == 0 && self.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_temp = std::move(temp);
        break;
    }
    if (m_fd < 0) {
        m_error = EEXIST;
        return;
    }
    // A file the user restricted (chmod 600) stays restricted, and a file replaced by root (sudo)
    // stays its owner's. Only root may give a file away and a file system without modes (FAT)
    // refuses both, which is no reason to fail the save.
    if (haveOld && S_ISREG(old.st_mode)) {
        (void)::fchown(m_fd, old.st_uid, old.st_gid);
        (void)::fchmod(m_fd, old.st_mode & 07777);
    }
}

AtomicFile::~AtomicFile()
{
    abandon();
}

void AtomicFile::fail(int error) noexcept
{
    if (m_error == 0) m_error = error != 0 ? error : EIO;
}

void AtomicFile::abandon() noexcept
{
    // Unlinked before the close, while the lock still holds off any sweep.
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool AtomicFile::write(const void* data, std::size_t size) noexcept
{
    if (m_error != 0) return false;
    if (m_fd < 0) {
        fail(EBADF);
        return false;
    }
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, at, size);
        if (n < 0) {
            if (errno != EINTR) {
                fail(errno);
                return false;
            }
            if (m_options.abandonOnStop && stopRequested()) {
                fail(ECANCELED);
                return false;
            }
            continue;
        }
        if (n == 0) { // no progress and no error: the device takes nothing more
            fail(ENOSPC);
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int AtomicFile::commit() noexcept
{
    if (m_error == 0 && m_fd < 0) fail(EBADF);
    if (m_error == 0 && m_options.syncToDisk) {
        int rc = 0;
        while ((rc = ::fsync(m_fd)) != 0 && errno == EINTR) {
        }
        if (rc != 0) fail(errno);
    }
    if (m_error == 0 && m_options.abandonOnStop && stopRequested()) fail(ECANCELED);
    // Renamed while still open and locked, so no sweep can take the finished file away.
    if (m_error == 0 && ::rename(m_temp.c_str(), m_target.c_str()) != 0) fail(errno);
    if (m_error != 0) {
        abandon();
        return m_error;
    }
    m_temp.clear();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
    if (m_error == 0 && m_options.syncToDisk) {
        // The rename itself survives a power cut only once the folder is on disk. A folder that
        // cannot be opened for reading, or a file system that cannot sync one, allows no more.
        const int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            if (::fsync(dir) != 0 && errno != EINVAL && errno != EROFS && errno != EINTR) fail(errno);
            ::close(dir);
        }
    }
    return m_error;
}

CommitQueue::~CommitQueue()
{
    {
        std::lock_guard guard(m_lock);
        m_closing = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::future<int> CommitQueue::commitLater(std::unique_ptr<AtomicFile> file)
{
    Entry entry{std::move(file), {}};
    std::future<int> result = entry.result.get_future();
    {
        std::lock_guard guard(m_lock);
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                entry.result.set_value(entry.file ? entry.file->commit() : EINVAL);
                return result;
            }
        }
        m_entries.push_back(std::move(entry));
    }
    m_wake.notify_all();
    return result;
}

void CommitQueue::run()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_closing || !m_entries.empty(); });
        if (m_entries.empty()) return; // closing, and everything given is committed
        Entry entry = std::move(m_entries.front());
        m_entries.pop_front();
        guard.unlock();
        const int result = entry.file ? entry.file->commit() : EINVAL;
        entry.file.reset(); // closed (and a failed file's temporary gone) before the result is read
        entry.result.set_value(result);
        guard.lock();
    }
}

int writeFileAtomically(const std::string& target, std::string_view bytes,
                        const AtomicWriteOptions& options) noexcept
{
    try {
        AtomicFile file(target, options);
        file.write(bytes);
        return file.commit();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

bool isTemporaryFileName(std::string_view name) noexcept
{
    return ownerOf(name) != 0;
}

int removeStaleTemporaryFiles(const std::string& folder) noexcept
{
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (listing == nullptr) {
        if (listFd >= 0) ::close(listFd);
        ::close(dirFd);
        return -1;
    }
    const long self = ::getpid();
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const long owner = ownerOf(entry->d_name);
        if (owner == 0 || owner == self) continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        // Removed only while we hold its lock, and only if the name still is that file.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && isStale(fd, owner) &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
            ::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(listing);
    ::close(dirFd);
    return removed;
}

} // namespace platform
