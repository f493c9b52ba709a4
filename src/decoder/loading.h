// Turning one input file into a bitmap, inside the decoder helper (the only process that decodes a
// user's file): raw pixel import, the camera-RAW decoder (the vendored LibRaw, driven as FreeImage's
// RAW decoder drives its own), and FreeImage's JPEG decoder.
#pragma once

#include "engine/bitmap.h"
#include "engine/decode/library_messages.h"
#include "engine/decode/loading.h"
#include "engine/decode/loading_limits.h"
#include "engine/failure.h"
#include "settings/conversion_settings.h"

#include <cstdint>
#include <string>

namespace decoder {

using engine::Bitmap;
using engine::DecoderReport;
using engine::Failure;
using engine::LoadLimits;

// Raw pixel import refuses images whose pixel data would pass this size (a mistyped width, a huge
// file taken as a square): such a file fails instead of exhausting memory. 1 GiB is 512 megapixels
// at 16 bits, far beyond any sensor, and leaves room for the 24-bit copies later steps make.
inline constexpr std::int64_t kMaxRawImportBytes = std::int64_t{1} << 30;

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
// (In this process, for tests and fuzzers: a develop's picture comes whole, with its pixels.)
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

// The picture of any image file FreeImage reads (a watermark image, a cached thumbnail), as its
// decoder gives it with no flags; a camera RAW as RGB 24-bit loads it. The size is checked against
// `limits` from the headers first where the format allows, and always on the picture. Empty with
// the reason in `why` as loadImage gives it; a damaged picture is kept only with
// `limits.keepDamaged` (its complaint then in `why`). `fd` as for loadImageFrom.
[[nodiscard]] Bitmap loadPictureFrom(int fd, const std::string& name, Failure* why = nullptr,
                                     const LoadLimits& limits = {}) noexcept;

// Headerless pixel data: `code` 1 (8 bits) or 2 (16 bits, 5-6-5), after `RAW Header Size` bytes,
// `RAW Image Width` x `RAW Image Height` pixels (a square from the data length when either is 0),
// first row on top; missing bytes read as 0. Empty when the file cannot be read, holds no data, or
// the image would be larger than kMaxRawImportBytes or `limits`; `why` (when given) then says which.
[[nodiscard]] Bitmap importRawBits(const std::string& path, settings::RawLoadAs code,
                                   const settings::InputSettings& in, Failure* why = nullptr,
                                   const LoadLimits& limits = {}) noexcept;
[[nodiscard]] Bitmap importRawBits(int fd, settings::RawLoadAs code, const settings::InputSettings& in,
                                   Failure* why, const LoadLimits& limits) noexcept;

} // namespace decoder
