// Locks that keep two jobs apart: a lock file held with flock() for as long as the job runs,
// removed when it is given up, so that no lock file outlives its job. The kernel drops the lock
// of a process that dies, so a crash never keeps the next job out; its file is reused.
#pragma once

#include <string>

namespace platform {

class FolderLock {
  public:
    enum class Mode {
        Exclusive, // one holder only
        Shared,    // any number of shared holders (the shards of one job), no exclusive one
    };
    enum class Outcome {
        Acquired,
        Held,        // another process holds it: `holder()` says which, when it wrote its id
        Unavailable, // the lock file could not be made or locked (nothing is held)
    };

    FolderLock() = default;
    // Creates `lockFile` when needed (mode 0600 in a private folder, 0644 elsewhere; never through a
    // symbolic link, never a file of another user in a shared temp folder) and locks it without
    // waiting. The holder of an exclusive lock writes its process id into the file.
    [[nodiscard]] static FolderLock acquire(const std::string& lockFile, Mode mode = Mode::Exclusive);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    [[nodiscard]] Outcome outcome() const { return m_outcome; }
    [[nodiscard]] bool held() const { return m_outcome == Outcome::Acquired; }
    // The process id another holder wrote, or 0.
    [[nodiscard]] long holder() const { return m_holder; }
    // Removes the file when no one else holds it, then gives the lock up.
    void release() noexcept;

  private:
    int m_fd = -1;
    Outcome m_outcome = Outcome::Unavailable;
    long m_holder = 0;
    std::string m_path;
};

// The lock file of an output folder: ".pixelvane-lock" inside it (so that jobs on other machines
// writing the same network folder see it too).
[[nodiscard]] std::string outputFolderLockPath(const std::string& folder);

// The lock file of a watched folder: in the user's runtime folder ($XDG_RUNTIME_DIR, else the temp
// folder with the user id in the name), named after `title` and a hash of the folder's real path,
// so that a folder reached by two names is one folder.
[[nodiscard]] std::string watchedFolderLockPath(const std::string& title, const std::string& folder);

} // namespace platform
