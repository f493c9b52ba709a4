// Turning one input file into a bitmap (the first step of the pipeline) and mapping
// high-dynamic-range camera loads down to a displayable picture (after rotation and resizing).
#pragma once

#include "engine/bitmap.h"
#include "engine/decode/library_messages.h"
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

// Raw pixel import refuses images whose pixel data would pass this size (a mistyped width, a huge
// file taken as a square): such a file fails instead of exhausting memory. 1 GiB is 512 megapixels
// at 16 bits, far beyond any sensor, and leaves room for the 24-bit copies later steps make.
inline constexpr std::int64_t kMaxRawImportBytes = std::int64_t{1} << 30;

// A camera-RAW decoder the loads call in place of FreeImage's: the same arguments and answers as
// FreeImage_LoadFromHandle with FIF_RAW, except that it may hand out a picture's header whose pixels
// it writes later (the decoder helper's, src/decoder/). Process-wide; nullptr puts FreeImage's back.
// Set before any load starts.
using RawDecoder = FIBITMAP* (*)(FreeImageIO* io, fi_handle handle, int flags);
void setRawDecoder(RawDecoder decoder) noexcept;

// The flags of the camera-RAW decoder for a `RAW Load As` code.
[[nodiscard]] int rawLoadFlags(settings::RawLoadAs rawLoadAs);

// Loads `path` (UTF-8): raw pixel import when the settings ask for it, else the camera-RAW decoder,
// else the JPEG decoder (turned upright by its EXIF orientation). A file that no decoder reads gives
// an empty bitmap and, when `why` is given, the reason there: cannot read (with the system's words;
// anything but a regular file fails so), unknown format, truncated, corrupt data (with the
// decoder's words), picture too large (the headers of the picture or its embedded preview promise
// more than `limits` allow; nothing was decoded), or out of memory. A decode that reports that its
// data ended early fails as truncated even when the decoder made a picture of what it had; one
// that complained about its data and went on fails as damaged data (with the decoder's words) or,
// with `limits.keepDamaged`, gives its picture with that complaint in `why`. The caller owns the
// result. Safe on several threads at once; the decoders' messages go where the calling thread's
// routeLibraryMessages() sent them.
[[nodiscard]] Bitmap loadImage(const std::string& path, const settings::InputSettings& in,
                               Failure* why = nullptr, const LoadLimits& limits = {}) noexcept;

struct RawPreview;

// Auto's embedded JPEG preview handed to the caller instead of decoded: the decoder helper decodes
// it straight into the memory the program reads, once the program has lent that memory for the
// size the header announced.
class PreviewHandOver {
  public:
    virtual ~PreviewHandOver() = default;
    // Offered a JPEG preview (its stream in `preview`, alive while `preview.owner` is) once it has
    // passed every check a preview passes before it is decoded (the limits, a fair stand-in,
    // upright as stored, a header read without a word) and `header` is FreeImage's header load
    // of it: the bitmap of a decode without its pixels. True takes it: loadImageFrom then returns
    // `header`, and the caller decodes the pixels (see handedOverPreviewFailure). With
    // `limits.previewResize`, it may first replace `header` by a smaller one marked with the full
    // size (markFullDecodeSize).
    virtual bool take(const RawPreview& preview, Bitmap& header, const LoadLimits& limits) = 0;
    // What the decoders had said about the file when the preview was taken; its decode goes on
    // in it.
    DecoderReport report;
};

// How loadImageFrom treats Auto's embedded preview.
struct PreviewRoute {
    PreviewHandOver* handOver = nullptr; // takes a JPEG preview it can decode itself
    // The preview failed in the handed-over decode: the file goes on as after a preview that
    // failed to decode (Auto's full RGB 24-bit decode).
    bool skip = false;
};

// As loadImageFrom gives it, the failure of a file whose preview was handed over and then decoded
// with `report` (the hand-over's, continued by the decode): none, truncated, out of memory, or
// damaged data (the caller keeps the picture only with `limits.keepDamaged`).
[[nodiscard]] Failure handedOverPreviewFailure(const DecoderReport& report);

// As loadImage, on a file the caller opened (`fd`, read from its start; it stays open) and names
// `name` in messages: the decoder helper's way, which may open no file itself.
[[nodiscard]] Bitmap loadImageFrom(int fd, const std::string& name, const settings::InputSettings& in,
                                   Failure* why = nullptr, const LoadLimits& limits = {},
                                   const PreviewRoute& route = {}) noexcept;

// The details of an input that is no picture to read, as every list of failed inputs shows them
// (after "cannot read: ").
inline constexpr std::string_view kEmptyFile = "empty file";
inline constexpr std::string_view kNotARegularFile = "not a regular file";
inline constexpr std::string_view kBrokenLink = "broken link";
inline constexpr std::string_view kPermissionDenied = "permission denied";

// Opens `path` for loadImageFrom: a descriptor, or none with `why` set (cannot read: an empty
// file, not a regular file (never opened), a broken link, permission denied, or the system's
// words). Never waits on a pipe.
[[nodiscard]] platform::UniqueFd openInput(const std::string& path, Failure& why);

// Headerless pixel data: `code` 1 (8 bits) or 2 (16 bits, 5-6-5), after `RAW Header Size` bytes,
// `RAW Image Width` x `RAW Image Height` pixels (a square from the data length when either is 0),
// first row on top; missing bytes read as 0. Empty when the file cannot be read, holds no data, or
// the image would be larger than kMaxRawImportBytes or `limits`; `why` (when given) then says which.
[[nodiscard]] Bitmap importRawBits(const std::string& path, settings::RawLoadAs code,
                                   const settings::InputSettings& in, Failure* why = nullptr,
                                   const LoadLimits& limits = {}) noexcept;
[[nodiscard]] Bitmap importRawBits(int fd, settings::RawLoadAs code, const settings::InputSettings& in,
                                   Failure* why, const LoadLimits& limits) noexcept;

// Tone mapping for the 48-bit loads (`RAW Load As` 4 and 5) by `RAW Tone Mapping`; other loads and
// code 0 pass unchanged. Every operator takes pictures of any size, one pixel included, and of one
// colour. Replaces (and frees) the bitmap when an operator ran; empty in, empty out.
[[nodiscard]] Bitmap toneMap(Bitmap image, const settings::InputSettings& in) noexcept;

// Turns a picture stored with EXIF orientation `orientation` (1..8) upright; other values leave it.
// Empty when a rotation fails.
[[nodiscard]] Bitmap applyOrientation(Bitmap image, int orientation) noexcept;

} // namespace engine
