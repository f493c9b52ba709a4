// List files: plain text naming input files and folders, one per line. The export writes
// the rows of the input list; the import reads a list back into the FileList. Both are meant to
// run on a std::thread of the caller's, e.g.
//     progress.beginTask();
//     std::thread worker([&] { filelist::importList(ctx, job.inputFile, progress); });
// and report through the shared ProgressState, which the driver cancels to stop them.
#pragma once

#include "engine/run/job.h"
#include "filelist/file_list.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace filelist {

// Reads `listFile` and adds what each line names. A file holding NUL or another control character
// that no text holds (anything below 0x20 but tab, LF, VT, FF and CR; DEL) is no list: nothing of
// it is imported and `why` (when given) says "not a list file: <listFile>". A byte-order mark at
// the start is skipped; lines end in CR LF, LF or CR (the last may have no ending). Each line
// stands alone: spaces around it are removed (tabs are part of the path), a relative line is
// taken against the list file's own folder, and its bytes as they are name the file (Linux
// names are bytes); a line that is not valid UTF-8 and names nothing is tried as Latin-1. Empty
// lines, lines longer than any path and paths that do not exist are skipped; a folder is added
// with every file under it on its own file system (never /proc, /sys or /dev); anything else
// goes through addFile. Raises `progress.currentIndex` for every line naming something that
// exists; checks the running flag before every line (and between the files of a folder) and
// stops when it is cleared. Adds the number of files added to `progress.listedCount` and
// returns it; a file that cannot be opened adds 0.
int importList(const AddContext& ctx, const std::string& listFile, engine::ProgressState& progress,
               std::string* why = nullptr);

// Writes `rows` (the list's paths, top to bottom) to `listFile`: the UTF-8 byte-order mark, then
// every row followed by CR LF, the last one included. Sets `progress.currentIndex` to the number of
// rows taken before writing each; checks the running flag before every row and stops when it is
// cleared, keeping the lines written so far. A row holding CR, LF or NUL cannot be stored in a
// line and is skipped. The file goes through the atomic writer (platform/atomic_file.h), so a
// failed write never leaves a truncated list or destroys the previous one, and a stop requested
// by a signal gives the new list up. Adds the number of lines written to
// `progress.listedCount` and returns it; 0 when the file could not be written, with the
// system's words in `why` when given.
int exportList(const std::string& listFile, std::span<const std::string> rows,
               engine::ProgressState& progress, std::string* why = nullptr);

// The number of LF bytes in `listFile` plus one: the progress maximum of an import, found without
// decoding the lines. 0 when the file cannot be read.
[[nodiscard]] std::int64_t countListLines(const std::string& listFile);

// The lines of a list that comes from no list file (standard input, a pipe), handed over one by
// one as they arrive. Each line stands on its own: spaces around it removed, an empty line or
// one naming nothing skipped, a relative line taken against `base` (absolute, ending in "/"),
// a line that is not UTF-8 and names nothing tried as Latin-1; a folder adds every file under it
// on its own file system, anything else goes through addFile. Raises `progress.currentIndex` for
// every line naming something and adds the files added to `progress.listedCount`. Lines holding
// bytes no text holds are the caller's to refuse.
class FolderScan;

class LineImport {
  public:
    LineImport(const AddContext& ctx, std::string base, engine::ProgressState& progress);
    ~LineImport();
    LineImport(const LineImport&) = delete;
    LineImport& operator=(const LineImport&) = delete;

    // Adds what `line` names; returns the number of files added.
    int addLine(std::string_view line);

  private:
    const AddContext& m_ctx;
    std::string m_base;
    engine::ProgressState& m_progress;
    std::unique_ptr<FolderScan> m_scan;
};

} // namespace filelist
