/*
 * Reports what changes in a folder tree, either from inotify or by listing the tree at a fixed
 * interval, behind the one FolderEvents interface. walk and listTree list a tree's regular files
 * and folders, and Polling turns each listing into Found events. Inotify keeps one watch per
 * folder in a map from watch descriptor to folder path, turns kernel events into Written, Closed,
 * Found or Rescan events, and watches new folders as they appear. When inotify cannot start or a
 * watch cannot be added, Inotify hands every later wait and rescan to a Polling it creates, and
 * leaves a note for takeNote.
 */
#include "platform/folder_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Adds a slash only when one is missing, so folders "/" and "/in" give "/a.png" and "/in/a.png".
std::string joined(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// Fills `files`, and `folders` with each folder entered, depth first. `entered` holds device:inode
// keys for the whole walk, so a folder reached by two paths is listed once, under the first.
// Subfolders are gathered first and walked only after closedir, so only one directory stream is
// open at a time however deep the tree goes.
void walk(const std::string& folder, bool followLinks, std::vector<std::string>& files,
          std::vector<std::string>* folders, std::unordered_set<std::string>& entered, int depth)
{
    // A folder reached twice (through links) or a tree deeper than any real one is not entered again.
    struct stat self {};
    // stat follows links, so the starting folder may itself be a link; a folder whose stat fails
    // is left out without a word.
    if (depth > 256 || ::stat(folder.c_str(), &self) != 0) return;
    if (!entered.insert(std::to_string(self.st_dev) + ":" + std::to_string(self.st_ino)).second) return;
    if (folders) folders->push_back(folder);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> below;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = joined(folder, name);
        struct stat st {};
        // lstat tells links apart first. A link to a regular file is listed under the link's own
        // path even without followLinks, and a broken link is passed by.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            if (::stat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode) && !followLinks) continue;
        }
        // Anything else (sockets, pipes, devices) is neither listed nor entered.
        if (S_ISDIR(st.st_mode))
            below.push_back(path);
        else if (S_ISREG(st.st_mode))
            files.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& sub : below)
        walk(sub, followLinks, files, folders, entered, depth + 1);
}

std::vector<FolderEvent> found(const std::vector<std::string>& files)
{
    std::vector<FolderEvent> events;
    events.reserve(files.size());
    for (const std::string& file : files)
        events.push_back({FolderEvent::Kind::Found, file});
    return events;
}

class Polling : public FolderEvents {
  public:
    Polling(std::string root, bool followLinks, std::chrono::milliseconds interval)
        : m_root(std::move(root)), m_followLinks(followLinks), m_interval(interval),
          m_next(std::chrono::steady_clock::now() + interval)
    {
    }

    std::vector<FolderEvent> wait(std::chrono::milliseconds timeout) override
    {
        const auto now = std::chrono::steady_clock::now();
        // Example: with a 5000 ms interval and waits of 1000 ms, about four calls return nothing
        // before one lists the tree.
        if (now < m_next) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_next - now);
            // Sleeps in poll() so that a signal ends the wait early.
            (void)::poll(nullptr, 0, static_cast<int>(std::min(left, timeout).count()));
            // The sleep can end early through a signal or through a timeout shorter than the
            // interval; either way nothing is returned until the interval is over.
            if (std::chrono::steady_clock::now() < m_next) return {};
        }
        return rescan();
    }

    std::vector<FolderEvent> rescan() override
    {
        // Rescheduled from now, so an explicit rescan also pushes the next timed listing back by a
        // whole interval.
        m_next = std::chrono::steady_clock::now() + m_interval;
        return found(listTree(m_root, m_followLinks, nullptr));
    }

  private:
    std::string m_root;
    bool m_followLinks;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_next;
};

// IN_EXCL_UNLINK drops events for children already unlinked; IN_DELETE_SELF and IN_MOVE_SELF
// report the watched folder itself, with no name.
constexpr std::uint32_t kFolderMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

class Inotify : public FolderEvents {
  public:
    Inotify(std::string root, bool followLinks, std::chrono::milliseconds fallbackPoll)
        : m_root(std::move(root)), m_followLinks(followLinks), m_fallbackPoll(fallbackPoll),
          m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // From here on every call goes to the Polling that fallBack created.
        if (m_fd < 0) fallBack(std::string("inotify unavailable: ") + std::strerror(errno));
    }
    ~Inotify() override
    {
        if (m_fd >= 0) ::close(m_fd);
    }

    std::vector<FolderEvent> wait(std::chrono::milliseconds timeout) override
    {
        if (m_polling) return m_polling->wait(timeout);
        pollfd wanted{m_fd, POLLIN, 0};
        // A timeout, an interrupted poll and an error all give an empty result.
        if (::poll(&wanted, 1, static_cast<int>(timeout.count())) <= 0) return {};
        std::vector<FolderEvent> events;
        // Aligned for inotify_event because records are read in place from the buffer.
        alignas(inotify_event) char buffer[64 * 1024];
        // The descriptor is non-blocking, so reading repeats until the queue is empty and read
        // fails with EAGAIN.
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // Each record is the fixed header followed by `len` bytes of name and padding, so
                // the next one starts sizeof(inotify_event) + len further on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                take(*e, events);
            }
        }
        // Events gathered before the failure are dropped, because the listing reports every file
        // as Found instead.
        if (m_polling) return m_polling->rescan(); // a watch could not be added: list instead
        return events;
    }

    std::vector<FolderEvent> rescan() override
    {
        if (m_polling) return m_polling->rescan();
        std::vector<std::string> folders;
        const std::vector<std::string> files = listTree(m_root, m_followLinks, &folders);
        // inotify_add_watch on a folder already watched returns the same descriptor, so repeated
        // rescans keep one map entry per folder. A failing add has already switched to polling,
        // which then answers this rescan.
        for (const std::string& folder : folders)
            if (!add(folder)) return m_polling->rescan();
        return found(files);
    }

    std::string takeNote() override { return std::exchange(m_note, {}); }

  private:
    void fallBack(std::string why)
    {
        m_note = std::move(why) + "; listing the folder every " +
                 std::to_string(m_fallbackPoll.count() / 1000) + " s instead";
        m_polling = std::make_unique<Polling>(m_root, m_followLinks, m_fallbackPoll);
    }

    bool add(const std::string& folder)
    {
        const int wd = ::inotify_add_watch(m_fd, folder.c_str(), kFolderMask | IN_ONLYDIR);
        if (wd < 0) {
            // Only running out of watches or memory switches to polling. Other errors, such as
            // ENOENT, EACCES or ENOTDIR from IN_ONLYDIR, skip just that folder.
            if (errno == ENOSPC || errno == ENOMEM) {
                fallBack("no inotify watch left for " + folder + " (fs.inotify.max_user_watches)");
                return false;
            }
            return true; // gone or unreadable meanwhile: nothing to watch there
        }
        m_folders[wd] = folder;
        return true;
    }

    void take(const inotify_event& e, std::vector<FolderEvent>& events)
    {
        // Checked before the map lookup because the overflow event carries no folder's watch
        // descriptor.
        if (e.mask & IN_Q_OVERFLOW) {
            events.push_back({FolderEvent::Kind::Rescan, {}});
            return;
        }
        const auto it = m_folders.find(e.wd);
        if (it == m_folders.end()) return;
        // The kernel sends IN_IGNORED once a watch is removed, for example when its folder is
        // deleted; erasing the entry keeps the map to live watches only.
        if (e.mask & IN_IGNORED) {
            m_folders.erase(it);
            return;
        }
        if (e.len == 0) return; // the folder itself moved or went: its IN_IGNORED follows
        const std::string path = joined(it->second, e.name);
        if (e.mask & IN_ISDIR) {
            // A new folder: watched from now on, and what landed in it before that is listed.
            if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
                std::vector<std::string> folders;
                const std::vector<std::string> files = listTree(path, m_followLinks, &folders);
                for (const std::string& folder : folders)
                    if (!add(folder)) return;
                for (FolderEvent& f : found(files))
                    events.push_back(std::move(f));
            }
            return;
        }
        // A file moved in arrives complete, so it counts as Closed like a finished write; a plain
        // create or modify only says that writing is under way.
        if (e.mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
            events.push_back({FolderEvent::Kind::Closed, path});
        else if (e.mask & (IN_CREATE | IN_MODIFY))
            events.push_back({FolderEvent::Kind::Written, path});
    }

    std::string m_root;
    bool m_followLinks;
    std::chrono::milliseconds m_fallbackPoll;
    int m_fd;
    std::unordered_map<int, std::string> m_folders; // watch descriptor -> folder
    std::unique_ptr<Polling> m_polling;
    std::string m_note;
};

} // namespace

std::vector<std::string> listTree(const std::string& root, bool followLinks,
                                  std::vector<std::string>* folders)
{
    std::vector<std::string> files;
    std::unordered_set<std::string> entered;
    std::string start = root;
    // Trailing slashes are dropped so that device:inode keys and joined paths start from one form:
    // "/data//" becomes "/data", and "/" stays "/".
    while (start.size() > 1 && start.back() == '/')
        start.pop_back();
    // The named folder itself may be a link; links below it are entered only with followLinks.
    walk(start, followLinks, files, folders, entered, 0);
    return files;
}

std::unique_ptr<FolderEvents> watchWithInotify(const std::string& root, bool followLinks,
                                               std::chrono::milliseconds fallbackPoll)
{
    return std::make_unique<Inotify>(root, followLinks, fallbackPoll);
}

std::unique_ptr<FolderEvents> watchByPolling(const std::string& root, bool followLinks,
                                             std::chrono::milliseconds interval)
{
    return std::make_unique<Polling>(root, followLinks, interval);
}

} // namespace platform
