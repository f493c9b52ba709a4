#include "decoder/preview_stream.h"

#include "decoder/raw_preview.h"
#include "engine/steps/geometry.h"

// jpeglib.h wants the size types and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

// FreeImage's own allocation of a picture's header (libraw_develop.cpp).
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type, int width,
                                                            int height, int bpp, unsigned red_mask,
                                                            unsigned green_mask, unsigned blue_mask);

namespace decoder {

namespace {

// FreeImage's JPEG source reads its input 4 KB at a time.
constexpr std::size_t kReadSize = 4096;

// libjpeg's error manager with a way back out of a fatal error.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// The JPEG stream in memory, handed to libjpeg as FreeImage's source hands out a file it reads: in
// reads of at most 4 KB, and past the end an end-of-image marker after a warning (an empty stream
// is a fatal error).
struct MemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    std::size_t size;
    std::size_t at;
    bool startOfFile;
    JOCTET endMarker[2];
};

void initSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<MemorySource*>(cinfo->src)->startOfFile = true;
}

boolean fillInput(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    const std::size_t count = std::min(kReadSize, src->size - src->at);
    if (count == 0) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->endMarker[0] = 0xFF;
        src->endMarker[1] = JPEG_EOI;
        src->pub.next_input_byte = src->endMarker;
        src->pub.bytes_in_buffer = 2;
    } else {
        src->pub.next_input_byte = src->data + src->at;
        src->pub.bytes_in_buffer = count;
        src->at += count;
    }
    src->startOfFile = false;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        (void)fillInput(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void termSource(j_decompress_ptr) {}

void useMemory(j_decompress_ptr cinfo, MemorySource& src, const unsigned char* data, std::size_t size)
{
    src = MemorySource{};
    src.pub.init_source = initSource;
    src.pub.fill_input_buffer = fillInput;
    src.pub.skip_input_data = skipInput;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = termSource;
    src.data = data;
    src.size = size;
    cinfo->src = &src.pub;
}

// FreeImage's handling of libjpeg's messages: each one goes to FreeImage's message handler (as the
// plugin's own would), a fatal error ends the decode, except an unknown marker, which is let pass.
void freeImageOutput(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    FreeImage_OutputMessageProc(FIF_JPEG, "%s", text);
}

void freeImageExit(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    error->pub.output_message(cinfo);
    if (error->pub.msg_code != JERR_UNKNOWN_MARKER) std::longjmp(error->jump, 1);
}

// For the look at the header before a preview is taken: silent, and every error ends it.
void silentOutput(j_common_ptr) {}
void silentEmit(j_common_ptr, int) {}
void silentExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// One decode: libjpeg's object and what it reads from. Kept off the stack of the function that
// jumps back (nothing there changes after setjmp).
struct Decode {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    MemorySource source;
};

// Reads the header of the JPEG as FreeImage's decoder does (every marker it keeps saved). Call
// inside the setjmp of `d.error`.
void readHeader(Decode& d, const unsigned char* data, std::size_t size)
{
    jpeg_create_decompress(&d.cinfo);
    useMemory(&d.cinfo, d.source, data, size);
    jpeg_save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m)
        jpeg_save_markers(&d.cinfo, JPEG_APP0 + m, 0xFFFF);
    (void)jpeg_read_header(&d.cinfo, TRUE);
}

// Whether the JPEG's header reads without error and gives RGB (`grey` false) or greyscale samples,
// decoded as they are; `width` x `height` then receives the size of its decode at 1/`scale`.
bool headerFits(const unsigned char* data, std::size_t size, bool grey, unsigned scale, unsigned& width,
                unsigned& height)
{
    auto d = std::make_unique<Decode>();
    std::memset(&d->cinfo, 0, sizeof d->cinfo);
    d->cinfo.err = jpeg_std_error(&d->error.pub);
    d->error.pub.error_exit = silentExit;
    d->error.pub.output_message = silentOutput;
    d->error.pub.emit_message = silentEmit;
    if (setjmp(d->error.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        return false;
    }
    readHeader(*d, data, size);
    d->cinfo.scale_num = 1;
    d->cinfo.scale_denom = scale;
    jpeg_calc_output_dimensions(&d->cinfo);
    const bool fits =
        grey ? d->cinfo.out_color_space == JCS_GRAYSCALE && d->cinfo.output_components == 1
             : d->cinfo.out_color_space == JCS_RGB && d->cinfo.output_components == 3 &&
                   (d->cinfo.jpeg_color_space == JCS_YCbCr || d->cinfo.jpeg_color_space == JCS_RGB);
    width = d->cinfo.output_width;
    height = d->cinfo.output_height;
    jpeg_destroy_decompress(&d->cinfo);
    return fits;
}

// Fast downscale's rule for the preview: the largest of 1/8, 1/4 and 1/2 whose decode is still at
// least the resize's target both ways (the target taken from the whole preview, as the resize
// after it takes it); 1 when none is.
unsigned scaleFor(const settings::TransformSettings& resize, unsigned width, unsigned height)
{
    const std::optional<engine::Size> target =
        engine::resizeTarget(resize, {static_cast<int>(width), static_cast<int>(height)});
    if (!target) return 1;
    for (const unsigned scale : {8u, 4u, 2u}) {
        if (std::uint64_t{scale} * static_cast<std::uint64_t>(target->width) <= width &&
            std::uint64_t{scale} * static_cast<std::uint64_t>(target->height) <= height)
            return scale;
    }
    return 1;
}

// `header` at `width` x `height`, with everything else it describes (resolution, palette, ICC
// profile, metadata, thumbnail) and the mark of the full size; empty when it cannot be made.
engine::Bitmap smallerHeader(FIBITMAP* header, unsigned width, unsigned height)
{
    const unsigned bpp = FreeImage_GetBPP(header);
    engine::Bitmap small(FreeImage_AllocateHeaderT(
        TRUE, FIT_BITMAP, static_cast<int>(width), static_cast<int>(height), static_cast<int>(bpp),
        FreeImage_GetRedMask(header), FreeImage_GetGreenMask(header), FreeImage_GetBlueMask(header)));
    if (!small) return {};
    if (const RGBQUAD* palette = FreeImage_GetPalette(header)) {
        RGBQUAD* own = FreeImage_GetPalette(small.get());
        if (!own || FreeImage_GetColorsUsed(small.get()) != FreeImage_GetColorsUsed(header)) return {};
        std::memcpy(own, palette, FreeImage_GetColorsUsed(header) * sizeof(RGBQUAD));
    }
    FreeImage_SetDotsPerMeterX(small.get(), FreeImage_GetDotsPerMeterX(header));
    FreeImage_SetDotsPerMeterY(small.get(), FreeImage_GetDotsPerMeterY(header));
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(header);
    if (icc && icc->data && icc->size > 0) {
        FIICCPROFILE* copy = FreeImage_CreateICCProfile(small.get(), icc->data, icc->size);
        if (!copy) return {};
        copy->flags = icc->flags;
    }
    if (!FreeImage_CloneMetadata(small.get(), header)) return {};
    FIBITMAP* thumbnail = FreeImage_GetThumbnail(header);
    if (thumbnail && !FreeImage_SetThumbnail(small.get(), thumbnail)) return {};
    const engine::FullDecodeSize full{FreeImage_GetWidth(header), FreeImage_GetHeight(header)};
    if (!engine::markFullDecodeSize(small.get(), full)) return {};
    return small;
}

// The decode itself, rows bottom up into `pixels` (`width` x `height` at `pitch`), the padding of
// each row zeroed. False when it failed, or would give another size than the header did.
bool decodeRows(Decode& d, const unsigned char* data, std::size_t size, unsigned scale, unsigned char* pixels,
                unsigned width, unsigned height, unsigned pitch, bool grey)
{
    std::memset(&d.cinfo, 0, sizeof d.cinfo);
    d.cinfo.err = jpeg_std_error(&d.error.pub);
    d.error.pub.error_exit = freeImageExit;
    d.error.pub.output_message = freeImageOutput;
    if (setjmp(d.error.jump)) {
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    readHeader(d, data, size);
    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = scale;
    // FreeImage's pictures keep blue first; libjpeg writes that order itself, with the same values.
    if (!grey) d.cinfo.out_color_space = JCS_EXT_BGR;
    (void)jpeg_start_decompress(&d.cinfo);
    const std::size_t used = std::size_t{width} * (grey ? 1 : 3);
    if (d.cinfo.output_width != width || d.cinfo.output_height != height ||
        d.cinfo.output_components != (grey ? 1 : 3) || used > pitch) {
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    while (d.cinfo.output_scanline < height) {
        JSAMPROW row = pixels + std::size_t{height - 1 - d.cinfo.output_scanline} * pitch;
        std::memset(row + used, 0, pitch - used);
        (void)jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    (void)jpeg_finish_decompress(&d.cinfo);
    jpeg_destroy_decompress(&d.cinfo);
    return true;
}

} // namespace

bool PreviewStream::take(const RawPreview& preview, engine::Bitmap& header, const engine::LoadLimits& limits)
{
    drop();
    const unsigned bpp = FreeImage_GetBPP(header.get());
    if (FreeImage_GetImageType(header.get()) != FIT_BITMAP || (bpp != 8 && bpp != 24)) return false;
    const bool grey = bpp == 8;
    const unsigned width = FreeImage_GetWidth(header.get());
    const unsigned height = FreeImage_GetHeight(header.get());
    unsigned decodedWidth = 0, decodedHeight = 0;
    if (!headerFits(preview.data, preview.size, grey, 1, decodedWidth, decodedHeight) ||
        decodedWidth != width || decodedHeight != height)
        return false;
    unsigned scale = limits.previewResize ? scaleFor(*limits.previewResize, width, height) : 1;
    if (scale > 1) {
        // Smaller, and at least the resize's target: libjpeg rounds the sides up.
        engine::Bitmap small;
        if (headerFits(preview.data, preview.size, grey, scale, decodedWidth, decodedHeight) &&
            decodedWidth == (width + scale - 1) / scale && decodedHeight == (height + scale - 1) / scale)
            small = smallerHeader(header.get(), decodedWidth, decodedHeight);
        if (small)
            header = std::move(small);
        else
            scale = 1;
    }
    m_owner = preview.owner;
    m_data = preview.data;
    m_size = preview.size;
    m_scale = scale;
    m_width = FreeImage_GetWidth(header.get());
    m_height = FreeImage_GetHeight(header.get());
    m_pitch = FreeImage_GetPitch(header.get());
    m_grey = grey;
    return true;
}

bool PreviewStream::write(void* pixels)
{
    if (!pending()) return false;
    const engine::DecoderReportScope scope(report);
    report.reading = true;
    auto d = std::make_unique<Decode>();
    const bool decoded = decodeRows(*d, m_data, m_size, m_scale, static_cast<unsigned char*>(pixels), m_width,
                                    m_height, m_pitch, m_grey);
    report.reading = false;
    drop();
    return decoded;
}

void PreviewStream::drop()
{
    m_owner.reset();
    m_data = nullptr;
    m_size = 0;
}

} // namespace decoder
