// What the program does around a decode, which itself happens in the decoder helper only
// (src/decoder/loading.h): opening the input it hands over, reading the mark of a half-size decode,
// and mapping high-dynamic-range camera loads down to a displayable picture (after rotation and
// resizing).
#pragma once

#include "engine/bitmap.h"
#include "engine/decode/loading_limits.h"
#include "engine/failure.h"
#include "platform/unix_channel.h"
#include "settings/conversion_settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// The size of the picture a full decode would have given, when `image` came from a half-size
// decode; {0, 0} otherwise. Takes the mark off the bitmap, so it never reaches an output file.
struct FullDecodeSize {
    unsigned width = 0;
    unsigned height = 0;
};
[[nodiscard]] FullDecodeSize takeFullDecodeSize(FIBITMAP* image) noexcept;

// Marks `image`, decoded smaller, with the size of the picture a full decode would have given (for
// takeFullDecodeSize); false when it could not be marked.
[[nodiscard]] bool markFullDecodeSize(FIBITMAP* image, FullDecodeSize full) noexcept;

// The details of an input that is no picture to read, as every list of failed inputs shows them
// (after "cannot read: ").
inline constexpr std::string_view kEmptyFile = "empty file";
inline constexpr std::string_view kNotARegularFile = "not a regular file";
inline constexpr std::string_view kBrokenLink = "broken link";
inline constexpr std::string_view kPermissionDenied = "permission denied";

// Opens `path` for the decoder helper: a descriptor, or none with `why` set (cannot read: an empty
// file, not a regular file (never opened), a broken link, permission denied, or the system's
// words). Never waits on a pipe.
[[nodiscard]] platform::UniqueFd openInput(const std::string& path, Failure& why);

// None when `fd` is open on a regular file; a folder fails with the system's words, anything else
// that is no file (a pipe, a device, which a decoder would wait on or read without end) as not a
// regular file.
[[nodiscard]] Failure checkReadable(int fd);

// Tone mapping for the 48-bit loads (`RAW Load As` 4 and 5) by `RAW Tone Mapping`; other loads and
// code 0 pass unchanged. Every operator takes pictures of any size, one pixel included, and of one
// colour. Replaces (and frees) the bitmap when an operator ran; empty in, empty out.
[[nodiscard]] Bitmap toneMap(Bitmap image, const settings::InputSettings& in) noexcept;

// Turns a picture stored with EXIF orientation `orientation` (1..8) upright; other values leave it.
// Empty when a rotation fails.
[[nodiscard]] Bitmap applyOrientation(Bitmap image, int orientation) noexcept;

} // namespace engine
