/*
 * Decodes each file either in this process or in a separate helper process that it starts, watches
 * and replaces. start spawns the helper with a sequenced-packet socket for requests and replies,
 * and a pipe that carries its standard output and error. load sends one request, then polls the
 * socket and the pipe until a reply comes, the helper ends or the time limit passes. Pipe output
 * is kept up to 64 KiB per file and shown on standard error only in a debug run. A successful
 * reply comes with a passed descriptor holding the picture; a helper that ends, times out or
 * replies unreadably is killed and reaped, and the next load starts a new one.
 */
#include "engine/decoder.h"

#include "engine/decoder_protocol.h"
#include "engine/loading.h"
#include "settings/run_state.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

// The process environment, handed to the helper unchanged.
extern char** environ;

namespace engine {

namespace protocol = decoder_protocol;

namespace {

// What the libraries print about one file is kept up to this size; the rest is dropped.
constexpr std::size_t kMaxMessagesPerFile = 64 * 1024;

// Used when no helper path is set: decodes through loadImage in the calling process, with no time
// limit.
class InProcessDecoder final : public Decoder {
  public:
    Bitmap load(const std::string& path, const settings::InputSettings& in, Failure* why) override
    {
        return loadImage(path, in, why);
    }
};

// Moves a descriptor to a number above the ones the helper is given, so that the spawn's dup2
// steps never overwrite one another. Closes the original.
int lift(int fd)
{
    // Takes the lowest free number at or above 10, with close-on-exec set. The helper still gets
    // its copy because dup2 clears that flag on the target. The original is closed even when the
    // duplicate fails and -1 comes back.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

std::string signalName(int sig)
{
    // sigabbrev_np gives the name without its SIG prefix, or null for a number it does not know,
    // which then reads like "signal 70".
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

} // namespace

std::string defaultDecoderHelper()
{
    // Worked out once per process and kept. The variable's value "inprocess" gives an empty path
    // (in-process decoding), and any other non-empty value is the helper's path. Without the
    // variable, the helper beside the executable is used when it can be run, else in-process
    // decoding.
    static const std::string helper = [] {
        const char* choice = std::getenv("PIXELVANE_DECODER");
        if (choice && std::string_view(choice) == "inprocess") return std::string();
        if (choice && *choice) return std::string(choice);
        std::string beside = settings::executableFolder() + "pixelvane-decoder";
        return access(beside.c_str(), X_OK) == 0 ? beside : std::string();
    }();
    return helper;
}

std::unique_ptr<Decoder> makeDecoder(const DecoderOptions& options)
{
    if (options.helper.empty()) return std::make_unique<InProcessDecoder>();
    return std::make_unique<IsolatedDecoder>(options);
}

std::unique_ptr<Decoder> makeDecoder(bool debug)
{
    DecoderOptions options;
    options.helper = defaultDecoderHelper();
    options.debug = debug;
    return makeDecoder(options);
}

IsolatedDecoder::IsolatedDecoder(DecoderOptions options) : m_options(std::move(options)) {}

IsolatedDecoder::~IsolatedDecoder()
{
    stop();
}

bool IsolatedDecoder::start(Failure& why)
{
    int sockets[2];
    int pipeEnds[2];
    // SOCK_SEQPACKET keeps each request and reply one message with its boundaries, so a reply is
    // read whole by one recvmsg or flagged as truncated.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = systemFailure(FailureKind::Internal, errno);
        return false;
    }
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        why = systemFailure(FailureKind::Internal, errno);
        close(sockets[0]);
        close(sockets[1]);
        return false;
    }
    // The helper's ends are lifted above the numbers the dup2 steps fill, so mapping one onto 1, 2
    // or the socket's number cannot overwrite the other before it is copied.
    const int helperSocket = lift(sockets[1]);
    const int helperOutput = lift(pipeEnds[1]);
    m_socket = sockets[0];
    // The parent keeps these ends. The pipe is made non-blocking so that collectMessages reads
    // until it is empty and never waits.
    m_messages = pipeEnds[0];
    (void)fcntl(m_messages, F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The helper's standard input is /dev/null; its standard output and error both go into the
    // message pipe.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, helperOutput, 1);
    posix_spawn_file_actions_adddup2(&actions, helperOutput, 2);
    posix_spawn_file_actions_adddup2(&actions, helperSocket, protocol::kHelperSocket);
    // A session of its own, without the terminal: a Ctrl+C there reaches the program (which stops
    // cleanly) and not the helper in the middle of a file, and the C library's last words about a
    // corrupted heap, which it writes to the terminal when there is one, come down the pipe.
    // Signals at their defaults, none blocked.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Each of these gets its default action back in the helper, whatever this process set for it.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::uint64_t addressSpace = m_options.addressSpaceLimit;
    std::string limitArg = "--address-space=" + std::to_string(addressSpace);
    std::string parentArg = "--parent=" + std::to_string(getpid());
    std::vector<char*> argv{m_options.helper.data(), limitArg.data(), parentArg.data(), nullptr};
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, m_options.helper.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copies of the helper's ends are closed whether or not the spawn worked, so that
    // once the helper exits the pipe reads end of file and the socket reads zero.
    close(helperSocket);
    close(helperOutput);
    // Nothing is left open and m_pid stays 0, so the next load tries to start a helper again.
    if (error != 0) {
        close(m_socket);
        close(m_messages);
        m_socket = m_messages = -1;
        why =
            Failure{FailureKind::Internal, "cannot start the decoder: " + std::string(std::strerror(error))};
        return false;
    }
    m_pid = pid;
    return true;
}

void IsolatedDecoder::stop()
{
    if (m_socket >= 0) close(m_socket);
    if (m_messages >= 0) close(m_messages);
    m_socket = m_messages = -1;
    if (m_pid > 0) {
        // SIGKILL and then waitpid, retried on EINTR, so the helper is reaped. With the fields
        // reset, a second call does nothing more.
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = 0;
}

// The helper is gone (or is ended now, after the time limit): why, for the file it had in hand.
Failure IsolatedDecoder::ended(bool timedOut)
{
    // On a time-out the helper is still running and is killed here; waitpid reaps it in either
    // case.
    if (timedOut) kill(m_pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Cleared before stop, so that stop neither signals nor waits for a process already reaped.
    m_pid = 0;
    collectMessages(); // what it printed before it went
    stop();
    if (timedOut) {
        const auto seconds = std::chrono::duration<double>(m_options.timeLimit).count();
        char limit[32];
        // For example, a limit of 30 s reads "longer than 30 s", and one of 2.5 s reads "longer
        // than 2.5 s".
        std::snprintf(limit, sizeof limit, "longer than %g s", seconds);
        return Failure{FailureKind::DecoderTimedOut, limit};
    }
    if (reaped == -1) return Failure{FailureKind::DecoderCrashed, {}};
    // A helper killed by a signal is named by its signal, such as "SIGSEGV"; one that exited shows
    // its status, such as "exit status 1".
    if (WIFSIGNALED(status)) return Failure{FailureKind::DecoderCrashed, signalName(WTERMSIG(status))};
    return Failure{FailureKind::DecoderCrashed, "exit status " + std::to_string(WEXITSTATUS(status))};
}

void IsolatedDecoder::collectMessages()
{
    if (m_messages < 0) return;
    char buffer[4096];
    for (;;) {
        // Reads until the pipe is empty (EAGAIN) or closed (0). Bytes past kMaxMessagesPerFile are
        // still read, so the pipe drains: with 64 KiB already held, room is 0 and nothing is
        // appended.
        const ssize_t n = read(m_messages, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const std::size_t room = kMaxMessagesPerFile - std::min(kMaxMessagesPerFile, m_captured.size());
        m_captured.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
}

void IsolatedDecoder::forwardMessages()
{
    // Only a debug run shows the helper's output. It is cleared either way, so no text carries
    // over to the next file.
    if (m_options.debug && !m_captured.empty()) {
        std::fwrite(m_captured.data(), 1, m_captured.size(), stderr);
        std::fflush(stderr);
    }
    m_captured.clear();
}

Bitmap IsolatedDecoder::load(const std::string& path, const settings::InputSettings& in, Failure* why)
{
    Failure failure;
    Bitmap image = [&]() -> Bitmap {
        protocol::Request request{path, in, m_options.debug};
        const std::string message = protocol::encodeRequest(request);
        // A request too large for one message fails the file with the system's words for a name
        // too long, before any helper is started or contacted.
        if (message.size() > protocol::kMaxMessage) {
            failure = Failure{FailureKind::Unreadable, std::strerror(ENAMETOOLONG)};
            return {};
        }
        // A helper that went away between files (killed from outside) is replaced silently once.
        for (int attempt = 0;; ++attempt) {
            // m_pid 0 means no helper is running, so one is started. A failed send (MSG_NOSIGNAL
            // turns a dead peer into an error instead of SIGPIPE) stops it and starts a fresh one;
            // a second failure gives up.
            if (m_pid == 0 && !start(failure)) return {};
            if (send(m_socket, message.data(), message.size(), MSG_NOSIGNAL) >= 0) break;
            stop();
            if (attempt == 1) {
                failure = Failure{FailureKind::Internal, "cannot reach the decoder"};
                return {};
            }
        }

        // One deadline covers the whole file; looping after output or EINTR does not extend it.
        const auto deadline = std::chrono::steady_clock::now() + m_options.timeLimit;
        std::vector<char> buffer(protocol::kMaxMessage);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                failure = ended(true);
                return {};
            }
            // While the pipe is open both ends are watched, so the helper's output is drained as
            // it comes and a full pipe does not stall the helper.
            pollfd watch[2] = {{m_socket, POLLIN, 0}, {m_messages, POLLIN, 0}};
            const int ready = poll(watch, m_messages >= 0 ? 2 : 1,
                                   static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000)));
            if (ready < 0 && errno != EINTR) {
                failure = systemFailure(FailureKind::Internal, errno);
                stop();
                return {};
            }
            if (ready <= 0) continue;
            if (watch[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const std::size_t before = m_captured.size();
                collectMessages();
                // The write end closed: nothing more comes from this pipe until the helper is gone.
                if (!(watch[1].revents & POLLIN) && m_captured.size() == before) {
                    close(m_messages);
                    m_messages = -1;
                }
            }
            if (!(watch[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;

            // Room for one passed descriptor; MSG_CMSG_CLOEXEC keeps it from reaching any other
            // child.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            iovec io{buffer.data(), buffer.size()};
            msghdr header{};
            header.msg_iov = &io;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(m_socket, &header, MSG_CMSG_CLOEXEC);
            if (n < 0 && errno == EINTR) continue;
            int fd = -1;
            // The descriptor is taken before n is checked, so one that arrives with a failed or
            // empty read is closed too.
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                    c->cmsg_len == CMSG_LEN(sizeof(int)))
                    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            }
            // Zero means the helper's end closed; any error other than EINTR is taken the same
            // way, and the helper is reaped and described.
            if (n <= 0) {
                if (fd >= 0) close(fd);
                failure = ended(false);
                return {};
            }
            protocol::Reply reply;
            // A reply counts only when it arrived whole, decodes, and carries a descriptor exactly
            // when it reports success.
            const bool understood =
                !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) &&
                protocol::decodeReply(std::string_view(buffer.data(), static_cast<std::size_t>(n)), reply) &&
                (reply.failure.ok() == (fd >= 0));
            // Output written during this decode is collected now, so it is forwarded with this
            // file.
            collectMessages();
            if (!understood) { // not the helper we know any more: replace it
                if (fd >= 0) close(fd);
                stop();
                failure = Failure{FailureKind::DecoderCrashed, "unreadable reply"};
                return {};
            }
            // With no descriptor, the reply is the file's own failure, and the helper stays
            // running for the next file.
            if (fd < 0) {
                failure = std::move(reply.failure);
                return {};
            }
            Bitmap picture = protocol::readPicture(fd, reply, failure);
            close(fd);
            // A crash reported while the picture is read replaces the helper before the next file.
            if (!picture && failure.kind == FailureKind::DecoderCrashed) stop();
            return picture;
        }
    }();
    // Runs on every path out of the lambda, so each file's output is shown or dropped before the
    // next file.
    forwardMessages();
    if (image) failure = Failure{};
    // why may be null when the caller does not want the reason.
    if (why) *why = std::move(failure);
    return image;
}

} // namespace engine
