/*
 * Builds, parses and sends the open-with message. encodeOpenWith and decodeOpenWith are the two
 * sides of its format, and forwardOpenWith connects to the socket that openWithSocketPath names,
 * sends the message and waits for the one-byte answer, all within one deadline.
 */
#include "platform/open_with.h"

#include "platform/unix_channel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace platform {

std::vector<std::string> absolutePaths(const std::vector<std::string>& paths)
{
    std::error_code ec;
    // Paths are joined as text without resolving "." or "..": "b.png" in /home/u becomes
    // "/home/u/b.png".
    std::string working = std::filesystem::current_path(ec).string();
    if (!working.ends_with('/')) working += '/';
    std::vector<std::string> out;
    for (const std::string& p : paths)
        out.push_back(p.starts_with('/') ? p : working + p);
    return out;
}

std::filesystem::path openWithSocketPath(std::string_view title)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return {};
    std::filesystem::path socket = std::filesystem::path(runtime) / (std::string(title) + ".open");
    // The path must leave room for the closing NUL in sun_path, hence >=.
    if (socket.native().size() >= sizeof(sockaddr_un{}.sun_path)) return {};
    return socket;
}

std::string encodeOpenWith(const std::vector<std::string>& paths)
{
    std::string message(kOpenWithMagic);
    for (const std::string& path : paths) {
        // An empty path would read as the end of the list, so it is left out.
        if (path.empty() || path.find('\0') != std::string::npos) continue; // no such file name
        message.append(path).push_back('\0');
    }
    // Example: {"/a", "/b"} gives the magic line, then "/a\0/b\0", then the final "\0".
    message.push_back('\0');
    return message;
}

OpenWithMessage decodeOpenWith(std::string_view bytes)
{
    OpenWithMessage message;
    const std::size_t head = std::min(bytes.size(), kOpenWithMagic.size());
    // Comparing only the bytes present lets a partial header stay Incomplete: "PIXEL" waits for
    // more, while "PIXELX" is Invalid.
    if (bytes.substr(0, head) != kOpenWithMagic.substr(0, head) || bytes.size() > kOpenWithMaxBytes) {
        message.state = OpenWithMessage::State::Invalid;
        return message;
    }
    if (bytes.size() < kOpenWithMagic.size()) return message;
    std::string_view rest = bytes.substr(kOpenWithMagic.size());
    while (true) {
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) {
            message.paths.clear();
            return message; // more to come
        }
        if (end == 0) break; // the empty path that ends the list
        message.paths.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    // rest still holds the NUL that ended the list, so Complete needs exactly one byte left; any
    // byte after it makes the message Invalid.
    message.state = rest.size() == 1 ? OpenWithMessage::State::Complete : OpenWithMessage::State::Invalid;
    if (message.state == OpenWithMessage::State::Invalid) message.paths.clear();
    return message;
}

namespace {

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is worked out again on each round, so retries after EINTR never run past
        // the deadline.
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // POLLERR or POLLHUP without the wanted event counts as failure.
        if (n > 0) return (p.revents & events) != 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

} // namespace

bool forwardOpenWith(const std::filesystem::path& socket, const std::vector<std::string>& paths,
                     std::chrono::milliseconds timeout)
{
    if (socket.empty() || paths.empty()) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size());
    // When no window listens, connect fails and the result is false, which is what the caller
    // expects.
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;

    const std::string message = encodeOpenWith(paths);
    if (message.size() > kOpenWithMaxBytes) return false;
    std::size_t sent = 0;
    while (sent < message.size()) {
        if (!waitFor(s.get(), POLLOUT, deadline)) return false;
        const ssize_t n =
            ::send(s.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    char answer = 0;
    while (true) {
        if (!waitFor(s.get(), POLLIN, deadline)) return false;
        const ssize_t n = ::recv(s.get(), &answer, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A closed connection (0 bytes) or any byte other than kOpenWithTaken means the paths were
        // not taken.
        return n == 1 && answer == kOpenWithTaken;
    }
}

} // namespace platform
