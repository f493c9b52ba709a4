// A channel to a helper program: owned descriptors, messages on a local packet socket with a
// descriptor beside them, and the start of a helper with its end of such a socket. The program
// (engine/decode/decoder.cpp) and its decoder helper (src/decoder/) both talk through it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Owns one descriptor and closes it when dropped or replaced; moves, never copies. -1: none.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    // Hands the descriptor to the caller, who closes it from now on.
    [[nodiscard]] int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;

  private:
    int m_fd = -1;
};

// Sends `message` as one packet on `socket`, with a copy of `fd` beside it when `fd` is not -1.
// False with errno set when it could not be sent: the peer is gone (EPIPE, no SIGPIPE is raised),
// the message is larger than the socket takes (EMSGSIZE), or it is empty (EINVAL: an empty packet
// would read as a closed socket).
[[nodiscard]] bool sendMessage(int socket, std::string_view message, int fd = -1);

enum class MessageStatus {
    Received, // a message of `size` bytes
    Closed,   // the peer closed its end (or went away)
    TooLong,  // the message did not fit the buffer: its first bytes are there, the rest is lost
    Failed,   // the system refused the read; `error` says why
};

struct ReceivedMessage {
    MessageStatus status = MessageStatus::Failed;
    std::size_t size = 0;
    UniqueFd fd;   // the descriptor that came with it, if one did (close-on-exec)
    int error = 0; // errno when Failed
};

// Waits for one message on `socket` and reads it into `buffer`. A descriptor beside it arrives in
// `fd`; any further ones are closed at once (the protocols here pass one at most). Interrupted
// reads are retried.
[[nodiscard]] ReceivedMessage receiveMessage(int socket, std::span<char> buffer);

// A process this one started and has to reap. Dropping it ends the process (SIGKILL) and reaps it.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) noexcept;
    ~ChildProcess() { (void)kill(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // 0 when none runs (never started, or reaped).
    [[nodiscard]] pid_t pid() const noexcept { return m_pid; }

    // Waits up to `limit` for the process to end on its own and reaps it: its wait status (as
    // waitpid gives it), or nothing when it still runs then. Waits on the process itself, without
    // polling (a pidfd; where the system has none, a process that has not ended yet counts as
    // still running).
    [[nodiscard]] std::optional<int> waitForExit(std::chrono::milliseconds limit);

    // Ends the process with SIGKILL (unless it has ended already) and reaps it: its wait status,
    // or nothing when there was no process or it could not be reaped.
    std::optional<int> kill() noexcept;

    // The largest resident memory of the process reaped last, in bytes (0 before one was reaped).
    [[nodiscard]] std::uint64_t peakMemory() const noexcept { return m_peakMemory; }

  private:
    std::optional<int> reap(int options) noexcept;

    pid_t m_pid = 0;
    UniqueFd m_pidfd; // readable once the process has ended
    std::uint64_t m_peakMemory = 0;
};

// What a helper is started with.
struct HelperLaunch {
    std::string program;
    std::vector<std::string> arguments;   // after the program's own name
    std::vector<std::string> environment; // the whole environment, NAME=value
    int socketFd = 3;                     // where the helper finds its end of the socket
};

// A started helper: the process, this side's end of its socket, and the read end (not blocking) of
// the pipe its standard output and error go into.
struct Helper {
    ChildProcess process;
    UniqueFd socket;
    UniqueFd output;
};

// Starts the helper with posix_spawn (never a bare fork: the program has threads) on a
// SOCK_SEQPACKET socket pair: standard input reads /dev/null, standard output and error go into
// one pipe, and it runs in a process group of its own (a Ctrl+C at the terminal reaches the
// program, which stops cleanly, not the helper in the middle of a file) with every signal at its
// default and none blocked. Nothing (and `why` set) when it cannot be started: the system's words,
// after the program's name when the start itself failed ("/x/helper: No such file or directory").
[[nodiscard]] std::optional<Helper> startHelper(const HelperLaunch& launch, std::string& why);

} // namespace platform
