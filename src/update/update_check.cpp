#include "update/update_check.h"

#include "platform/tcp_client.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace update {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::string_view kEmptyLine = "\r\n\r\n";
// The most digits a version file's number has: three, or four where a fourth is written (2810,
// read as 281).
constexpr std::size_t kMostVersionDigits = 4;

bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool isPathCharacter(char c)
{
    return c > ' ' && c < 0x7f && c != '#';
}

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Waits in `pollEvery` steps (never past `deadline`) until the connection has something to read;
// false when the deadline has passed first or the fetch was cancelled.
bool waitForData(const platform::TcpConnection& connection, const FetchLimits& limits,
                 std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel)
{
    for (;;) {
        if (connection.hasIncomingData()) return true;
        if (cancelled(cancel)) return false;
        const auto now = limits.clock();
        if (now >= deadline) return false;
        // Rounded up: the last slice must not end a fraction of a millisecond early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        platform::sleepMilliseconds(static_cast<int>(std::min(limits.pollEvery, left).count()));
    }
}

// The first line of a reply, without its line end, cut short for a message.
std::string statusLineOf(std::string_view received)
{
    constexpr std::size_t kShown = 60;
    std::string_view line = received.substr(0, received.find_first_of("\r\n"));
    line = line.substr(0, kShown);
    std::string shown;
    for (const char c : line)
        shown.push_back(c >= ' ' && c < 0x7f ? c : '?');
    return shown;
}

} // namespace

std::optional<UpdateUrl> parseUpdateUrl(std::string_view text, std::string& problem)
{
    const auto refuse = [&problem, text](std::string_view why) -> std::optional<UpdateUrl> {
        problem.assign(1, '"')
            .append(text)
            .append("\" is not an http://host[:port]/path address: ")
            .append(why);
        return std::nullopt;
    };
    if (!platform::startsWithIgnoreCase(text, kScheme)) return refuse("only http:// is supported");
    std::string_view rest = text.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);

    UpdateUrl url;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5) return refuse("bad port");
        int number = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return refuse("bad port");
            number = number * 10 + (c - '0');
        }
        if (number < 1 || number > 65535) return refuse("bad port");
        url.port = number;
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return refuse("no host");
    for (char c : authority)
        if (!isHostCharacter(c)) return refuse("bad host");
    for (char c : path)
        if (!isPathCharacter(c)) return refuse("bad path");
    url.host = std::string(authority);
    url.path.assign(1, '/').append(path);
    return url;
}

std::string updateFileAddress()
{
    if (const char* value = std::getenv(kAddressVariable)) return value;
    return std::string(catalogue::kUpdateFileAddress);
}

std::string requestText(const UpdateUrl& url, std::string_view agent)
{
    std::string request;
    request += "GET " + url.path + " HTTP/1.0\r\n";
    request += "Host: " + url.host + "\r\n";
    request += "Accept: */*\r\n";
    request += "User-Agent: " + std::string(agent.empty() ? kDefaultAgent : agent) + "\r\n";
    request += "Connection: close\r\n";
    request += "\r\n";
    return request;
}

bool replyStatusOk(std::string_view received)
{
    // "HTTP/1.0 200 OK", "HTTP/1.1 200": the version, one space, the code and then the reason
    // phrase or the line's end. A "200" further on (a 404 page's text) does not count.
    constexpr std::string_view kVersion = "HTTP/1.";
    constexpr std::string_view kCode = " 200";
    if (!received.starts_with(kVersion)) return false;
    received.remove_prefix(kVersion.size());
    if (received.empty() || received.front() < '0' || received.front() > '9') return false;
    received.remove_prefix(1);
    if (!received.starts_with(kCode)) return false;
    received.remove_prefix(kCode.size());
    return !received.empty() &&
           (received.front() == ' ' || received.front() == '\r' || received.front() == '\n');
}

// The body of the reply, trimmed: up to a later empty line, ending at the first zero byte.
std::string_view replyBody(std::string_view received)
{
    if (const std::size_t zero = received.find('\0'); zero != std::string_view::npos)
        received = received.substr(0, zero);
    const std::size_t start = received.find(kEmptyLine);
    if (start == std::string_view::npos) return {};
    std::string_view body = received.substr(start + kEmptyLine.size());
    body = body.substr(0, body.find(kEmptyLine));
    return platform::trimBlanks(body);
}

std::string replyText(std::string_view received)
{
    return std::string(replyBody(received).substr(0, 3));
}

// Whether the body starts with a run of digits longer than a version is ever written (281, or
// 2810 of which 281 is read): a page of digits, a time stamp or a counter is no version.
bool startsWithLongNumber(std::string_view body)
{
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < body.size() && body[digits] >= '0' && body[digits] <= '9')
        ++digits;
    return digits > kMostVersionDigits;
}

FetchResult fetchReply(std::string_view urlText, std::string_view agent, const FetchLimits& limits,
                       const std::atomic<bool>* cancel)
{
    FetchResult result;
    if (urlText.empty()) {
        result.problem = "no address to ask";
        return result;
    }
    const std::optional<UpdateUrl> url = parseUpdateUrl(urlText, result.problem);
    if (!url) {
        result.badAddress = true;
        return result;
    }

    std::vector<char> buffer(kReplyBufferSize);
    std::string error;
    platform::TcpConnection connection =
        platform::TcpConnection::open(url->host, url->port, limits.connect, cancel, error);
    if (!connection.isOpen()) {
        result.problem =
            cancelled(cancel) ? "cancelled" : url->host + ":" + std::to_string(url->port) + ": " + error;
        return result;
    }
    // One deadline for the whole exchange once connected: request, first bytes and every later
    // piece. A server that trickles its reply a byte at a time cannot stretch it.
    const auto deadline = limits.clock() + limits.wait;
    // A peer that is gone shows in the reads below; the request goes out once, as it is.
    (void)connection.sendAll(requestText(*url, agent));

    std::size_t filled = 0;
    bool started = false;
    if (waitForData(connection, limits, deadline, cancel)) {
        started = true;
        // The reply is read until the server closes, a read fails, the buffer is full or the
        // deadline has passed.
        while (filled < buffer.size()) {
            const long got = connection.receive(buffer.data() + filled, buffer.size() - filled);
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
            if (filled < buffer.size() && !waitForData(connection, limits, deadline, cancel)) break;
        }
    }
    connection.close();

    if (cancelled(cancel)) {
        result.problem = "cancelled";
        return result;
    }
    if (!started) {
        result.problem = "no reply within " + std::to_string(limits.wait.count()) + " ms";
        return result;
    }
    const std::string_view received(buffer.data(), filled);
    // Only a "200" reply carries the version file; any other (a 404 page, a proxy's error page, a
    // reply cut short before its status line was complete) is a problem of the connection, never
    // a version number.
    if (!replyStatusOk(received)) {
        result.problem = "the server did not answer \"200\": \"" + statusLineOf(received) + "\"";
        return result;
    }
    if (startsWithLongNumber(replyBody(received))) {
        result.problem = "the reply is not a version number";
        return result;
    }
    result.text = replyText(received);
    return result;
}

int replyVersion(std::string_view text)
{
    const std::int64_t value = platform::parseInteger(text);
    // Three characters hold at most three digits; the clamp only keeps a stray value in range.
    if (value > 999) return 999;
    if (value < -99) return -99;
    return static_cast<int>(value);
}

Verdict judge(int publishedVersion, int ownVersion)
{
    if (publishedVersion <= 0) return Verdict::ConnectionProblems;
    return publishedVersion > ownVersion ? Verdict::NewVersion : Verdict::NoUpdate;
}

std::optional<int> scheduleDays(settings::UpdateRange range)
{
    using settings::UpdateRange;
    switch (range) {
    case UpdateRange::Day:
        return 1;
    case UpdateRange::Week:
        return 7;
    case UpdateRange::Month:
        return 30;
    case UpdateRange::Quarter:
        return 90;
    case UpdateRange::HalfYear:
        return 180;
    case UpdateRange::Never:
        return std::nullopt;
    default:
        return 30;
    }
}

bool scheduledCheckDue(settings::UpdateRange range, std::int32_t lastCheck, std::int32_t now)
{
    const std::optional<int> days = scheduleDays(range);
    if (!days) return false;
    // In 64 bits: a last check near the end of the 32-bit range must not wrap into the past.
    constexpr std::int64_t kDay = 24 * 60 * 60;
    return static_cast<std::int64_t>(now) > static_cast<std::int64_t>(lastCheck) + *days * kDay;
}

} // namespace update
