/*
 * Carries messages and descriptors between the program and a helper process it starts.
 * startHelper() makes a SOCK_SEQPACKET socket pair and a pipe, lifts the helper's ends above the
 * low descriptor numbers, and spawns the program with those ends placed on standard output,
 * standard error and launch.socketFd. It returns the process, this side's socket end and the
 * pipe's read end. sendMessage() and receiveMessage() then exchange one packet per call, with one
 * descriptor kept per message at most. ChildProcess owns the pid, and a pidfd where one can be
 * had, until reap() collects it, and it kills and reaps the process on destruction or replacement.
 */
#include "platform/unix_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Moves a descriptor to a number above the ones a helper is given, so that the spawn's dup2 steps
// never overwrite one another.
UniqueFd lift(UniqueFd fd)
{
    // F_DUPFD_CLOEXEC takes the lowest free number from 10 up and keeps close-on-exec set. The
    // original is closed when the parameter `fd` is destroyed on return. If fcntl fails, the
    // result holds -1 and errno says why.
    return UniqueFd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 10));
}

// A descriptor that becomes readable when process `pid` (a child not reaped yet) ends; none where
// the system has no process descriptors.
UniqueFd processDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Opened while the child is still unreaped, so its pid cannot yet belong to another process. A
    // failed call returns -1, which leaves the UniqueFd empty.
    return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

// Spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Each pointer points into `texts`, so that vector must outlive the result and must not change
// meanwhile. The trailing null ends the list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

void UniqueFd::reset(int fd) noexcept
{
    // The comparison keeps reset(get()) from closing the descriptor it then goes on holding.
    if (m_fd >= 0 && m_fd != fd) (void)::close(m_fd);
    m_fd = fd;
}

bool sendMessage(int socket, std::string_view message, int fd)
{
    if (message.empty()) {
        errno = EINVAL;
        return false;
    }
    iovec io{const_cast<char*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    // The control buffer is used only when a descriptor is sent; CMSG_SPACE includes the padding
    // that CMSG_LEN leaves out.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n;
    while ((n = sendmsg(socket, &header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    // On a SOCK_SEQPACKET socket a packet is sent whole or not at all, so anything but the full
    // size counts as failure.
    return n == static_cast<ssize_t>(message.size());
}

ReceivedMessage receiveMessage(int socket, std::span<char> buffer)
{
    ReceivedMessage received;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n;
    // MSG_CMSG_CLOEXEC sets close-on-exec on received descriptors as they arrive, so none can slip
    // into a helper spawned by another thread.
    while ((n = recvmsg(socket, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    // Whatever came beside the message is owned here, whatever else went wrong.
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); n >= 0 && c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The payload length divided by the size of an int gives the descriptor count: a header of
        // CMSG_LEN(2 * sizeof(int)) carries two, of which the first is kept and the second closed.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (!received.fd)
                received.fd.reset(fd);
            else
                (void)::close(fd);
        }
    }
    if (n < 0) {
        received.error = errno;
        received.status = MessageStatus::Failed;
    } else if (n == 0) {
        // A zero-length read means the peer closed, which is why sendMessage() refuses empty
        // messages.
        received.status = MessageStatus::Closed;
    } else {
        received.size = static_cast<std::size_t>(n);
        // MSG_TRUNC in msg_flags reports that the packet was longer than `buffer`; the rest of it
        // is discarded.
        received.status = (header.msg_flags & MSG_TRUNC) ? MessageStatus::TooLong : MessageStatus::Received;
    }
    return received;
}

ChildProcess::ChildProcess(pid_t pid) noexcept : m_pid(pid), m_pidfd(processDescriptor(pid)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_pidfd(std::move(other.m_pidfd)),
      m_peakMemory(other.m_peakMemory)
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        (void)kill();
        m_pid = std::exchange(other.m_pid, 0);
        m_pidfd = std::move(other.m_pidfd);
        m_peakMemory = other.m_peakMemory;
    }
    return *this;
}

std::optional<int> ChildProcess::reap(int options) noexcept
{
    int status = 0;
    pid_t reaped;
    rusage usage{};
    while ((reaped = wait4(m_pid, &status, options, &usage)) < 0 && errno == EINTR) {
    }
    // wait4 returns 0 only under WNOHANG, for a child that has not ended.
    if (reaped == 0) return std::nullopt; // still running
    // ru_maxrss is counted in kilobytes on Linux, hence the factor of 1024.
    if (reaped > 0) m_peakMemory = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    // The pid is cleared even when wait4 fails, so a later kill() cannot signal a number the
    // system may have reused.
    m_pid = 0;
    m_pidfd.reset();
    if (reaped < 0) return std::nullopt;
    return status;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (m_pid <= 0) return std::nullopt;
    if (m_pidfd) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watch{m_pidfd.get(), POLLIN, 0};
            const int ready = poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (ready > 0) break;
            if (ready == 0) return std::nullopt;
            // EINTR recomputes the time left and polls again; any other poll error stops waiting.
            if (errno != EINTR) break; // cannot wait on it: see whether it has ended
        }
    }
    // Without a pidfd this runs at once, so a process still running gives nothing without any
    // wait.
    return reap(WNOHANG);
}

std::optional<int> ChildProcess::kill() noexcept
{
    if (m_pid <= 0) return std::nullopt;
    (void)::kill(m_pid, SIGKILL);
    return reap(0);
}

std::optional<Helper> startHelper(const HelperLaunch& launch, std::string& why)
{
    int sockets[2];
    int pipeEnds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    // From here every descriptor is owned, so each early return below closes all that were opened.
    UniqueFd ours(sockets[0]), theirs(sockets[1]);
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    UniqueFd output(pipeEnds[0]), theirOutput(pipeEnds[1]);
    theirs = lift(std::move(theirs));
    theirOutput = lift(std::move(theirOutput));
    if (!theirs || !theirOutput) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    (void)fcntl(output.get(), F_SETFL, O_NONBLOCK);

    SpawnSetup setup;
    // The file actions run in order in the child: standard input opens /dev/null, both output
    // streams take the pipe, and the socket goes to launch.socketFd. Each dup2 target loses
    // close-on-exec, while the lifted sources keep it and close at exec.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, theirOutput.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, theirOutput.get(), 2);
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), launch.socketFd);
    // Whatever else the program holds without close-on-exec (descriptors it inherited from its own
    // parent, "pixelvane ... 9>log"; a library's file opened without it) stays behind.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, launch.socketFd + 1);
    // It stays in the program's session: the scheduler weighs its work as the program's.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Exec already resets caught signals, but ignored ones would stay ignored; listing these
    // resets any of them this process ignores.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, sig);
    // The child would otherwise inherit the calling thread's mask, such as the stop signals
    // blocked across a hand-over.
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // With the process group left at the attributes' default of 0, POSIX_SPAWN_SETPGROUP puts the
    // child in a new group whose id is its own pid.
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // The program path also serves as argv[0].
    std::vector<std::string> argumentTexts{launch.program};
    argumentTexts.insert(argumentTexts.end(), launch.arguments.begin(), launch.arguments.end());
    // Copied because pointers() needs writable strings, and `launch` is const.
    std::vector<std::string> environmentTexts = launch.environment;
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);
    pid_t pid = 0;
    // posix_spawn reports failure by its return value, not through errno.
    const int error = posix_spawn(&pid, launch.program.c_str(), &setup.actions, &setup.attributes,
                                  argv.data(), envp.data());
    if (error != 0) {
        why = launch.program + ": " + std::strerror(error);
        return std::nullopt;
    }
    // On return, `theirs` and `theirOutput` close on this side, so the pipe's write end is held
    // only by the helper and reading `output` reaches end of file once it exits.
    return Helper{ChildProcess(pid), std::move(ours), std::move(output)};
}

} // namespace platform
