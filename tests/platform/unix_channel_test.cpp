// The channel between the program and a helper: a descriptor sent beside a message arrives as a
// working descriptor of its own, a closed peer and a message too long for the buffer are told
// apart from a message, and a started helper finds its socket, writes into the output pipe, and
// is waited for without polling.
#include "platform/unix_channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace {

using platform::MessageStatus;
using platform::UniqueFd;

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

struct SocketPair {
    UniqueFd a, b;
    SocketPair()
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        a.reset(ends[0]);
        b.reset(ends[1]);
    }
};

// A memfd holding `text`, read from its start.
UniqueFd memoryFile(const std::string& text)
{
    UniqueFd fd(memfd_create("channel-test", MFD_CLOEXEC));
    EXPECT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
    return fd;
}

TEST(UniqueFd, ClosesOnceWhenDroppedReplacedOrMovedOnto)
{
    UniqueFd first = memoryFile("a");
    const int number = first.get();
    UniqueFd moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), number);
    EXPECT_TRUE(isOpen(number));

    UniqueFd other = memoryFile("b");
    const int otherNumber = other.get();
    other = std::move(moved); // the one it held is closed, the moved one kept
    EXPECT_FALSE(isOpen(otherNumber));
    EXPECT_TRUE(isOpen(number));

    const int released = other.release();
    EXPECT_FALSE(other);
    EXPECT_TRUE(isOpen(released)); // the caller's now
    other.reset(released);
    other.reset();
    EXPECT_FALSE(isOpen(number));
}

struct ChannelCase {
    const char* what;
    std::string message; // sent ("" sends nothing and closes the sending end)
    bool withDescriptor; // a memfd travels beside it
    std::size_t buffer;  // the receiver's buffer
    MessageStatus expected;
    std::size_t expectedSize; // bytes in the buffer
};

TEST(UnixChannel, MessagesArriveWithTheirDescriptorOrSayWhyNot)
{
    const ChannelCase cases[] = {
        {"message and descriptor", "request", true, 64, MessageStatus::Received, 7},
        {"message alone", "reply", false, 64, MessageStatus::Received, 5},
        {"exactly the buffer", std::string(64, 'x'), true, 64, MessageStatus::Received, 64},
        {"one byte too long", std::string(65, 'x'), true, 64, MessageStatus::TooLong, 64},
        {"peer closed", "", false, 64, MessageStatus::Closed, 0},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair pair;
        const UniqueFd sent = memoryFile("pixels");
        if (c.message.empty()) {
            pair.a.reset();
        } else {
            ASSERT_TRUE(platform::sendMessage(pair.a.get(), c.message, c.withDescriptor ? sent.get() : -1));
        }
        std::string buffer(c.buffer, '\0');
        const platform::ReceivedMessage got = platform::receiveMessage(pair.b.get(), buffer);
        EXPECT_EQ(got.status, c.expected);
        EXPECT_EQ(got.size, c.expectedSize);
        EXPECT_EQ(buffer.substr(0, got.size), c.message.substr(0, got.size));
        EXPECT_EQ(static_cast<bool>(got.fd), c.withDescriptor);
        if (!got.fd) continue;
        // A descriptor of its own on the same file, closed when a program is started.
        EXPECT_NE(got.fd.get(), sent.get());
        EXPECT_EQ(fcntl(got.fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        char read[16] = {};
        EXPECT_EQ(pread(got.fd.get(), read, sizeof read, 0), 6);
        EXPECT_STREQ(read, "pixels");
    }
}

TEST(UnixChannel, SendingFailsWithTheReasonInsteadOfASignal)
{
    SocketPair pair;
    // An empty packet would read as a closed socket at the other end.
    errno = 0;
    EXPECT_FALSE(platform::sendMessage(pair.a.get(), ""));
    EXPECT_EQ(errno, EINVAL);
    // Larger than the socket takes in one packet.
    const std::string huge(8 << 20, 'x');
    EXPECT_FALSE(platform::sendMessage(pair.a.get(), huge));
    EXPECT_EQ(errno, EMSGSIZE);
    // The peer is gone: EPIPE, and the test program is still alive (no SIGPIPE).
    pair.b.reset();
    EXPECT_FALSE(platform::sendMessage(pair.a.get(), "late", pair.a.get()));
    EXPECT_EQ(errno, EPIPE);
}

TEST(UnixChannel, FurtherDescriptorsBesideAMessageAreClosed)
{
    SocketPair pair;
    const UniqueFd one = memoryFile("1"), two = memoryFile("2");
    // Two descriptors in one packet, as a confused peer might send them.
    const int fds[2] = {one.get(), two.get()};
    char byte = 'm';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ASSERT_EQ(sendmsg(pair.a.get(), &header, 0), 1);

    const int before = dup(0); // the lowest free number now
    close(before);
    std::array<char, 8> buffer{};
    const platform::ReceivedMessage got = platform::receiveMessage(pair.b.get(), buffer);
    EXPECT_EQ(got.status, MessageStatus::Received);
    ASSERT_TRUE(got.fd);
    const int after = dup(0); // nothing else was left open
    close(after);
    EXPECT_EQ(after, before + 1);
}

platform::HelperLaunch shell(const std::string& script)
{
    return platform::HelperLaunch{"/bin/sh", {"-c", script}, {"PATH=/usr/bin:/bin"}, 3};
}

std::string readAll(int fd)
{
    (void)fcntl(fd, F_SETFL, 0); // wait for the writer's end
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

TEST(HelperStart, TheHelperFindsItsSocketAndItsOutputReachesThePipe)
{
    std::string why;
    std::optional<platform::Helper> helper =
        platform::startHelper(shell("printf hello >&3; echo out; echo err >&2; exit 7"), why);
    ASSERT_TRUE(helper) << why;
    EXPECT_GT(helper->process.pid(), 0);
    std::array<char, 16> buffer{};
    const platform::ReceivedMessage got = platform::receiveMessage(helper->socket.get(), buffer);
    EXPECT_EQ(got.status, MessageStatus::Received);
    EXPECT_EQ(std::string(buffer.data(), got.size), "hello");
    EXPECT_EQ(readAll(helper->output.get()), "out\nerr\n");
    const std::optional<int> status = helper->process.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 7);
    EXPECT_EQ(helper->process.pid(), 0); // reaped
}

TEST(HelperStart, AHelperThatOutstaysTheWaitIsEndedByKill)
{
    std::string why;
    std::optional<platform::Helper> helper = platform::startHelper(shell("exec sleep 30"), why);
    ASSERT_TRUE(helper) << why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(helper->process.waitForExit(std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_GT(helper->process.pid(), 0); // still there
    const std::optional<int> status = helper->process.kill();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    EXPECT_EQ(helper->process.pid(), 0);
}

TEST(HelperStart, AMissingProgramFailsWithItsNameAndTheReason)
{
    std::string why;
    const std::optional<platform::Helper> helper =
        platform::startHelper(platform::HelperLaunch{"/nonexistent/helper", {}, {}, 3}, why);
    EXPECT_FALSE(helper);
    EXPECT_EQ(why, "/nonexistent/helper: No such file or directory");
}

} // namespace
