/*
 * Opens a TCP connection by host name and port and moves bytes over it for short request-and-reply
 * exchanges. open() resolves the host, then tries each address with a non-blocking connect that
 * connectWithin() waits on in kSliceMs polls, checking the cancel flag between them. The first
 * address that connects is switched back to blocking, and its descriptor is handed to a
 * TcpConnection that owns it and closes it on destruction or move-assignment. Callers then
 * sendAll(), poll with hasIncomingData(), and call receive() only when it says a read will not
 * block.
 */
#include "platform/tcp_client.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// Each poll waits at most this long, so a cancel request is seen within about 20 ms and a deadline
// is overshot by at most one slice.
constexpr int kSliceMs = 20;

// A null pointer means the caller gave no way to cancel; the flag carries no other data, so a
// relaxed load is enough.
bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Connects `fd` (non-blocking) to `address`, waiting in slices; 0 or the errno that ended it.
int connectWithin(int fd, const addrinfo& address, std::chrono::milliseconds limit,
                  const std::atomic<bool>* cancel)
{
    // A non-blocking connect may finish at once, for example to a local address; otherwise
    // EINPROGRESS means the outcome arrives later as writability.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    // The limit applies to this one address, so each address open() tries gets the full `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cancelled(cancel)) return ECANCELED;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kSliceMs);
        // An interrupted poll is not an error: it falls through to the deadline check and waits
        // again.
        if (ready < 0 && errno != EINTR) return errno;
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            // Writability alone does not mean success: SO_ERROR holds the connect's outcome, 0
            // when connected or an errno such as ECONNREFUSED.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
            return error;
        }
        if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    }
}

} // namespace

TcpConnection::~TcpConnection()
{
    close();
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

TcpConnection TcpConnection::open(const std::string& host, int port, std::chrono::milliseconds limit,
                                  const std::atomic<bool>* cancel, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is always passed as digits, so no service-name lookup is done; for example port 443
    // becomes the string "443".
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0) {
        // EAI_SYSTEM means the resolver's reason is in errno rather than in its own code.
        error = r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r);
        return {};
    }
    // This text remains only when the address list is empty, because every failed attempt below
    // replaces it.
    error = "no address";
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Close-on-exec keeps the socket out of any program started meanwhile; non-blocking is
        // what lets connectWithin() wait in slices.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        const int result = connectWithin(fd, *a, limit, cancel);
        if (result == 0) {
            // Blocking again: receive() is called only when hasIncomingData() said so.
            (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            ::freeaddrinfo(found);
            error.clear();
            return TcpConnection(fd);
        }
        ::close(fd);
        // The error kept is the last address's, so after a refusal on one address and a timeout on
        // the next, the timeout is reported.
        error = std::strerror(result);
        // A cancel ends the search: the remaining addresses are not tried.
        if (result == ECANCELED) break;
    }
    ::freeaddrinfo(found);
    return {};
}

bool TcpConnection::sendAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        // send may take only part of the buffer; the loop drops what was sent and sends the rest.
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error.
        const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A return of 0 is treated as failure too, so the loop cannot spin without progress.
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool TcpConnection::hasIncomingData() const
{
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    // A timeout of 0 makes this a check, not a wait. POLLHUP and POLLERR count as ready so that a
    // closed or failed peer leads to a receive() that returns 0 or -1 at once.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

long TcpConnection::receive(char* into, std::size_t room)
{
    for (;;) {
        // The socket is blocking again after open(), so this waits for data unless
        // hasIncomingData() was checked first.
        const ssize_t got = ::recv(m_fd, into, room, 0);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

void TcpConnection::close()
{
    if (m_fd >= 0) ::close(m_fd);
    // Setting -1 makes a second close(), or the destructor after close(), a no-op.
    m_fd = -1;
}

void sleepMilliseconds(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
