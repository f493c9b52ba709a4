#include "decoder/raw_preview.h"

#include "engine/decode/library_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace decoder {

using engine::checkPictureSize;
using engine::currentDecoderReport;
using engine::DecoderReport;
using engine::noteShortRead;

namespace {

// LibRaw's flip code (dcraw's transpose / mirror-rows / mirror-columns bits) as the EXIF
// orientation that names the same turn.
int exifOrientation(int libRawFlip)
{
    switch (libRawFlip) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 3;
    case 4:
        return 5;
    case 5:
        return 8;
    case 6:
        return 6;
    case 7:
        return 7;
    default:
        return 1;
    }
}

// LibRaw's input: a stdio stream on the caller's descriptor, read as LibRaw's own file stream reads.
// What LibRaw asks for past the end of the file reads as zeros and is noted in the decoder report,
// so a cut file never hands out memory that was not read.
class DescriptorStream final : public LibRaw_abstract_datastream {
  public:
    DescriptorStream(int fd, std::string name) : m_file(openStream(fd)), m_name(std::move(name))
    {
        struct stat info {};
        if (fstat(fd, &info) == 0) m_size = info.st_size;
    }
    ~DescriptorStream() override
    {
        if (m_file) std::fclose(m_file);
    }
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

    int valid() override { return m_file != nullptr; }
    int read(void* buffer, size_t size, size_t count) override
    {
        const size_t got = fread_unlocked(buffer, size, count, m_file);
        if (got < count && size > 0) {
            std::memset(static_cast<char*>(buffer) + got * size, 0, (count - got) * size);
            noteShortRead(static_cast<std::int64_t>((count - got) * size));
            m_pastEnd = true;
        }
        return static_cast<int>(got);
    }
    // LibRaw asked for bytes past the end of the file.
    [[nodiscard]] bool readPastEnd() const { return m_pastEnd; }
    int seek(INT64 offset, int origin) override { return fseeko(m_file, offset, origin); }
    INT64 tell() override { return ftello(m_file); }
    INT64 size() override { return m_size; }
    int get_char() override
    {
        const int c = getc_unlocked(m_file);
        if (c == EOF) m_pastEnd = true;
        return c;
    }
    char* gets(char* text, int size) override { return std::fgets(text, size, m_file); }
    int scanf_one(const char* format, void* value) override { return std::fscanf(m_file, format, value); }
    int eof() override { return std::feof(m_file); }
    const char* fname() override { return m_name.c_str(); }

  private:
    std::FILE* m_file;
    std::string m_name;
    INT64 m_size = 0;
    bool m_pastEnd = false;
};

// LibRaw on the stream, its headers parsed; nullptr when LibRaw does not know the file. Some
// hundred kilobytes: not on the stack.
struct OpenRaw {
    std::unique_ptr<DescriptorStream> stream;
    std::unique_ptr<LibRaw> raw;
};

// `opened`, when given, is LibRaw's answer; the object is then kept even when it failed, for the
// camera it recognised.
OpenRaw openRaw(int fd, const std::string& name, int* opened = nullptr)
{
    OpenRaw open;
    open.stream = std::make_unique<DescriptorStream>(fd, name);
    if (!open.stream->valid()) return {};
    open.raw = std::make_unique<LibRaw>();
    open.raw->set_dataerror_handler(rawDataError, nullptr);
    const int result = open.raw->open_datastream(open.stream.get());
    if (opened) {
        *opened = result;
        return open;
    }
    if (result != LIBRAW_SUCCESS) return {};
    return open;
}

// The camera LibRaw recognised in the headers it read ("Canon EOS R5"), empty when none.
std::string cameraName(const LibRaw& raw)
{
    const libraw_iparams_t& id = raw.imgdata.idata;
    std::string make(id.make, strnlen(id.make, sizeof id.make));
    std::string model(id.model, strnlen(id.model, sizeof id.model));
    if (make.empty()) return model;
    if (model.empty()) return make;
    return make + " " + model;
}

// Nikon's high-efficiency NEF compressions (the makernotes' NEFCompression values).
bool nikonHighEfficiency(const LibRaw& raw)
{
    const unsigned compression = raw.imgdata.makernotes.nikon.NEFCompression;
    return raw.imgdata.idata.maker_index == LIBRAW_CAMERAMAKER_Nikon &&
           (compression == 13 || compression == 14);
}

// Why LibRaw cannot decode a file whose camera it recognised; `opened` is its answer to the
// headers. Empty when it can.
std::string unsupportedCause(LibRaw& raw, int opened)
{
    if (nikonHighEfficiency(raw)) return "high-efficiency compression, which LibRaw does not decode";
    libraw_decoder_info_t info{};
    const bool known = opened == LIBRAW_SUCCESS && raw.get_decoder_info(&info) == LIBRAW_SUCCESS;
    if (known && (info.decoder_flags & LIBRAW_DECODER_UNSUPPORTED_FORMAT) != 0) {
        const std::string decoder = info.decoder_name ? info.decoder_name : "";
        if (decoder.find("jxl") != std::string::npos)
            return "JPEG XL compression, which LibRaw does not decode";
        if (decoder.find("vc5") != std::string::npos)
            return "GoPro VC-5 compression, which LibRaw does not decode";
        return "a compression LibRaw does not decode";
    }
    if (opened == LIBRAW_SUCCESS) return {};
    return "a camera or format LibRaw " + std::to_string(LIBRAW_MAJOR_VERSION) + "." +
           std::to_string(LIBRAW_MINOR_VERSION) + "." + std::to_string(LIBRAW_PATCH_VERSION) +
           " does not know";
}

// Whether LibRaw's camera list names the camera of `make` and `model`: as it stands, followed by a
// note ("Sony ILCE-7M4 (A7 IV)"), or as one of the names an entry gives ("Canon EOS 550D / Rebel
// T2i / Kiss X4"); letters compared without case.
bool listedCamera(std::string make, std::string model)
{
    const auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    make = lower(std::move(make));
    model = lower(std::move(model));
    if (make.empty() || model.empty()) return false;
    for (const char** name = LibRaw::cameraList(); name && *name; ++name) {
        const std::string listed = lower(*name);
        if (!listed.starts_with(make + " ")) continue;
        std::string rest = listed.substr(make.size() + 1);
        if (const std::size_t note = rest.find(" ("); note != std::string::npos) rest.resize(note);
        for (std::size_t start = 0;;) {
            const std::size_t end = rest.find(" / ", start);
            const std::string alias =
                rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!alias.empty() && (model == alias || model.ends_with(" " + alias))) return true;
            if (end == std::string::npos) break;
            start = end + 3;
        }
    }
    return false;
}

// Reads `size` bytes at `offset` of the file; false when they are not all there.
bool readAt(int fd, std::uint64_t offset, void* into, std::size_t size)
{
    return pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// For a TIFF-based RAW (DNG, NEF, ...): whether the strips or tiles of any image its directories
// list (IFD0, the ones after it, their sub-directories) end past `fileSize`. A file cut short loses
// them; LibRaw's headers alone do not tell where a tiled image ends. Reads the directories only.
bool tiffDataPastEnd(int fd, std::uint64_t fileSize)
{
    unsigned char head[8];
    if (!readAt(fd, 0, head, sizeof head)) return false;
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M')) return false;
    const auto u16 = [little](const unsigned char* b) {
        return little ? unsigned(b[0] | b[1] << 8) : unsigned(b[0] << 8 | b[1]);
    };
    const auto u32 = [little](const unsigned char* b) {
        return little ? std::uint32_t(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24)
                      : std::uint32_t(std::uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
    };
    if (u16(head + 2) != 42) return false;
    // The values of an entry (SHORT or LONG), at most `limit` of them.
    const auto values = [&](const unsigned char* entry, std::vector<std::uint64_t>& out) {
        const unsigned type = u16(entry + 2);
        const std::uint32_t count = u32(entry + 4);
        const unsigned width = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
        out.clear();
        if (width == 0 || count == 0 || count > (1u << 20)) return;
        std::vector<unsigned char> raw(std::size_t{count} * width);
        if (raw.size() <= 4)
            std::memcpy(raw.data(), entry + 8, raw.size());
        else if (!readAt(fd, u32(entry + 8), raw.data(), raw.size()))
            return;
        for (std::uint32_t i = 0; i < count; ++i)
            out.push_back(width == 2 ? u16(&raw[i * 2]) : u32(&raw[i * 4]));
    };
    std::vector<std::uint64_t> pending{u32(head + 4)}, seen, offsets, counts, subs;
    while (!pending.empty() && seen.size() < 64) {
        const std::uint64_t at = pending.back();
        pending.pop_back();
        if (at == 0 || at + 2 > fileSize || std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
        seen.push_back(at);
        unsigned char countBytes[2];
        if (!readAt(fd, at, countBytes, 2)) continue;
        const unsigned entries = u16(countBytes);
        std::vector<unsigned char> table(std::size_t{entries} * 12 + 4);
        if (entries == 0 || entries > 4096 || !readAt(fd, at + 2, table.data(), table.size())) continue;
        std::vector<std::uint64_t> starts, lengths;
        for (unsigned i = 0; i < entries; ++i) {
            const unsigned char* entry = &table[std::size_t{i} * 12];
            switch (u16(entry)) {
            case 273: // StripOffsets
            case 324: // TileOffsets
                values(entry, starts);
                break;
            case 279: // StripByteCounts
            case 325: // TileByteCounts
                values(entry, lengths);
                break;
            case 330: // SubIFDs
                values(entry, subs);
                pending.insert(pending.end(), subs.begin(), subs.end());
                break;
            default:
                break;
            }
        }
        for (std::size_t i = 0; i < std::min(starts.size(), lengths.size()); ++i)
            if (starts[i] + lengths[i] > fileSize) return true;
        pending.push_back(u32(&table[std::size_t{entries} * 12]));
    }
    return false;
}

} // namespace

std::FILE* openStream(int fd)
{
    if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    std::FILE* file = fdopen(own, "rb");
    if (!file) close(own);
    return file;
}

namespace {

// Whether the file begins with a JPEG's start-of-image marker and the marker after it.
bool startsAsJpeg(int fd)
{
    unsigned char head[3] = {};
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == 0xFF &&
           head[1] == 0xD8 && head[2] == 0xFF;
}

} // namespace

RawHeader readRawHeader(int fd, const std::string& name)
{
    RawHeader header;
    int opened = LIBRAW_UNSPECIFIED_ERROR;
    const OpenRaw open = openRaw(fd, name, &opened);
    if (!open.raw) return header;
    LibRaw& raw = *open.raw;
    header.camera = cameraName(raw);
    if (opened != LIBRAW_SUCCESS) {
        // A file LibRaw knows by its headers but cannot take (a body newer than the library, a
        // compression it lacks) names the camera; one it does not know at all stays unknown.
        // A JPEG carries its camera's EXIF too: it is a picture for the JPEG decoder, not a RAW.
        if (!header.camera.empty() && opened == LIBRAW_FILE_UNSUPPORTED && !startsAsJpeg(fd)) {
            header.unsupported = unsupportedCause(raw, opened);
            // A camera LibRaw lists whose file it cannot take is broken (or cut short), not too new.
            // LibRaw decodes a DNG by its format, whatever the camera.
            const libraw_iparams_t& id = raw.imgdata.idata;
            header.unreadable = !nikonHighEfficiency(raw) &&
                                (id.dng_version != 0 ||
                                 listedCamera(std::string(id.make, strnlen(id.make, sizeof id.make)),
                                              std::string(id.model, strnlen(id.model, sizeof id.model))));
            header.cutShort = open.stream->readPastEnd();
        }
        return header;
    }
    header.unsupported = unsupportedCause(raw, opened);
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    header.raw = true;
    header.storedWidth = s.width;
    header.storedHeight = s.height;
    const bool turned = (s.flip & 4) != 0;
    header.width = turned ? s.height : s.width;
    header.height = turned ? s.width : s.height;
    header.rawWidth = s.raw_width;
    header.rawHeight = s.raw_height;
    header.orientation = exifOrientation(s.flip);
    header.halvable = raw.imgdata.idata.filters != 0 && s.pixel_aspect == 1.0 && raw.is_fuji_rotated() == 0;
    // The preview's kind is known only once it is unpacked; its size and length come with the
    // headers.
    const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
    if (thumb.tlength > 0) {
        header.previewWidth = thumb.twidth;
        header.previewHeight = thumb.theight;
    }
    const libraw_internal_data_t* internal = raw.get_internal_data_pointer();
    const INT64 fileSize = open.stream->size();
    const INT64 dataOffset = internal->unpacker_data.data_offset;
    // Of an image in several tiles LibRaw keeps where the tables of tile offsets and byte counts
    // lie, not where the data lies and how long it is: the tables are followed below.
    const bool tiled =
        internal->unpacker_data.tile_width < INT_MAX || internal->unpacker_data.tile_length < INT_MAX;
    const INT64 dataSize = tiled ? 0 : internal->unpacker_data.data_size;
    header.dataPastEnd = dataOffset >= fileSize || (dataSize > 0 && dataOffset + dataSize > fileSize) ||
                         tiffDataPastEnd(fd, static_cast<std::uint64_t>(fileSize));
    return header;
}

Failure checkRawSizes(const RawHeader& header, const LoadLimits& limits)
{
    if (!header.raw) return {};
    for (const auto& [w, h] :
         {std::pair{header.rawWidth, header.rawHeight}, std::pair{header.storedWidth, header.storedHeight},
          std::pair{header.previewWidth, header.previewHeight}}) {
        if (Failure tooLarge = checkPictureSize(w, h, limits); tooLarge.failed()) return tooLarge;
    }
    return {};
}

RawPreview readRawPreview(int fd, const std::string& name, const LoadLimits& limits, Failure& why)
{
    RawPreview preview;
    const OpenRaw open = openRaw(fd, name);
    if (!open.raw) return preview;
    LibRaw& raw = *open.raw;
    preview.fullWidth = raw.imgdata.sizes.width;
    preview.fullHeight = raw.imgdata.sizes.height;
    preview.orientation = exifOrientation(raw.imgdata.sizes.flip);
    const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
    if (thumb.tlength == 0) return preview;
    why = checkPictureSize(thumb.twidth, thumb.theight, limits);
    if (why.failed()) return preview;
    // The preview's bytes must all be in the file: LibRaw would hand out what it did not read.
    const libraw_internal_data_t* internal = raw.get_internal_data_pointer();
    if (internal->internal_data.toffset < 0 ||
        internal->internal_data.toffset + static_cast<INT64>(thumb.tlength) > open.stream->size()) {
        return preview;
    }
    DecoderReport* report = currentDecoderReport();
    const bool wasReading = report && report->reading;
    if (report) report->reading = true;
    const int unpacked = raw.unpack_thumb();
    if (report) report->reading = wasReading;
    if (unpacked != LIBRAW_SUCCESS) return preview;
    int error = 0;
    libraw_processed_image_t* made = raw.dcraw_make_mem_thumb(&error);
    if (!made) return preview;
    preview.owner = std::shared_ptr<const void>(made, [](const void* t) {
        LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(const_cast<void*>(t)));
    });
    preview.data = made->data;
    preview.size = made->data_size;
    if (made->type == LIBRAW_IMAGE_JPEG) {
        preview.kind = RawPreview::Kind::Jpeg;
        return preview;
    }
    const std::size_t bytes = std::size_t{made->width} * made->height * made->colors * (made->bits / 8u);
    if (made->type != LIBRAW_IMAGE_BITMAP || (made->colors != 1 && made->colors != 3) ||
        (made->bits != 8 && made->bits != 16) || made->width == 0 || made->height == 0 ||
        bytes > made->data_size) {
        return preview; // a kind or layout nothing here reads
    }
    preview.kind = RawPreview::Kind::Pixels;
    preview.width = made->width;
    preview.height = made->height;
    preview.samples = made->colors;
    preview.bitsPerSample = made->bits;
    return preview;
}

void printCameraList(std::FILE* out)
{
    for (const char** name = LibRaw::cameraList(); name && *name; ++name)
        std::fprintf(out, "%s\n", *name);
}

int cameraCount()
{
    return LibRaw::cameraCount();
}

} // namespace decoder
