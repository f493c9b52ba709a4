/*
 * Writes small synthetic DNG files whose picture is four coloured quadrants, or a grey ramp, so
 * tests can check decoding, orientation and preview handling against known colours. writeTestDng
 * derives the sensor values of each stored pixel through storedToUpright and quadrantAt, cuts them
 * into one strip or square tiles, and stores each block with storeBlock: plain, deflated with a
 * predictor, or as lossless JPEG, with integer or float samples. It can render a preview with
 * FreeImage, then lays out header, blocks, preview, EXIF IFD, raw sub-IFD and IFD0, while
 * serializeIfd computes each value's absolute offset. patchColour and storedToUpright are exported
 * with it, and dngVariants lists storage variants of one picture.
 */
#include "engine_dng_fixture.h"

#include <FreeImage.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace fixtures {

namespace {

// TIFF field types.
constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10;

// Linear patch values on the 16-bit sensor scale, per quadrant: (red, green, blue).
constexpr std::array<std::array<std::uint16_t, 3>, 4> kLinear = {{
    {52000, 4000, 4000},   // red
    {4000, 52000, 4000},   // green
    {4000, 4000, 52000},   // blue
    {46000, 46000, 46000}, // white
}};

// Splits at integer halves: with width 112, columns 0..55 are left and 56..111 right; with an odd
// width of 5 the middle column 2 counts as right.
Quadrant quadrantAt(int x, int y, int width, int height)
{
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (bottom) return right ? Quadrant::BottomRight : Quadrant::BottomLeft;
    return right ? Quadrant::TopRight : Quadrant::TopLeft;
}

// One IFD entry before placement; its value bytes are already little-endian, and serializeIfd
// decides whether they sit inline or after the table.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint8_t> data; // little-endian value bytes
};

// Little-endian byte builder; u32 writes its low half first, matching the "II" byte order declared
// in the file header.
class Bytes {
  public:
    void u8(std::uint8_t v) { m_b.push_back(v); }
    void u16(std::uint16_t v)
    {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void append(const std::vector<std::uint8_t>& v) { m_b.insert(m_b.end(), v.begin(), v.end()); }
    std::vector<std::uint8_t>& data() { return m_b; }

  private:
    std::vector<std::uint8_t> m_b;
};

// count is the number of values, while serializeIfd goes by byte size: two shorts (4 bytes) stay
// inline, three go out of line.
Entry shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> values)
{
    Bytes b;
    for (auto v : values)
        b.u16(v);
    return {tag, kShort, static_cast<std::uint32_t>(values.size()), b.data()};
}

Entry shortsOf(std::uint16_t tag, const std::vector<std::uint16_t>& values)
{
    Bytes b;
    for (auto v : values)
        b.u16(v);
    return {tag, kShort, static_cast<std::uint32_t>(values.size()), b.data()};
}

Entry longsOf(std::uint16_t tag, const std::vector<std::uint32_t>& values)
{
    Bytes b;
    for (auto v : values)
        b.u32(v);
    return {tag, kLong, static_cast<std::uint32_t>(values.size()), b.data()};
}

Entry longs(std::uint16_t tag, std::initializer_list<std::uint32_t> values)
{
    Bytes b;
    for (auto v : values)
        b.u32(v);
    return {tag, kLong, static_cast<std::uint32_t>(values.size()), b.data()};
}

Entry bytes(std::uint16_t tag, std::initializer_list<std::uint8_t> values)
{
    return {tag, kByte, static_cast<std::uint32_t>(values.size()), std::vector<std::uint8_t>(values)};
}

// The terminating NUL is part of the value and its count, so a 4-letter text takes 5 bytes and is
// stored out of line.
Entry ascii(std::uint16_t tag, const std::string& text)
{
    std::vector<std::uint8_t> d(text.begin(), text.end());
    d.push_back(0);
    return {tag, kAscii, static_cast<std::uint32_t>(d.size()), d};
}

// Each value is two 32-bit words, numerator then denominator; negative numerators keep their
// two's-complement bits through the unsigned cast, which is how the signed type reads them.
Entry rationals(std::uint16_t tag, std::uint16_t type,
                std::initializer_list<std::pair<std::int32_t, std::int32_t>> values)
{
    Bytes b;
    for (auto [n, d] : values) {
        b.u32(static_cast<std::uint32_t>(n));
        b.u32(static_cast<std::uint32_t>(d));
    }
    return {tag, type, static_cast<std::uint32_t>(values.size()), b.data()};
}

// One IFD placed at `offset`: the entry table, then the values that do not fit in four bytes.
std::vector<std::uint8_t> serializeIfd(std::vector<Entry> entries, std::uint32_t offset)
{
    // Entries are sorted by tag, as TIFF readers expect ascending tags, so callers may list them
    // in any order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    // 2 bytes for the count, 12 per entry and 4 for the next-IFD offset; out-of-line values start
    // right after. Example: 3 entries at offset 100 give a 42-byte table, so the first long value
    // lands at 142.
    const std::uint32_t tableSize = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    Bytes table, extra;
    table.u16(static_cast<std::uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        table.u16(e.tag);
        table.u16(e.type);
        table.u32(e.count);
        // Values of up to four bytes are stored inside the entry and zero-padded; longer ones get
        // an absolute offset into `extra`.
        if (e.data.size() <= 4) {
            std::vector<std::uint8_t> inl = e.data;
            inl.resize(4, 0);
            table.append(inl);
        } else {
            table.u32(offset + tableSize + static_cast<std::uint32_t>(extra.data().size()));
            extra.append(e.data);
            // Each out-of-line value starts at an even offset; the pad byte moves the offset of
            // the next value.
            if (extra.data().size() % 2) extra.u8(0);
        }
    }
    table.u32(0); // no next IFD
    table.append(extra.data());
    return table.data();
}

// The preview: the picture as the sensor stored it, scaled to the preview size; JPEG, or
// uncompressed RGB bytes, top row first.
std::vector<std::uint8_t> encodePreview(const TestDngOptions& dng, int storedW, int storedH, int& pw, int& ph)
{
    // The longer stored side is scaled to previewLongSide and the other side is rounded to
    // nearest, never below 1: 112 x 80 with a long side of 56 gives 56 x 40.
    const double scale = static_cast<double>(dng.previewLongSide) / std::max(storedW, storedH);
    pw = std::max(1, static_cast<int>(storedW * scale + 0.5));
    ph = std::max(1, static_cast<int>(storedH * scale + 0.5));
    FIBITMAP* dib = FreeImage_Allocate(pw, ph, 24);
    if (!dib) return {};
    for (int y = 0; y < ph; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, ph - 1 - y); // FreeImage rows run bottom-up
        for (int x = 0; x < pw; ++x) {
            // Nearest neighbour: each preview pixel takes the stored pixel under its centre,
            // clamped to the last column and row, then the patch colour of where that pixel lands
            // upright, so the preview keeps the stored orientation.
            const int sx = std::min(storedW - 1, static_cast<int>((x + 0.5) / scale));
            const int sy = std::min(storedH - 1, static_cast<int>((y + 0.5) / scale));
            int ux = 0, uy = 0;
            storedToUpright(dng.orientation, dng.width, dng.height, sx, sy, ux, uy);
            const PatchColour c = patchColour(quadrantAt(ux, uy, dng.width, dng.height));
            // The FI_RGBA_* offsets follow FreeImage's channel order in memory, whatever byte
            // order the platform uses.
            line[FI_RGBA_RED] = c.r;
            line[FI_RGBA_GREEN] = c.g;
            line[FI_RGBA_BLUE] = c.b;
            line += 3;
        }
    }
    std::vector<std::uint8_t> out;
    // Uncompressed previews are written top row first in R, G, B order, reading FreeImage's
    // bottom-up rows in reverse.
    if (!dng.previewJpeg) {
        for (int y = 0; y < ph; ++y) {
            const BYTE* line = FreeImage_GetScanLine(dib, ph - 1 - y);
            for (int x = 0; x < pw; ++x, line += 3) {
                out.push_back(line[FI_RGBA_RED]);
                out.push_back(line[FI_RGBA_GREEN]);
                out.push_back(line[FI_RGBA_BLUE]);
            }
        }
        FreeImage_Unload(dib);
        return out;
    }
    FIMEMORY* mem = FreeImage_OpenMemory();
    // JPEG at quality 90; any failure leaves `out` empty, which writeTestDng treats as failure.
    if (mem && FreeImage_SaveToMemory(FIF_JPEG, dib, mem, 90)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        // The acquired pointer points into the memory stream, so the bytes are copied before
        // CloseMemory frees it.
        if (FreeImage_AcquireMemory(mem, &data, &size)) out.assign(data, data + size);
    }
    if (mem) FreeImage_CloseMemory(mem);
    FreeImage_Unload(dib);
    return out;
}

// ---- The sensor data's storage ----------------------------------------------------------------

// A float's bits as IEEE half (16 bits) and as DNG's 24-bit float (sign, 7-bit exponent biased by
// 63, 16-bit mantissa), rounded to nearest. Values here are 0 or normal numbers between 2^-14 and 1.
std::uint32_t roundedFloatBits(float value, int exponentBits, int mantissaBits)
{
    // Works on the single-precision bits: the exponent is re-biased and the mantissa shortened,
    // with the first dropped bit added to round to nearest (ties up). Example for half: 0.5 has
    // exponent 126, rebased to 126-127+15=14, mantissa 0, giving 14<<10 = 0x3800.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);
    // Only exponent 0 is handled specially; values in the range stated above need nothing more.
    if (exponent == 0) return 0;
    const int bias = (1 << (exponentBits - 1)) - 1;
    const std::uint32_t rebased = static_cast<std::uint32_t>(exponent - 127 + bias);
    const int dropped = 23 - mantissaBits;
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    // A carry out of the mantissa raises the exponent, as it should.
    return ((rebased << mantissaBits) | (mantissa >> dropped)) + ((mantissa >> (dropped - 1)) & 1);
}

// One sample as stored: `bytes` bytes, most significant first. Integers are 16 bits; floats are
// the sensor value scaled to 0..1 in 16, 24 or 32 bits.
void sampleBytes(std::uint16_t value, int floatBits, std::uint8_t* out)
{
    // Integer samples come out big-endian; storeBlock turns them to the file's little-endian order
    // unless it stores byte planes.
    if (floatBits == 0) {
        out[0] = static_cast<std::uint8_t>(value >> 8);
        out[1] = static_cast<std::uint8_t>(value);
        return;
    }
    // Floats are value/65535, so 65535 becomes 1.0; the 32-bit case keeps the float's bits without
    // rounding.
    const float f = static_cast<float>(value) / 65535.0f;
    const std::uint32_t bits = floatBits == 16   ? roundedFloatBits(f, 5, 10)
                               : floatBits == 24 ? roundedFloatBits(f, 7, 16)
                                                 : std::bit_cast<std::uint32_t>(f);
    // Most significant byte first: for 24 bits, bits 23..16, then 15..8, then 7..0.
    const int bytes = floatBits / 8;
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(bits >> (8 * (bytes - 1 - i)));
}

// Lossless JPEG (SOF3) of one block of 16-bit samples, `components` interleaved, predictor 1
// (the sample to the left; the first column from the one above). One Huffman table for all
// components: the 17 difference classes, each a 5-bit code.
std::vector<std::uint8_t> losslessJpeg(const std::vector<std::uint16_t>& block, int width, int height,
                                       int components)
{
    std::vector<std::uint8_t> out;
    const auto u8 = [&](unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); };
    const auto u16 = [&](unsigned v) {
        u8(v >> 8);
        u8(v & 0xFF);
    };
    u16(0xFFD8);
    u16(0xFFC3); // frame: precision, height, width, components (1x1 sampling, no quantisation)
    u16(8 + 3 * components);
    u8(16);
    u16(height);
    u16(width);
    u8(components);
    for (int c = 0; c < components; ++c) {
        u8(c + 1);
        // Sampling factor 0x11 means 1 across by 1 down; the last byte is a quantisation table
        // number, which lossless mode does not use.
        u8(0x11);
        u8(0);
    }
    u16(0xFFC4); // Huffman table 0: 17 codes of 5 bits for the classes 0..16
    u16(2 + 1 + 16 + 17);
    u8(0x00);
    // The counts per code length give 17 codes of length 5 and none of any other length, so symbol
    // s gets the canonical code s; that is why the category itself is written as 5 bits below.
    for (int length = 1; length <= 16; ++length)
        u8(length == 5 ? 17 : 0);
    for (int symbol = 0; symbol <= 16; ++symbol)
        u8(symbol);
    u16(0xFFDA); // scan: every component with table 0, predictor 1
    u16(6 + 2 * components);
    u8(components);
    for (int c = 0; c < components; ++c) {
        u8(c + 1);
        u8(0x00);
    }
    // Spectral start 1 selects predictor 1; the end and the successive approximation bytes are 0,
    // so there is no point transform.
    u8(1);
    u8(0);
    u8(0);

    std::uint32_t buffer = 0;
    int filled = 0;
    // Appends bits most significant first and flushes each full byte.
    const auto put = [&](std::uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            buffer = (buffer << 1) | ((bits >> i) & 1);
            if (++filled == 8) {
                u8(buffer);
                if ((buffer & 0xFF) == 0xFF) u8(0); // a data byte 0xFF is followed by 0
                buffer = 0;
                filled = 0;
            }
        }
    };
    const auto at = [&](int x, int y, int c) {
        return block[(static_cast<std::size_t>(y) * width + x) * components + c];
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                // The first column predicts from the sample above it, and the very first sample is
                // predicted as 2^15, as precision 16 without a point transform requires.
                const int predicted = x > 0 ? at(x - 1, y, c) : y > 0 ? at(0, y - 1, c) : 1 << 15;
                // Differences are taken modulo 2^16, as the decoder adds them.
                int diff = (at(x, y, c) - predicted) & 0xFFFF;
                // Maps the difference into -32768..32767. Example: 4000 after 52000 gives
                // (4000-52000)&0xFFFF = 17536, below 0x8000, so it stays positive; the decoder's
                // 52000+17536 wraps back to 4000.
                if (diff >= 0x8000) diff -= 0x10000;
                const int magnitude = diff < 0 ? -diff : diff;
                // The category is the bit length of |diff| (0 for 0, 3 for 5); -32768 is category
                // 16, which has no extra bits.
                const int category =
                    diff == -0x8000 ? 16 : static_cast<int>(std::bit_width(unsigned(magnitude)));
                put(static_cast<std::uint32_t>(category), 5);
                // Negative differences are sent as diff + 2^category - 1, their ones' complement
                // in `category` bits: -5 (category 3) is sent as 2, binary 010.
                if (category > 0 && category < 16)
                    put(static_cast<std::uint32_t>(diff > 0 ? diff : diff + (1 << category) - 1), category);
            }
        }
    }
    if (filled > 0) put(0xFF, 8 - filled); // pad the last byte with ones
    u16(0xFFD9);
    return out;
}

// One stored block (a tile or the strip) of `samples` samples a pixel, as the options store it.
// `block` holds the block's sensor values, row by row.
std::vector<std::uint8_t> storeBlock(const TestDngOptions& dng, const std::vector<std::uint16_t>& block,
                                     int width, int height, int samples)
{
    // Lossless JPEG takes the 16-bit values directly; writeTestDng has already refused float
    // samples for it.
    if (dng.compression == DngCompression::LosslessJpeg) return losslessJpeg(block, width, height, samples);

    // 2 bytes for integers, floatBits/8 for floats; when no predictor is set, floats default to 3
    // and integers to 2.
    const int bytes = dng.floatBits ? dng.floatBits / 8 : 2;
    const int predictor = dng.predictor ? dng.predictor : dng.floatBits ? 3 : 2;
    const bool deflated = dng.compression == DngCompression::Deflate;
    // Byte planes apply only to deflated floats with a predictor other than 1; e.g. deflated
    // float16 stores each row as all high bytes, then all low bytes.
    const bool planes = deflated && dng.floatBits && predictor != 1;
    const std::size_t rowSamples = static_cast<std::size_t>(width) * samples;
    const std::size_t rowBytes = rowSamples * bytes;
    std::vector<std::uint8_t> raw(rowBytes * height);
    std::array<std::uint8_t, 4> one{};
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = raw.data() + rowBytes * y;
        for (std::size_t i = 0; i < rowSamples; ++i) {
            sampleBytes(block[rowSamples * y + i], dng.floatBits, one.data());
            if (planes) {
                // The floating-point predictor stores byte planes, most significant first...
                for (int b = 0; b < bytes; ++b)
                    row[b * rowSamples + i] = one[b];
            } else {
                // ...anything else the file's byte order, little-endian.
                for (int b = 0; b < bytes; ++b)
                    row[i * bytes + b] = one[bytes - 1 - b];
            }
        }
        // Uncompressed blocks skip prediction whatever predictor is set; only deflated data is
        // differenced.
        if (!deflated) continue;
        if (planes) {
            // ...then each byte less the byte one sample (or two, or four) to its left.
            const std::size_t apart = static_cast<std::size_t>(samples) * (predictor == 34894   ? 2
                                                                           : predictor == 34895 ? 4
                                                                                                : 1);
            // Runs from the row's end backwards, so each byte is reduced by its neighbour's
            // original value; with predictor 34894 and one sample, byte i becomes byte i minus
            // byte i-2 for i from the last down to 2.
            for (std::size_t i = rowBytes; i-- > apart;)
                row[i] = static_cast<std::uint8_t>(row[i] - row[i - apart]);
        } else if (predictor == 2 && !dng.floatBits) {
            // Horizontal differencing of whole samples.
            for (std::size_t i = rowSamples; i-- > static_cast<std::size_t>(samples);) {
                // The samples are little-endian pairs here; each becomes its difference, modulo
                // 2^16, from the sample `samples` to its left, again right to left.
                const unsigned value = row[i * 2] | row[i * 2 + 1] << 8;
                const unsigned left = row[(i - samples) * 2] | row[(i - samples) * 2 + 1] << 8;
                const unsigned diff = (value - left) & 0xFFFF;
                row[i * 2] = static_cast<std::uint8_t>(diff);
                row[i * 2 + 1] = static_cast<std::uint8_t>(diff >> 8);
            }
        }
    }
    if (!deflated) return raw;
    // compress2 at level 9 writes a zlib stream into a buffer of compressBound size, which is then
    // shrunk to the bytes produced; a failure returns empty, and writeTestDng reports that as
    // false.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
    packed.resize(size);
    return packed;
}
} // namespace

// 8-bit display colours of the quadrants in the same hues as the sensor values in kLinear; the
// preview is drawn with these.
PatchColour patchColour(Quadrant q)
{
    switch (q) {
    case Quadrant::TopLeft:
        return {220, 30, 30};
    case Quadrant::TopRight:
        return {30, 220, 30};
    case Quadrant::BottomLeft:
        return {30, 30, 220};
    case Quadrant::BottomRight:
        return {230, 230, 230};
    }
    // Reached only by a value outside the enum.
    return {0, 0, 0};
}

// width and height belong to the upright picture; for orientations 5 to 8, sx runs over the
// upright height. Example: orientation 6, upright 112 x 80 (stored 80 wide, 112 high): stored (0,
// 0) lands at upright (111, 0).
void storedToUpright(int orientation, int width, int height, int sx, int sy, int& ux, int& uy)
{
    // The tag tells which side of the upright picture the stored first row and first column show.
    switch (orientation) {
    case 2:
        ux = width - 1 - sx;
        uy = sy;
        break;
    case 3:
        ux = width - 1 - sx;
        uy = height - 1 - sy;
        break;
    case 4:
        ux = sx;
        uy = height - 1 - sy;
        break;
    case 5:
        ux = sy;
        uy = sx;
        break;
    case 6:
        ux = width - 1 - sy;
        uy = sx;
        break;
    case 7:
        ux = width - 1 - sy;
        uy = height - 1 - sx;
        break;
    case 8:
        ux = sy;
        uy = height - 1 - sx;
        break;
    // Orientation 1, and any value not listed, keeps the stored coordinates.
    default:
        ux = sx;
        uy = sy;
        break;
    }
}

bool writeTestDng(const std::string& path, const TestDngOptions& dng)
{
    // Orientations 5 to 8 transpose the picture, so the stored image is `height` wide and `width`
    // high.
    const bool swapped = dng.orientation >= 5 && dng.orientation <= 8;
    const int storedW = swapped ? dng.height : dng.width;
    const int storedH = swapped ? dng.width : dng.height;

    // Refuses what storeBlock cannot write: lossless JPEG of floats, float widths other than 16,
    // 24 and 32, and tile sides that are negative or not multiples of 16; 0 means one strip.
    if (dng.compression == DngCompression::LosslessJpeg && dng.floatBits) return false;
    if (dng.floatBits != 0 && dng.floatBits != 16 && dng.floatBits != 24 && dng.floatBits != 32) return false;
    if (dng.tileSide < 0 || dng.tileSide % 16 != 0) return false;

    // The sensor values: a mosaic keeps at each pixel the one channel of the RGGB pattern there; a
    // linear picture keeps all three.
    const int samples = dng.linear ? 3 : 1;
    std::vector<std::uint16_t> sensor;
    sensor.reserve(static_cast<std::size_t>(storedW) * storedH * samples);
    for (int sy = 0; sy < storedH; ++sy) {
        for (int sx = 0; sx < storedW; ++sx) {
            int ux = 0, uy = 0;
            storedToUpright(dng.orientation, dng.width, dng.height, sx, sy, ux, uy);
            const auto& rgb = kLinear[static_cast<int>(quadrantAt(ux, uy, dng.width, dng.height))];
            // Channels follow the pattern in stored coordinates: even rows alternate red and
            // green, odd rows green and blue; stored (1, 1) keeps channel 2, blue.
            const int channel = (sy & 1) == 0 ? ((sx & 1) == 0 ? 0 : 1) : ((sx & 1) == 0 ? 1 : 2);
            // Rises with the upright column from 2000 to 60000; with width 112, column 56 gives
            // 2000 + 58000*56/111 = 31261. The max with 1 avoids dividing by zero for width 1.
            const auto ramp = static_cast<std::uint16_t>(2000 + 58000LL * ux / std::max(dng.width - 1, 1));
            for (int c = 0; c < samples; ++c)
                sensor.push_back(dng.greyRamp ? ramp : rgb[dng.linear ? c : channel]);
        }
    }

    // The stored blocks: one strip, or tiles row by row, those past the picture's edge padded with
    // its last column and row.
    const bool tiled = dng.tileSide > 0;
    const int blockW = tiled ? dng.tileSide : storedW;
    const int blockH = tiled ? dng.tileSide : storedH;
    // Counts round up: tiles of 32 on 112 x 80 give across 4 and down 3, reaching 16 columns and
    // 16 rows past the picture.
    const int across = (storedW + blockW - 1) / blockW;
    const int down = (storedH + blockH - 1) / blockH;
    Bytes mosaic;
    std::vector<std::uint32_t> blockOffsets, blockSizes;
    // Block data starts right after the 8-byte header, and the recorded offsets are absolute file
    // positions.
    constexpr std::uint32_t mosaicOffset = 8;
    std::vector<std::uint16_t> block(static_cast<std::size_t>(blockW) * blockH * samples);
    for (int ty = 0; ty < down; ++ty) {
        for (int tx = 0; tx < across; ++tx) {
            for (int y = 0; y < blockH; ++y) {
                // Clamping repeats the last stored row and column in the padding of edge tiles.
                const int sy = std::min(ty * blockH + y, storedH - 1);
                for (int x = 0; x < blockW; ++x) {
                    const int sx = std::min(tx * blockW + x, storedW - 1);
                    for (int c = 0; c < samples; ++c)
                        block[(static_cast<std::size_t>(y) * blockW + x) * samples + c] =
                            sensor[(static_cast<std::size_t>(sy) * storedW + sx) * samples + c];
                }
            }
            const std::vector<std::uint8_t> stored = storeBlock(dng, block, blockW, blockH, samples);
            // An empty block means compression failed.
            if (stored.empty()) return false;
            blockOffsets.push_back(mosaicOffset + static_cast<std::uint32_t>(mosaic.data().size()));
            blockSizes.push_back(static_cast<std::uint32_t>(stored.size()));
            mosaic.append(stored);
            // Every block starts at an even offset; the pad byte is not counted in the block's
            // size.
            if (mosaic.data().size() % 2) mosaic.u8(0);
        }
    }

    int pw = 0, ph = 0;
    std::vector<std::uint8_t> preview;
    if (dng.previewLongSide > 0) {
        preview = encodePreview(dng, storedW, storedH, pw, ph);
        if (preview.empty()) return false;
    }

    // Applies only when both claimed sizes are set and a preview exists; the pixels stay as
    // encoded, so the declared and the real preview size differ.
    if (dng.previewClaimedWidth > 0 && dng.previewClaimedHeight > 0 && !preview.empty()) {
        pw = dng.previewClaimedWidth;
        ph = dng.previewClaimedHeight;
        // The JPEG's frame header (SOF0: marker, length, precision, height, width) claims it too.
        for (std::size_t i = 0; dng.previewJpeg && i + 9 < preview.size(); ++i) {
            if (preview[i] == 0xFF && preview[i + 1] == 0xC0) {
                // The bytes after marker (2), length (2) and precision (1): height at i+5 and i+6,
                // width at i+7 and i+8, most significant first.
                preview[i + 5] = static_cast<std::uint8_t>(ph >> 8);
                preview[i + 6] = static_cast<std::uint8_t>(ph);
                preview[i + 7] = static_cast<std::uint8_t>(pw >> 8);
                preview[i + 8] = static_cast<std::uint8_t>(pw);
                break;
            }
        }
    }

    // Layout: header, mosaic, preview, EXIF IFD, raw sub-IFD (with a preview), IFD0.
    const std::uint32_t mosaicSize = static_cast<std::uint32_t>(mosaic.data().size());
    // Offsets are added up in file order; rounding up to even matches the pad byte written after
    // the preview below.
    std::uint32_t next = mosaicOffset + mosaicSize;
    const std::uint32_t previewOffset = next;
    next += static_cast<std::uint32_t>(preview.size());
    next += next % 2;

    std::vector<std::uint8_t> exifIfd;
    std::uint32_t exifOffset = 0;
    // The EXIF IFD exists only when a date is given; its offset goes into IFD0 through the entry
    // added below, and 0 means none.
    if (!dng.dateTimeOriginal.empty()) {
        exifOffset = next;
        exifIfd = serializeIfd({ascii(36867, dng.dateTimeOriginal),
                                ascii(36868, dng.dateTimeOriginal),
                                {36864, 7, 4, {'0', '2', '3', '1'}}},
                               exifOffset);
        next += static_cast<std::uint32_t>(exifIfd.size());
    }

    // Integer samples are declared as 16 bits, floats as their own width; 8, 7 and 1 below are the
    // compression codes for deflate, lossless JPEG and none.
    const auto sampleBits = static_cast<std::uint16_t>(dng.floatBits ? dng.floatBits : 16);
    const std::uint16_t compression = dng.compression == DngCompression::Deflate        ? 8
                                      : dng.compression == DngCompression::LosslessJpeg ? 7
                                                                                        : 1;
    std::vector<Entry> rawEntries = {
        longs(254, {0}),
        longs(256, {static_cast<std::uint32_t>(storedW)}),
        longs(257, {static_cast<std::uint32_t>(storedH)}),
        shortsOf(258, std::vector<std::uint16_t>(samples, sampleBits)),
        shorts(259, {compression}),
        shorts(262, {static_cast<std::uint16_t>(dng.linear ? 34892 : 32803)}),
        shorts(277, {static_cast<std::uint16_t>(samples)}),
        shorts(284, {1}),
        // Floating-point samples run from 0 to 1.
        longs(50717, {dng.floatBits ? 1u : 65535u}),
    };
    // Tiled storage lists each tile's offset and size in the row-by-row order they were written; a
    // strip has one offset and size, and its rows per strip equal the whole height.
    if (tiled) {
        rawEntries.push_back(longs(322, {static_cast<std::uint32_t>(blockW)}));
        rawEntries.push_back(longs(323, {static_cast<std::uint32_t>(blockH)}));
        rawEntries.push_back(longsOf(324, blockOffsets));
        rawEntries.push_back(longsOf(325, blockSizes));
    } else {
        rawEntries.push_back(longs(273, {blockOffsets.front()}));
        rawEntries.push_back(longs(278, {static_cast<std::uint32_t>(storedH)}));
        rawEntries.push_back(longs(279, {blockSizes.front()}));
    }
    // This repeats storeBlock's choice of default predictor and is written only for deflated data.
    if (dng.compression == DngCompression::Deflate)
        rawEntries.push_back(shorts(317, {static_cast<std::uint16_t>(dng.predictor   ? dng.predictor
                                                                     : dng.floatBits ? 3
                                                                                     : 2)}));
    // Marks every sample as floating point.
    if (dng.floatBits) rawEntries.push_back(shortsOf(339, std::vector<std::uint16_t>(samples, 3)));
    // Only mosaic data gets the 2 x 2 pattern entries; the bytes {0, 1, 1, 2} match the channel
    // choice made for the sensor values above.
    if (!dng.linear) {
        rawEntries.push_back(shorts(33421, {2, 2}));
        rawEntries.push_back(bytes(33422, {0, 1, 1, 2}));
        rawEntries.push_back(bytes(50710, {0, 1, 2}));
        rawEntries.push_back(shorts(50711, {1}));
    }
    // The camera sees linear sRGB: ColorMatrix1 is the XYZ (D65) to linear sRGB matrix.
    std::vector<Entry> descriptive = {
        ascii(271, dng.make),
        ascii(272, dng.model),
        shorts(274, {static_cast<std::uint16_t>(dng.orientation)}),
        ascii(305, "make_test_dng"),
        bytes(50706, {1, 4, 0, 0}),
        bytes(50707, {1, 1, 0, 0}),
        ascii(50708, dng.make + " " + dng.model),
        rationals(50721, kSRational,
                  {{32406, 10000},
                   {-15372, 10000},
                   {-4986, 10000},
                   {-9689, 10000},
                   {18758, 10000},
                   {415, 10000},
                   {557, 10000},
                   {-2040, 10000},
                   {10570, 10000}}),
        shorts(50778, {21}),
        rationals(50728, kRational, {{1, 1}, {1, 1}, {1, 1}}),
    };
    if (exifOffset) descriptive.push_back(longs(34665, {exifOffset}));

    std::vector<std::uint8_t> rawIfd, ifd0;
    std::uint32_t ifd0Offset = 0;
    // Without a preview, IFD0 holds the raw entries and the descriptive ones together; with one,
    // IFD0 describes the preview and points to the raw sub-IFD through the entry holding
    // rawOffset.
    if (preview.empty()) {
        ifd0Offset = next;
        std::vector<Entry> all = rawEntries;
        all.insert(all.end(), descriptive.begin(), descriptive.end());
        ifd0 = serializeIfd(all, ifd0Offset);
    } else {
        // The raw sub-IFD is serialized first, as IFD0's offset is known only once its size is.
        const std::uint32_t rawOffset = next;
        rawIfd = serializeIfd(rawEntries, rawOffset);
        next += static_cast<std::uint32_t>(rawIfd.size());
        ifd0Offset = next;
        std::vector<Entry> all = {
            longs(254, {1}),
            longs(256, {static_cast<std::uint32_t>(pw)}),
            longs(257, {static_cast<std::uint32_t>(ph)}),
            shorts(258, {8, 8, 8}),
            shorts(259, {static_cast<std::uint16_t>(dng.previewJpeg ? 7 : 1)}),
            shorts(262, {static_cast<std::uint16_t>(dng.previewJpeg ? 6 : 2)}),
            longs(273, {previewOffset}),
            shorts(277, {3}),
            longs(278, {static_cast<std::uint32_t>(ph)}),
            longs(279, {static_cast<std::uint32_t>(preview.size())}),
            shorts(284, {1}),
            longs(330, {rawOffset}),
        };
        all.insert(all.end(), descriptive.begin(), descriptive.end());
        ifd0 = serializeIfd(all, ifd0Offset);
    }

    // Header "II", 42 and IFD0's offset, then the parts in exactly the order the offsets above
    // assumed, with the same pad byte after the preview.
    Bytes file;
    file.u8('I');
    file.u8('I');
    file.u16(42);
    file.u32(ifd0Offset);
    file.append(mosaic.data());
    file.append(preview);
    if (file.data().size() % 2) file.u8(0);
    file.append(exifIfd);
    file.append(rawIfd);
    file.append(ifd0);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(file.data().data()),
              static_cast<std::streamsize>(file.data().size()));
    // Closing flushes, so write errors show here; a failed write removes the partial file.
    out.close();
    if (!out) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// Each variant changes how the same 112 x 80 base picture is stored, pairing a file name with its
// options and a flag.
std::vector<DngVariant> dngVariants()
{
    // Tiles of 32 on a picture of 112 x 80: the last column and row of tiles reach past it.
    TestDngOptions base;
    base.width = 112;
    base.height = 80;
    // `with` copies the base before applying one change, so variants never affect each other.
    const auto with = [&](auto change) {
        TestDngOptions dng = base;
        change(dng);
        return dng;
    };
    using C = DngCompression;
    return {
        // Adobe's converter and most phones: lossless JPEG tiles of the mosaic; Apple's ProRAW of a
        // demosaiced picture.
        {"ljpeg_tiles.dng", with([](auto& d) {
             d.compression = C::LosslessJpeg;
             d.tileSide = 32;
         }),
         false},
        {"ljpeg_linear_tiles.dng", with([](auto& d) {
             d.compression = C::LosslessJpeg;
             d.tileSide = 32;
             d.linear = true;
         }),
         false},
        {"linear.dng", with([](auto& d) { d.linear = true; }), false},
        {"tiled.dng", with([](auto& d) { d.tileSide = 32; }), true},
        // Merged HDR and de-noised pictures: floating point, plain or deflated with its predictors.
        {"float16.dng", with([](auto& d) { d.floatBits = 16; }), true},
        {"float24.dng", with([](auto& d) { d.floatBits = 24; }), true},
        {"float32.dng", with([](auto& d) { d.floatBits = 32; }), true},
        {"deflate_float16_x2_tiles.dng", with([](auto& d) {
             d.compression = C::Deflate;
             d.floatBits = 16;
             d.predictor = 34894;
             d.tileSide = 32;
         }),
         true},
        {"deflate_float24.dng", with([](auto& d) {
             d.compression = C::Deflate;
             d.floatBits = 24;
         }),
         true},
        {"deflate_float32_x4.dng", with([](auto& d) {
             d.compression = C::Deflate;
             d.floatBits = 32;
             d.predictor = 34895;
         }),
         true},
        {"deflate_float16_linear_tiles.dng", with([](auto& d) {
             d.compression = C::Deflate;
             d.floatBits = 16;
             d.linear = true;
             d.tileSide = 32;
         }),
         true},
    };
}

// Default options, deflated with horizontal differencing of 16-bit integers (predictor 2), a
// storage path none of the dngVariants entries uses.
TestDngOptions deflatedIntegerDng()
{
    TestDngOptions dng;
    dng.compression = DngCompression::Deflate;
    dng.predictor = 2;
    return dng;
}

} // namespace fixtures
