/*
 * Spawns a program with posix_spawn, gives it /dev/null as standard input, and captures its
 * standard output and error through two pipes until both reach end of file or a deadline passes;
 * it then reaps the child and records how it ended. The child's environment is the parent's
 * environ with the caller's NAME=value or bare NAME entries merged in by childEnvironment. argv
 * and envp are null-terminated pointer arrays into strings that must outlive the spawn call.
 * TempFolder creates a unique directory with mkdtemp; on destruction it restores owner rights on
 * every subdirectory before removing the tree.
 */
#include "support/app_run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// Copies every parent variable whose name no change mentions, then appends each change that
// contains '=', so a bare NAME only removes. Example: with PATH=/bin in environ and changes
// {"PATH=/x", "HOME"}, neither PATH=/bin nor any HOME entry is kept, and PATH=/x is appended at
// the end. Two changes for one name are both appended.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes)
{
    // The text before the first '='; for a bare NAME, find returns npos and substr keeps the whole
    // string, so it matches the variable of that name.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& change : changes)
            replaced = replaced || nameOf(change) == nameOf(entry);
        if (!replaced) result.push_back(entry);
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos) result.push_back(change);
    }
    return result;
}

// The pointers point into the buffers of `strings`, so `strings` must stay alive and unchanged
// while they are used; the trailing nullptr ends the array as posix_spawn's argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, std::chrono::milliseconds timeout,
                      const std::filesystem::path& workingFolder)
{
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the raw pipe descriptors out of the spawned program; the dup2 actions below
    // give it copies on descriptors 1 and 2, and dup2 does not carry the flag over.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The directory change happens in the child only, so the test process keeps its own working
    // folder.
    if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());

    // argv[0] is the program path itself, followed by the caller's arguments.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = childEnvironment(env);
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // Whether or not the spawn succeeded, the parent drops its write ends; while the parent held a
    // writer, the read ends would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }

    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both read ends are polled together, so a child that fills one pipe while the parent waits on
    // the other cannot stall the run; sinks[i] receives the bytes of fds[i].
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    // Counts the pipes not yet closed; the loop ends when both are.
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the deadline passes the child is killed, and the wait below then reaps it with
        // signal SIGKILL and timedOut set.
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // A poll interrupted by a signal is not treated as an error, and the loop goes on.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A retired slot has fd -1, which poll ignores; at end of file revents is nonzero and
            // the read below returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // A read of 0 bytes means every writer closed; an error other than EINTR also retires
            // that descriptor.
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // After a timeout, pipes still open are closed here.
    for (pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }

    int status = 0;
    // Blocks until the child ends and retries when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exitStatus stays -1 and signal stays 0 unless the matching case applies; a child killed at
    // the timeout gives exitStatus -1 and signal SIGKILL.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

TempFolder::TempFolder()
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory with owner-only
    // rights, so the pattern string becomes the folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "pixelvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    namespace fs = std::filesystem;
    // Errors are collected in ec rather than thrown, since a destructor must not throw; a failing
    // step ends the walk, and remove_all still runs.
    std::error_code ec;
    for (auto it =
             fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Owner rights are added when an entry is visited, before the iterator descends into it,
        // so a directory whose rights a test removed can still be entered and emptied. Symlinked
        // directories are skipped so that rights outside the folder stay untouched.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // With an error_code, remove_all does not throw; whatever it cannot remove is left behind
    // without notice.
    fs::remove_all(m_path, ec);
}

} // namespace testsupport
