// What LibRaw (the helper's own copy) reads from a camera RAW file's headers, without decoding the sensor
// data: the sizes a decode would allocate (checked before any decoder runs), and the embedded preview as
// LibRaw hands it out, with what is needed to show it as the full decode would: the RAW's orientation and the
// size of the stored picture. LibRaw reads through a stream on a descriptor the caller opened (the decoder
// helper may open no file). Kept apart from FreeImage's headers, which define the same integer type names as
// LibRaw's differently.
#pragma once

#include "engine/decode/loading_limits.h"
#include "engine/failure.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace decoder {

using engine::Failure;
using engine::LoadLimits;

// A stdio stream of its own on the file open on `fd`, at the file's start (the descriptor's offset
// moves with it: one stream at a time); nullptr when none can be made. The caller closes it; the
// descriptor stays open.
[[nodiscard]] std::FILE* openStream(int fd);

// What LibRaw's header parse says about a file.
struct RawHeader {
    bool raw = false;   // LibRaw knows the file; nothing below holds otherwise
    unsigned width = 0; // the picture a full decode gives, upright (the RAW's orientation applied)
    unsigned height = 0;
    unsigned storedWidth = 0; // the same, as stored (before its orientation is applied)
    unsigned storedHeight = 0;
    unsigned rawWidth = 0; // the sensor data a decode allocates
    unsigned rawHeight = 0;
    unsigned previewWidth = 0; // the embedded preview as its headers give it; 0 when none
    unsigned previewHeight = 0;
    int orientation = 1; // the RAW's EXIF orientation (1..8), which its full decode applies
    // A half-size decode gives ceil(width / 2) x ceil(height / 2) of the same picture: a colour
    // filter array sensor with square pixels (other sensors decode at full size either way).
    bool halvable = false;
    // The headers place the sensor data (or its end) past the end of the file: a decode would
    // read what is not there.
    bool dataPastEnd = false;
    // The camera as LibRaw names it (make and model), also for a file LibRaw recognises but cannot
    // decode; empty when LibRaw does not know the file.
    std::string camera;
    // Why LibRaw cannot decode a file it recognises ("JPEG XL compression"); empty when it can.
    std::string unsupported;
    // The camera is one LibRaw lists, yet LibRaw could not take the file's headers: the file is
    // broken rather than unsupported.
    bool unreadable = false;
    // LibRaw read past the end of the file while it read the headers it could not take.
    bool cutShort = false;
};

// The headers of the RAW file open on `fd` (read from its start; `name` for messages).
[[nodiscard]] RawHeader readRawHeader(int fd, const std::string& name);

// None when every size in `header` (sensor data, picture, preview) is within `limits`, else the
// first that is not ("picture too large: W x H").
[[nodiscard]] Failure checkRawSizes(const RawHeader& header, const LoadLimits& limits);

struct RawPreview {
    enum class Kind { None, Jpeg, Pixels };
    Kind kind = Kind::None; // None: no RAW, no preview, or one LibRaw cannot hand out
    unsigned fullWidth = 0; // the picture as stored (before its orientation is applied)
    unsigned fullHeight = 0;
    int orientation = 1; // the RAW's EXIF orientation (1..8), which its full decode applies
    // Jpeg: the JPEG stream, as stored (not turned). Pixels: width x height pixels of `samples`
    // (1 or 3) samples of `bitsPerSample` (8 or 16, native order) each, rows top down, as stored.
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned samples = 0;
    unsigned bitsPerSample = 0;
    std::shared_ptr<const void> owner; // keeps `data` alive
};

// The preview of the RAW file open on `fd`. A preview whose headers pass `limits` is not read
// (`why` says so); one whose bytes are not all in the file is not handed out, and the read past
// the end is noted in the calling thread's decoder report. LibRaw's complaints go where
// routeLibraryMessages() sent them. May throw std::bad_alloc.
[[nodiscard]] RawPreview readRawPreview(int fd, const std::string& name, const LoadLimits& limits,
                                        Failure& why);

// LibRaw's data-error handler for every LibRaw object of the helper: a report of broken data or of an
// early end goes to the calling thread's decoder report and, in words, where its library messages go.
void rawDataError(void* data, const char* file, long long offset);

// The camera models LibRaw supports, one per line, as LibRaw names them; the number of them.
void printCameraList(std::FILE* out);
[[nodiscard]] int cameraCount();

} // namespace decoder
