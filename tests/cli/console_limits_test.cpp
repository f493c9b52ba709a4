// The console run at the edges of what the system allows: descriptors it inherited never reach
// the decoder helper, a file-size limit fails a file and not the batch, inputs that are no
// pictures (empty files, pipes, devices, broken links) are counted and named, an output folder
// that goes away stops the run, and the worker count follows the memory the process may use.
#include "support/wait_until.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/run/memory_fit.h"
#include "support/app_run_program.h"
#include "support/cli_program_runner.h"
#include "support/fault_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clitest::runProgram;
using clitest::TempFolder;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The descriptors process `pid` holds, by number; empty when it is gone.
std::set<int> descriptorsOf(pid_t pid)
{
    std::set<int> fds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

// The children of `pid` that run the decoder helper (their program, not a fork on its way to it).
std::vector<pid_t> decoderHelpersOf(pid_t pid)
{
    std::vector<pid_t> helpers;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream children(readAll(task.path() / "children"));
        for (pid_t child = 0; children >> child;) {
            const fs::path exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
            if (!ec && exe.filename() == "pixelvane-decoder") helpers.push_back(child);
        }
    }
    return helpers;
}

// The program started with standard error a pipe that is full before it writes a byte there: its
// first line on standard error (a failed file's) waits until the test reads the pipe, and with it
// the worker. `extraFds` opens files at those descriptor numbers in the program, not
// close-on-exec, as a shell's "9>file" does.
class BlockedRun {
  public:
    BlockedRun(const fs::path& folder, std::vector<std::string> arguments,
               const std::vector<std::pair<int, std::string>>& extraFds = {})
    {
        fs::create_directories(folder / ".runtime");
        fs::create_directories(folder / ".config");
        int errPipe[2];
        if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_read = errPipe[0];
        (void)fcntl(errPipe[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, '.');
        while (write(errPipe[1], block.data(), block.size()) > 0) {
        }
        (void)fcntl(errPipe[1], F_SETFL, 0);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        for (const auto& [fd, path] : extraFds)
            posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const std::string working = folder.string();
        posix_spawn_file_actions_addchdir_np(&actions, working.c_str());
        arguments.insert(arguments.begin(), PIXELVANE_BINARY);
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (folder / ".runtime").string(),
                                        "XDG_CONFIG_HOME=" + (folder / ".config").string()};
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("XDG_")) env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (std::string& t : arguments)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        for (std::string& t : env)
            envp.push_back(t.data());
        envp.push_back(nullptr);
        const int error = posix_spawn(&m_pid, PIXELVANE_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(errPipe[1]);
        if (error != 0) throw std::runtime_error("spawn");
    }
    ~BlockedRun() { (void)finish(); }
    BlockedRun(const BlockedRun&) = delete;
    BlockedRun& operator=(const BlockedRun&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Lets the program go on and waits for its end: its exit status (-1 when a signal ended it).
    int finish()
    {
        if (m_pid <= 0) return m_status;
        char buffer[4096];
        for (ssize_t n; (n = read(m_read, buffer, sizeof buffer)) != 0;)
            if (n > 0) m_errors.append(buffer, static_cast<std::size_t>(n));
        close(m_read);
        int status = 0;
        (void)waitpid(m_pid, &status, 0);
        m_pid = 0;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // What the program wrote after the filler.
        m_errors.erase(0, std::min(m_errors.size(), m_errors.find_first_not_of('.')));
        return m_status;
    }
    [[nodiscard]] const std::string& errors() const { return m_errors; }

  private:
    pid_t m_pid = 0;
    int m_read = -1;
    int m_status = -1;
    std::string m_errors;
};

using testsupport::waitUntil;

// Started as "pixelvane ... 9>>a 200>>b" from a shell: the program inherits two descriptors that
// are not close-on-exec. Its first file fails in the helper, and the failure's line on standard
// error waits in a full pipe, so the helper stays up, idle between files, while its descriptors
// are read: it holds standard input, output and error and its socket, nothing else.
TEST(ConsoleLimits, TheDecoderHelperHoldsNoInheritedDescriptor)
{
    TempFolder dir;
    clitest::writeFile(dir.path() / "in" / "junk.dng", std::string(4096, 'x'));
    fs::create_directories(dir.path() / "out");
    BlockedRun run(dir.path(), {"-i", "in", "-o", "out"},
                   {{9, (dir.path() / "a").string()}, {200, (dir.path() / "b").string()}});
    std::vector<pid_t> helpers;
    std::set<int> held;
    const bool clean = waitUntil([&] {
        helpers = decoderHelpersOf(run.pid());
        if (helpers.size() != 1) return false;
        held = descriptorsOf(helpers.front());
        return held == std::set<int>{0, 1, 2, 3};
    });
    EXPECT_EQ(run.finish(), 1);
    ASSERT_EQ(helpers.size(), 1u) << "no decoder helper was seen";
    EXPECT_TRUE(clean);
    EXPECT_EQ(held, (std::set<int>{0, 1, 2, 3}));
    EXPECT_NE(run.errors().find("Not OK: " + (dir.path() / "in" / "junk.dng").string() + ": "),
              std::string::npos)
        << run.errors();
}

// Started by a shell under "ulimit -f 12" (12 KiB): the 16-bit TIFF of the wide picture does not
// fit and fails with its reason; the narrow one is converted, the closing lines and the report
// come as always, and no temporary file is left.
TEST(ConsoleLimits, AFileSizeLimitFailsTheFileNotTheBatch)
{
    TempFolder dir;
    clitest::writeDng(dir.path() / "in" / "narrow.dng", 32); // 32 x 32 x 6 bytes: 6 KiB
    clitest::writeDng(dir.path() / "in" / "wide.dng", 96);   // 96 x 32 x 6 bytes: 18 KiB
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / ".runtime");
    fs::create_directories(dir.path() / ".config");
    const testsupport::ProgramRun run = testsupport::runProgram(
        "/bin/bash",
        {"-c", "ulimit -f 12 && exec \"$0\" \"$@\"", PIXELVANE_BINARY, "-d", "-i",
         (dir.path() / "in").string(), "-o", (dir.path() / "out").string(), "-c", "tif", "--tiff-bpp=48",
         "--tiff-compression=none", "--report=" + (dir.path() / "report.jsonl").string()},
        {"XDG_RUNTIME_DIR=" + (dir.path() / ".runtime").string(),
         "XDG_CONFIG_HOME=" + (dir.path() / ".config").string()},
        std::chrono::seconds(120), dir.path());
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    EXPECT_NE(run.out.find("Files converted: 1 of 2"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Not OK: " + (dir.path() / "in" / "wide.dng").string() +
                           ": cannot write: file too large for the size limit"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "narrow.tif"));
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "wide.tif"));
    EXPECT_TRUE(faults::temporaryFilesIn(dir.path() / "out").empty());
    const std::string report = readAll(dir.path() / "report.jsonl");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
}

// A folder whose picture names hold no pictures: each is imported, fails with its reason on
// standard error and in the report, and the one real picture converts.
TEST(ConsoleLimits, InputsThatAreNoPicturesAreCountedAndNamed)
{
    TempFolder dir;
    const fs::path in = dir.path() / "in";
    clitest::writeDng(in / "good.dng");
    clitest::writeFile(in / "empty.nef", "");
    ASSERT_EQ(mkfifo((in / "pipe.dng").c_str(), 0600), 0);
    fs::create_symlink(in / "gone.dng", in / "dangling.nef");
    fs::create_symlink("/dev/zero", in / "zero.dng");
    fs::create_symlink("/proc/self/mem", in / "mem.dng");
    fs::create_directories(dir.path() / "out");
    struct Expected {
        const char* name;
        const char* reason;
    };
    std::vector<Expected> expected = {{"dangling.nef", "cannot read: broken link"},
                                      {"empty.nef", "cannot read: empty file"},
                                      {"mem.dng", "cannot read: empty file"},
                                      {"pipe.dng", "cannot read: not a regular file"},
                                      {"zero.dng", "cannot read: not a regular file"}};
    if (geteuid() != 0) { // permissions do not bind root
        clitest::writeDng(in / "locked.dng");
        fs::permissions(in / "locked.dng", fs::perms::none);
        expected.push_back({"locked.dng", "cannot read: permission denied"});
    }
    const std::size_t total = expected.size() + 1;
    const clitest::ProgramRun run = runProgram(
        {"-i", "in", "-o", "out", "--report=" + (dir.path() / "report.jsonl").string()}, dir.path());
    EXPECT_EQ(run.status, 2) << run.errors;
    const std::string all = [&] {
        std::string text;
        for (const std::string& line : run.lines)
            text += line + "\n";
        return text;
    }();
    EXPECT_NE(all.find("new files added: " + std::to_string(total)), std::string::npos) << all;
    EXPECT_NE(all.find("Files converted: 1 of " + std::to_string(total)), std::string::npos) << all;
    const std::string report = readAll(dir.path() / "report.jsonl");
    EXPECT_EQ(static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n')), total) << report;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_NE(run.errors.find("Not OK: " + (in / e.name).string() + ": " + e.reason), std::string::npos)
            << run.errors;
        EXPECT_NE(report.find("\"reason\":\"" + std::string(e.reason) + "\""), std::string::npos) << report;
    }
}

// The output folder goes away while the run is on (the second file's failure line waits in a full
// pipe meanwhile): the run stops, and the files it did not come to are named "not attempted:
// output folder gone", on standard error and in the report.
TEST(ConsoleLimits, ARunWhoseOutputFolderWentAwayStops)
{
    TempFolder dir;
    clitest::writeDng(dir.path() / "in" / "a.dng");
    clitest::writeFile(dir.path() / "in" / "b.dng", std::string(4096, 'x'));
    clitest::writeDng(dir.path() / "in" / "c.dng");
    clitest::writeDng(dir.path() / "in" / "d.dng");
    fs::create_directories(dir.path() / "out");
    BlockedRun run(dir.path(), {"-i", "in", "-o", "out", "--threads=1",
                                "--report=" + (dir.path() / "report.jsonl").string()});
    // The first picture is written before the second file fails.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir.path() / "out" / "a.jpg"); }));
    fs::remove_all(dir.path() / "out");
    EXPECT_EQ(run.finish(), 2) << run.errors();
    const std::string gone = ": not attempted: output folder gone";
    EXPECT_NE(run.errors().find("Not OK: " + (dir.path() / "in" / "d.dng").string() + gone),
              std::string::npos)
        << run.errors();
    const std::string report = readAll(dir.path() / "report.jsonl");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4) << report;
    EXPECT_NE(report.find("\"reason\":\"not attempted: output folder gone\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"status\":\"converted\""), std::string::npos) << report;
}

// A decoder helper that is there but may not be run: the files fail with "permission denied", not
// as if there were none.
TEST(ConsoleLimits, AHelperThatCannotBeRunIsPermissionDenied)
{
    TempFolder dir;
    clitest::writeDng(dir.path() / "in" / "a.dng");
    const fs::path helper = dir.path() / "pixelvane-decoder";
    fs::copy_file(PIXELVANE_BUILD_DIR "/src/app/pixelvane-decoder", helper);
    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / ".runtime");
    fs::create_directories(dir.path() / ".config");
    const testsupport::ProgramRun run = testsupport::runProgram(
        PIXELVANE_BINARY, {"-i", "in", "-o", "out"},
        {"XDG_RUNTIME_DIR=" + (dir.path() / ".runtime").string(),
         "XDG_CONFIG_HOME=" + (dir.path() / ".config").string(), "PIXELVANE_DECODER=" + helper.string()},
        std::chrono::seconds(60), dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("Not OK: " + (dir.path() / "in" / "a.dng").string() +
                           ": decoder could not start: permission denied: " + helper.string()),
              std::string::npos)
        << run.err;
}

// A made-up cgroup limit of 512 MiB in place of the machine's: two workers wanted, and a picture
// whose headers promise 20 MP (about 560 MiB at its peak): one worker, and a debug run says why.
TEST(ConsoleLimits, TheWorkerCountFollowsTheMemoryLimit)
{
    TempFolder dir;
    const fs::path cgroup = dir.path() / "cgroup";
    clitest::writeFile(cgroup / "memory.max", std::to_string(512u << 20) + "\n");
    clitest::writeDng(dir.path() / "in" / "a.dng");
    clitest::writeDng(dir.path() / "in" / "b.dng");
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / ".runtime");
    fs::create_directories(dir.path() / ".config");
    const auto run = [&](const std::string& maxMegapixels) {
        return testsupport::runProgram(
            PIXELVANE_BINARY,
            {"-d", "-i", "in", "-o", "out", "--threads=2", "--max-megapixels=" + maxMegapixels},
            {"XDG_RUNTIME_DIR=" + (dir.path() / ".runtime").string(),
             "XDG_CONFIG_HOME=" + (dir.path() / ".config").string(),
             "PIXELVANE_CGROUP_ROOT=" + cgroup.string()},
            std::chrono::seconds(60), dir.path());
    };
    // The pictures are small: once their headers are read, both workers fit.
    const testsupport::ProgramRun small = run("250");
    EXPECT_EQ(small.exitStatus, 0) << small.err;
    EXPECT_NE(small.err.find("Threads: 2\n"), std::string::npos) << small.err;
    // 512 MiB hold no two pictures of the size allowed, and the headers are asked; the limit
    // holds one 1 MP picture (28 MB) a worker.
    EXPECT_EQ(engine::workersForMemory(2, engine::expectedPeak(20'000'000, 4ull << 30), 512ull << 20), 1u);
    EXPECT_EQ(engine::workersForMemory(8, engine::expectedPeak(1'000'000, 4ull << 30), 512ull << 20), 8u);
    EXPECT_EQ(engine::workersForMemory(8, engine::expectedPeak(5'000'000, 4ull << 30), 512ull << 20), 3u);
    EXPECT_EQ(engine::workersForMemory(8, engine::expectedPeak(5'000'000, 4ull << 30), 0), 8u);
    // The largest header decides; one past the limits fails before it takes memory, and a run
    // whose largest allowed picture fits asks no header at all.
    const std::vector<engine::InputFile> files = {{"small", ""}, {"large", ""}, {"bomb", ""}};
    int asked = 0;
    const engine::HeaderSize headers = [&](const std::string& path) {
        ++asked;
        const std::uint64_t side = path == "small" ? 1000 : path == "large" ? 4500 : 60000;
        return std::optional<std::pair<std::uint64_t, std::uint64_t>>{{side, side}};
    };
    const engine::LoadLimits limits; // 250 MP
    engine::MemoryFit fit = engine::fitWorkersToMemory(4, files, limits, 4ull << 30, 1ull << 30, headers);
    EXPECT_EQ(fit.workers, 1u);
    EXPECT_TRUE(fit.lowered);
    EXPECT_EQ(fit.perWorker, engine::expectedPeak(4500ull * 4500, 4ull << 30));
    EXPECT_EQ(asked, 3);
    asked = 0;
    fit = engine::fitWorkersToMemory(4, files, limits, 4ull << 30, 64ull << 30, headers);
    EXPECT_EQ(fit.workers, 4u);
    EXPECT_FALSE(fit.lowered);
    EXPECT_EQ(asked, 0);
}

} // namespace
