#include "settings/vocabulary.h"
#include "support/local_http_server.h"
#include "update/background_fetch.h"
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::LocalHttpServer;
using testsupport::ReplyStep;

// How long a silent server stays silent: longer than any wait of the fetch, however busy the
// machine. The server stops pausing once the client hangs up, so this costs nothing.
constexpr std::chrono::milliseconds kSilence = 600s;

// A clock for the fetch that moves one second each time it is read, counted from 0.
std::atomic<int> g_fastSeconds{0};
std::chrono::steady_clock::time_point fastClock()
{
    return std::chrono::steady_clock::time_point(std::chrono::seconds(g_fastSeconds.fetch_add(1)));
}

// A port on 127.0.0.1 that nothing listens on (taken from the system, then given back).
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(UpdateFetch, ReadsTheFirstThreeCharactersOfTheBodyAndJudgesThem)
{
    struct Case {
        const char* body;
        const char* text;
        update::Verdict verdict;
    };
    using V = update::Verdict;
    const Case cases[] = {
        {"281", "281", V::NewVersion},
        {"280", "280", V::NoUpdate},
        {"150", "150", V::NoUpdate},
        {"abc", "abc", V::ConnectionProblems},
        {"", "", V::ConnectionProblems},
        {"2810", "281", V::NewVersion},
        {"  281", "281", V::NewVersion},
        {"281\r\n# published 2026-12-01\r\n", "281", V::NewVersion},
        {"\t300 ", "300", V::NewVersion},
        {"28", "28", V::NoUpdate},
        {"0", "0", V::ConnectionProblems},
        {"-12", "-12", V::ConnectionProblems}, // no version is negative
        {"<html>", "<ht", V::ConnectionProblems},
    };
    for (const Case& c : cases) {
        LocalHttpServer server(c.body);
        const update::FetchResult got = update::fetchReply(server.url(), "Pixelvane 2.8");
        EXPECT_EQ(got.text, c.text) << '"' << c.body << '"';
        EXPECT_EQ(got.problem, "") << '"' << c.body << '"';
        EXPECT_EQ(update::judge(update::replyVersion(got.text)), c.verdict) << '"' << c.body << '"';
    }
}

// A reply that is no short version number (a page of digits, a time stamp) is a problem of the
// connection, never a new version offered.
TEST(UpdateFetch, ALongRunOfDigitsIsAProblemNotAVersion)
{
    for (const std::string body :
         {std::string(5000, '9'), std::string("28100"), std::string("1700000000\r\n")}) {
        LocalHttpServer server(body);
        const update::FetchResult got = update::fetchReply(server.url(), "Pixelvane 2.8");
        EXPECT_EQ(got.text, "") << body.substr(0, 20);
        EXPECT_EQ(got.problem, "the reply is not a version number") << body.substr(0, 20);
        EXPECT_EQ(update::judge(update::replyVersion(got.text)), update::Verdict::ConnectionProblems);
    }
}

TEST(UpdateFetch, SendsExactlyTheRequestLinesInOrder)
{
    LocalHttpServer server("281");
    (void)update::fetchReply(server.url(), catalogue::appTitle());
    // The agent falls back to the browser text when none is given; a bare host asks for "/".
    (void)update::fetchReply("http://127.0.0.1:" + std::to_string(server.port()), "");
    // A host name is sent as written, whichever of its addresses accepted the connection.
    (void)update::fetchReply("http://localhost:" + std::to_string(server.port()) + "/v?x=1", "A");
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "GET /files/pxvconv.dat HTTP/1.0\r\n"
                           "Host: 127.0.0.1\r\n"
                           "Accept: */*\r\n"
                           "User-Agent: Pixelvane 2.8\r\n"
                           "Connection: close\r\n"
                           "\r\n");
    EXPECT_EQ(requests[1], "GET / HTTP/1.0\r\n"
                           "Host: 127.0.0.1\r\n"
                           "Accept: */*\r\n"
                           "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; en)\r\n"
                           "Connection: close\r\n"
                           "\r\n");
    EXPECT_EQ(requests[2], "GET /v?x=1 HTTP/1.0\r\nHost: localhost\r\nAccept: */*\r\nUser-Agent: A\r\n"
                           "Connection: close\r\n\r\n");
}

TEST(UpdateFetch, ReadsASlowReplyCompletelyWithinTheWait)
{
    // Nothing for a second, then the headers, and the body in a second piece after a pause.
    LocalHttpServer server(
        {{1000ms, "HTTP/1.0 200 OK\r\n"}, {300ms, "Content-Length: 3\r\n\r\n"}, {300ms, "281"}});
    const update::FetchResult got = update::fetchReply(server.url(), "Pixelvane 2.8");
    EXPECT_EQ(got.text, "281");
    EXPECT_EQ(got.problem, "");
}

TEST(UpdateFetch, ASilentServerIsAFailureAfterTheWait)
{
    // The server accepts and sends nothing until the client hangs up. The shortened wait changes
    // nothing on the wire (the request is the same); only how long the fetch stays.
    LocalHttpServer server({{kSilence, LocalHttpServer::reply("281")}});
    update::FetchLimits limits;
    limits.wait = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const update::FetchResult got = update::fetchReply(server.url(), "Pixelvane 2.8", limits);
    EXPECT_EQ(got.text, "");
    EXPECT_EQ(got.problem, "no reply within 300 ms");
    EXPECT_GE(since(start), 300ms);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UpdateFetch, TheProgramWaitsTenSecondsForTheFirstReplyBytes)
{
    // Measured by a clock that moves a second at each reading: the fetch sets its deadline at the
    // first (0 s) and gives up at the first reading ten seconds later, having polled the connection
    // in between.
    LocalHttpServer server({{kSilence, LocalHttpServer::reply("281")}});
    update::FetchLimits limits;
    EXPECT_EQ(limits.wait, 10s);
    limits.clock = &fastClock;
    g_fastSeconds = 0;
    const update::FetchResult got = update::fetchReply(server.url(), "Pixelvane 2.8", limits);
    EXPECT_EQ(got.text, "");
    EXPECT_EQ(got.problem, "no reply within 10000 ms");
    const int lastReading = g_fastSeconds - 1;
    EXPECT_GE(lastReading, 10);
    EXPECT_LE(lastReading, 11); // not a second longer than it takes to see the deadline has passed
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UpdateFetch, AReplyThatStallsWithoutClosingEndsAfterTheWait)
{
    // The headers come, then nothing and no close: the fetch gives up instead of waiting for ever
    // (the server sends the rest only once the client has gone, which is never).
    LocalHttpServer server({{0ms, "HTTP/1.0 200 OK\r\n"}, {kSilence, "\r\n281"}});
    update::FetchLimits limits;
    limits.wait = 300ms;
    const update::FetchResult got = update::fetchReply(server.url(), "", limits);
    EXPECT_EQ(got.text, "");
    EXPECT_TRUE(server.waitForHangUp(60s));
}

// A server that sends one byte at a time, each well within the wait, never stretches the fetch
// past one wait: the deadline covers the whole exchange. The server's script is bounded and ends
// by itself when the test lets it go.
TEST(UpdateFetch, ATricklingServerGetsOneDeadlineForTheWholeExchange)
{
    std::vector<ReplyStep> trickle;
    for (const char c : LocalHttpServer::reply("281"))
        trickle.push_back({150ms, std::string(1, c)});
    LocalHttpServer server(trickle);
    update::FetchLimits limits;
    limits.wait = 600ms;
    const update::FetchResult got = update::fetchReply(server.url(), "", limits);
    // The whole reply takes the server well over the wait (its body comes last): the fetch ended
    // before it, by its own deadline, and let go of the connection.
    EXPECT_EQ(got.text, "");
    EXPECT_NE(got.problem, "");
    EXPECT_TRUE(server.waitForHangUp(60s));
    EXPECT_EQ(update::judge(update::replyVersion(got.text)), update::Verdict::ConnectionProblems);
}

// Only a "200" reply is a version file: an error page whose body starts with digits is a problem
// of the connection, never version 404.
TEST(UpdateFetch, AReplyOtherThanTwoHundredIsAProblemNotAVersion)
{
    struct Case {
        std::string reply;
        bool ok;
    };
    const Case cases[] = {
        {"HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n404 page not found", false},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\n500", false},
        {"HTTP/1.1 301 Moved Permanently\r\nLocation: http://x/\r\n\r\n301", false},
        {"HTTP/1.0 2000 OK\r\n\r\n281", false},
        {"HTTP/2 200\r\n\r\n281", false},
        {"281", false},          // no status line at all
        {"\r\n\r\n281", false},  // no status line, only an empty line
        {"HTTP/1.0 200", false}, // cut short before the line ended
        {"HTTP/1.0 200 OK\r\n\r\n281", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n281", true},
        {"HTTP/1.1 200\r\n\r\n281", true}, // the reason phrase may be left out
    };
    for (const Case& c : cases) {
        LocalHttpServer server({{0ms, c.reply}});
        const update::FetchResult got = update::fetchReply(server.url(), "");
        EXPECT_EQ(got.text, c.ok ? "281" : "") << c.reply;
        EXPECT_EQ(got.problem.empty(), c.ok) << c.reply;
        EXPECT_EQ(update::replyStatusOk(c.reply), c.ok) << c.reply;
    }
}

TEST(UpdateFetch, ReadsNoMoreThanTheReplyBuffer)
{
    // Headers padded so that the body ends exactly at the buffer's last byte, or just past it.
    const auto padded = [](std::size_t total, std::string_view body) {
        std::string head = "HTTP/1.0 200 OK\r\nX-Pad: ";
        const std::string tail = "\r\n\r\n" + std::string(body);
        head.append(total - head.size() - tail.size(), 'a');
        return head + tail;
    };
    struct Case {
        std::string reply;
        const char* text;
    };
    const Case cases[] = {
        {padded(update::kReplyBufferSize, "281"), "281"},
        {padded(update::kReplyBufferSize + 1, "281"), "28"},
        {padded(update::kReplyBufferSize + 3, "281"), ""},
        {padded(update::kReplyBufferSize, "281") + std::string(5000, 'x'), "281"},
    };
    for (const Case& c : cases) {
        LocalHttpServer server({{0ms, c.reply}});
        EXPECT_EQ(update::fetchReply(server.url(), "").text, c.text) << c.reply.size();
    }
}

TEST(UpdateFetch, FailsWithoutAConnection)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/files/pxvconv.dat";
    for (const std::string& url :
         {refused, std::string(), std::string("https://127.0.0.1/files/pxvconv.dat")}) {
        // Refused at once: long before the connection's own limit, however busy the machine.
        update::FetchLimits limits;
        limits.connect = kSilence;
        const auto start = std::chrono::steady_clock::now();
        const update::FetchResult got = update::fetchReply(url, "Pixelvane 2.8", limits);
        EXPECT_EQ(got.text, "") << url;
        EXPECT_NE(got.problem, "") << url;
        EXPECT_LT(since(start), kSilence / 10) << url;
        EXPECT_EQ(got.badAddress, url.starts_with("https")) << url;
    }
}

TEST(UpdateFetch, StopsWhenCancelled)
{
    LocalHttpServer server({{kSilence, LocalHttpServer::reply("281")}});
    std::atomic<bool> cancel{false};
    std::atomic<bool> over{false};
    std::thread canceller([&] {
        // Once the request is in: the fetch is waiting for the reply.
        while (server.requests().empty() && !over)
            std::this_thread::sleep_for(1ms);
        cancel = true;
    });
    update::FetchLimits limits;
    limits.wait = kSilence;
    const update::FetchResult got = update::fetchReply(server.url(), "", limits, &cancel);
    over = true;
    canceller.join();
    // Neither the reply nor the fetch's own time limit ended it.
    EXPECT_EQ(got.problem, "cancelled");
    EXPECT_EQ(got.text, "");
}

TEST(BackgroundFetch, DeliversTheResultAndCanBeLeftWhileWaiting)
{
    LocalHttpServer server({{300ms, LocalHttpServer::reply("281")}});
    {
        update::BackgroundFetch fetch(server.url(), "Pixelvane 2.8");
        const auto start = std::chrono::steady_clock::now();
        while (!fetch.finished() && since(start) < 60s)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fetch.finished());
        EXPECT_EQ(fetch.result().text, "281");
    }
    // Dropped while the server is silent: the owner does not wait, the thread ends by itself. The
    // fetch would wait as long as the server stays silent.
    LocalHttpServer silent({{kSilence, ""}});
    update::FetchLimits patient;
    patient.wait = kSilence;
    std::optional<update::BackgroundFetch> fetch(std::in_place, silent.url(), "", patient);
    const auto asked = std::chrono::steady_clock::now();
    while (silent.requests().empty() && since(asked) < 60s)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(silent.requests().size(), 1u);
    EXPECT_FALSE(fetch->finished()); // the server has said nothing
    const auto start = std::chrono::steady_clock::now();
    fetch.reset();
    // A tenth of the silence at most, however busy the machine: the owner did not wait for it.
    EXPECT_LT(since(start), kSilence / 10);
    // The thread noticed the cancel and let go of its connection.
    EXPECT_TRUE(silent.waitForHangUp(60s));
}

TEST(ReplyText, TakesTheBodyUpToALaterEmptyLineAndStopsAtAZeroByte)
{
    struct Case {
        std::string received;
        const char* text;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n281", "281"},
        {"HTTP/1.0 404 Not Found\r\n\r\n281", "281"}, // the status is not looked at
        {"HTTP/1.0 200 OK\r\n\r\n 2\r\n\r\n81", "2"},
        {"HTTP/1.0 200 OK\r\n\r\n\r\n\r\n281", ""},
        {"HTTP/1.0 200 OK\r\n\r\n", ""},
        {"HTTP/1.0 200 OK\r\n281", ""}, // no empty line: no body
        {std::string("HTTP/1.0 200 OK\r\n\r\n2\0"
                     "81",
                     22),
         "2"},
        {std::string("HTTP/1.0 200\0\r\n\r\n281", 20), ""},
        {"\r\n\r\n281", "281"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update::replyText(c.received), c.text) << c.received;
}

TEST(UpdateUrl, TakesHttpHostPortAndPathAndRefusesTheRest)
{
    struct Case {
        const char* text;
        const char* host; // nullptr: refused
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"http://update.vorndale.com/files/pxvconv.dat", "update.vorndale.com", 80, "/files/pxvconv.dat"},
        {"http://update.vorndale.com:8080/files/pxvconv.dat", "update.vorndale.com", 8080,
         "/files/pxvconv.dat"},
        {"HTTP://10.0.0.2", "10.0.0.2", 80, "/"},
        {"http://mirror_1/", "mirror_1", 80, "/"},
        {"http://h:65535/a?b=1&c", "h", 65535, "/a?b=1&c"},
        {"https://update.vorndale.com/files/pxvconv.dat", nullptr, 0, nullptr},
        {"ftp://h/x", nullptr, 0, nullptr},
        {"update.vorndale.com/files/pxvconv.dat", nullptr, 0, nullptr},
        {"http://", nullptr, 0, nullptr},
        {"http:///x", nullptr, 0, nullptr},
        {"http://h:/x", nullptr, 0, nullptr},
        {"http://h:0/x", nullptr, 0, nullptr},
        {"http://h:65536/x", nullptr, 0, nullptr},
        {"http://h:80a/x", nullptr, 0, nullptr},
        {"http://user@h/x", nullptr, 0, nullptr},
        {"http://[::1]/x", nullptr, 0, nullptr},
        {"http://h/a b", nullptr, 0, nullptr},
        {"http://h/x\r\nX-Injected: 1", nullptr, 0, nullptr},
        {"http://h/x#part", nullptr, 0, nullptr},
        {"http://h/caf\xc3\xa9", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string problem;
        const std::optional<update::UpdateUrl> url = update::parseUpdateUrl(c.text, problem);
        if (c.host == nullptr) {
            EXPECT_FALSE(url.has_value()) << c.text;
            EXPECT_NE(problem.find("is not an http://host[:port]/path address"), std::string::npos) << c.text;
            continue;
        }
        ASSERT_TRUE(url.has_value()) << c.text << ": " << problem;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
    }
}

TEST(UpdateUrl, TheEnvironmentReplacesTheMakersAddress)
{
    std::string problem;
    EXPECT_TRUE(update::parseUpdateUrl(catalogue::kUpdateFileAddress, problem).has_value()) << problem;
    EXPECT_TRUE(catalogue::kUpdateFileAddress.ends_with("/files/pxvconv.dat"));

    ::unsetenv(update::kAddressVariable);
    EXPECT_EQ(update::updateFileAddress(), catalogue::kUpdateFileAddress);
    ::setenv(update::kAddressVariable, "http://127.0.0.1:8080/v.dat", 1);
    EXPECT_EQ(update::updateFileAddress(), "http://127.0.0.1:8080/v.dat");
    // Set but empty: no address, so no connection is made at all.
    ::setenv(update::kAddressVariable, "", 1);
    EXPECT_EQ(update::updateFileAddress(), "");
    ::unsetenv(update::kAddressVariable);
}

TEST(UpdateSchedule, AsksOncePerPeriodAndNeverForFive)
{
    constexpr std::int32_t kNow = 1'800'000'000;
    constexpr std::int32_t kDay = 86400;
    struct Case {
        std::int32_t range;
        std::int32_t lastCheck;
        bool due;
    };
    const Case cases[] = {
        {0, kNow - kDay - 1, true},
        {0, kNow - kDay, false}, // later than a day, not a day exactly
        {1, kNow - 7 * kDay - 1, true},
        {1, kNow - 7 * kDay, false},
        {2, kNow - 30 * kDay - 1, true},
        {2, kNow - 29 * kDay, false},
        {3, kNow - 90 * kDay - 1, true},
        {3, kNow - 90 * kDay, false},
        {4, kNow - 180 * kDay - 1, true},
        {4, kNow - 180 * kDay, false},
        {5, 0, false},
        {5, kNow - 1000 * kDay, false},
        // Any other code counts as a month.
        {6, kNow - 30 * kDay - 1, true},
        {6, kNow - 30 * kDay, false},
        {-1, kNow - 30 * kDay - 1, true},
        {-1, kNow - 2 * kDay, false},
        {1000, kNow - 30 * kDay, false},
        // A last check in the future (a clock set back) waits; one near the end of time never wraps.
        {0, kNow + kDay, false},
        {0, INT32_MAX - 10, false},
        {0, INT32_MIN, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update::scheduledCheckDue(settings::valueOfCode<settings::UpdateRange>(c.range),
                                            c.lastCheck, kNow),
                  c.due)
            << "range " << c.range << ", last check " << c.lastCheck;
    EXPECT_EQ(update::scheduledCheckDue(settings::UpdateRange::Day, INT32_MAX - 10, INT32_MAX), false);
}

TEST(UpdateVersion, ComparesWithTheProgramsOwnVersion)
{
    EXPECT_EQ(catalogue::AppVersion, 280);
    EXPECT_EQ(update::judge(281), update::Verdict::NewVersion);
    EXPECT_EQ(update::judge(280), update::Verdict::NoUpdate);
    EXPECT_EQ(update::judge(281, 281), update::Verdict::NoUpdate);
    EXPECT_EQ(update::judge(999, 281), update::Verdict::NewVersion);
    EXPECT_EQ(update::replyVersion(" +29"), 29);
    EXPECT_EQ(update::replyVersion("x12"), 0);
}

} // namespace
