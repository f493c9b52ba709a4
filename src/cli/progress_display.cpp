#include "cli/progress_display.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <vector>

#include "platform/text.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {
namespace {

using std::chrono::milliseconds;

// One character of a UTF-8 text: where it starts, how many bytes and columns it takes. A byte
// that starts no valid sequence is a character of its own, one column wide, marked invalid.
struct Glyph {
    std::size_t start = 0;
    std::size_t length = 1;
    char32_t value = 0;
    bool valid = false;
};

Glyph decodeAt(std::string_view text, std::size_t at)
{
    Glyph glyph{at, 1, static_cast<unsigned char>(text[at]), false};
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        glyph.valid = true;
        return glyph;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0; // below it the sequence is an overlong form
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return glyph;
    }
    if (at + length > text.size()) return glyph;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return glyph;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return glyph;
    return Glyph{at, length, value, true};
}

std::vector<Glyph> glyphsOf(std::string_view text)
{
    std::vector<Glyph> glyphs;
    for (std::size_t at = 0; at < text.size();) {
        glyphs.push_back(decodeAt(text, at));
        at += glyphs.back().length;
    }
    return glyphs;
}

bool inRanges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// Columns of one character, as terminals draw them: the common combining marks and zero-width
// characters take none, the East Asian wide and full-width blocks and the emoji take two.
std::size_t columnsOf(const Glyph& glyph)
{
    if (!glyph.valid) return 1;
    const char32_t c = glyph.value;
    if (inRanges(c,
                 {{0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}}))
        return 0;
    if (inRanges(c, {{0x1100, 0x115F},
                     {0x2E80, 0x303E},
                     {0x3041, 0x33FF},
                     {0x3400, 0x4DBF},
                     {0x4E00, 0x9FFF},
                     {0xA000, 0xA4CF},
                     {0xAC00, 0xD7A3},
                     {0xF900, 0xFAFF},
                     {0xFE30, 0xFE4F},
                     {0xFF00, 0xFF60},
                     {0xFFE0, 0xFFE6},
                     {0x1F300, 0x1F64F},
                     {0x1F900, 0x1F9FF},
                     {0x20000, 0x3FFFD}}))
        return 2;
    return 1;
}

// The last part of a path, with what a terminal would act on instead of showing (control
// characters, escape sequences) and broken UTF-8 escaped as in every console line.
std::string printableName(std::string_view path)
{
    const auto slash = path.rfind('/');
    return platform::escapeControls(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string clockText(milliseconds time)
{
    const long long seconds = time.count() / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

// Files per second over the whole run so far.
std::string rateText(int done, milliseconds elapsed)
{
    const double seconds = static_cast<double>(std::max<long long>(elapsed.count(), 1)) / 1000.0;
    const double rate = done / seconds;
    char text[48];
    std::snprintf(text, sizeof text, rate < 9.95 ? "%.1f files/s" : "%.0f files/s", rate);
    return text;
}

// The time left at the rate so far, rounded up so that it says 0:00 only when nothing is left.
std::string leftText(int done, int total, milliseconds elapsed)
{
    if (done >= total) return "left 0:00";
    if (done == 0) return "left --:--";
    const long long remaining = static_cast<long long>(total - done) * elapsed.count() / done;
    return "left " + clockText(milliseconds((remaining + 999) / 1000 * 1000));
}

} // namespace

std::size_t displayWidth(std::string_view text)
{
    std::size_t width = 0;
    for (const Glyph& glyph : glyphsOf(text))
        width += columnsOf(glyph);
    return width;
}

std::string shortenMiddle(std::string_view text, std::size_t width)
{
    if (displayWidth(text) <= width) return std::string(text);
    if (width <= 3) return std::string(width, '.');
    const std::vector<Glyph> glyphs = glyphsOf(text);
    const std::size_t keep = width - 3;
    const std::size_t headColumns = (keep + 1) / 2;
    std::size_t used = 0;
    std::size_t head = 0; // glyphs kept at the front
    while (head < glyphs.size() && used + columnsOf(glyphs[head]) <= headColumns)
        used += columnsOf(glyphs[head++]);
    // The tail gets what the head left over, so a wide character that did not fit there is not lost.
    const std::size_t tailColumns = keep - used;
    used = 0;
    std::size_t tail = glyphs.size(); // first glyph kept at the end
    while (tail > head && used + columnsOf(glyphs[tail - 1]) <= tailColumns)
        used += columnsOf(glyphs[--tail]);
    std::string out(text.substr(0, head == 0 ? 0 : glyphs[head - 1].start + glyphs[head - 1].length));
    out += "...";
    if (tail < glyphs.size()) out += text.substr(glyphs[tail].start);
    return out;
}

std::string progressLine(const ProgressFigures& figures, std::size_t width, milliseconds elapsed)
{
    const int total = std::max(figures.total, 0);
    const int done = std::clamp(figures.done, 0, total);

    // Fixed widths where the figures change while the run goes on, so the fields do not wander.
    const std::string totalText = std::to_string(total);
    std::string count = std::to_string(done);
    count.insert(0, totalText.size() - std::min(totalText.size(), count.size()), ' ');
    count += "/" + totalText;
    const int percent = total == 0 ? 100 : static_cast<int>(100LL * done / total);
    char percentText[8];
    std::snprintf(percentText, sizeof percentText, "%3d%%", percent);

    const std::size_t inner = std::clamp<std::size_t>(width > 60 ? (width - 60) / 2 : 0, 10, 30);
    const std::size_t filled = total == 0 ? inner : inner * static_cast<std::size_t>(done) / total;
    const std::string bar = "[" + std::string(filled, '#') + std::string(inner - filled, '.') + "]";
    const std::string rate = rateText(done, elapsed);
    const std::string since = "elapsed " + clockText(elapsed);
    const std::string left = leftText(done, total, elapsed);
    const std::string name = printableName(figures.file);

    // From the fullest line to the barest: the first that fits with room for a name is taken.
    // The fields wanted are decided by the width alone, so the line keeps its shape from file to
    // file; only on the narrowest terminals the name goes before the percentage.
    struct Layout {
        bool bar, rate, since, left, percent;
        std::size_t nameColumns; // kept for the name; 0: no name
    };
    static constexpr Layout kLayouts[] = {
        {true, true, true, true, true, 12},    {true, false, true, true, true, 12},
        {true, false, false, true, true, 12},  {false, false, false, true, true, 12},
        {false, false, false, false, true, 8}, {false, false, false, false, false, 6},
        {false, false, false, false, true, 0}};
    for (const Layout& layout : kLayouts) {
        std::string line = count;
        if (layout.bar) line += " " + bar;
        if (layout.percent) line += std::string(" ") + percentText;
        if (layout.rate) line += "  " + rate;
        if (layout.since) line += "  " + since;
        if (layout.left) line += "  " + left;
        if (layout.nameColumns == 0) return line.substr(0, std::min(line.size(), width)); // all ASCII here
        if (line.size() + 2 + layout.nameColumns > width) continue;
        if (!name.empty()) line += "  " + shortenMiddle(name, width - line.size() - 2);
        return line;
    }
    return {};
}

ProgressDisplay::ProgressDisplay(std::ostream& out, std::size_t columns) : m_out(out), m_width(0)
{
    resize(columns);
}

ProgressDisplay::~ProgressDisplay()
{
    clear();
}

void ProgressDisplay::show(const ProgressFigures& figures, milliseconds elapsed)
{
    // Ten drawings a second are as many as the eye follows; more only load the terminal.
    static constexpr milliseconds kInterval{100};
    m_done = std::max(m_done, figures.done);
    if (m_drawn && elapsed - m_lastDrawn < kInterval) return;
    ProgressFigures shown = figures;
    shown.done = m_done;
    std::string line = progressLine(shown, m_width, elapsed);
    if (line == m_shown) return;
    // One write, so the terminal never shows half a line.
    m_out << ('\r' + line + "\033[K");
    m_out.flush();
    m_shown = std::move(line);
    m_drawn = true;
    m_lastDrawn = elapsed;
}

void ProgressDisplay::resize(std::size_t columns)
{
    // The last column stays free: a line that fills it wraps on some terminals.
    m_width = columns > 1 ? columns - 1 : 1;
    m_shown.clear();
}

void ProgressDisplay::clear()
{
    if (m_shown.empty()) return;
    m_out << "\r\033[K";
    m_out.flush();
    m_shown.clear();
}

std::size_t terminalColumns(int fd)
{
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

namespace {

std::atomic<bool> g_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
struct sigaction g_previousWinch {};

void onResize(int)
{
    g_resized.store(true);
}

} // namespace

TerminalSize::TerminalSize(int fd) : m_fd(fd), m_columns(terminalColumns(fd))
{
    g_resized.store(false);
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, &g_previousWinch);
}

TerminalSize::~TerminalSize()
{
    ::sigaction(SIGWINCH, &g_previousWinch, nullptr);
}

bool TerminalSize::changed()
{
    if (!g_resized.exchange(false)) return false;
    const std::size_t columns = terminalColumns(m_fd);
    if (columns == m_columns) return false;
    m_columns = columns;
    return true;
}

ResizeSignalBlocked::ResizeSignalBlocked()
{
    sigset_t winch;
    sigset_t previous;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &winch, &previous);
    m_wasBlocked = sigismember(&previous, SIGWINCH) == 1;
}

ResizeSignalBlocked::~ResizeSignalBlocked()
{
    if (m_wasBlocked) return;
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    pthread_sigmask(SIG_UNBLOCK, &winch, nullptr);
}

} // namespace cli
