// The one-line progress display of a console run on a terminal:
//   " 12/345 [..........]   3%  2.4 files/s  elapsed 0:05  left 2:19  IMG_0042.dng"
// Drawn on standard error with a carriage return, so standard output keeps only the run's own
// lines. The line itself is a pure function of the figures, the width and the time; the class
// and the terminal size watcher below are the thin part that talks to the terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace cli {

// Columns `text` takes on a terminal: wide East Asian characters take two, combining marks none,
// a byte that is not UTF-8 one.
[[nodiscard]] std::size_t displayWidth(std::string_view text);

// `text` cut to at most `width` columns by replacing its middle with "..."; unchanged when it
// fits. Cuts only between characters.
[[nodiscard]] std::string shortenMiddle(std::string_view text, std::size_t width);

// What the display shows. `done` counts the files finished (written, failed or kept), `file` is
// the input path of the file in hand (empty before the first).
struct ProgressFigures {
    int done = 0;
    int total = 0;
    std::string_view file;
};

// The display line, at most `width` columns. As the width shrinks the rate goes first, then the
// elapsed time, the bar, the time left, the percentage and the file name; files done of all stay. No files at
// all counts as complete. The time left is "--:--" until a file is finished. Control characters and broken
// UTF-8 in the name are escaped ("\x1b", "\n", "\xff"), as in every console line.
[[nodiscard]] std::string progressLine(const ProgressFigures& figures, std::size_t width,
                                       std::chrono::milliseconds elapsed);

class ProgressDisplay {
  public:
    // Draws on `out` for a terminal `columns` wide (the last column is left free, so the line
    // never wraps).
    ProgressDisplay(std::ostream& out, std::size_t columns);
    ~ProgressDisplay(); // clears the line
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // Redraws when the line differs from the one shown, at most ten times a second by `elapsed`
    // (the time since the run started). The count shown never goes back, whatever order several
    // workers report in.
    void show(const ProgressFigures& figures, std::chrono::milliseconds elapsed);
    // The terminal changed its size: the next show() draws for the new width.
    void resize(std::size_t columns);
    // Takes the line off the terminal (before other text is written there).
    void clear();

  private:
    std::ostream& m_out;
    std::size_t m_width;
    int m_done = 0;
    std::string m_shown;
    bool m_drawn = false;
    std::chrono::milliseconds m_lastDrawn{0};
};

// The columns of the terminal on a descriptor; 80 when it does not say (not a terminal).
[[nodiscard]] std::size_t terminalColumns(int fd);

// Watches the terminal on `fd` for size changes: while one exists, SIGWINCH only sets a flag
// (the handler does nothing else), and the previous handler is put back on destruction. One at a
// time per process.
class TerminalSize {
  public:
    explicit TerminalSize(int fd);
    ~TerminalSize();
    TerminalSize(const TerminalSize&) = delete;
    TerminalSize& operator=(const TerminalSize&) = delete;

    [[nodiscard]] std::size_t columns() const { return m_columns; }
    // True once after each size change, with columns() read again.
    [[nodiscard]] bool changed();

  private:
    int m_fd;
    std::size_t m_columns;
};

// While one exists the calling thread does not take SIGWINCH, and threads it starts never do:
// the size change then reaches the thread that draws, and no worker's system call is interrupted.
class ResizeSignalBlocked {
  public:
    ResizeSignalBlocked();
    ~ResizeSignalBlocked();
    ResizeSignalBlocked(const ResizeSignalBlocked&) = delete;
    ResizeSignalBlocked& operator=(const ResizeSignalBlocked&) = delete;

  private:
    bool m_wasBlocked = false;
};

} // namespace cli
