#include "decoder/libraw_session.h"

#include "decoder/raw_preview.h"
#include "engine/decode/library_messages.h"

#include <libraw/libraw.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace decoder {

namespace {

// The file as LibRaw reads it, each call answered exactly as FreeImage's RAW decoder answers it
// (one byte at a time for characters and lines, its own number scanner, no file name), so that
// LibRaw sees the same bytes, short reads and end of file on both paths.
class FileStream final : public LibRaw_abstract_datastream {
  public:
    explicit FileStream(const FileAccess& file) : m_file(file)
    {
        const long start = m_file.tell(m_file.handle);
        m_file.seek(m_file.handle, 0, SEEK_END);
        m_end = m_file.tell(m_file.handle);
        m_size = m_end - start;
        m_file.seek(m_file.handle, start, SEEK_SET);
    }

    int valid() override { return m_file.read && m_file.handle; }
    int read(void* buffer, size_t size, size_t count) override
    {
        return static_cast<int>(
            m_file.read(buffer, static_cast<unsigned>(size), static_cast<unsigned>(count), m_file.handle));
    }
    int seek(INT64 offset, int origin) override
    {
        return m_file.seek(m_file.handle, static_cast<long>(offset), origin);
    }
    INT64 tell() override { return m_file.tell(m_file.handle); }
    INT64 size() override { return m_size; }
    int get_char() override
    {
        int c = 0;
        if (!m_file.read(&c, 1, 1, m_file.handle)) return -1;
        return c;
    }
    char* gets(char* text, int length) override
    {
        std::memset(text, 0, static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) {
            if (!m_file.read(&text[i], 1, 1, m_file.handle)) return nullptr;
            if (text[i] == '\n') break;
        }
        return text;
    }
    // A word up to and with the first '0', line end, space or tab, then scanned.
    int scanf_one(const char* format, void* value) override
    {
        std::string word;
        for (;;) {
            char c = 0;
            if (m_file.read(&c, 1, 1, m_file.handle) != 1) return 0;
            word.push_back(c);
            if (c == '0' || c == '\n' || c == ' ' || c == '\t') break;
        }
        return std::sscanf(word.c_str(), format, value);
    }
    int eof() override { return m_file.tell(m_file.handle) >= m_end; }

  private:
    FileAccess m_file;
    long m_end = 0;
    INT64 m_size = 0;
};

// LibRaw says it could not allocate by its answer only: noted in the calling thread's report, as a
// decoder's failed allocation is.
void noteOutOfMemory(int answer, const char* where)
{
    engine::DecoderReport* report = engine::currentDecoderReport();
    if (answer != LIBRAW_UNSUFFICIENT_MEMORY || !report) return;
    report->outOfMemory = true;
    report->memoryDetail = where;
}

// LibRaw with ways to give memory back early: the sensor data once the developed picture has been
// made from it, and the developed picture's 8 bytes a pixel once it has been written out smaller.
class Developer final : public LibRaw {
  public:
    Developer()
    {
        set_progress_handler(&Developer::onProgress, this);
        set_dataerror_handler(rawDataError, nullptr);
    }

    void freeSensorData()
    {
        if (imgdata.rawdata.raw_alloc) free(imgdata.rawdata.raw_alloc);
        imgdata.rawdata.raw_alloc = nullptr;
        imgdata.rawdata.raw_image = nullptr;
        imgdata.rawdata.color3_image = nullptr;
        imgdata.rawdata.color4_image = nullptr;
        imgdata.rawdata.float_image = nullptr;
        imgdata.rawdata.float3_image = nullptr;
        imgdata.rawdata.float4_image = nullptr;
    }

    // Writes the developed picture over the start of its own buffer, its first row first and each
    // next `pitch` bytes further, and gives the pages of the buffer's rest back to the system. Only
    // a picture stored upright qualifies: each output pixel then lands at or before the bytes it is
    // made of, which LibRaw's writer has read by then, except the very first pixel's blue, written
    // before its red is read (at 8 bits, blue first), which is made again from a copy. False when
    // the picture does not qualify; nothing is changed then.
    bool writeOverItself(long pitch, bool blueFirst, long& bytes)
    {
        int w = 0, h = 0, colors = 0, bits = 0;
        get_mem_image_format(&w, &h, &colors, &bits);
        const std::size_t capacity = pictureCapacity();
        if (imgdata.sizes.flip != 0 || !imgdata.image || w <= 0 || h <= 0 || colors != 3 ||
            (bits != 8 && bits != 16) ||
            std::size_t(w) * h > std::size_t(imgdata.sizes.iheight) * imgdata.sizes.iwidth ||
            pitch < long(w) * colors * (bits / 8) || std::size_t(h) * pitch > capacity ||
            long(h - 1) * pitch > INT_MAX)
            return false;
        ushort first[4];
        std::memcpy(first, imgdata.image[0], sizeof first);
        if (copy_mem_image(imgdata.image, static_cast<int>(pitch), blueFirst ? 1 : 0) != LIBRAW_SUCCESS)
            return false;
        if (bits == 8 && blueFirst) {
            auto* out = reinterpret_cast<unsigned char*>(imgdata.image);
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<unsigned char>(imgdata.color.curve[first[2 - c]] >> 8);
        }
        bytes = long(h) * pitch;
        dropPages(static_cast<std::size_t>(bytes), capacity);
        return true;
    }

    // Gives the whole pages between `from` and `to` bytes into LibRaw's picture buffer back to the
    // system; the allocator's own words about the block, before and after it, stay.
    void dropPages(std::size_t from, std::size_t to) const
    {
        if (!imgdata.image) return;
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto base = reinterpret_cast<std::uintptr_t>(imgdata.image);
        const std::uintptr_t first = (base + from + page - 1) / page * page;
        const std::uintptr_t last = (base + to) / page * page;
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }

    [[nodiscard]] std::size_t pictureCapacity() const
    {
        return std::size_t(imgdata.sizes.iheight) * imgdata.sizes.iwidth * sizeof *imgdata.image;
    }

    [[nodiscard]] const unsigned char* pictureBytes() const
    {
        return reinterpret_cast<const unsigned char*>(imgdata.image);
    }

    // Why the unpacked sensor data cannot be the picture the headers describe, or null. LibRaw
    // develops such data without a word: a file whose data is all zeros comes out black, one
    // whose bits per sample or tile size was changed comes out as noise or stripes.
    [[nodiscard]] const char* brokenStructure() const
    {
        const auto& unpacker = libraw_internal_data.unpacker_data;
        const auto& raw = imgdata.rawdata;
        // A TIFF-based file names its bits per sample; 0 leaves the decoder guessing.
        if (libraw_internal_data.identify_data.tiff_nifds > 0 && unpacker.tiff_bps == 0 &&
            !imgdata.idata.is_foveon && raw.raw_image)
            return "bits per sample is 0";
        // Tiles are whole JPEG blocks, multiples of 8 pixels both ways (TIFF asks for 16, but
        // cameras write 1032 x 2176); LibRaw's "no tiles" is 0 or all ones.
        const auto tiled = [](unsigned side) { return side != 0 && side != ~0u && side != INT_MAX; };
        if ((tiled(unpacker.tile_width) || tiled(unpacker.tile_length)) &&
            (unpacker.tile_width % 8 != 0 || unpacker.tile_length % 8 != 0 || unpacker.tile_width == 0 ||
             unpacker.tile_length == 0))
            return "tile size does not fit the picture";
        // Uncompressed strips that hold less than the picture's rows.
        const std::uint64_t rowBits = std::uint64_t(raw.sizes.raw_width) * unpacker.tiff_bps *
                                      std::max<unsigned>(1, unpacker.tiff_samples);
        if (unpacker.tiff_compress == 1 && unpacker.data_size > 0 && raw.raw_image &&
            std::uint64_t(unpacker.data_size) * 8 < rowBits * raw.sizes.raw_height)
            return "strips hold less than the picture";
        if (constantSensorData()) return "raw data is one value throughout";
        return nullptr;
    }

    // Whether the developed picture is one colour throughout (data a decoder could not read,
    // left as zeros): no photo, even of a closed lens cap, is.
    [[nodiscard]] bool constantPicture() const
    {
        const std::size_t pixels = std::size_t(imgdata.sizes.iheight) * imgdata.sizes.iwidth;
        if (!imgdata.image || pixels < 2) return false;
        for (std::size_t i = 1; i < pixels; ++i)
            if (std::memcmp(imgdata.image[i], imgdata.image[0], sizeof *imgdata.image) != 0) return false;
        return true;
    }

  private:
    // Whether every sample of the unpacked sensor data holds the same value (a zeroed or
    // overwritten data block): the first difference ends the look, at the first pixels of a photo.
    [[nodiscard]] bool constantSensorData() const
    {
        const auto& raw = imgdata.rawdata;
        const auto sameThroughout = [](const auto* samples, std::size_t count) {
            if (!samples || count < 2) return false;
            for (std::size_t i = 1; i < count; ++i)
                if (samples[i] != samples[0]) return false;
            return true;
        };
        const std::size_t pixels = std::size_t(raw.sizes.raw_height) * raw.sizes.raw_width;
        if (raw.raw_image) return sameThroughout(raw.raw_image, pixels);
        if (raw.color4_image) return sameThroughout(&raw.color4_image[0][0], pixels * 4);
        if (raw.color3_image) return sameThroughout(&raw.color3_image[0][0], pixels * 3);
        return false;
    }

    // Called as the develop goes on: once the sensor data has been copied into the picture being
    // developed, nothing reads it again.
    static int onProgress(void* data, LibRaw_progress, int, int)
    {
        auto* self = static_cast<Developer*>(data);
        if (self->imgdata.progress_flags & LIBRAW_PROGRESS_RAW2_IMAGE) self->freeSensorData();
        return 0;
    }
};

} // namespace

struct RawSession::Parts {
    std::unique_ptr<FileStream> stream;
    Developer raw; // some hundred kilobytes: the session lives on the heap
    libraw_processed_image_t* thumbnail = nullptr;
    bool overItself = false;      // the picture has been written over LibRaw's own buffer
    const char* broken = nullptr; // what the last develop found wrong with the data's structure
    long overItselfBytes = 0;

    void dropThumbnail()
    {
        if (thumbnail) LibRaw::dcraw_clear_mem(thumbnail);
        thumbnail = nullptr;
    }
};

RawSession::RawSession() : m_parts(std::make_unique<Parts>()) {}

RawSession::~RawSession()
{
    recycle();
}

bool RawSession::open(const FileAccess& file, bool halfSize)
{
    m_parts->stream = std::make_unique<FileStream>(file);
    libraw_output_params_t& p = m_parts->raw.imgdata.params;
    m_parts->raw.imgdata.rawparams.shot_select = 0;
    p.use_camera_wb = 1;
    p.use_camera_matrix = 1;
    p.half_size = halfSize ? 1 : 0;
    return m_parts->raw.open_datastream(m_parts->stream.get()) == LIBRAW_SUCCESS;
}

const char* RawSession::develop(int bitsPerSample)
{
    libraw_output_params_t& p = m_parts->raw.imgdata.params;
    p.output_bps = bitsPerSample;
    if (bitsPerSample == 16) {
        p.gamm[0] = 1; // linear
        p.gamm[1] = 1;
    } else {
        p.gamm[0] = 1 / 2.222; // BT.709: power 2.222, toe slope 4.5
        p.gamm[1] = 4.5;
    }
    p.no_auto_bright = 1;
    p.use_auto_wb = 1; // only where the camera's balance is missing (use_camera_wb wins)
    p.user_qual = 3;   // AHD
    const int unpacked = m_parts->raw.unpack();
    if (unpacked != LIBRAW_SUCCESS) {
        noteOutOfMemory(unpacked, "LibRaw::unpack()");
        return "LibRaw : failed to unpack data";
    }
    m_parts->broken = m_parts->raw.brokenStructure();
    const int processed = m_parts->raw.dcraw_process();
    if (processed != LIBRAW_SUCCESS) {
        noteOutOfMemory(processed, "LibRaw::dcraw_process()");
        return "LibRaw : failed to process data";
    }
    if (!m_parts->broken && m_parts->raw.constantPicture())
        m_parts->broken = "the picture is one colour throughout";
    m_parts->raw.freeSensorData();
    return nullptr;
}

DevelopedFormat RawSession::format() const
{
    DevelopedFormat f;
    m_parts->raw.get_mem_image_format(&f.width, &f.height, &f.colors, &f.bits);
    return f;
}

const char* RawSession::brokenStructure() const
{
    return m_parts->broken;
}

int RawSession::storedWidth() const
{
    return m_parts->raw.imgdata.sizes.width;
}

int RawSession::storedHeight() const
{
    return m_parts->raw.imgdata.sizes.height;
}

const void* RawSession::profile() const
{
    return m_parts->raw.imgdata.color.profile;
}

long RawSession::profileLength() const
{
    return static_cast<long>(m_parts->raw.imgdata.color.profile_length);
}

bool RawSession::unpackThumbnail()
{
    return m_parts->raw.unpack_thumb() == LIBRAW_SUCCESS;
}

MadeThumbnail RawSession::makeThumbnail()
{
    m_parts->dropThumbnail();
    int error = 0;
    m_parts->thumbnail = m_parts->raw.dcraw_make_mem_thumb(&error);
    MadeThumbnail made;
    if (!m_parts->thumbnail) return made;
    made.made = true;
    made.bitmap = m_parts->thumbnail->type == LIBRAW_IMAGE_BITMAP;
    made.data = m_parts->thumbnail->data;
    made.size = m_parts->thumbnail->data_size;
    return made;
}

bool RawSession::writeOverItself(long pitch, bool blueFirst)
{
    m_parts->overItself = m_parts->raw.writeOverItself(pitch, blueFirst, m_parts->overItselfBytes);
    return m_parts->overItself;
}

const unsigned char* RawSession::writtenOverItself() const
{
    return m_parts->overItself ? m_parts->raw.pictureBytes() : nullptr;
}

bool RawSession::copyPixels(unsigned char* firstRow, long stride, bool blueFirst)
{
    return m_parts->raw.copy_mem_image(firstRow, static_cast<int>(stride), blueFirst ? 1 : 0) ==
           LIBRAW_SUCCESS;
}

void RawSession::dropPicturePages()
{
    m_parts->raw.dropPages(0, m_parts->raw.pictureCapacity());
}

void RawSession::recycle()
{
    m_parts->overItself = false;
    m_parts->dropThumbnail();
    m_parts->raw.recycle();
    m_parts->stream.reset();
}

} // namespace decoder
