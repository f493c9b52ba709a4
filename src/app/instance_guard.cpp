#include "app/instance_guard.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

std::filesystem::path instanceLockPath(std::string_view title, std::string_view runtimeDir)
{
    const std::filesystem::path dir(runtimeDir);
    if (!runtimeDir.empty() && dir.is_absolute()) return dir / (std::string(title) + ".lock");
    return fallbackInstanceLockPath(title);
}

std::filesystem::path instanceLockPath(std::string_view title)
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    return instanceLockPath(title, runtimeDir ? runtimeDir : "");
}

std::filesystem::path fallbackInstanceLockPath(std::string_view title)
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir / (std::string(title) + "-" + std::to_string(::getuid()) + ".lock");
}

namespace {

// Whether `fd` is still the file named `path`: a copy that ended removed its lock file, and one
// that locked that file after its removal holds nothing a later copy sees.
bool stillLinked(int fd, const std::filesystem::path& path)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

InstanceGuard InstanceGuard::acquire(const std::filesystem::path& lockFile)
{
    // Each lost race is a copy that removed the file as it ended, just as we opened it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Close-on-exec: a browser or file manager started from the program must not inherit the
        // lock and keep the next start out after this copy has ended.
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return InstanceGuard(-1, Outcome::Unavailable);

        // In a shared temp folder someone else could have planted the file; it is not ours to trust.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return InstanceGuard(-1, Outcome::Unavailable);
        }

        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        const int error = errno;
        if (!stillLinked(fd, lockFile)) {
            ::close(fd);
            continue;
        }
        if (rc == 0) {
            InstanceGuard guard(fd, Outcome::Acquired);
            guard.m_path = lockFile;
            return guard;
        }
        const Outcome outcome = error == EWOULDBLOCK ? Outcome::AnotherCopy : Outcome::Unavailable;
        ::close(fd);
        return InstanceGuard(-1, outcome);
    }
    return InstanceGuard(-1, Outcome::Unavailable);
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : m_fd(other.m_fd), m_outcome(other.m_outcome), m_path(std::move(other.m_path))
{
    other.m_fd = -1;
    other.m_outcome = Outcome::Unavailable;
}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        m_outcome = other.m_outcome;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
        other.m_outcome = Outcome::Unavailable;
    }
    return *this;
}

InstanceGuard::~InstanceGuard()
{
    release();
}

void InstanceGuard::release()
{
    // The file goes with the lock, so that no run leaves one behind (a cluster task in a shared
    // temp folder would leave one per task). It is removed while still locked: a copy that opened
    // it meanwhile finds it unlinked once it gets the lock, and starts again with a fresh file.
    if (m_fd >= 0 && m_outcome == Outcome::Acquired && !m_path.empty() && stillLinked(m_fd, m_path))
        (void)::unlink(m_path.c_str());
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_outcome == Outcome::Acquired) m_outcome = Outcome::Unavailable;
}

int InstanceGuard::keepAcrossExec() noexcept
{
    if (m_outcome != Outcome::Acquired || m_fd < 0) return -1;
    const int flags = ::fcntl(m_fd, F_GETFD);
    if (flags < 0 || ::fcntl(m_fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return -1;
    return m_fd;
}

} // namespace app
