/*
 * Exercises handing a list of paths to an already running window. The paths are encoded into one
 * message, and decoding reads it back as complete, incomplete or invalid. forwardOpenWith sends
 * the message over a Unix stream socket and reports success only when the listener answers with
 * the taken byte. The socket path is built only under an absolute runtime folder short enough for
 * a socket address.
 */
#include "platform/open_with.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::decodeOpenWith;
using platform::encodeOpenWith;
using State = platform::OpenWithMessage::State;

TEST(OpenWith, MessagesRoundTripAndPartialOrForeignBytesAreTold)
{
    // Names are bytes: spaces, line breaks and bytes that are no UTF-8 all travel as they are.
    const std::vector<std::string> paths = {"/photos/a b.CR2", "/photos/line\nbreak.NEF",
                                            "/photos/\xff\xfe.dng"};
    // Decoding the whole message gives back the same paths, byte for byte.
    const std::string message = encodeOpenWith(paths);
    const auto whole = decodeOpenWith(message);
    ASSERT_EQ(whole.state, State::Complete);
    EXPECT_EQ(whole.paths, paths);

    // A prefix reads as Incomplete, so a reader keeps reading. Foreign bytes, trailing bytes or
    // too many bytes read as Invalid. Neither state carries any paths.
    const struct {
        std::string bytes;
        State state;
    } cases[] = {
        {message.substr(0, 5), State::Incomplete},                  // the magic line in pieces
        {message.substr(0, message.size() - 1), State::Incomplete}, // the end marker still to come
        {"GET / HTTP/1.1\r\n", State::Invalid},                     // someone else's protocol
        {message + "x", State::Invalid},                            // bytes after the end
        {std::string(platform::kOpenWithMagic) + std::string(platform::kOpenWithMaxBytes, 'a'),
         State::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        const auto got = decodeOpenWith(c.bytes);
        EXPECT_EQ(got.state, c.state);
        EXPECT_TRUE(got.paths.empty());
    }
}

TEST(OpenWith, ForwardWaitsForTheWindowsAnswerAndFailsWithoutAWindow)
{
    // mkdtemp gives a folder of its own, so the socket name cannot clash with another run.
    char folder[] = "/tmp/pv_open_with_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path socketPath = std::filesystem::path(folder) / "Pixelvane.open";

    // Nobody listens: the second start is told at once, and refuses as before.
    EXPECT_FALSE(platform::forwardOpenWith(socketPath, {"/a.CR2"}, std::chrono::seconds(2)));

    // The test plays the running window: a plain stream listener bound at the path forwardOpenWith
    // connects to.
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 2), 0);

    // The same listener serves both rounds, and the window reads the whole message in each. Only
    // whether it answers differs.
    for (const bool answers : {true, false}) {
        std::string received;
        std::thread window([&] {
            const int client = ::accept(server, nullptr, nullptr);
            char buffer[256];
            // Reads until the collected bytes stop being Incomplete, so the loop ends after the
            // end marker without waiting for the sender to close.
            while (decodeOpenWith(received).state == State::Incomplete) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                received.append(buffer, static_cast<std::size_t>(n));
            }
            if (answers) (void)!::write(client, &platform::kOpenWithTaken, 1);
            ::close(client); // a window that takes the message but never answers: a failure
        });
        // The result follows the answer alone. The full message arrives in both rounds, as the
        // check after join shows.
        EXPECT_EQ(platform::forwardOpenWith(socketPath, {"/x/1.ARW", "/x/2.ARW"}, std::chrono::seconds(5)),
                  answers);
        window.join();
        EXPECT_EQ(decodeOpenWith(received).paths, (std::vector<std::string>{"/x/1.ARW", "/x/2.ARW"}));
    }
    ::close(server);
    std::filesystem::remove_all(folder);
}

TEST(OpenWith, SocketLivesInTheRuntimeFolderOnly)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    // The name is used as it stands, spaces included, with ".open" appended under the runtime
    // folder.
    EXPECT_EQ(platform::openWithSocketPath("Pixelvane 2.8"), "/run/user/1000/Pixelvane 2.8.open");
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    // A relative runtime folder gives no path at all, not one relative to the working directory.
    EXPECT_TRUE(platform::openWithSocketPath("Pixelvane 2.8").empty());
    ::setenv("XDG_RUNTIME_DIR", ("/" + std::string(200, 'r')).c_str(), 1); // too long for an address
    EXPECT_TRUE(platform::openWithSocketPath("Pixelvane 2.8").empty());
    // Restores the variable as it was, absent included, so later tests see the real environment.
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
