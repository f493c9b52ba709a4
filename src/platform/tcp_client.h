// A plain TCP client connection for small request-and-reply exchanges (the update check): open by
// host name and port, send bytes, ask whether a reply is waiting, receive, close. POSIX sockets;
// every wait is in short slices so that a cancel request is noticed within one slice.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class TcpConnection {
  public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Resolves `host` and connects to the first of its addresses that accepts, trying each for at
    // most `limit`. A closed connection when none does, or when `cancel` is set meanwhile; `error`
    // then says why ("connection refused", "timed out", the resolver's words).
    [[nodiscard]] static TcpConnection open(const std::string& host, int port,
                                            std::chrono::milliseconds limit, const std::atomic<bool>* cancel,
                                            std::string& error);

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    // All of `bytes`, as they are; false when the peer is gone (no SIGPIPE is raised).
    bool sendAll(std::string_view bytes);
    // True when a receive would not wait: data is there, or the peer closed or failed.
    [[nodiscard]] bool hasIncomingData() const;
    // Up to `room` bytes into `into`: the count, 0 when the peer closed, -1 on an error.
    long receive(char* into, std::size_t room);
    void close();

  private:
    explicit TcpConnection(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Sleeps `ms` milliseconds.
void sleepMilliseconds(int ms);

} // namespace platform
