#include "decoder/libraw_session.h"

#include <libraw/libraw.h>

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
    void* make_jas_stream() override { return nullptr; }

  private:
    FileAccess m_file;
    long m_end = 0;
    INT64 m_size = 0;
};

// LibRaw with a way to give back the sensor data once the developed picture is made.
class Developer final : public LibRaw {
  public:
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
};

} // namespace

struct RawSession::Parts {
    std::unique_ptr<FileStream> stream;
    Developer raw; // some hundred kilobytes: the session lives on the heap
    libraw_processed_image_t* thumbnail = nullptr;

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
    p.shot_select = 0;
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
    if (m_parts->raw.unpack() != LIBRAW_SUCCESS) return "LibRaw : failed to unpack data";
    if (m_parts->raw.dcraw_process() != LIBRAW_SUCCESS) return "LibRaw : failed to process data";
    m_parts->raw.freeSensorData();
    return nullptr;
}

DevelopedFormat RawSession::format() const
{
    DevelopedFormat f;
    m_parts->raw.get_mem_image_format(&f.width, &f.height, &f.colors, &f.bits);
    return f;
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

bool RawSession::copyPixels(unsigned char* firstRow, long stride, bool blueFirst)
{
    return m_parts->raw.copy_mem_image(firstRow, static_cast<int>(stride), blueFirst ? 1 : 0) ==
           LIBRAW_SUCCESS;
}

void RawSession::recycle()
{
    m_parts->dropThumbnail();
    m_parts->raw.recycle();
    m_parts->stream.reset();
}

} // namespace decoder
