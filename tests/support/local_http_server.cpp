/*
 * Runs the scripted loopback server on one background thread. The constructor binds and listens,
 * then serve() accepts one connection at a time and hands it to answer(), which records the
 * request and plays the script. The test thread and the server thread share m_requests, m_hangUps
 * and m_stopping under m_lock, and m_wake wakes waiters for a stop or a hang-up. The destructor
 * sets m_stopping, joins the thread and only then closes the listener.
 */
#include "support/local_http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

LocalHttpServer::LocalHttpServer(std::vector<ReplyStep> script) : m_script(std::move(script))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the system picks a free port
    socklen_t size = sizeof address;
    // getsockname reads back the port the system chose for port 0; any failing step throws before
    // the thread exists.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    // Started last, once m_port is known and the socket is listening.
    m_thread = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer()
{
    {
        std::lock_guard guard(m_lock);
        // Set under the lock because serve() and pause() read it under the same lock.
        m_stopping = true;
    }
    // Wakes a pause() in progress at once instead of after its current step.
    m_wake.notify_all();
    m_thread.join();
    ::close(m_listener);
}

std::string LocalHttpServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<std::string> LocalHttpServer::requests() const
{
    std::lock_guard guard(m_lock);
    return m_requests;
}

std::string LocalHttpServer::reply(std::string_view body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
}

bool LocalHttpServer::waitForHangUp(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    // Counts every hang-up since construction, so one that happened before the call returns true
    // at once.
    return m_wake.wait_for(guard, timeout, [this] { return m_hangUps > 0; });
}

bool LocalHttpServer::pause(std::chrono::milliseconds ms, int fd)
{
    const auto until = std::chrono::steady_clock::now() + ms;
    std::unique_lock guard(m_lock);
    for (;;) {
        // Waits in steps of at most 20 ms so the client socket is checked between them: a 50 ms
        // pause waits 20, 20, then 10 ms.
        const auto step = std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20));
        // wait_for releases the lock while waiting, which lets the destructor set m_stopping.
        if (m_wake.wait_for(guard, step, [this] { return m_stopping; })) return false;
        if (std::chrono::steady_clock::now() >= until) return true;
        // The client sends nothing after its request: readable now means it has closed its end.
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        // A peeked read of 0 bytes means end of stream; peeking leaves any data unread.
        if (::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            // Still under the lock taken above, so waitForHangUp sees the count consistently.
            ++m_hangUps;
            m_wake.notify_all();
            return false;
        }
    }
}

void LocalHttpServer::serve()
{
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_stopping) return;
        }
        pollfd p{m_listener, POLLIN, 0};
        // A 20 ms poll instead of a blocking accept lets the loop notice m_stopping within that
        // time.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections are handled one after another; a second client waits in the backlog of 8
        // until this one is closed.
        answer(fd);
        ::close(fd);
    }
}

void LocalHttpServer::answer(int fd)
{
    // The request: everything up to its empty line (or what came within a few seconds).
    std::string request;
    // Reading ends at the empty line, after 5 s, or when the client closes or fails; whatever
    // arrived is recorded, even nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char piece[512];
        const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
        if (got <= 0) break;
        request.append(piece, static_cast<std::size_t>(got));
    }
    {
        std::lock_guard guard(m_lock);
        m_requests.push_back(request);
    }
    // Each step pauses, then sends; a stop, a hang-up or a failed send ends the script early.
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    for (const ReplyStep& step : m_script) {
        if (!pause(step.pause, fd)) return;
        if (!step.bytes.empty() && ::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) return;
    }
}

} // namespace testsupport
