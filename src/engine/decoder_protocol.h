// What the program and its decoder helper (src/decoder/) say to each other over their socket, and
// how a decoded picture travels: its pixels at the start of a sealed memfd, exactly as FreeImage
// lays them out, followed by a description of the bitmap (type, masks, palette, transparency,
// background, resolution, ICC profile, every metadata tag, the thumbnail). The program maps the
// memfd and wraps the pixels where they are; the description is checked before anything is
// believed, since the helper has just read an untrusted file.
#pragma once

#include "engine/bitmap.h"
#include "engine/failure.h"
#include "settings/conversion_settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::decoder_protocol {

// The file descriptor of the helper's end of the socket.
inline constexpr int kHelperSocket = 3;

// Largest message on the socket (a request holds a path, a reply a short text).
inline constexpr std::size_t kMaxMessage = 64 * 1024;

struct Request {
    std::string path;
    settings::InputSettings input;
    bool debug = false; // the helper prints the libraries' messages (else it silences them)
};

struct Reply {
    Failure failure;               // None: a picture is attached
    std::uint64_t pixelBytes = 0;  // pixels at offset 0 of the attached memfd
    std::uint64_t describedAt = 0; // where the description starts (after the pixels)
    std::uint64_t describedSize = 0;
};

[[nodiscard]] std::string encodeRequest(const Request& request);
[[nodiscard]] bool decodeRequest(std::string_view bytes, Request& request);
[[nodiscard]] std::string encodeReply(const Reply& reply);
[[nodiscard]] bool decodeReply(std::string_view bytes, Reply& reply);

// The helper's side: writes `image` into a new sealed memfd and fills the reply's layout fields.
// The descriptor to send, or -1 with `why` set.
[[nodiscard]] int writePicture(FIBITMAP* image, Reply& reply, Failure& why) noexcept;

// The program's side: maps the memfd `fd` (the caller keeps and closes it) laid out as `reply`
// says and returns the bitmap wrapping the mapped pixels with everything described restored.
// Empty with `why` set when the memfd or the description does not hold together.
[[nodiscard]] Bitmap readPicture(int fd, const Reply& reply, Failure& why) noexcept;

} // namespace engine::decoder_protocol
