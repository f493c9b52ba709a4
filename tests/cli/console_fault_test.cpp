// The console run when the disk lets it down or the user stops it: a failed save is reported as
// failed and never replaces the previous output, a signal ends the run cleanly, and what a killed
// run leaves behind is removed by the next run into that folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_program_runner.h"
#include "support/engine_dng_fixture.h"
#include "support/fault_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clitest::Lines;
using clitest::ProgramRun;
using clitest::runProgram;
using clitest::TempFolder;
using faults::fileBytes;
using faults::temporaryFilesIn;

constexpr const char* kSample = "LG_H815_lossyDNG_600x338.dng";

std::string samplePath()
{
    const fs::path path = fs::path(PIXELVANE_SAMPLES_DIR) / "raw" / kSample;
    return fs::is_regular_file(path) ? path.string() : std::string();
}

// A real photo converted once, then again with the disk failing under the second save: the run
// reports the file as failed, and the first output survives byte for byte with nothing beside it.
TEST(ConsoleFaults, AFailedSaveKeepsThePreviousOutput)
{
    const std::string sample = samplePath();
    if (sample.empty()) GTEST_SKIP() << "no sample " << kSample << " at " PIXELVANE_SAMPLES_DIR "/raw";

    struct Case {
        const char* name;
        bool onScratchDisk; // a 1 MiB tmpfs filled to 20 free pages; otherwise an 80 KiB size limit
    };
    for (const Case c : {Case{"file size limit of 80 KiB", false}, Case{"disk full", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::optional<faults::ScratchMount> disk;
        if (c.onScratchDisk) {
            disk.emplace(1024 * 1024);
            if (!disk->mounted()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": this machine cannot mount a tmpfs\n";
                continue;
            }
        }
        const fs::path out = disk ? disk->path() : dir.path() / "out";
        fs::create_directories(out);
        const std::vector<std::string> args = {"-q", "-d", "-i", sample, "-o", out.string()};
        ASSERT_EQ(runProgram(args, dir.path()).status, 0);
        const fs::path output = out / "LG_H815_lossyDNG_600x338.jpg";
        const std::string good = fileBytes(output);
        ASSERT_TRUE(faults::isCompleteJpeg(good));

        ProgramRun second;
        if (c.onScratchDisk) {
            ASSERT_TRUE(faults::fillLeaving(out, 20 * 4096));
            second = runProgram(args, dir.path());
        } else {
            const faults::FileSizeLimit limit(80 * 1024); // the program inherits it
            second = runProgram(args, dir.path());
        }
        EXPECT_EQ(second.status, 1);
        ASSERT_GE(second.lines.size(), 2u);
        EXPECT_EQ(second.lines[second.lines.size() - 2], "Not OK");
        EXPECT_EQ(second.lines.back(), "Conversion stopped");
        EXPECT_TRUE(fileBytes(output) == good) << "the previous output changed";
        EXPECT_TRUE(temporaryFilesIn(out).empty());
    }
}

TEST(ConsoleFaults, AnUnwritableOutputFolderFailsTheFileAndKeepsWhatIsThere)
{
    TempFolder dir;
    fixtures::TestDngOptions dng;
    ASSERT_TRUE(fixtures::writeTestDng((dir.path() / "a.dng").string(), dng));
    faults::ScratchMount disk(1024 * 1024);
    fs::path out = dir.path() / "out";
    if (::geteuid() == 0) {
        if (!disk.mounted()) GTEST_SKIP() << "permissions do not bind root and no tmpfs can be mounted";
        out = disk.path();
    }
    fs::create_directories(out);
    clitest::writeFile(out / "a.jpg", "kept");
    if (::geteuid() == 0) {
        ASSERT_TRUE(disk.makeReadOnly());
    } else {
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    }

    const ProgramRun run = runProgram({"-q", "-d", "-i", "a.dng", "-o", out.string()}, dir.path());
    std::error_code ignored; // a read-only mount keeps its modes
    fs::permissions(out, fs::perms::owner_all, ignored);
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "Not OK");
    EXPECT_EQ(run.lines.back(), "Conversion stopped");
    EXPECT_EQ(fileBytes(out / "a.jpg"), "kept");
    EXPECT_EQ(clitest::filesBelow(out), Lines{"a.jpg"});
}

// The program running in the background, standard output to a file.
class BackgroundRun {
  public:
    BackgroundRun(const std::vector<std::string>& arguments, const fs::path& workingFolder)
        : m_outFile(workingFolder / ".stdout")
    {
        fs::create_directories(workingFolder / ".runtime");
        std::vector<std::string> args = {PIXELVANE_BINARY};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (workingFolder / ".runtime").string(),
                                        "XDG_CONFIG_HOME=" + (workingFolder / ".config").string()};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("XDG_CONFIG_HOME="))
                env.push_back(entry);
        }
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        // The signals start as they would from a terminal, whatever the test runner ignores.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (::posix_spawn(&m_pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundRun()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }

    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Freezes the program at a moment when it holds a temporary file in `folder`, before it has
    // renamed that file into place. False when the run ended first.
    bool stopMidSave(const fs::path& folder)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!temporaryFilesIn(folder).empty()) {
                ::kill(m_pid, SIGSTOP);
                // The signal arrives a moment later: the file is looked at again once the program
                // has really stopped, not while it may still be renaming it.
                int status = 0;
                while (::waitpid(m_pid, &status, WUNTRACED) < 0 && errno == EINTR) {
                }
                if (WIFSTOPPED(status) && !temporaryFilesIn(folder).empty()) return true;
                if (!WIFSTOPPED(status)) {
                    m_status = status; // it ended before it stopped
                    m_pid = -1;
                    return false;
                }
                ::kill(m_pid, SIGCONT);
            }
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
        }
        return false;
    }

    // Waits for the end; the exit status, or -1 when a signal ended it.
    int wait()
    {
        if (m_pid > 0) {
            while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

    // After wait(): the signal that ended the program, or 0 when it exited.
    [[nodiscard]] int endSignal() const { return WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

    [[nodiscard]] Lines lines() const
    {
        Lines lines;
        std::string text = fileBytes(m_outFile);
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

  private:
    fs::path m_outFile;
    pid_t m_pid = -1;
    int m_status = 0;
};

// Enough larger pictures that the run is still saving when the signal comes.
constexpr int kFiles = 8;

void writeInputs(const fs::path& folder)
{
    fs::create_directories(folder);
    fixtures::TestDngOptions dng;
    dng.width = 1200;
    dng.height = 800;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(fixtures::writeTestDng((folder / ("p" + std::to_string(i) + ".dng")).string(), dng));
}

// Every file in `out` is a complete JPEG; returns how many there are.
int completeOutputs(const fs::path& out)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        EXPECT_TRUE(faults::isCompleteJpeg(fileBytes(e.path()))) << e.path();
        ++n;
    }
    return n;
}

// Each of the three signals stops the run as cleanly as the others (closing line, no temporary
// file, only complete outputs), and the program then ends by that signal, as shells expect.
TEST(ConsoleSignals, InterruptTerminateAndHangUpStopTheRunCleanly)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempFolder dir;
        writeInputs(dir.path() / "in");
        fs::create_directories(dir.path() / "out");
        BackgroundRun run({"-d", "-i", "in", "-o", "out", "--report=report.jsonl"}, dir.path());
        ASSERT_GT(run.pid(), 0);
        ASSERT_TRUE(run.stopMidSave(dir.path() / "out")) << "the run ended before a save was caught";
        ::kill(run.pid(), signal);
        ::kill(run.pid(), SIGCONT);
        EXPECT_EQ(run.wait(), -1);
        EXPECT_EQ(run.endSignal(), signal);

        const Lines lines = run.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Conversion stopped");
        EXPECT_TRUE(temporaryFilesIn(dir.path() / "out").empty());
        // The file in hand was given up: what is there is complete and was reported as such.
        const int written = completeOutputs(dir.path() / "out");
        EXPECT_LT(written, kFiles);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "OK"), written);
        // The report names every file, those never reached included.
        const std::string report = fileBytes(dir.path() / "report.jsonl");
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), kFiles);
    }
}

// Ctrl+C in a shell loop of two runs: the terminal sends SIGINT to the whole foreground group;
// bash goes on with a loop only when its child exited, so the program must die of the signal.
TEST(ConsoleSignals, OneInterruptStopsAShellLoopOfRuns)
{
    TempFolder dir;
    writeInputs(dir.path() / "in");
    const std::string script =
        "for i in 1 2; do mkdir -p out$i; \"$0\" -q -i in -o out$i; echo \"run $i: $?\" >> loop.log; done; "
        "echo finished >> loop.log";
    std::vector<std::string> args = {"/bin/bash", "-c", script, PIXELVANE_BINARY};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    fs::create_directories(dir.path() / ".runtime");
    const std::string runtime = "XDG_RUNTIME_DIR=" + (dir.path() / ".runtime").string();
    std::vector<std::string> env = {runtime};
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0); // a group of its own, as a terminal's foreground job
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t shell = -1;
    const int spawned = ::posix_spawn(&shell, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);

    // The first run is converting once its output folder holds something.
    bool converting = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!converting && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        converting = fs::exists(dir.path() / "out1", ec) && !fs::is_empty(dir.path() / "out1", ec);
        if (!converting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (converting) ::kill(-shell, SIGINT);
    int status = 0;
    const auto ended = [&] { return ::waitpid(shell, &status, WNOHANG) == shell; };
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool done = ended();
    while (!done && std::chrono::steady_clock::now() < waitUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = ended();
    }
    if (!done) {
        ::kill(-shell, SIGKILL);
        (void)::waitpid(shell, &status, 0);
    }
    ASSERT_TRUE(converting) << "the first run never started converting";
    ASSERT_TRUE(done) << "the loop did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "shell status " << status;
    EXPECT_FALSE(fs::exists(dir.path() / "out2")) << "the loop went on to the second run";
    EXPECT_EQ(fileBytes(dir.path() / "loop.log"), "");
    EXPECT_TRUE(temporaryFilesIn(dir.path() / "out1").empty());
}

TEST(ConsoleSignals, TheNextRunRemovesWhatAKilledRunLeft)
{
    TempFolder dir;
    writeInputs(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    // Somebody else's file of the same look, and a name we never use, are left alone.
    clitest::writeFile(dir.path() / "out" / ".pixelvane-notes.tmp", "mine");
    {
        BackgroundRun run({"-q", "-i", "in", "-o", "out"}, dir.path());
        ASSERT_GT(run.pid(), 0);
        ASSERT_TRUE(run.stopMidSave(dir.path() / "out")) << "the run ended before a save was caught";
        ::kill(run.pid(), SIGKILL);
        EXPECT_EQ(run.wait(), -1);
    }
    ASSERT_EQ(temporaryFilesIn(dir.path() / "out").size(), 1u); // the litter of the killed run

    // One file into that folder is enough.
    const ProgramRun next = runProgram({"-q", "-i", "in/p0.dng", "-o", "out"}, dir.path());
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(temporaryFilesIn(dir.path() / "out").empty());
    EXPECT_EQ(fileBytes(dir.path() / "out" / ".pixelvane-notes.tmp"), "mine");
    fs::remove(dir.path() / "out" / ".pixelvane-notes.tmp");
    EXPECT_GE(completeOutputs(dir.path() / "out"), 1);
}

} // namespace
