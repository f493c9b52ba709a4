// Internal to the file list: the recursive folder walk shared by addFolderTree, the folder import
// and the folder lines of a list import.
#pragma once

#include "filelist/file_list.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

namespace filelist {

// True while the driver has not cleared the running flag.
[[nodiscard]] bool stillRunning(engine::ProgressState& progress);

// One walk over one or more folders. A symbolic link to a folder met inside the walk is entered
// only with AddContext::followLinks; the folder the walk starts from is entered even when it is a
// link (the user named it). Remembers every folder it has entered (by device and inode) so that a
// link back up the tree, or a second link to a folder already scanned, is not walked again. With
// a ProgressState it stops between files once the running flag is cleared. The system's own trees
// (/proc, /sys, /dev) hold no photos and are never entered.
class FolderScan {
  public:
    FolderScan(const AddContext& ctx, engine::ProgressState* progress);

    // Adds every file under `folder` at every depth; returns the number added.
    int addTree(const std::string& folder);

    // Like addTree, but stays on the file system `folder` lies on: a mounted disk or a link to
    // another file system below it is not entered. For folders named in a list file, where a
    // stray "/" must not walk every disk of the machine.
    int addTreeOnItsFileSystem(const std::string& folder);

    // The folder import: like addTree, but raises the progress index once per top-level entry.
    // Needs the ProgressState given to the constructor.
    int addTopLevel(const std::string& folder);

  private:
    struct Entry {
        std::string name;
        bool isFolder = false;
        bool passedOver = false; // a link to a folder, not followed: counted, not read
    };
    // Reads the entries of `folder` (ending in "/"), sorted by name; empty when it cannot be read
    // or was entered before.
    std::vector<Entry> enter(const std::string& folder);
    int addEntry(const std::string& folder, const Entry& entry);
    [[nodiscard]] bool stopped() const;

    [[nodiscard]] bool isSystemFolder(const std::string& folder, const struct stat& info) const;

    const AddContext& m_ctx;
    engine::ProgressState* m_progress;
    std::set<std::pair<dev_t, ino_t>> m_entered;
    std::optional<dev_t> m_onlyDevice; // set while a walk must stay on one file system

    // The system's trees as the scan found them at its start, by identity and by file system.
    struct SystemFolder {
        std::string_view path;
        dev_t device = 0;
        ino_t inode = 0;
        bool found = false;
        bool mounted = false; // a file system of its own: everything on it belongs to it
    };
    std::array<SystemFolder, 3> m_system{{{"/proc"}, {"/sys"}, {"/dev"}}};
};

// True when `folder` (absolute, or relative to the current folder) is /proc, /sys or /dev or lies
// below one of them, judged by its spelling alone ("/proc/self/cwd" counts even though it leads
// elsewhere).
[[nodiscard]] bool isSystemPath(const std::string& folder);

// Name order of a folder's entries: letter case ignored first, then plain bytes.
[[nodiscard]] bool nameBefore(std::string_view a, std::string_view b);

// `folder` with a trailing "/" (unchanged when it has one).
[[nodiscard]] std::string withTrailingSlash(std::string folder);

} // namespace filelist
