// A tiny HTTP server on 127.0.0.1 for the update check's tests: it listens on a free port, keeps
// the bytes of every request it receives and answers each connection with a script of pauses and
// byte pieces, then closes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

struct ReplyStep {
    std::chrono::milliseconds pause{0}; // before the bytes are sent
    std::string bytes;
};

class LocalHttpServer {
  public:
    explicit LocalHttpServer(std::vector<ReplyStep> script);
    // A status line and two headers, then `body`, sent at once.
    explicit LocalHttpServer(std::string_view body) : LocalHttpServer({{{}, reply(body)}}) {}
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by `path`.
    [[nodiscard]] std::string url(std::string_view path = "/files/pxvconv.dat") const;
    // The bytes received on each connection so far (up to the request's empty line), in order.
    [[nodiscard]] std::vector<std::string> requests() const;
    // Waits until a client has closed its connection while the server was still pausing in its
    // script; false when none did within `timeout`.
    [[nodiscard]] bool waitForHangUp(std::chrono::milliseconds timeout);

    // "HTTP/1.0 200 OK", Content-Type and Content-Length, the empty line and `body`.
    [[nodiscard]] static std::string reply(std::string_view body);

  private:
    void serve();
    void answer(int fd);
    // False when the server is stopping or the client on `fd` has closed its end.
    bool pause(std::chrono::milliseconds ms, int fd);

    std::vector<ReplyStep> m_script;
    int m_listener = -1;
    int m_port = 0;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::vector<std::string> m_requests;
    int m_hangUps = 0;
    std::thread m_thread;
};

} // namespace testsupport
