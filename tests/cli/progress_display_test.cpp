/*
 * Tests the console progress line and its helpers: shortening a file name in the middle by
 * terminal columns, measuring display width, building one line from the figures, a width and the
 * elapsed time, redrawing through ProgressDisplay, and reading the width through TerminalSize. As
 * the width shrinks, the line drops the rate first, then the elapsed time, then the bar, while
 * shortening the name; every line must fit its width. ProgressDisplay writes to any stream,
 * starting each drawing with a carriage return and ending it with an erase-to-end-of-line
 * sequence. The terminal test uses a pseudo-terminal and SIGWINCH, so it needs a POSIX system.
 */
#include "cli/progress_display.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Whether `text` is whole UTF-8: a cut in the middle of a character leaves a broken sequence.
bool wholeUtf8(std::string_view text)
{
    // Walks one encoded character at a time. The lead byte gives the length (1 to 4), and a
    // continuation byte in lead position or a sequence running past the end fails. Every byte
    // after the lead must be a continuation byte.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                                           : 4;
        if ((lead & 0xC0) == 0x80 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

TEST(ShortenMiddle, KeepsBothEndsAndWholeCharacters)
{
    // The name keeps both ends around "...". At width 13, "IMG_2" and "6.dng" keep five characters
    // each, 5+3+5. Below three columns only dots remain.
    EXPECT_EQ(cli::shortenMiddle("short.dng", 20), "short.dng");
    EXPECT_EQ(cli::shortenMiddle("IMG_20240101_123456.dng", 13), "IMG_2...6.dng");
    // Multi-byte characters are never cut in half: width counts characters, not bytes.
    EXPECT_EQ(cli::shortenMiddle("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 5), "\u00e9...\u00e9");
    EXPECT_EQ(cli::shortenMiddle("abcdef", 2), "..");
}

TEST(ShortenMiddle, CountsTheColumnsATerminalDraws)
{
    // Wide characters take two columns: an odd width leaves one free rather than overflowing.
    EXPECT_EQ(cli::displayWidth("\u65e5\u672c\u8a9e.dng"), 10u);
    // The fourth dot begins ".dng": two wide characters, three dots and ".dng" make 4+3+4 = 11
    // columns. At width 12 no two-column character fits, so the result is the same; at 13 the last
    // wide character returns.
    EXPECT_EQ(cli::shortenMiddle("\u65e5\u672c\u8a9e\u306e\u5199\u771f.dng", 11), "\u65e5\u672c....dng");
    EXPECT_EQ(cli::shortenMiddle("\u65e5\u672c\u8a9e\u306e\u5199\u771f.dng", 12), "\u65e5\u672c....dng");
    EXPECT_EQ(cli::shortenMiddle("\u65e5\u672c\u8a9e\u306e\u5199\u771f.dng", 13),
              "\u65e5\u672c...\u771f.dng");
    // A combining accent takes no column of its own.
    EXPECT_EQ(cli::displayWidth("e\u0301te\u0301.dng"), 7u);
    EXPECT_EQ(cli::displayWidth("\xff\xfe"), 2u); // broken UTF-8: one column a byte
}

// One expected line: the figures (files done, total, current path), the width in columns, and the
// elapsed time.
struct LineCase {
    const char* what;
    cli::ProgressFigures figures;
    std::size_t width;
    milliseconds elapsed;
    std::string expected;
};

TEST(ProgressLine, FieldsForWidthsCountsAndTimes)
{
    // In the first case, 3 of 10 gives 30% and six of twenty bar cells. Three files in 6 s is 0.5
    // files/s, so the 7 left take 0:14. Done is padded to as many digits as total, only the base
    // name is shown, and done above total is shown as total.
    const LineCase cases[] = {
        {"wide terminal: every field",
         {3, 10, "/in/a/IMG_0042.dng"},
         100,
         seconds(6),
         " 3/10 [######..............]  30%  0.5 files/s  elapsed 0:06  left 0:14  IMG_0042.dng"},
        {"before the first file",
         {0, 2, ""},
         80,
         seconds(0),
         "0/2 [..........]   0%  0.0 files/s  elapsed 0:00  left --:--"},
        {"no time left is guessed until a file is done",
         {0, 500, "/in/slow.dng"},
         80,
         seconds(95),
         "  0/500 [..........]   0%  0.0 files/s  elapsed 1:35  left --:--  slow.dng"},
        {"the time left is rounded up, never 0:00 while files remain",
         {999, 1000, "/in/x.dng"},
         80,
         milliseconds(999),
         " 999/1000 [#########.]  99%  1000 files/s  elapsed 0:00  left 0:01  x.dng"},
        {"hours",
         {1, 2, "x.dng"},
         80,
         seconds(3725),
         "1/2 [#####.....]  50%  0.0 files/s  elapsed 1:02:05  left 1:02:05  x.dng"},
        {"no files at all is complete",
         {0, 0, ""},
         80,
         seconds(1),
         "0/0 [##########] 100%  0.0 files/s  elapsed 0:01  left 0:00"},
        {"more done than listed is all done",
         {5, 3, "c.dng"},
         60,
         seconds(2),
         "3/3 [##########] 100%  elapsed 0:02  left 0:00  c.dng"},
        {"eighty columns (the last one kept free)",
         {12, 345, "/in/IMG_0042.dng"},
         79,
         seconds(5),
         " 12/345 [..........]   3%  2.4 files/s  elapsed 0:05  left 2:19  IMG_0042.dng"},
        {"the rate goes first",
         {12, 345, "/in/a_very_long_file_name_indeed.dng"},
         70,
         seconds(5),
         " 12/345 [..........]   3%  elapsed 0:05  left 2:19  a_very_l...eed.dng"},
        {"then the elapsed time",
         {12, 345, "/in/a_very_long_file_name_indeed.dng"},
         50,
         seconds(5),
         " 12/345 [..........]   3%  left 2:19  a_ver....dng"},
        {"then the bar",
         {12, 345, "/in/a_very_long_file_name_indeed.dng"},
         40,
         seconds(5),
         " 12/345   3%  left 2:19  a_very...ed.dng"},
        {"twenty columns", {2, 3, "/in/b3.dng"}, 20, seconds(1), "2/3  66%  b3.dng"},
        {"twenty columns, long name",
         {12, 345, "/in/a_very_long_file_name_indeed.dng"},
         20,
         seconds(5),
         " 12/345  a_ve....dng"},
        {"too narrow for a name", {12, 345, "x.dng"}, 14, seconds(5), " 12/345   3%"},
        {"narrower than the count", {12, 345, "x.dng"}, 4, seconds(5), " 12/"},
        {"no columns", {1, 2, "x.dng"}, 0, seconds(5), ""},
        {"wide characters shortened by columns",
         {1, 2, "/in/\u65e5\u672c\u8a9e\u306e\u5199\u771f\u30d5\u30a1\u30a4\u30eb\u540d.dng"},
         40,
         seconds(1),
         "1/2  50%  left 0:01  \u65e5\u672c\u8a9e\u306e...\u30eb\u540d.dng"},
        {"what a terminal would act on is escaped",
         {1, 2, "/in/b\x1b[2Jn\n\xff.dng"},
         80,
         seconds(1),
         "1/2 [#####.....]  50%  1.0 files/s  elapsed 0:01  left 0:01  b\\x1b[2Jn\\n\\xff.dng"},
    };
    // Every line must also fit its width in columns, not only match the expected text.
    for (const LineCase& c : cases) {
        const std::string line = cli::progressLine(c.figures, c.width, c.elapsed);
        EXPECT_EQ(line, c.expected) << c.what;
        EXPECT_LE(cli::displayWidth(line), c.width) << c.what;
    }
}

TEST(ProgressLine, AnyWidthFitsAndCutsOnlyBetweenCharacters)
{
    // Names with wide characters, accented letters and four-byte emoji are tried at every width
    // from 0 to 160 with three sets of counts.
    const std::string names[] = {"/in/IMG_0042.dng",
                                 "/in/\u65e5\u672c\u8a9e\u306e\u5199\u771f\u30d5\u30a1\u30a4\u30eb.dng",
                                 "/in/\u00e9t\u00e9 \u00e0 la plage, \u00e9t\u00e9 \u00e0 la montagne.dng",
                                 "/in/\U0001F4F7\U0001F4F7\U0001F4F7\U0001F4F7\U0001F4F7\U0001F4F7.dng"};
    for (const std::string& name : names)
        for (std::size_t width = 0; width <= 160; ++width)
            for (const auto& [done, total] : {std::pair{0, 1}, {7, 12}, {12345, 99999}}) {
                const std::string line = cli::progressLine({done, total, name}, width, seconds(42));
                EXPECT_LE(cli::displayWidth(line), width) << name << " at " << width;
                EXPECT_TRUE(wholeUtf8(line)) << line;
                // From 20 columns on, the end of the name, the 'g' of ".dng", must survive the
                // shortening.
                if (width >= 20) EXPECT_TRUE(line.ends_with('g')) << line; // the name's end is kept
            }
}

TEST(ProgressDisplay, DrawsAtMostTenTimesASecondAndClears)
{
    std::ostringstream out;
    {
        // With 41 terminal columns the drawings take the 40-column form of the table above, since
        // the last column is kept free.
        cli::ProgressDisplay display(out, 41);
        display.show({0, 2, "a.dng"}, milliseconds(0));
        display.show({1, 2, "b.dng"}, milliseconds(60)); // too soon after the last drawing
        display.show({1, 2, "b.dng"}, milliseconds(100));
        display.show({1, 2, "b.dng"}, milliseconds(250)); // unchanged: not drawn again
    }
    // The final erase comes from the destructor as the inner block ends. The report at 60 ms is
    // skipped because it comes less than 100 ms after the last drawing.
    EXPECT_EQ(out.str(), "\r0/2   0%  left --:--  a.dng\033[K"
                         "\r1/2  50%  left 0:01  b.dng\033[K"
                         "\r\033[K");
}

TEST(ProgressDisplay, CountNeverGoesBackAndFollowsTheWidth)
{
    std::ostringstream out;
    cli::ProgressDisplay display(out, 21);
    display.show({2, 4, "c.dng"}, milliseconds(0));
    // Emptying the stream limits each check to the output of the next call.
    out.str("");
    // A late report of fewer files done (workers finishing out of step) keeps the count.
    display.show({1, 4, "d.dng"}, milliseconds(200));
    EXPECT_EQ(out.str(), "\r2/4  50%  d.dng\033[K");
    out.str("");
    display.resize(81);
    display.show({1, 4, "d.dng"}, milliseconds(300));
    // Two files in 0.3 s give 6.7 files/s. The two files left take 0.3 s more, which is rounded up
    // to 0:01.
    EXPECT_EQ(out.str(), "\r2/4 [#####.....]  50%  6.7 files/s  elapsed 0:00  left 0:01  d.dng\033[K");
    out.str("");
    display.clear();
    display.clear(); // nothing shown: nothing to clear
    EXPECT_EQ(out.str(), "\r\033[K");
}

TEST(TerminalSize, ReadsTheWidthAndFollowsTheResizeSignal)
{
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = 37;
    size.ws_row = 10;
    // openpty creates a pseudo-terminal pair with the given window size, so the width can be read
    // from the slave side without a real terminal.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    EXPECT_EQ(cli::terminalColumns(slave), 37u);
    {
        cli::TerminalSize terminal(slave);
        EXPECT_EQ(terminal.columns(), 37u);
        // TerminalSize reads the width again only after SIGWINCH; changed() reports the change
        // once and then resets.
        EXPECT_FALSE(terminal.changed());
        size.ws_col = 120;
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
        EXPECT_FALSE(terminal.changed()); // read again only when the terminal says so
        // raise delivers SIGWINCH to this process, where the watcher's handler marks the size as
        // changed.
        ASSERT_EQ(raise(SIGWINCH), 0);
        EXPECT_TRUE(terminal.changed());
        EXPECT_EQ(terminal.columns(), 120u);
        EXPECT_FALSE(terminal.changed());
    }
    // The handler is gone with the watcher: the signal's default (ignored) is back.
    struct sigaction now {};
    sigaction(SIGWINCH, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // An invalid descriptor gives no size to read, so the width falls back to 80.
    EXPECT_EQ(cli::terminalColumns(-1), 80u);
    close(master);
    close(slave);
}

} // namespace
