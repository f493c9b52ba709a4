#include "decoder/loading.h"

#include "decoder/libraw_develop.h"
#include "decoder/raw_preview.h"
#include "engine/decode/library_messages.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace decoder {

using engine::applyOrientation;
using engine::checkPictureSize;
using engine::checkReadable;
using engine::currentDecoderReport;
using engine::DecoderReportScope;
using engine::FailureKind;
using engine::FullDecodeSize;
using engine::markFullDecodeSize;
using engine::noteShortRead;
using engine::systemFailure;
using settings::RawLoadAs;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One input file as the decoders see it: a descriptor the caller opened (the decoder helper opens
// no file itself) and the file's name for messages. The decoders read through stdio without its
// locking: the RAW decoder asks for most of its data one byte at a time, and the locked calls cost
// more than the byte (the file is read by this thread only).
class Source {
  public:
    Source(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}

    // The decoder `format` with `flags`. The report of the file in hand (when there is one) is
    // cleared first and then holds what this decode said and how it read the file.
    Bitmap decode(FREE_IMAGE_FORMAT format, int flags) const
    {
        File file(openStream(m_fd));
        if (!file) return {};
        FreeImageIO io = fileIo();
        DecoderReport* report = currentDecoderReport();
        if (report) {
            report->beginDecode();
            report->reading = true;
        }
        // Camera RAW goes to the helper's own LibRaw, never to the one inside FreeImage.
        Bitmap image(format == FIF_RAW ? developRaw(&io, file.get(), flags)
                                       : FreeImage_LoadFromHandle(format, &io, file.get(), flags));
        if (report) report->reading = false;
        return image;
    }

    // The picture's size from the format's headers, without its pixels ({0, 0}: not this format).
    std::pair<unsigned, unsigned> headerSize(FREE_IMAGE_FORMAT format) const
    {
        File file(openStream(m_fd));
        if (!file) return {};
        FreeImageIO io = fileIo();
        const Bitmap header(FreeImage_LoadFromHandle(format, &io, file.get(), FIF_LOAD_NOPIXELS));
        if (!header) return {};
        return {FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get())};
    }

    // Whether the file carries the signature of `format`. Asked of that one decoder only: FreeImage's
    // search through every format would end in its RAW decoder, which opens the file with its own
    // LibRaw.
    bool hasSignature(FREE_IMAGE_FORMAT format) const
    {
        File file(openStream(m_fd));
        if (!file) return false;
        FreeImageIO io = fileIo();
        return FreeImage_ValidateFromHandle(format, &io, file.get()) != FALSE;
    }

    int fd() const { return m_fd; }
    const std::string& name() const { return m_name; }

  private:
    static FreeImageIO fileIo() { return FreeImageIO{&read, &write, &seek, &tell}; }

    // What a decoder asks for past the end of the file reads as zeros (never as memory nobody
    // wrote) and is counted in the report.
    static unsigned DLL_CALLCONV read(void* buffer, unsigned size, unsigned count, fi_handle handle)
    {
        auto* f = static_cast<std::FILE*>(handle);
        if (size == 1 && count == 1) {
            const int c = getc_unlocked(f);
            if (c == EOF) {
                *static_cast<unsigned char*>(buffer) = 0;
                noteShortRead(1);
                return 0;
            }
            *static_cast<unsigned char*>(buffer) = static_cast<unsigned char>(c);
            return 1;
        }
        const std::size_t got = fread_unlocked(buffer, size, count, f);
        if (got < count && size > 0) {
            std::memset(static_cast<char*>(buffer) + got * size, 0, (count - got) * std::size_t{size});
            noteShortRead(static_cast<std::int64_t>(count - got) * size);
        }
        return static_cast<unsigned>(got);
    }
    static unsigned DLL_CALLCONV write(void*, unsigned, unsigned, fi_handle) { return 0; }
    static int DLL_CALLCONV seek(fi_handle handle, long offset, int origin)
    {
        return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
    }
    static long DLL_CALLCONV tell(fi_handle handle) { return std::ftell(static_cast<std::FILE*>(handle)); }

    int m_fd;
    std::string m_name;
};

// One load: the file, the `Input` settings and the limits, and the first reason found to fail.
struct Load {
    const Source& source;
    const LoadLimits& limits;
    Failure failure; // set by a step that refuses the file before any decoder ran on it
    const PreviewRoute& route;
    bool handedOver = false; // the embedded preview went to the route's hand-over
    std::string camera;      // as LibRaw names it, when it recognised the file
};

Bitmap decodeRaw(const Source& source, int flags)
{
    return source.decode(FIF_RAW, flags);
}

// Whether the JPEG preview `stored`, whose header load gave `header` and `messages` messages, goes
// to the route's hand-over instead of being decoded here: only when the decode here would be the
// last step of the preview (upright as stored, a fair stand-in) and nothing said so far decides the
// file's failure, and when the header load said nothing (what it says about the markers the decode
// would say again, with the pixels).
bool handedOver(const RawPreview& stored, Bitmap& header, int messages, Load& load)
{
    PreviewHandOver* handOver = load.route.handOver;
    const DecoderReport* report = currentDecoderReport();
    if (!handOver || !report || messages != 0 || stored.orientation != 1) return false;
    if (report->outOfMemory || report->dataEndedEarly() || !report->damage.empty()) return false;
    const unsigned fullLongSide = std::max(stored.fullWidth, stored.fullHeight);
    if (2 * std::max(FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get())) < fullLongSide)
        return false;
    if (!handOver->take(stored, header, load.limits)) return false;
    handOver->report = *report;
    load.handedOver = true;
    return true;
}

// A JPEG in memory, read as the JPEG decoder reads it, after its header has shown that its size
// is allowed. `flags` as for FreeImage's JPEG decoder. A preview the route's hand-over takes gives
// its header only.
Bitmap decodeJpegMemory(const RawPreview& stored, int flags, Load& load)
{
    const unsigned char* data = stored.data;
    const std::size_t size = stored.size;
    if (size > std::numeric_limits<DWORD>::max()) return {};
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
    if (!memory) return {};
    Bitmap image;
    DecoderReport* report = currentDecoderReport();
    const int messagesBefore = report ? report->messages : 0;
    if (Bitmap header(FreeImage_LoadFromMemory(FIF_JPEG, memory, flags | FIF_LOAD_NOPIXELS)); header) {
        load.failure = checkPictureSize(FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get()),
                                        load.limits);
        const int messages = report ? report->messages - messagesBefore : 0;
        if (load.failure.ok() && handedOver(stored, header, messages, load)) {
            FreeImage_CloseMemory(memory);
            return header;
        }
        if (load.failure.ok()) {
            FreeImage_SeekMemory(memory, 0, SEEK_SET);
            if (report) report->reading = true;
            image.reset(FreeImage_LoadFromMemory(FIF_JPEG, memory, flags));
            if (report) report->reading = false;
        }
    }
    FreeImage_CloseMemory(memory);
    return image;
}

// The embedded preview as stored in the file (not turned): a JPEG through the JPEG decoder, an
// uncompressed one copied to 24 bits.
Bitmap previewAsStored(const RawPreview& preview, Load& load)
{
    if (preview.kind == RawPreview::Kind::Jpeg) {
        // No JPEG_EXIFROTATE: the EXIF block is either LibRaw's copy of the RAW's orientation or the
        // preview's own, and the RAW's is applied afterwards, as the full decode applies it.
        return decodeJpegMemory(preview, JPEG_ACCURATE, load);
    }
    if (preview.kind != RawPreview::Kind::Pixels) return {};
    load.failure = checkPictureSize(preview.width, preview.height, load.limits);
    if (load.failure.failed()) return {};
    Bitmap image(FreeImage_Allocate(static_cast<int>(preview.width), static_cast<int>(preview.height), 24,
                                    FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (!image) return {};
    const unsigned bytesPerSample = preview.bitsPerSample / 8;
    // Of a 16-bit sample (native order, little-endian here) the high byte is kept.
    const unsigned high = bytesPerSample - 1;
    const unsigned g = preview.samples == 3 ? bytesPerSample : 0;
    const unsigned b = 2 * g;
    const unsigned char* in = preview.data;
    for (unsigned y = 0; y < preview.height; ++y) {
        BYTE* out = FreeImage_GetScanLine(image.get(), static_cast<int>(preview.height - 1 - y));
        for (unsigned x = 0; x < preview.width; ++x, out += 3, in += preview.samples * bytesPerSample) {
            out[FI_RGBA_RED] = in[high];
            out[FI_RGBA_GREEN] = in[g + high];
            out[FI_RGBA_BLUE] = in[b + high];
        }
    }
    return image;
}

// The embedded preview turned upright, or empty when the file has none, LibRaw cannot hand it out,
// it is larger than allowed (load.failure says so), or it is not a fair stand-in for the picture
// (its longer side under half the full image's). LibRaw tells the preview's kind and hands it out
// as stored, so nothing here guesses from sizes what a decoder did: FreeImage's own preview load
// falls back to a full decode (already upright) when there is no preview, turns a JPEG by the EXIF
// block LibRaw gives it, and hands an uncompressed preview out as stored, with nothing on the
// bitmap to tell these apart.
Bitmap embeddedPreview(Load& load)
{
    if (DecoderReport* report = currentDecoderReport()) report->beginDecode();
    const RawPreview stored = readRawPreview(load.source.fd(), load.source.name(), load.limits, load.failure);
    if (load.failure.failed()) return {};
    Bitmap preview = previewAsStored(stored, load);
    if (!preview) return {};
    if (load.handedOver) return preview; // checked before it went, and perhaps decoded smaller
    const unsigned fullLongSide = std::max(stored.fullWidth, stored.fullHeight);
    if (2 * std::max(FreeImage_GetWidth(preview.get()), FreeImage_GetHeight(preview.get())) < fullLongSide) {
        return {};
    }
    return applyOrientation(std::move(preview), stored.orientation);
}

// A file cut short, named by its camera where LibRaw knows it.
Failure truncated(const RawHeader& header)
{
    return Failure{FailureKind::Truncated, header.camera};
}

// Auto: the embedded preview when it is a fair stand-in for the picture, else the same decode as
// RGB 24-bit (which also reports why a file that is no RAW fails). A thumbnail is never blown up to
// the output. The preview comes out upright as the full decode does. (A file whose sensor data lies
// past its end has failed as truncated before, even when its preview is whole.)
Bitmap loadRawAuto(Load& load, const RawHeader& header)
{
    if (load.route.skip) return decodeRaw(load.source, RAW_DISPLAY);
    Bitmap preview = embeddedPreview(load);
    if (preview || load.failure.failed()) return preview;
    return decodeRaw(load.source, RAW_DISPLAY);
}

// A file LibRaw recognises but cannot decode: Auto converts its embedded preview where there is a
// fair one (and a debug run says so); otherwise it fails naming the camera and the cause, never
// as an unknown format.
Bitmap loadUnsupported(Load& load, const RawHeader& header, settings::RawLoadAs rawLoadAs)
{
    const Failure unsupported =
        header.unreadable
            ? Failure{FailureKind::CorruptData, header.camera + ": LibRaw cannot read its headers"}
            : Failure{FailureKind::Unsupported, header.camera + ": " + header.unsupported};
    if ((header.raw && header.dataPastEnd) || (!header.raw && header.cutShort)) {
        load.failure = truncated(header);
        return {};
    }
    const bool previewAllowed = rawLoadAs == RawLoadAs::Auto || rawLoadAs == RawLoadAs::PreviewOrHalfSize;
    if (header.raw && previewAllowed && !load.route.skip) {
        Bitmap preview = embeddedPreview(load);
        if (load.failure.failed()) return preview;
        if (preview) {
            if (engine::libraryMessagesShown())
                engine::writeLibraryText("LibRaw: " + header.camera + ": " + header.unsupported +
                                         "; its embedded preview is converted instead\n");
            return preview;
        }
    }
    load.failure = unsupported;
    return {};
}

Bitmap loadHalfSize(const Source& source, const RawHeader& full)
{
    if (!full.halvable) return decodeRaw(source, RAW_DISPLAY);
    Bitmap image = decodeRaw(source, RAW_DISPLAY | RAW_HALFSIZE);
    if (!image) return image;
    // Unmarked, the half-size picture would pass for the whole one.
    if (!markFullDecodeSize(image.get(), FullDecodeSize{full.width, full.height}))
        return decodeRaw(source, RAW_DISPLAY);
    return image;
}

// The camera-RAW decoder, after LibRaw's reading of the headers has shown every size the decode
// would allocate (sensor data, picture, embedded preview) within the limits.
Bitmap loadCameraRaw(Load& load, settings::RawLoadAs rawLoadAs)
{
    const RawHeader header = readRawHeader(load.source.fd(), load.source.name());
    load.failure = checkRawSizes(header, load.limits);
    if (load.failure.failed()) return {};
    load.camera = header.camera;
    if (!header.unsupported.empty()) return loadUnsupported(load, header, rawLoadAs);
    // Sensor data the headers place past the file's end: cut short, in every mode and even when
    // the embedded preview is whole (LibRaw's CR3 decoder, which checks the data's place before it
    // reads, would call it corrupt).
    if (header.raw && header.dataPastEnd) {
        load.failure = truncated(header);
        return {};
    }
    if (rawLoadAs == RawLoadAs::Auto) return loadRawAuto(load, header);
    if (rawLoadAs == RawLoadAs::Rgb24HalfSize) {
        if (!header.raw) return decodeRaw(load.source, RAW_DISPLAY);
        return loadHalfSize(load.source, header);
    }
    if (rawLoadAs == settings::RawLoadAs::PreviewOrHalfSize) {
        if (!header.raw) return decodeRaw(load.source, RAW_DISPLAY);
        if (load.route.skip) return loadHalfSize(load.source, header);
        Bitmap preview = embeddedPreview(load);
        if (preview || load.failure.failed()) return preview;
        return loadHalfSize(load.source, header);
    }
    return decodeRaw(load.source, rawLoadFlags(rawLoadAs));
}

Bitmap loadJpeg(Load& load)
{
    // Check the signature first: the JPEG decoder would otherwise complain about every RAW it is shown.
    if (!load.source.hasSignature(FIF_JPEG)) return {};
    const auto [width, height] = load.source.headerSize(FIF_JPEG);
    if (width == 0 || height == 0) return load.source.decode(FIF_JPEG, JPEG_ACCURATE | JPEG_EXIFROTATE);
    load.failure = checkPictureSize(width, height, load.limits);
    if (load.failure.failed()) return {};
    return load.source.decode(FIF_JPEG, JPEG_ACCURATE | JPEG_EXIFROTATE);
}

Bitmap importRawPixels(int fd, settings::RawLoadAs code, const settings::InputSettings& in,
                       const LoadLimits& limits, Failure* why);

// The input must be a regular file: a folder fails with the system's words, anything else that is
// no file (a pipe, a device, which a decoder would wait on or read without end) as not a file.

// What the last decode's report says about the file: `image`, whether it gave a picture.
// A decode that reports its data ended early fails even when it gave a picture: the rows it never
// read would come out black. One that complained about its data and went on gave a damaged picture.
Failure decodeFailure(const DecoderReport& report, bool image)
{
    if (report.outOfMemory) return Failure{FailureKind::OutOfMemory, report.memoryDetail};
    // FreeImage's words when it could not allocate the decoder itself.
    if (!image && report.lastMessage == "Memory allocation failed")
        return Failure{FailureKind::OutOfMemory, {}};
    // No decoder recognised the file (the camera-RAW decoder's words, or no words at all): whatever
    // it read past the end while it tried says nothing about the file.
    if (!image && (report.lastMessage.empty() ||
                   report.lastMessage.find("failed to open input stream") != std::string::npos))
        return Failure{FailureKind::UnknownFormat, {}};
    if (report.dataEndedEarly()) return Failure{FailureKind::Truncated, {}};
    if (image && !report.damage.empty()) return Failure{FailureKind::DamagedData, report.damage};
    if (image) return {};
    return Failure{FailureKind::CorruptData, report.lastMessage};
}

} // namespace

int rawLoadFlags(settings::RawLoadAs rawLoadAs)
{
    switch (rawLoadAs) {
    case RawLoadAs::Auto:
        return RAW_PREVIEW;
    case RawLoadAs::Rgb24:
        return RAW_DISPLAY;
    case RawLoadAs::Rgb48Half:
        return RAW_HALFSIZE;
    default:
        return RAW_DEFAULT;
    }
}

namespace {

// `load` on the file `path` names, opened for it and closed after it; a file that cannot be opened
// fails with the reason openInput gives.
template <typename LoadFromFd> Bitmap loadOpened(const std::string& path, Failure* why, LoadFromFd load)
{
    Failure failure;
    const platform::UniqueFd fd = engine::openInput(path, failure);
    if (!fd) {
        if (why) *why = std::move(failure);
        return {};
    }
    return load(fd.get());
}

} // namespace

Bitmap loadImage(const std::string& path, const settings::InputSettings& in, Failure* why,
                 const LoadLimits& limits) noexcept
{
    const WholeDevelops whole; // no slot to wait for: the picture comes whole
    return loadOpened(path, why, [&](int fd) { return loadImageFrom(fd, path, in, why, limits); });
}

Failure handedOverPreviewFailure(const DecoderReport& report)
{
    // The preview's header has passed the limits, and its decode made a picture.
    return decodeFailure(report, true);
}

Bitmap loadImageFrom(int fd, const std::string& name, const settings::InputSettings& in, Failure* why,
                     const LoadLimits& limits, const PreviewRoute& route) noexcept
{
    Failure failure;
    Bitmap image;
    try {
        engine::initialiseLibraries();
        failure = checkReadable(fd);
        if (failure.ok()) {
            DecoderReport report;
            const DecoderReportScope collect(report);
            // A file that no real decoder reads fails: it is never passed off as raw pixel data
            // unless the user chose raw pixel import.
            Failure importFailure;
            if (in.rawLoadAs == RawLoadAs::RawBits8 || in.rawLoadAs == RawLoadAs::RawBits16) {
                image = importRawBits(fd, in.rawLoadAs, in, &importFailure, limits);
            }
            if (!image && importFailure.kind != FailureKind::PictureTooLarge) {
                const Source source(fd, name);
                Load load{source, limits, {}, route, false, {}};
                image = loadCameraRaw(load, in.rawLoadAs);
                if (!image && load.failure.ok()) image = loadJpeg(load);
                failure =
                    load.failure.failed() ? std::move(load.failure) : decodeFailure(report, image != nullptr);
                // A file whose camera LibRaw recognised is named by it when its decode fails.
                if (!load.camera.empty() && failure.failed() && failure.kind != FailureKind::DamagedData &&
                    failure.detail.empty())
                    failure.detail = load.camera;
                // The raw import's own reason (too large, nothing after the header) says more
                // than "unknown format" once the decoders have refused the file too.
                if (failure.kind == FailureKind::UnknownFormat && importFailure.failed())
                    failure = std::move(importFailure);
                // A decoder that made a picture of a size nobody allowed (its headers said less).
                if (failure.ok() && image)
                    failure = checkPictureSize(FreeImage_GetWidth(image.get()),
                                               FreeImage_GetHeight(image.get()), limits);
                const bool kept = failure.kind == FailureKind::DamagedData && limits.keepDamaged;
                if (failure.failed() && !kept) image.reset();
            } else if (!image) {
                failure = std::move(importFailure);
            }
        }
    } catch (const std::bad_alloc&) {
        image.reset();
        failure = Failure{FailureKind::OutOfMemory, {}};
    } catch (const std::exception& e) { // filesystem errors: the file fails
        image.reset();
        failure = Failure{FailureKind::Unreadable, e.what()};
    }
    if (why) *why = std::move(failure);
    return image;
}

namespace {

// The format of a picture file: the first of FreeImage's decoders (in its own order) that knows
// the file's signature, else the one its extension names; FIF_RAW for a camera RAW, FIF_UNKNOWN
// when neither says. FreeImage's RAW decoder is never asked: it would open the file with the
// LibRaw inside FreeImage.
FREE_IMAGE_FORMAT pictureFormat(const Source& source)
{
    const int count = FreeImage_GetFIFCount();
    for (int i = 0; i < count; ++i) {
        const auto format = static_cast<FREE_IMAGE_FORMAT>(i);
        if (format != FIF_RAW && FreeImage_FIFSupportsReading(format) && source.hasSignature(format))
            return format;
    }
    const FREE_IMAGE_FORMAT named = FreeImage_GetFIFFromFilename(source.name().c_str());
    return named != FIF_UNKNOWN && FreeImage_FIFSupportsReading(named) ? named : FIF_RAW;
}

} // namespace

Bitmap loadPictureFrom(int fd, const std::string& name, Failure* why, const LoadLimits& limits) noexcept
{
    Failure failure;
    Bitmap image;
    try {
        engine::initialiseLibraries();
        failure = checkReadable(fd);
        const Source source(fd, name);
        const FREE_IMAGE_FORMAT format = failure.ok() ? pictureFormat(source) : FIF_UNKNOWN;
        if (format == FIF_RAW) {
            // A camera RAW is developed by the helper's own decoder, as RGB 24-bit loads it.
            settings::InputSettings in;
            in.rawLoadAs = RawLoadAs::Rgb24;
            return loadImageFrom(fd, name, in, why, limits);
        }
        if (failure.ok()) {
            DecoderReport report;
            const DecoderReportScope collect(report);
            // The size from the headers first where the decoder can read them alone.
            if (FreeImage_FIFSupportsNoPixels(format)) {
                const auto [width, height] = source.headerSize(format);
                if (width != 0 && height != 0) failure = checkPictureSize(width, height, limits);
            }
            if (failure.ok()) {
                image = source.decode(format, 0);
                failure = decodeFailure(report, image != nullptr);
                if (failure.ok() && image && !FreeImage_HasPixels(image.get()))
                    failure = Failure{FailureKind::UnknownFormat, {}};
                if (failure.ok() && image)
                    failure = checkPictureSize(FreeImage_GetWidth(image.get()),
                                               FreeImage_GetHeight(image.get()), limits);
                const bool kept = failure.kind == FailureKind::DamagedData && limits.keepDamaged;
                if (failure.failed() && !kept) image.reset();
            }
        }
    } catch (const std::bad_alloc&) {
        image.reset();
        failure = Failure{FailureKind::OutOfMemory, {}};
    } catch (const std::exception& e) {
        image.reset();
        failure = Failure{FailureKind::Unreadable, e.what()};
    }
    if (why) *why = std::move(failure);
    return image;
}

Bitmap importRawBits(const std::string& path, settings::RawLoadAs code, const settings::InputSettings& in,
                     Failure* why, const LoadLimits& limits) noexcept
{
    return loadOpened(path, why, [&](int fd) { return importRawBits(fd, code, in, why, limits); });
}

Bitmap importRawBits(int fd, settings::RawLoadAs code, const settings::InputSettings& in, Failure* why,
                     const LoadLimits& limits) noexcept
{
    try {
        return importRawPixels(fd, code, in, limits, why);
    } catch (const std::bad_alloc&) {
        if (why) *why = Failure{FailureKind::OutOfMemory, {}};
        return {};
    }
}

namespace {

Bitmap importRawPixels(int fd, settings::RawLoadAs code, const settings::InputSettings& in,
                       const LoadLimits& limits, Failure* why)
{
    auto fail = [why](Failure failure) {
        if (why) *why = std::move(failure);
        return Bitmap();
    };
    if (code != RawLoadAs::RawBits8 && code != RawLoadAs::RawBits16)
        return fail(Failure{FailureKind::UnknownFormat, {}});
    const int bpp = code == RawLoadAs::RawBits8 ? 8 : 16;
    const unsigned redMask = code == RawLoadAs::RawBits8 ? 0xFF0000 : 0xF800;
    const unsigned greenMask = code == RawLoadAs::RawBits8 ? 0x00FF00 : 0x07E0;
    const unsigned blueMask = code == RawLoadAs::RawBits8 ? 0x0000FF : 0x001F;

    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(systemFailure(FailureKind::Unreadable, errno));
    const auto fileLength = static_cast<std::uint64_t>(info.st_size);
    if (in.rawHeaderSize < 0) return fail(Failure{FailureKind::UnknownFormat, {}});
    const std::int64_t dataLength = static_cast<std::int64_t>(fileLength) - in.rawHeaderSize;
    if (dataLength <= 0) return fail(Failure{FailureKind::Truncated, "no pixel data after the header"});

    std::int64_t width = in.rawImageWidth;
    std::int64_t height = in.rawImageHeight;
    if (width == 0 || height == 0) {
        width = height = std::llround(std::sqrt(static_cast<double>(dataLength) / (bpp / 8.0)));
    }
    const std::int64_t pitch = width * (bpp / 8);
    // Check the size before anything is allocated: a typo in the width must not take the machine down.
    if (width <= 0 || height <= 0) return fail(Failure{FailureKind::UnknownFormat, {}});
    if (pitch > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max() ||
        pitch > kMaxRawImportBytes / height) {
        return fail(Failure{FailureKind::OutOfMemory, "pixel data larger than the 1 GiB allowed"});
    }
    if (Failure tooLarge =
            checkPictureSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits);
        tooLarge.failed())
        return fail(std::move(tooLarge));

    File file(openStream(fd));
    if (!file) return fail(systemFailure(FailureKind::Unreadable, errno));
    if (std::fseek(file.get(), in.rawHeaderSize, SEEK_SET) != 0)
        return fail(systemFailure(FailureKind::Unreadable, errno));
    // The rows go straight from the file into the bitmap, first row on top, with no second
    // full-size buffer. The bitmap starts zeroed, so rows past the end of the data stay 0.
    Bitmap image(FreeImage_AllocateT(FIT_BITMAP, static_cast<int>(width), static_cast<int>(height), bpp,
                                     redMask, greenMask, blueMask));
    if (!image) return fail(Failure{FailureKind::OutOfMemory, {}});
    std::int64_t remaining = dataLength;
    for (std::int64_t row = 0; row < height && remaining > 0; ++row) {
        BYTE* line = FreeImage_GetScanLine(image.get(), static_cast<int>(height - 1 - row));
        const auto count = static_cast<std::size_t>(std::min(pitch, remaining));
        if (std::fread(line, 1, count, file.get()) != count) {
            return fail(std::ferror(file.get()) ? systemFailure(FailureKind::Unreadable, errno)
                                                : Failure{FailureKind::Truncated, {}});
        }
        remaining -= static_cast<std::int64_t>(count);
    }
    if (why) *why = Failure{};
    return image;
}

} // namespace

} // namespace decoder
