#include "engine/output/jpeg_writer.h"

#include "platform/cpu_count.h"

// jpeglib.h wants the size types and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <new>
#include <string_view>
#include <thread>

namespace engine {

namespace {

constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr int kAppOneMarker = JPEG_APP0 + 1; // EXIF and XMP
constexpr long kMaxBytesInMarker = 65533;    // a marker's data at most
constexpr long kMaxIccBytesInMarker = 65519; // an ICC chunk's profile bytes at most
constexpr long kMaxAppOneChunk = 65504;      // FreeImage's chunk of XMP and EXIF

// Pictures from 8 megapixels on are encoded in bands (see defaultJpegStripes).
// Off unless asked for: on two busy cores the bands saved no time measurably, cost a few per cent
// more encoding work and change the bytes of every large JPEG.
constexpr std::size_t kDefaultStripePixels = 0;
// A band holds at least this many rows of blocks, so that a thread is worth its start.
constexpr unsigned kMinimumBandRows = 16;

// libjpeg's errors end the encode through a jump back into encodeBand; its messages go where
// FreeImage's writer sends them.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void errorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void outputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    FreeImage_OutputMessageProc(FIF_JPEG, "%s", text);
}

// The encoder writes into a growing buffer of ours.
struct Destination {
    jpeg_destination_mgr pub;
    JpegBytes* bytes;
    bool outOfMemory;
};

void initDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->bytes->data();
    dest->pub.free_in_buffer = dest->bytes->size();
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = dest->bytes->size();
    try {
        dest->bytes->resize(used * 2);
    } catch (const std::exception&) {
        dest->outOfMemory = true;
    }
    if (dest->outOfMemory) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    dest->pub.next_output_byte = dest->bytes->data() + used;
    dest->pub.free_in_buffer = dest->bytes->size() - used;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->bytes->resize(dest->bytes->size() - dest->pub.free_in_buffer);
}

// FreeImage's quality from its save flags: the named qualities first, then the low 7 bits, 75 when
// those are 0.
int qualityFromFlags(int flags)
{
    if ((flags & JPEG_QUALITYBAD) == JPEG_QUALITYBAD) return 10;
    if ((flags & JPEG_QUALITYAVERAGE) == JPEG_QUALITYAVERAGE) return 25;
    if ((flags & JPEG_QUALITYNORMAL) == JPEG_QUALITYNORMAL) return 50;
    if ((flags & JPEG_QUALITYGOOD) == JPEG_QUALITYGOOD) return 75;
    if ((flags & JPEG_QUALITYSUPERB) == JPEG_QUALITYSUPERB) return 100;
    return (flags & 0x7F) == 0 ? 75 : (flags & 0x7F);
}

void setSampling(jpeg_compress_struct& cinfo, int lumaH, int lumaV)
{
    cinfo.comp_info[0].h_samp_factor = lumaH;
    cinfo.comp_info[0].v_samp_factor = lumaV;
    for (int c = 1; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
}

// The parameters FreeImage's writer sets, in its order.
void setParameters(jpeg_compress_struct& cinfo, FIBITMAP* image, int flags, bool colour)
{
    jpeg_set_defaults(&cinfo);
    if ((flags & JPEG_PROGRESSIVE) == JPEG_PROGRESSIVE) jpeg_simple_progression(&cinfo);
    if ((flags & JPEG_OPTIMIZE) == JPEG_OPTIMIZE) cinfo.optimize_coding = TRUE;
    cinfo.X_density = static_cast<UINT16>(0.5 + 0.0254 * FreeImage_GetDotsPerMeterX(image));
    cinfo.Y_density = static_cast<UINT16>(0.5 + 0.0254 * FreeImage_GetDotsPerMeterY(image));
    cinfo.density_unit = 1; // dots per inch
    if ((flags & JPEG_BASELINE) == JPEG_BASELINE) {
        cinfo.write_JFIF_header = FALSE;
        cinfo.write_Adobe_marker = FALSE;
    }
    if (colour) {
        if ((flags & JPEG_SUBSAMPLING_411) == JPEG_SUBSAMPLING_411)
            setSampling(cinfo, 4, 1);
        else if ((flags & JPEG_SUBSAMPLING_420) == JPEG_SUBSAMPLING_420)
            setSampling(cinfo, 2, 2);
        else if ((flags & JPEG_SUBSAMPLING_422) == JPEG_SUBSAMPLING_422)
            setSampling(cinfo, 2, 1);
        else if ((flags & JPEG_SUBSAMPLING_444) == JPEG_SUBSAMPLING_444)
            setSampling(cinfo, 1, 1);
    }
    jpeg_set_quality(&cinfo, qualityFromFlags(flags), TRUE);
}

const FITAG* metadataTag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key)
{
    FITAG* tag = nullptr;
    FreeImage_GetMetadata(model, image, key, &tag);
    return tag;
}

// The markers FreeImage's writer adds after the JFIF header: comment, ICC profile, XMP, EXIF (no
// thumbnail and no IPTC: such pictures are left to FreeImage), chunked as it chunks them.
void writeMarkers(jpeg_compress_struct& cinfo, FIBITMAP* image, std::vector<JOCTET>& chunk)
{
    if (const FITAG* tag = metadataTag(image, FIMD_COMMENTS, "Comment")) {
        if (const auto* text = static_cast<const char*>(FreeImage_GetTagValue(const_cast<FITAG*>(tag)))) {
            const long length = static_cast<long>(std::strlen(text));
            for (long i = 0; i < length; i += kMaxBytesInMarker)
                jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(text + i),
                                  static_cast<unsigned>(std::min(length - i, kMaxBytesInMarker)));
        }
    }

    const FIICCPROFILE* icc = FreeImage_GetICCProfile(image);
    if (icc->size && icc->data) {
        static constexpr JOCTET kSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        const long size = static_cast<long>(icc->size);
        chunk.resize(static_cast<std::size_t>(std::min(size, kMaxIccBytesInMarker)) + 14);
        std::memcpy(chunk.data(), kSignature, sizeof kSignature);
        for (long i = 0; i < size; i += kMaxIccBytesInMarker) {
            const long length = std::min(size - i, kMaxIccBytesInMarker);
            chunk[12] = static_cast<JOCTET>(i / kMaxIccBytesInMarker + 1);
            // One more than the chunks when the size is a whole number of them, as FreeImage counts.
            chunk[13] = static_cast<JOCTET>(size / kMaxIccBytesInMarker + 1);
            std::memcpy(chunk.data() + 14, static_cast<const JOCTET*>(icc->data) + i,
                        static_cast<std::size_t>(length));
            jpeg_write_marker(&cinfo, kIccMarker, chunk.data(), static_cast<unsigned>(length + 14));
        }
    }

    if (const FITAG* tag = metadataTag(image, FIMD_XMP, "XMLPacket")) {
        if (const auto* value = static_cast<const JOCTET*>(FreeImage_GetTagValue(const_cast<FITAG*>(tag)))) {
            static constexpr std::string_view kSignature("http://ns.adobe.com/xap/1.0/\0", 29);
            const long length = static_cast<long>(FreeImage_GetTagLength(const_cast<FITAG*>(tag)));
            chunk.resize(kSignature.size() + static_cast<std::size_t>(std::min(length, kMaxAppOneChunk)));
            std::memcpy(chunk.data(), kSignature.data(), kSignature.size());
            for (long i = 0; i < length; i += kMaxAppOneChunk) {
                const long part = std::min(length - i, kMaxAppOneChunk);
                std::memcpy(chunk.data() + kSignature.size(), value + i, static_cast<std::size_t>(part));
                jpeg_write_marker(&cinfo, kAppOneMarker, chunk.data(),
                                  static_cast<unsigned>(part + static_cast<long>(kSignature.size())));
            }
        }
    }

    if (const FITAG* tag = metadataTag(image, FIMD_EXIF_RAW, "ExifRaw")) {
        const auto* value = static_cast<const JOCTET*>(FreeImage_GetTagValue(const_cast<FITAG*>(tag)));
        const long length = static_cast<long>(FreeImage_GetTagLength(const_cast<FITAG*>(tag)));
        static constexpr JOCTET kSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (value && length >= 6 && std::memcmp(value, kSignature, sizeof kSignature) == 0) {
            for (long i = 0; i < length; i += kMaxAppOneChunk)
                jpeg_write_marker(&cinfo, kAppOneMarker, value + i,
                                  static_cast<unsigned>(std::min(length - i, kMaxAppOneChunk)));
        }
    }
}

// One band of the picture: pixel rows [firstRow, endRow) counted from the top, written as a JPEG
// of its own (markers only in the first band). `restarts` puts a restart marker after every row of
// blocks.
struct Band {
    FIBITMAP* image = nullptr;
    int flags = 0;
    unsigned firstRow = 0;
    unsigned endRow = 0;
    bool restarts = false;
    bool markers = true;
    JpegBytes bytes;
    bool failed = false;
    bool outOfMemory = false;
};

// The encode itself, apart from anything with a destructor: libjpeg's errors jump back here.
bool encodeBandWithLibjpeg(Band& band, jpeg_compress_struct& cinfo, ErrorManager& error, Destination& dest,
                           std::vector<JOCTET>& chunk, std::vector<JSAMPROW>& rows)
{
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;

    FIBITMAP* image = band.image;
    const bool colour = FreeImage_GetBPP(image) == 24;
    cinfo.image_width = FreeImage_GetWidth(image);
    cinfo.image_height = band.endRow - band.firstRow;
    // FreeImage keeps the samples blue first on this machine: libjpeg-turbo reads them so.
    cinfo.in_color_space = colour ? (FI_RGBA_RED == 2 ? JCS_EXT_BGR : JCS_RGB) : JCS_GRAYSCALE;
    cinfo.input_components = colour ? 3 : 1;
    setParameters(cinfo, image, band.flags, colour);
    if (band.restarts) cinfo.restart_in_rows = 1;

    jpeg_start_compress(&cinfo, TRUE);
    if (band.markers && (band.flags & JPEG_BASELINE) != JPEG_BASELINE) writeMarkers(cinfo, image, chunk);

    // FreeImage stores the bottom row first.
    const unsigned height = FreeImage_GetHeight(image);
    constexpr unsigned kRowsPerCall = 64;
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned count = std::min(kRowsPerCall, cinfo.image_height - cinfo.next_scanline);
        for (unsigned i = 0; i < count; ++i)
            rows[i] = FreeImage_GetScanLine(
                image, static_cast<int>(height - 1 - (band.firstRow + cinfo.next_scanline + i)));
        jpeg_write_scanlines(&cinfo, rows.data(), count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

void encodeBand(Band& band) noexcept
{
    try {
        const std::size_t width = FreeImage_GetWidth(band.image);
        const std::size_t pixels = width * (band.endRow - band.firstRow);
        band.bytes.resize(std::max<std::size_t>(1 << 16, pixels / 2));
        std::vector<JOCTET> chunk;
        chunk.reserve(kMaxIccBytesInMarker + 14);
        std::vector<JSAMPROW> rows(64);

        jpeg_compress_struct cinfo{};
        ErrorManager error{};
        cinfo.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = errorExit;
        error.pub.output_message = outputMessage;
        Destination dest{};
        dest.pub.init_destination = initDestination;
        dest.pub.empty_output_buffer = emptyOutputBuffer;
        dest.pub.term_destination = termDestination;
        dest.bytes = &band.bytes;
        band.failed = !encodeBandWithLibjpeg(band, cinfo, error, dest, chunk, rows);
        band.outOfMemory = dest.outOfMemory;
    } catch (const std::bad_alloc&) {
        band.failed = true;
        band.outOfMemory = true;
    } catch (const std::exception&) {
        band.failed = true;
    }
}

// Where the coded data of a band's JPEG starts (after its scan header), and where its frame header
// holds the height; 0 when the file is not laid out as libjpeg writes it.
struct BandLayout {
    std::size_t heightAt = 0;
    std::size_t dataAt = 0;
};

BandLayout layoutOf(const JpegBytes& bytes)
{
    BandLayout layout;
    std::size_t at = 2; // after the start of image
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        const unsigned marker = bytes[at + 1];
        const std::size_t length = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (marker >= 0xC0 && marker <= 0xC2) layout.heightAt = at + 5;
        if (marker == 0xDA) {
            layout.dataAt = at + 2 + length;
            return layout;
        }
        at += 2 + length;
    }
    return {};
}

// Appends the coded data of `band` (up to its end of image) to `out`, its restart markers
// numbered on from `restartsBefore`.
void appendCodedData(JpegBytes& out, const JpegBytes& band, std::size_t dataAt, unsigned restartsBefore)
{
    std::size_t end = band.size() - 2; // the end-of-image marker
    const std::size_t start = out.size();
    out.insert(out.end(), band.begin() + static_cast<std::ptrdiff_t>(dataAt),
               band.begin() + static_cast<std::ptrdiff_t>(end));
    // Inside coded data a 0xFF byte is followed by a stuffed 0 or by a marker; only restart
    // markers occur there.
    for (std::size_t i = start; i + 1 < out.size(); ++i) {
        if (out[i] != 0xFF) continue;
        const unsigned next = out[i + 1];
        if (next >= JPEG_RST0 && next <= JPEG_RST0 + 7)
            out[i + 1] = static_cast<unsigned char>(JPEG_RST0 + ((next - JPEG_RST0 + restartsBefore) & 7));
        ++i;
    }
}

unsigned blockRowHeight(FIBITMAP* image, int flags)
{
    if (FreeImage_GetBPP(image) != 24) return 8;
    if ((flags & JPEG_SUBSAMPLING_411) == JPEG_SUBSAMPLING_411) return 8;
    if ((flags & JPEG_SUBSAMPLING_420) == JPEG_SUBSAMPLING_420) return 16;
    if ((flags & JPEG_SUBSAMPLING_422) == JPEG_SUBSAMPLING_422) return 8;
    if ((flags & JPEG_SUBSAMPLING_444) == JPEG_SUBSAMPLING_444) return 8;
    return 16; // libjpeg's default, 2 x 2
}

bool banded(FIBITMAP* image, int flags, const JpegStripes& stripes)
{
    if (stripes.minimumPixels == 0) return false;
    if ((flags & (JPEG_PROGRESSIVE | JPEG_OPTIMIZE)) != 0) return false;
    return std::size_t{FreeImage_GetWidth(image)} * FreeImage_GetHeight(image) >= stripes.minimumPixels;
}

} // namespace

bool jpegWriterTakes(FIBITMAP* image, int flags) noexcept
{
    (void)flags;
    if (!image || !FreeImage_HasPixels(image) || FreeImage_GetImageType(image) != FIT_BITMAP) return false;
    const unsigned bpp = FreeImage_GetBPP(image);
    const FREE_IMAGE_COLOR_TYPE type = FreeImage_GetColorType(image);
    if (!((bpp == 24 && type == FIC_RGB) || (bpp == 8 && type == FIC_MINISBLACK))) return false;
    if (FreeImage_GetThumbnail(image) != nullptr) return false;
    return FreeImage_GetMetadataCount(FIMD_IPTC, image) == 0;
}

bool jpegSplits(FIBITMAP* image, int flags, const JpegStripes& stripes) noexcept
{
    if (!image || !banded(image, flags, stripes)) return false;
    const unsigned threads = stripes.threads ? stripes.threads : platform::usableCpuCount();
    const unsigned blockRows =
        (FreeImage_GetHeight(image) + blockRowHeight(image, flags) - 1) / blockRowHeight(image, flags);
    return threads > 1 && blockRows >= 2 * kMinimumBandRows;
}

JpegBytes writeJpeg(FIBITMAP* image, int flags, const JpegStripes& stripes)
{
    if (!jpegWriterTakes(image, flags)) return {};
    const unsigned height = FreeImage_GetHeight(image);
    const bool restarts = banded(image, flags, stripes);
    unsigned bandCount = 1;
    const unsigned rowHeight = blockRowHeight(image, flags);
    const unsigned blockRows = (height + rowHeight - 1) / rowHeight;
    if (jpegSplits(image, flags, stripes)) {
        const unsigned threads = stripes.threads ? stripes.threads : platform::usableCpuCount();
        bandCount = std::min(threads, blockRows / kMinimumBandRows);
    }

    std::vector<Band> bands(bandCount);
    for (unsigned b = 0; b < bandCount; ++b) {
        Band& band = bands[b];
        band.image = image;
        band.flags = flags;
        band.restarts = restarts;
        band.markers = b == 0;
        band.firstRow = blockRows * b / bandCount * rowHeight;
        band.endRow = b + 1 == bandCount ? height : blockRows * (b + 1) / bandCount * rowHeight;
    }
    if (bandCount == 1) {
        encodeBand(bands[0]);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(bandCount - 1);
        try {
            for (unsigned b = 1; b < bandCount; ++b)
                threads.emplace_back(encodeBand, std::ref(bands[b]));
        } catch (const std::system_error&) {
            // No thread to spare: the bands left are encoded here.
        }
        encodeBand(bands[0]);
        for (unsigned b = static_cast<unsigned>(threads.size()) + 1; b < bandCount; ++b)
            encodeBand(bands[b]);
        for (std::thread& t : threads)
            t.join();
    }
    for (const Band& band : bands) {
        if (band.outOfMemory) throw std::bad_alloc();
        if (band.failed) return {};
    }
    if (bandCount == 1) return std::move(bands[0].bytes);

    // The first band's file up to its coded data's end, its height made the picture's; then each
    // band's coded data after a restart marker, its own markers numbered on.
    JpegBytes out = std::move(bands[0].bytes);
    const BandLayout first = layoutOf(out);
    if (first.dataAt == 0 || first.heightAt == 0 || out.size() < first.dataAt + 2) return {};
    out[first.heightAt] = static_cast<unsigned char>(height >> 8);
    out[first.heightAt + 1] = static_cast<unsigned char>(height & 0xFF);
    out.resize(out.size() - 2); // its end of image
    std::size_t total = out.size() + 2;
    for (unsigned b = 1; b < bandCount; ++b)
        total += bands[b].bytes.size() + 2;
    out.reserve(total);
    for (unsigned b = 1; b < bandCount; ++b) {
        const BandLayout layout = layoutOf(bands[b].bytes);
        if (layout.dataAt == 0 || bands[b].bytes.size() < layout.dataAt + 2) return {};
        // Every band but the last holds whole rows of blocks, each row one restart interval.
        const unsigned restartsBefore = blockRows * b / bandCount;
        out.push_back(0xFF);
        out.push_back(static_cast<unsigned char>(JPEG_RST0 + ((restartsBefore - 1) & 7)));
        appendCodedData(out, bands[b].bytes, layout.dataAt, restartsBefore);
        JpegBytes().swap(bands[b].bytes);
    }
    out.push_back(0xFF);
    out.push_back(JPEG_EOI);
    return out;
}

JpegStripes defaultJpegStripes()
{
    JpegStripes stripes;
    stripes.minimumPixels = kDefaultStripePixels;
    if (const char* choice = std::getenv("PIXELVANE_JPEG_STRIPES"); choice && *choice) {
        std::size_t pixels = 0;
        const auto [end, ec] = std::from_chars(choice, choice + std::strlen(choice), pixels);
        if (ec == std::errc{} && *end == '\0') stripes.minimumPixels = pixels;
    }
    return stripes;
}

} // namespace engine
