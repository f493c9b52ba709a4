// Replacing a file so that its path always holds either the old file or the complete new one,
// also across a crash or a power cut: the bytes go to a temporary file in the same folder
// (".pixelvane-<pid>-<n>.tmp", created exclusively, mode from the umask), every write is checked,
// the file is synced, renamed over the target and the folder synced after the rename. The target
// is never opened for writing, so a failure anywhere removes the temporary file and leaves the old
// one untouched. Used for output images, config.ini and list exports.
//
// While it is written, a temporary file is locked (flock) by its writer. The first writer into a
// folder in a process removes the temporary files that a killed run left there: only names of
// this pattern, and only when no living process holds the lock. An existing target's mode and
// owner carry over to the new file where the system allows it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

struct AtomicWriteOptions {
    // A symbolic link at the target stays, and the file it points to is replaced (config.ini kept
    // in a dotfiles folder). Otherwise the link itself is replaced by the new file.
    bool followSymlink = false;
    // When a stop has been requested (platform/stop_request.h) before the rename, the new file is
    // given up and commit() fails with ECANCELED.
    bool abandonOnStop = false;
    // The fsync of the file and of its folder. Turned off only to measure what they cost.
    bool syncToDisk = true;
};

// One replacement of `target`: write() the bytes, then commit(). Destroying it without a
// successful commit removes the temporary file. Errors are errno values (0 for none); the first
// one sticks and is what commit() returns.
class AtomicFile {
  public:
    explicit AtomicFile(const std::string& target, const AtomicWriteOptions& options = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The first error met so far; 0 while everything went well.
    [[nodiscard]] int error() const noexcept { return m_error; }

    // Appends `size` bytes, retrying short and interrupted writes. False once anything failed.
    bool write(const void* data, std::size_t size) noexcept;
    bool write(std::string_view bytes) noexcept { return write(bytes.data(), bytes.size()); }

    // Syncs, closes and renames the file into place, then syncs the folder. 0 on success, else
    // the errno of the step that failed; the target is then as it was, except when only the
    // folder sync failed (the new file is in place but may not survive a power cut).
    [[nodiscard]] int commit() noexcept;

    // The temporary file's path while it exists (for tests and messages); empty otherwise.
    [[nodiscard]] const std::string& temporaryPath() const noexcept { return m_temp; }

  private:
    void abandon() noexcept;
    void fail(int error) noexcept;

    std::string m_target;
    std::string m_folder;
    std::string m_temp;
    AtomicWriteOptions m_options;
    int m_fd = -1;
    int m_error = 0;
};

// Commits written AtomicFiles on a thread of its own, one after the other in the order they were
// given, so that the caller goes on (decoding the next picture) while the disk syncs. Each file
// keeps every guarantee of commit(): its path holds the old file until the new one is synced, and
// its result says whether it is durably in place. The destructor finishes every queued commit.
class CommitQueue {
  public:
    CommitQueue() = default;
    ~CommitQueue();
    CommitQueue(const CommitQueue&) = delete;
    CommitQueue& operator=(const CommitQueue&) = delete;

    // Takes `file` (written, not committed) and commits it behind the caller; the future gives
    // commit()'s result. When no thread can be started, the commit happens here and now.
    [[nodiscard]] std::future<int> commitLater(std::unique_ptr<AtomicFile> file);

  private:
    struct Entry {
        std::unique_ptr<AtomicFile> file;
        std::promise<int> result;
    };
    void run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Entry> m_entries;
    bool m_closing = false;
    std::thread m_thread;
};

// Writes `bytes` as the whole new content of `target` through an AtomicFile. 0 or an errno value.
[[nodiscard]] int writeFileAtomically(const std::string& target, std::string_view bytes,
                                      const AtomicWriteOptions& options = {}) noexcept;

// True for the names of the writer's temporary files (".pixelvane-<pid>-<n>.tmp").
[[nodiscard]] bool isTemporaryFileName(std::string_view name) noexcept;

// Removes from `folder` the temporary files of writers that are gone: names of the pattern above
// that no process holds locked (where the file system has no locks: whose process has ended).
// Files of this process are left alone. Returns the number removed; -1 when the folder cannot be
// read.
int removeStaleTemporaryFiles(const std::string& folder) noexcept;

} // namespace platform
