// The input files of the next conversion: a set keyed by full path, kept in the order the files
// were added, each entry with the sub-folder it goes to below the output folder. Every way of
// adding (dialogs, drops, folder scans, list files, the command line) goes through addFile.
#pragma once

#include "engine/output/format_registry.h"
#include "engine/run/job.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace filelist {

// Called with the path of every entry that addFile stores. The desktop fills it to append a row to
// its list view; the command line leaves it empty. It runs on the thread that adds, which is an
// import thread during a folder or list import.
using DesktopHook = std::function<void(const std::string& path)>;

// The set itself. Keys are compared exactly (case-sensitive, character by character); a path that
// is already a key is never stored again. Not locked: while an import thread adds to it, nobody
// else touches it.
class FileList {
  public:
    FileList();

    // Stores `path` with `subfolder` unless the path is already a key. No file-system checks:
    // that is addFile's job. True when stored.
    bool insert(std::string path, std::string subfolder);

    // Removes one key; false when it was not there. Keeps the order of the others.
    bool remove(std::string_view path);
    // Removes every key in `paths` in one pass; returns how many were removed.
    std::size_t removeAll(const std::vector<std::string>& paths);
    // Empties the set (the run-state reset).
    void clear();
    // Keeps only the entries at positions [first, last) (clamped to the list), in their order:
    // one shard's part of a list that every shard imported whole.
    void keepRange(std::size_t first, std::size_t last);

    [[nodiscard]] bool contains(std::string_view path) const;
    // The entry stored under `path`, or nullptr.
    [[nodiscard]] const engine::InputFile* find(std::string_view path) const;
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }

    // Every entry, in the order it was added: what the conversion visits and the list view shows.
    [[nodiscard]] const std::vector<engine::InputFile>& entries() const { return m_entries; }
    // The keys in the same order (the rows a list export writes).
    [[nodiscard]] std::vector<std::string> paths() const;

    // Filled by the desktop; see DesktopHook.
    DesktopHook desktopHook;

  private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept
        {
            return std::hash<std::string_view>{}(key);
        }
    };
    void reindexFrom(std::size_t first);

    std::vector<engine::InputFile> m_entries;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> m_index; // key -> position
};

// What adding needs besides the path: the set, the job whose input folder is the root that
// sub-folders are computed against (the last folder import), and the registry whose accepted
// input extensions decide which files may join. All three must outlive any use of the context.
struct AddContext {
    FileList& files;
    const engine::ConversionJob& job;
    const engine::FormatRegistry& registry;
    // Folder scans enter links to folders found inside the scanned folder (`Follow Links`); off,
    // they skip them, as find, tar and rsync do. Links to files are added either way.
    bool followLinks = false;
};

// The extension part of a path: the text after the last dot of its last component, or empty.
[[nodiscard]] std::string_view extensionOf(std::string_view path);

// The sub-folder of `path` below `base` ("a/b/" for base "/in/" and "/in/a/b/x.cr2"); empty when
// either is empty, the file lies outside the base, or the remainder would climb out with "..".
[[nodiscard]] std::string subfolderOf(std::string_view path, std::string_view base);

// Adds one file. Refused (false) unless the path's lower-cased extension is accepted, it is not yet
// in the set, and something that is no folder is there under its name: an empty file, a pipe, a
// device, a broken link or an unreadable file is taken too, and fails with its reason when the
// run comes to it (every input is accounted for). A stored entry
// is reported to the desktop hook. Safe to call from an import thread.
bool addFile(const AddContext& ctx, const std::string& path);

// Adds every file under `folder` (with or without the trailing "/"), at every depth, hidden files
// included, in name order. Returns the number of files added; a folder that cannot be read adds
// nothing. `folder` itself may be a link; links to folders inside it are entered only with
// ctx.followLinks, and no folder is scanned twice.
int addFolderTree(const AddContext& ctx, const std::string& folder);

// The folder import, run on a thread of its own: scans the job's input folder. For every
// top-level entry it raises `progress.currentIndex` by one (so the index counts top-level entries,
// not files), then adds the file or the whole sub-tree. Checks the running flag before every file
// and stops when it is cleared; entries added before the stop stay. At the end it adds the number
// of files added to `progress.listedCount` and returns that number. The caller sets the
// running flag before starting it.
int importFolder(const AddContext& ctx, engine::ProgressState& progress);

// The number of entries directly in `folder`, "." and ".." not counted: the progress maximum of a
// folder import, whose index counts the same entries. 0 when the folder cannot be read.
[[nodiscard]] std::int64_t countFolderEntries(const std::string& folder);

} // namespace filelist
