// The watch mode as a service runs it: the built program started in the background on a folder,
// files dropped in while it runs, stopped by SIGTERM or killed outright and started again.
#include "support/app_run_program.h"
#include "support/cli_program_runner.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failing test must end: waits until `done` holds, at most `limit`.
template <typename Done> bool eventually(Done&& done, std::chrono::seconds limit = 120s)
{
    return testsupport::waitUntil(done, limit);
}

class WatchService : public ::testing::Test {
  protected:
    void SetUp() override
    {
        fs::create_directories(m_dir.path() / "in");
        fs::create_directories(m_dir.path() / "out");
        fs::create_directories(m_dir.path() / "runtime");
        fs::permissions(m_dir.path() / "runtime", fs::perms::owner_all);
    }
    void TearDown() override
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    std::string in() const { return (m_dir.path() / "in").string(); }
    std::string out() const { return (m_dir.path() / "out").string(); }
    std::vector<std::string> environment() const
    {
        return {"XDG_RUNTIME_DIR=" + (m_dir.path() / "runtime").string(),
                "XDG_CONFIG_HOME=" + (m_dir.path() / "config").string()};
    }

    // Starts the watch in the background; its standard output and error go to files.
    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{PIXELVANE_BINARY,
                                      "--watch",
                                      "-i",
                                      in(),
                                      "-o",
                                      out(),
                                      "--watch-settle=0.3",
                                      "--report=" + (m_dir.path() / "report.jsonl").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("XDG_")) env.emplace_back(*e);
        for (const std::string& e : environment())
            env.push_back(e);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string stdoutPath = (m_dir.path() / "stdout.txt").string();
        const std::string stderrPath = (m_dir.path() / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        ASSERT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_TRUE(eventually([&] {
            return stdoutText().find("Watching: ") != std::string::npos || exited();
        })) << stdoutText();
        ASSERT_FALSE(exited()) << stdoutText() << readAll(m_dir.path() / "stderr.txt");
    }
    bool exited()
    {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = status;
            return true;
        }
        return m_pid <= 0;
    }
    // SIGTERM, then the exit status.
    int stop()
    {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    void killHard()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    std::string stdoutText() const { return readAll(m_dir.path() / "stdout.txt"); }
    // The report's lines, by input file name: how often each was converted.
    std::map<std::string, int> conversions() const
    {
        std::map<std::string, int> count;
        for (const std::string& line : clitest::splitLines(readAll(m_dir.path() / "report.jsonl"))) {
            const std::size_t at = line.find("\"input\":\"");
            if (at == std::string::npos) continue;
            const std::size_t end = line.find('"', at + 9);
            ++count[fs::path(line.substr(at + 9, end - at - 9)).filename().string()];
        }
        return count;
    }
    std::set<std::string> outputs() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(out()))
            if (e.is_regular_file() && e.path().extension() == ".jpg")
                names.insert(e.path().filename().string());
        return names;
    }
    // A DNG written elsewhere and moved in, as a camera's upload or a copy tool does.
    void drop(const std::string& name, int width = 48)
    {
        const fs::path staging = m_dir.path() / "staging" / name;
        clitest::writeDng(staging, width);
        fs::create_directories((fs::path(in()) / name).parent_path());
        fs::rename(staging, fs::path(in()) / name);
    }

    clitest::TempFolder m_dir;
    pid_t m_pid = -1;
    int m_status = 0;
};

TEST_F(WatchService, AFileWrittenInPiecesIsConvertedOnceAfterItsLastPiece)
{
    start({"--watch-settle=1"});
    clitest::writeDng(m_dir.path() / "whole.dng", 64);
    const std::string bytes = readAll(m_dir.path() / "whole.dng");
    {
        // One open file, written in five pieces with pauses shorter than the settle time.
        std::ofstream file(in() + "/slow.dng", std::ios::binary);
        const std::size_t piece = bytes.size() / 5 + 1;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            file.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
            file.flush();
            std::this_thread::sleep_for(300ms); // the writer is slow: that is the case under test
        }
    }
    ASSERT_TRUE(eventually([&] { return conversions().count("slow.dng") > 0; })) << stdoutText();
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(conversions(), (std::map<std::string, int>{{"slow.dng", 1}}));
    EXPECT_EQ(outputs(), std::set<std::string>{"slow.jpg"});
    const std::string text = stdoutText();
    EXPECT_NE(text.find("OK: " + in() + "/slow.dng -> " + out() + "/slow.jpg"), std::string::npos) << text;
    EXPECT_NE(text.find("Files converted: 1 of 1"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(out() + "/.pixelvane-lock"));
}

TEST_F(WatchService, DropsKillsAndALostEventQueueGiveEachFileOneOutput)
{
    start();
    int dropped = 0;
    const auto dropSome = [&](int count) {
        for (int i = 0; i < count; ++i, ++dropped)
            drop((dropped % 3 == 0 ? "sub/" : "") + std::string("f") + std::to_string(dropped) + ".dng");
    };
    // Killed at once, and while it converts: whatever it had in hand is done again after the restart.
    for (int round = 0; round < 3; ++round) {
        dropSome(8);
        const std::size_t before = outputs().size();
        ASSERT_TRUE(eventually([&] { return outputs().size() > before; }));
        killHard();
        start();
    }
    // Stopped while files arrive and junk floods the kernel's queue past its end.
    ::kill(m_pid, SIGSTOP);
    dropSome(10);
    {
        std::ofstream a(in() + "/noise-a.txt");
        std::ofstream b(in() + "/noise-b.txt");
        for (int i = 0; i < 20000; ++i) {
            (i % 2 ? a : b) << 'x';
            (i % 2 ? a : b).flush();
        }
    }
    ::kill(m_pid, SIGCONT);
    ASSERT_TRUE(eventually([&] { return static_cast<int>(outputs().size()) == dropped; }))
        << outputs().size() << " of " << dropped << "\n"
        << readAll(m_dir.path() / "stderr.txt");
    EXPECT_EQ(stop(), 0);

    std::set<std::string> expected;
    for (int i = 0; i < dropped; ++i)
        expected.insert("f" + std::to_string(i) + ".jpg");
    EXPECT_EQ(outputs(), expected); // no "_2" twins, nothing lost
    // A file is converted again only when a kill came between its output and its record.
    int again = 0;
    for (const auto& [name, times] : conversions())
        again += times - 1;
    EXPECT_LE(again, 3);
    EXPECT_EQ(static_cast<int>(conversions().size()), dropped);
}

TEST_F(WatchService, AnEditedInputAloneIsConvertedAgainAndALostOutputIsMadeAgain)
{
    for (const char* name : {"a.dng", "b.dng", "c.dng"})
        drop(name);
    start();
    // The report's line comes after the output is in place.
    ASSERT_TRUE(eventually([&] { return conversions().size() == 3; }));
    EXPECT_EQ(outputs().size(), 3u);

    drop("b.dng", 56); // new bytes under the same name
    ASSERT_TRUE(eventually([&] { return conversions()["b.dng"] == 2; }));
    fs::remove(out() + "/c.jpg");
    EXPECT_EQ(stop(), 0);
    // Restarted: the unchanged inputs are kept, the one whose output went is made again.
    start();
    ASSERT_TRUE(eventually([&] { return conversions()["c.dng"] == 2; }));
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(conversions(), (std::map<std::string, int>{{"a.dng", 1}, {"b.dng", 2}, {"c.dng", 2}}));
}

TEST_F(WatchService, KeepsOtherJobsOutOfItsFoldersOnly)
{
    start();
    // A plain run into the service's output folder is refused, naming the folder.
    clitest::writeDng(m_dir.path() / "elsewhere" / "x.dng");
    const testsupport::ProgramRun intoOut = testsupport::runProgram(
        PIXELVANE_BINARY, {"-q", "-i", (m_dir.path() / "elsewhere").string(), "-o", out()}, environment());
    EXPECT_EQ(intoOut.exitStatus, 1);
    EXPECT_NE(intoOut.out.find("Error: The output folder is in use by another job: " + out()),
              std::string::npos)
        << intoOut.out;
    // A second watch of the same folder is refused; the service keeps no other run out.
    const testsupport::ProgramRun second = testsupport::runProgram(
        PIXELVANE_BINARY, {"-q", "--watch", "-i", in(), "-o", (m_dir.path() / "elsewhere").string()},
        environment());
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.out.find("Error: The folder is watched by another copy already: " + in()),
              std::string::npos)
        << second.out;
    fs::create_directories(m_dir.path() / "other");
    const testsupport::ProgramRun plain = testsupport::runProgram(
        PIXELVANE_BINARY,
        {"-q", "-i", (m_dir.path() / "elsewhere").string(), "-o", (m_dir.path() / "other").string()},
        environment());
    EXPECT_EQ(plain.exitStatus, 0) << plain.out;
    EXPECT_TRUE(fs::exists(m_dir.path() / "other" / "x.jpg"));
    EXPECT_EQ(stop(), 0);
    // Nothing of the locks is left behind.
    EXPECT_FALSE(fs::exists(out() + "/.pixelvane-lock"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "other" / ".pixelvane-lock"));
    for (const auto& e : fs::directory_iterator(m_dir.path() / "runtime"))
        ADD_FAILURE() << "left behind: " << e.path();
}

} // namespace
