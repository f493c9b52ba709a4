#include "platform/folder_lock.h"

#include "platform/content_hash.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

int lockNow(int fd, int how)
{
    int rc;
    do {
        rc = ::flock(fd, how | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Whether `fd` is still the file at `path`: a holder that gave up removes the file, and one that
// locked the old file after that holds nothing anyone else sees.
bool stillLinked(int fd, const std::string& path)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino && opened.st_nlink > 0;
}

long readHolder(int fd)
{
    char text[32]{};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 ? pid : 0;
}

void writeHolder(int fd)
{
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

} // namespace

FolderLock FolderLock::acquire(const std::string& lockFile, Mode mode)
{
    FolderLock lock;
    lock.m_path = lockFile;
    // A few tries: each lost race is a holder that removed the file as we opened it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return lock;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return lock;
        }
        if (lockNow(fd, mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK && !stillLinked(fd, lockFile)) {
                ::close(fd);
                continue;
            }
            lock.m_holder = error == EWOULDBLOCK ? readHolder(fd) : 0;
            lock.m_outcome = error == EWOULDBLOCK ? Outcome::Held : Outcome::Unavailable;
            ::close(fd);
            return lock;
        }
        if (!stillLinked(fd, lockFile)) {
            ::close(fd);
            continue;
        }
        if (mode == Mode::Exclusive && st.st_uid == ::geteuid()) writeHolder(fd);
        lock.m_fd = fd;
        lock.m_outcome = Outcome::Acquired;
        return lock;
    }
    return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_fd(other.m_fd), m_outcome(other.m_outcome), m_holder(other.m_holder), m_path(std::move(other.m_path))
{
    other.m_fd = -1;
    other.m_outcome = Outcome::Unavailable;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        m_outcome = other.m_outcome;
        m_holder = other.m_holder;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
        other.m_outcome = Outcome::Unavailable;
    }
    return *this;
}

FolderLock::~FolderLock()
{
    release();
}

void FolderLock::release() noexcept
{
    if (m_fd < 0) return;
    // Only a sole holder removes the file: a shared holder tries to become the only one first
    // (another shard still at work keeps it). Whoever opened the file meanwhile sees it unlinked
    // once it gets the lock, and starts again with a fresh one.
    if (lockNow(m_fd, LOCK_EX) == 0 && stillLinked(m_fd, m_path)) (void)::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
    if (m_outcome == Outcome::Acquired) m_outcome = Outcome::Unavailable;
}

std::string outputFolderLockPath(const std::string& folder)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + ".pixelvane-lock";
}

std::string watchedFolderLockPath(const std::string& title, const std::string& folder)
{
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
    if (ec) real = std::filesystem::absolute(folder, ec).lexically_normal();
    std::string key = real.string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    const std::string name = title + "-watch-" + hexDigits(hashBytes(key)) + ".lock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && ::access(runtime, W_OK) == 0)
        return std::string(runtime) + "/" + name;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return (temp /
            (title + "-" + std::to_string(::getuid()) + "-watch-" + hexDigits(hashBytes(key)) + ".lock"))
        .string();
}

} // namespace platform
