// The built program with its standard error on a real terminal (a pseudo-terminal): the progress
// display appears there, fits the terminal, follows a resize and is cleared before any other
// text, while standard output stays what a run without a terminal prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "cli/progress_display.h"
#include "support/cli_program_runner.h"
#include "support/engine_dng_fixture.h"

namespace {

namespace fs = std::filesystem;

struct TerminalRun {
    std::string terminal; // all the terminal received
    std::string out;      // standard output, when it was not the terminal
    int status = -1;
};

// Runs the program in `folder` with standard error on a new terminal `columns` wide, standard
// output on it as well or on a pipe, and standard input empty. `watch` sees the terminal's text
// as it grows and may act on the terminal (its controlling side).
// `term` is the TERM the program sees (nullptr: unset).
TerminalRun runOnTerminal(const std::vector<std::string>& arguments, const fs::path& folder,
                          unsigned short columns, bool outputOnTerminal,
                          const std::function<void(int, const std::string&)>& watch = {},
                          const char* term = "xterm")
{
    fs::create_directories(folder / ".runtime");
    fs::create_directories(folder / ".config");
    int outPipe[2] = {-1, -1};
    if (!outputOnTerminal && pipe2(outPipe, O_CLOEXEC) != 0) return {};
    // Raw output: the text arrives as the program wrote it, without "\n" made into "\r\n".
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, &size);
    if (pid < 0) return {};
    if (pid == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        if (!outputOnTerminal) dup2(outPipe[1], STDOUT_FILENO);
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("XDG_RUNTIME_DIR", (folder / ".runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / ".config").c_str(), 1);
        if (term != nullptr)
            setenv("TERM", term, 1);
        else
            unsetenv("TERM");
        std::vector<char*> argv{const_cast<char*>(PIXELVANE_BINARY)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(PIXELVANE_BINARY, argv.data());
        _exit(127);
    }
    if (!outputOnTerminal) close(outPipe[1]);

    TerminalRun run;
    pollfd fds[2] = {{master, POLLIN, 0}, {outputOnTerminal ? -1 : outPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.terminal, &run.out};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                if (i == 0 && watch) watch(master, run.terminal);
            } else if (n == 0 || errno != EINTR) { // the terminal says EIO once the program is gone
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The terminal's text taken apart: the progress drawings ("\r" line "\033[K"; an empty line is a
// clearing) and the text in between.
struct Drawing {
    std::size_t at;
    std::string line;
};
struct TerminalText {
    std::vector<Drawing> drawings;
    std::string plain;
    bool textOverDrawing = false; // text came while a drawing was on the line
};

TerminalText takeApart(const std::string& terminal)
{
    TerminalText text;
    bool lineTaken = false;
    for (std::size_t i = 0; i < terminal.size();) {
        const std::size_t end = terminal.find("\033[K", i);
        if (terminal[i] == '\r' && end != std::string::npos) {
            text.drawings.push_back({i, terminal.substr(i + 1, end - i - 1)});
            lineTaken = !text.drawings.back().line.empty();
            i = end + 3;
            continue;
        }
        text.textOverDrawing = text.textOverDrawing || lineTaken;
        text.plain += terminal[i++];
    }
    return text;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class ProgressOnTerminal : public ::testing::Test {
  protected:
    // A folder with `count` photos in "in" and an empty "out".
    static void makeFolder(const fs::path& folder, int count, int width, int height)
    {
        for (int i = 1; i <= count; ++i) {
            fixtures::TestDngOptions dng;
            dng.width = width;
            dng.height = height;
            const fs::path path = folder / "in" / ("photo_" + std::to_string(i) + ".dng");
            fs::create_directories(path.parent_path());
            ASSERT_TRUE(fixtures::writeTestDng(path.string(), dng));
        }
        fs::create_directories(folder / "out");
    }
    clitest::TempFolder m_dir;
};

TEST_F(ProgressOnTerminal, DrawnOnTheTerminalClearedAndStandardOutputUnchanged)
{
    const std::vector<std::string> arguments{"-i", "in", "-o", "out", "--threads=2"};
    for (const char* name : {"plain", "terminal", "both"})
        makeFolder(m_dir.path() / name, 3, 64, 48);
    const clitest::ProgramRun plain = clitest::runProgram(arguments, m_dir.path() / "plain");
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(plain.errors, "");

    // Standard error alone on the terminal: nothing there but the display, and it is cleared.
    const TerminalRun run = runOnTerminal(arguments, m_dir.path() / "terminal", 60, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, joined(plain.lines));
    const TerminalText text = takeApart(run.terminal);
    EXPECT_EQ(text.plain, "") << run.terminal;
    ASSERT_GE(text.drawings.size(), 2u) << run.terminal;
    EXPECT_TRUE(std::regex_search(text.drawings.front().line, std::regex(R"(^0/3 \[\.+\]   0%  )")))
        << text.drawings.front().line;
    EXPECT_EQ(text.drawings.back().line, "") << "not cleared at the end";
    int lastDone = 0;
    for (const Drawing& drawing : text.drawings) {
        EXPECT_LE(cli::displayWidth(drawing.line), 59u) << drawing.line;
        if (drawing.line.empty()) continue; // a clearing
        const int done = std::atoi(drawing.line.c_str());
        EXPECT_GE(done, lastDone) << "the count went back: " << drawing.line;
        lastDone = done;
    }
    EXPECT_EQ(clitest::filesBelow(m_dir.path() / "terminal" / "out"),
              clitest::filesBelow(m_dir.path() / "plain" / "out"));

    // Both on the terminal: the run's own lines never land on a drawn line.
    const TerminalRun both = runOnTerminal(arguments, m_dir.path() / "both", 60, true);
    EXPECT_EQ(both.status, 0);
    const TerminalText bothText = takeApart(both.terminal);
    EXPECT_EQ(bothText.plain, joined(plain.lines));
    EXPECT_FALSE(bothText.textOverDrawing) << both.terminal;
    EXPECT_GE(bothText.drawings.size(), 2u);
}

TEST_F(ProgressOnTerminal, ReportLinesOnTheTerminalTakeTheDisplayOffFirst)
{
    makeFolder(m_dir.path(), 3, 64, 48);
    const TerminalRun run = runOnTerminal({"-i", "in", "-o", "out", "--report=-"}, m_dir.path(), 80, false);
    EXPECT_EQ(run.status, 0);
    const TerminalText text = takeApart(run.terminal);
    EXPECT_FALSE(text.textOverDrawing) << run.terminal;
    EXPECT_TRUE(std::regex_match(text.plain, std::regex(R"((\{"input":"[^\n]*photo_\d\.dng"[^\n]*\}\n){3})")))
        << text.plain;
    EXPECT_EQ(text.drawings.back().line, "");
}

// A failed file is named on the terminal as it fails, with the display taken off first.
TEST_F(ProgressOnTerminal, FailureLinesTakeTheDisplayOffFirst)
{
    makeFolder(m_dir.path(), 4, 640, 480);
    clitest::writeFile(m_dir.path() / "in" / "photo_2b.dng", "not a photo");
    const TerminalRun run = runOnTerminal({"-i", "in", "-o", "out", "--threads=1"}, m_dir.path(), 80, false);
    EXPECT_EQ(run.status, 2);
    const TerminalText text = takeApart(run.terminal);
    EXPECT_FALSE(text.textOverDrawing) << run.terminal;
    EXPECT_EQ(text.plain,
              "Not OK: " + (m_dir.path() / "in" / "photo_2b.dng").string() + ": unknown format\n");
    EXPECT_EQ(text.drawings.back().line, "");
}

TEST_F(ProgressOnTerminal, QuietAndDebugRunsDrawNothing)
{
    for (const char* mode : {"-q", "-d"}) {
        const fs::path folder = m_dir.path() / mode;
        makeFolder(folder, 2, 64, 48);
        const clitest::ProgramRun plain = clitest::runProgram({mode, "-i", "in", "-o", "out"}, folder);
        fs::remove_all(folder / "out");
        fs::create_directories(folder / "out");
        const TerminalRun run = runOnTerminal({mode, "-i", "in", "-o", "out"}, folder, 60, true);
        EXPECT_EQ(run.status, 0) << mode;
        EXPECT_EQ(run.terminal.find('\r'), std::string::npos) << mode << ": " << run.terminal;
        EXPECT_EQ(run.terminal.find("\033["), std::string::npos) << mode;
        // The debug run's "Threads: N" is written before the files, the rest in the same order.
        std::string terminal = run.terminal;
        if (const std::size_t at = terminal.find("Threads: "); at != std::string::npos)
            terminal.erase(at, terminal.find('\n', at) + 1 - at);
        EXPECT_EQ(terminal, joined(plain.lines) + joined(clitest::debugErrorLines(plain.errors))) << mode;
    }
}

// A terminal that cannot take the line back (TERM=dumb) or whose kind is unknown gets no display;
// everything else stays as it is.
TEST_F(ProgressOnTerminal, DumbOrUnknownTerminalsDrawNothing)
{
    struct Case {
        const char* term;
        bool drawn;
    };
    const Case cases[] = {
        {"dumb", false}, {nullptr, false}, {"", false}, {"xterm-256color", true}, {"linux", true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term == nullptr ? "TERM unset" : c.term);
        const fs::path folder = m_dir.path() / std::to_string(++round);
        makeFolder(folder, 2, 64, 48);
        const TerminalRun run = runOnTerminal({"-i", "in", "-o", "out"}, folder, 60, false, {}, c.term);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(clitest::filesBelow(folder / "out"), (clitest::Lines{"photo_1.jpg", "photo_2.jpg"}));
        if (c.drawn) {
            EXPECT_NE(run.terminal.find("\033[K"), std::string::npos) << run.terminal;
        } else {
            EXPECT_EQ(run.terminal, "");
            EXPECT_NE(run.out.find("Files converted: 2 of 2\n"), std::string::npos) << run.out;
        }
    }
}

TEST_F(ProgressOnTerminal, FollowsTheTerminalWhenItIsResized)
{
    // Photos large enough that the run goes on for a while after the first drawing.
    makeFolder(m_dir.path(), 3, 2000, 1500);
    std::size_t resizedAt = std::string::npos;
    const auto narrowOnFirstDrawing = [&resizedAt](int master, const std::string& terminal) {
        if (resizedAt != std::string::npos || terminal.find("\033[K") == std::string::npos) return;
        winsize size{};
        size.ws_col = 30;
        size.ws_row = 24;
        ioctl(master, TIOCSWINSZ, &size); // the program gets SIGWINCH
        resizedAt = terminal.size();
    };
    const TerminalRun run = runOnTerminal({"-i", "in", "-o", "out", "--threads=1"}, m_dir.path(), 100, false,
                                          narrowOnFirstDrawing);
    EXPECT_EQ(run.status, 0);
    ASSERT_NE(resizedAt, std::string::npos);
    const TerminalText text = takeApart(run.terminal);
    ASSERT_GE(text.drawings.size(), 3u) << run.terminal;
    EXPECT_GT(cli::displayWidth(text.drawings.front().line), 30u) << "drawn for 100 columns at first";
    // Drawings after the resize (the last before the clearing at the latest) fit the new width.
    const Drawing& last = text.drawings[text.drawings.size() - 2];
    EXPECT_GT(last.at, resizedAt) << run.terminal;
    EXPECT_LE(cli::displayWidth(last.line), 29u) << last.line;
    EXPECT_EQ(text.drawings.back().line, "");
}

} // namespace
