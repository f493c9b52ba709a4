// What the program and its decoder helper (src/decoder/) say to each other over their socket, and
// how a decoded picture travels. The program owns a shared-memory slot (a memfd it cannot have
// shrunk under its mapping) and lends it to the helper for each picture: the helper decodes,
// says how much room it needs, receives the slot, and writes the pixels at its start exactly as
// FreeImage lays them out, followed by a description of the bitmap (type, masks, palette,
// transparency, background, resolution, ICC profile, every metadata tag, the thumbnail). The
// program wraps the pixels where they are; the slot is reused for the next picture once that
// bitmap is freed, so its pages are set up once per run, not once per file. The description is
// checked before anything in it is believed: the helper has just read an untrusted file.
//
// The exchange for one file: Request (with the input file's descriptor: the helper opens no file)
// ->, <- Reply (a failure, or the room needed), Slot (with its memfd) ->, <- Reply (written, or a
// failure). A picture the helper decodes only once the slot is there (an embedded JPEG preview) can
// fail on the way where the file then goes on to another decode: the second Reply then says
// `again` and is a first Reply for that decode's picture (a failure, or the room needed), and a
// Slot and the last Reply follow as before. At most once per file.
#pragma once

#include "engine/bitmap.h"
#include "engine/decode/loading_limits.h"
#include "engine/failure.h"
#include "settings/conversion_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace engine::decoder_protocol {

// The file descriptor of the helper's end of the socket.
inline constexpr int kHelperSocket = 3;

// The helper's exit status when an allocation failed where it could not answer (its address-space
// limit): the file fails as out of memory.
inline constexpr int kOutOfMemoryExit = 86;

// Largest message on the socket (a request holds a path, a reply a short text).
inline constexpr std::size_t kMaxMessage = 64 * 1024;

// Largest description of a picture (metadata, ICC profile and thumbnail together).
inline constexpr std::uint64_t kMaxDescription = std::uint64_t{64} << 20;

// For the tests of the helper: instead of decoding, the helper tries a call its filter forbids (and
// is killed by it), or waits without end as a hung decoder does.
enum class SandboxTrial : std::uint8_t { None = 0, Open, Socket, Exec, Hang };

// One field of the `Input` settings as a request carries it: its settings key and its member.
template <typename T> struct InputField {
    std::string_view key;
    T settings::InputSettings::*member;
};
template <typename T>
constexpr InputField<T> inputField(std::string_view key, T settings::InputSettings::*member)
{
    return {key, member};
}

// Every field of the `Input` settings, in the order a request carries them; the encoder and the
// decoder both walk this table, and carry each field by its own type (a text, a yes/no, an enum by
// its stored number, a number). A field of the record missing here would never reach the helper:
// the protocol's test counts the record's fields against the table.
inline constexpr auto kInputFields = std::tuple{
    inputField("Format", &settings::InputSettings::format),
    inputField("DDS Load As", &settings::InputSettings::ddsLoadAs),
    inputField("GIF Frame Loading", &settings::InputSettings::gifFrameLoading),
    inputField("ICO Frame Loading", &settings::InputSettings::icoFrameLoading),
    inputField("TIFF Frame Loading", &settings::InputSettings::tiffFrameLoading),
    inputField("RAW Load As", &settings::InputSettings::rawLoadAs),
    inputField("RAW Header Size", &settings::InputSettings::rawHeaderSize),
    inputField("RAW Image Width", &settings::InputSettings::rawImageWidth),
    inputField("RAW Image Height", &settings::InputSettings::rawImageHeight),
    inputField("RAW Tone Mapping", &settings::InputSettings::rawToneMapping),
};
// The fields of the `Transform` settings a request carries for a preview decoded smaller
// (LoadLimits::previewResize): those the resize target is computed from.
template <typename T> struct TransformField {
    std::string_view key;
    T settings::TransformSettings::*member;
};
template <typename T>
constexpr TransformField<T> transformField(std::string_view key, T settings::TransformSettings::*member)
{
    return {key, member};
}
inline constexpr auto kResizeFields = std::tuple{
    transformField("Do Image Resize", &settings::TransformSettings::doImageResize),
    transformField("Image Width", &settings::TransformSettings::imageWidth),
    transformField("Image Width Unit", &settings::TransformSettings::imageWidthUnit),
    transformField("Image Height", &settings::TransformSettings::imageHeight),
    transformField("Image Height Unit", &settings::TransformSettings::imageHeightUnit),
    transformField("Keep Aspect Ratio", &settings::TransformSettings::keepAspectRatio),
    transformField("Image Resize Type", &settings::TransformSettings::imageResizeType),
};

// What the helper makes of the file: the picture as the settings load it, a thumbnail (the
// embedded preview, else a half-size decode, scaled down to `thumbnailSide` in 8-bit RGB(A)), or
// the picture of any image file FreeImage reads, as it stores it (a watermark image, a cached
// thumbnail).
enum class RequestKind : std::uint8_t { Decode = 0, Thumbnail = 1, Picture = 2 };

// The sides a thumbnail may be asked for (the freedesktop cache's sizes lie between).
inline constexpr std::uint32_t kMinThumbnailSide = 16;
inline constexpr std::uint32_t kMaxThumbnailSide = 1024;

struct Request {
    std::string path; // names the file in messages; its descriptor travels beside the request
    settings::InputSettings input;
    LoadLimits limits;
    bool debug = false; // the helper prints the libraries' messages (else it silences them)
    SandboxTrial trial = SandboxTrial::None;
    RequestKind kind = RequestKind::Decode;
    std::uint32_t thumbnailSide = 0; // a thumbnail's longer side at most (never enlarged)
};

struct Reply {
    Failure failure;               // None: the picture is ready (first reply) or written (second)
    std::string damage;            // a kept damaged picture: the decoder's complaint
    std::uint64_t pixelBytes = 0;  // pixels at offset 0 of the slot
    std::uint64_t describedAt = 0; // where the description starts (after the pixels)
    std::uint64_t describedSize = 0;
    std::uint32_t width = 0; // the picture's size, checked against the limits before a slot is lent
    std::uint32_t height = 0;
    bool again = false; // in place of the written picture: the file is taken again (see above)

    [[nodiscard]] std::uint64_t room() const { return describedAt + describedSize; }
};

struct Slot {
    std::uint32_t id = 0; // the helper keeps the slot mapped while the id stays the same
    std::uint64_t size = 0;
    // A System V segment to attach instead of the memfd (which then does not come): the program's
    // file-size limit (ulimit -f) would not let a memfd grow to the picture's size.
    std::int32_t shmId = -1;
};

[[nodiscard]] std::string encodeRequest(const Request& request);
[[nodiscard]] bool decodeRequest(std::string_view bytes, Request& request);
[[nodiscard]] std::string encodeReply(const Reply& reply);
[[nodiscard]] bool decodeReply(std::string_view bytes, Reply& reply);
[[nodiscard]] std::string encodeSlot(const Slot& slot);
[[nodiscard]] bool decodeSlot(std::string_view bytes, Slot& slot);

// The helper's side. A picture ready to be written: its description, and the reply's layout.
struct Prepared {
    std::string description;
    Reply reply;
};
// Empty description (and `why` set) when the bitmap cannot travel. `pixelsToCome`: `image` is a
// header whose pixels the caller writes into the slot itself (then only writeDescription follows).
[[nodiscard]] Prepared preparePicture(FIBITMAP* image, Failure& why, bool pixelsToCome = false) noexcept;
// Writes pixels and description into the slot's `memory` (at least reply.room() bytes).
void writePicture(FIBITMAP* image, const Prepared& prepared, void* memory) noexcept;
// Writes the description alone, after pixels written by other means.
void writeDescription(const Prepared& prepared, void* memory) noexcept;

// The program's side: the bitmap on the pixels in `memory` (`size` bytes) laid out as `reply`
// says, with everything described restored; it holds `lease` until it is freed. Empty with `why`
// set when the layout or the description does not hold together (then the lease has ended).
[[nodiscard]] Bitmap readPicture(void* memory, std::uint64_t size, const Reply& reply, PixelLease lease,
                                 Failure& why) noexcept;

// Room for `bytes` rounded up to whole pages.
[[nodiscard]] std::uint64_t pageRound(std::uint64_t bytes);

} // namespace engine::decoder_protocol
