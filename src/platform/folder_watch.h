// What happens in a folder tree: the kernel's inotify events (one watch per folder, folders added
// as they appear) or, where inotify cannot see (network file systems) or runs out of watches, a
// listing of the tree every so often. Both hand out the same few kinds of event; which files are
// complete is decided by the caller (engine/run/arrivals.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct FolderEvent {
    enum class Kind {
        Written, // the file is being written (created, modified)
        Closed,  // closed after writing, or moved in: complete
        Found,   // seen by a listing: complete once it stays unchanged for a while
        Rescan,  // events were lost (the kernel's queue overflowed): list the whole tree again
    };
    Kind kind = Kind::Found;
    std::string path; // empty for Rescan
};

// A source of events for one folder tree.
class FolderEvents {
  public:
    virtual ~FolderEvents() = default;
    // Waits at most `timeout` for events and returns those that came (none on time-out or when
    // a signal interrupted the wait).
    [[nodiscard]] virtual std::vector<FolderEvent> wait(std::chrono::milliseconds timeout) = 0;
    // Every regular file of the tree as Found, watching any folder not yet watched.
    [[nodiscard]] virtual std::vector<FolderEvent> rescan() = 0;
    // A note for the user when the source changed its ways (inotify gave out), or empty; cleared.
    [[nodiscard]] virtual std::string takeNote() { return {}; }
};

// Lists the regular files under `root` (every depth, hidden ones too; links to folders entered
// only with `followLinks`), and the folders when `folders` is given. Unreadable folders are passed by.
std::vector<std::string> listTree(const std::string& root, bool followLinks,
                                  std::vector<std::string>* folders);

// inotify on every folder of the tree. Where it cannot start or a watch cannot be added (the
// user's watch limit), it lists the tree every `fallbackPoll` instead, and says so once.
[[nodiscard]] std::unique_ptr<FolderEvents> watchWithInotify(const std::string& root, bool followLinks,
                                                             std::chrono::milliseconds fallbackPoll);

// A listing of the tree every `interval`: each regular file as Found.
[[nodiscard]] std::unique_ptr<FolderEvents> watchByPolling(const std::string& root, bool followLinks,
                                                           std::chrono::milliseconds interval);

} // namespace platform
