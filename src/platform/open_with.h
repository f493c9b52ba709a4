// "Open with" while the window is already open: the second start hands its paths to the running
// window over a socket in the user's runtime folder, instead of ending with the one-copy refusal
// no file manager shows. Both sides of the exchange, without Qt: the window's listener reads the
// same message with its own socket.
//
// The message: the line "PIXELVANE-OPEN 1", then every path followed by a NUL byte, then one NUL
// more (an empty path ends the list). Paths are bytes, as the file system holds them. The window
// answers the single byte 'A' once the paths are taken.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view kOpenWithMagic = "PIXELVANE-OPEN 1\n";
inline constexpr char kOpenWithTaken = 'A';
// More than any file manager hands over at once; a longer message is refused unread.
inline constexpr std::size_t kOpenWithMaxBytes = 4u << 20;

// Paths as given on the command line, taken against the working folder when relative.
[[nodiscard]] std::vector<std::string> absolutePaths(const std::vector<std::string>& paths);

// The socket of the window named `title`, in $XDG_RUNTIME_DIR (the user's own, mode 0700);
// empty without a runtime folder or when the path is too long for a socket address.
[[nodiscard]] std::filesystem::path openWithSocketPath(std::string_view title);

[[nodiscard]] std::string encodeOpenWith(const std::vector<std::string>& paths);

// What a message read so far holds.
struct OpenWithMessage {
    enum class State { Incomplete, Complete, Invalid } state = State::Incomplete;
    std::vector<std::string> paths; // when Complete
};
[[nodiscard]] OpenWithMessage decodeOpenWith(std::string_view bytes);

// Sends `paths` (absolute) to the window listening on `socket` and waits up to `timeout` for its
// answer. False when no window listens or it did not answer: the caller then says why nothing
// happened, as before.
[[nodiscard]] bool forwardOpenWith(const std::filesystem::path& socket, const std::vector<std::string>& paths,
                                   std::chrono::milliseconds timeout);

} // namespace platform
