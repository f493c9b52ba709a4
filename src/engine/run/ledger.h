// The ledger of work done: one small file in an output folder that remembers, for each input
// converted into it, a key made of the input's bytes, the settings that shape its outputs and the
// program version, and the outputs it made. A later run with --skip-unchanged (and every watch
// run) converts a file again only when its key changed or one of its outputs is gone.
//
// The file, ".pixelvane-ledger" in the output folder, is UTF-8 text, one record per line, fields
// separated by TAB; TAB, line feed and backslash inside a path are written "\t", "\n" and "\\":
//
//   pixelvane-ledger 1                                     (first line: name and layout)
//   <check> <key> <content> <size> <mtime> <n> <input> <output 1> ... <output n>
//
// <check> is the hash (16 hex digits) of the rest of the line, so a line cut short by a crash or a
// power cut is never believed; <key> and <content> are 16 hex digits; <size> is the input's size
// in bytes and <mtime> its modification time in nanoseconds since 1970 when it was hashed: while
// both are unchanged the input is not read again. Later lines replace earlier ones of the same
// input. Records are appended after their outputs are in place, one write() each; when most lines
// are stale the file is rewritten whole into a temporary file and renamed over the old one.
#pragma once

#include "engine/run/job.h"
#include "engine/run/recipe.h"
#include "settings/conversion_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {

inline constexpr std::string_view kLedgerFileName = ".pixelvane-ledger";

// Size and modification time of a regular file (links followed).
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of `path`; nullopt when it is no regular file or cannot be read.
[[nodiscard]] std::optional<FileStamp> fileStamp(const std::string& path) noexcept;

struct LedgerEntry {
    std::string input;
    FileStamp stamp;                  // the input as it was hashed
    std::uint64_t content = 0;        // hash of the input's bytes
    std::uint64_t key = 0;            // ledgerKey(content, shaping)
    std::vector<std::string> outputs; // the run's own first, then one per recipe
};

// What shapes the outputs of a run, as one number: every setting that changes a written file
// (format and its options, the steps, the mask, the timestamp rule; not the threads, the windows
// or the histories), the job's format and depth, each recipe's settings and folder, and
// `version`, the program's version text.
[[nodiscard]] std::uint64_t shapingKey(const settings::ConversionSettings& s, const ConversionJob& job,
                                       const std::vector<OutputRecipe>& recipes, std::string_view version);

[[nodiscard]] std::uint64_t ledgerKey(std::uint64_t content, std::uint64_t shaping);

// The ledger of one output folder, read when made. The caller holds the folder's lock
// (platform/folder_lock.h) while it records, so one process writes it at a time.
class Ledger {
  public:
    // Reads `<folder>/.pixelvane-ledger` when there is one; a file that is unreadable or of another
    // layout counts as empty (and is replaced by the first record).
    explicit Ledger(std::string folder);

    [[nodiscard]] const LedgerEntry* find(const std::string& input) const;
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] const std::string& path() const { return m_path; }

    // Appends the record (its outputs must be in place already); false when it could not be
    // written (the entry is then not kept: the next run converts that file again).
    bool record(LedgerEntry entry);

  private:
    bool rewrite();

    std::string m_path;
    std::unordered_map<std::string, LedgerEntry> m_entries;
    std::size_t m_lines = 0; // records in the file, stale ones included
    bool m_fresh = true;     // the file has to be started (or replaced) before appending
};

// One line of the file for `entry`, without its line end; and the entry of such a line.
[[nodiscard]] std::string ledgerLine(const LedgerEntry& entry);
[[nodiscard]] std::optional<LedgerEntry> parseLedgerLine(std::string_view line);

// Outputs that are up to date, by input path: the worker keeps them instead of converting.
using KeptOutputs = std::unordered_map<std::string, std::vector<std::string>>;

// What the ledger says of a file list.
struct UnchangedPlan {
    KeptOutputs kept;                                     // inputs whose outputs stand
    std::unordered_map<std::string, LedgerEntry> pending; // the others: their record once written
};

// For each file: its content hash (from the ledger when size and time are unchanged, else read),
// its key, and whether the ledger holds that key with every one of its `outputs` outputs on disk.
// A file that cannot be read is left to the conversion, which says why.
[[nodiscard]] UnchangedPlan planUnchanged(const Ledger& ledger, const std::vector<InputFile>& files,
                                          std::uint64_t shaping, std::size_t outputs);

// The record of a written file whose outcomes are `written` (one per output, the run's own
// first), when the input is still as it was hashed; nullopt otherwise (it changed while it was
// converted: the next look converts it again).
[[nodiscard]] std::optional<LedgerEntry> writtenEntry(const UnchangedPlan& plan,
                                                      const std::vector<FileOutcome>& written);

} // namespace engine
