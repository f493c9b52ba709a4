/*
 * Reads camera RAW headers through LibRaw without decoding the sensor data. readRawSize reports
 * the upright size and whether a half-size decode keeps the picture. readRawPreview takes out the
 * embedded thumbnail, either as a JPEG stream or as pixel rows, with the stored size and the
 * orientation given as an EXIF value. Each call opens its own LibRaw instance.
 */
#include "engine/raw_preview.h"

#include <libraw/libraw.h>

namespace engine {

namespace {

// LibRaw's flip code (dcraw's transpose / mirror-rows / mirror-columns bits) as the EXIF
// orientation that names the same turn.
int exifOrientation(int libRawFlip)
{
    // Flip codes outside 1..7, 0 among them, mean no turn and give orientation 1.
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

} // namespace

RawSize readRawSize(const std::string& path)
{
    RawSize size;
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return size;
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    // Bit 4 marks a transpose, so flips 5, 6 and 7 swap the sides. A 6000 x 4000 picture with flip
    // 6 reports 4000 x 6000.
    const bool turned = (s.flip & 4) != 0;
    size.width = turned ? s.height : s.width;
    size.height = turned ? s.width : s.height;
    // Fuji's rotated sensor layout is excluded as well as non-CFA and non-square sensors.
    size.halvable = raw->imgdata.idata.filters != 0 && s.pixel_aspect == 1.0 && raw->is_fuji_rotated() == 0;
    return size;
}

RawPreview readRawPreview(const std::string& path)
{
    RawPreview preview;
    auto raw = std::make_unique<LibRaw>(); // some hundred kilobytes: not on the stack
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return preview;
    preview.fullWidth = raw->imgdata.sizes.width;
    preview.fullHeight = raw->imgdata.sizes.height;
    preview.orientation = exifOrientation(raw->imgdata.sizes.flip);
    if (raw->unpack_thumb() != LIBRAW_SUCCESS) return preview;
    int error = 0;
    libraw_processed_image_t* thumb = raw->dcraw_make_mem_thumb(&error);
    if (!thumb) return preview;
    // From here the owner's deleter frees the thumbnail on every return path, so the early returns
    // below need no cleanup.
    preview.owner = std::shared_ptr<const void>(thumb, [](const void* t) {
        LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(const_cast<void*>(t)));
    });
    preview.data = thumb->data;
    preview.size = thumb->data_size;
    if (thumb->type == LIBRAW_IMAGE_JPEG) {
        preview.kind = RawPreview::Kind::Jpeg;
        return preview;
    }
    // The byte count is computed in size_t. For example, 160 x 120 x 3 x 2 = 115200 must fit in
    // data_size, or the kind stays None.
    const std::size_t bytes = std::size_t{thumb->width} * thumb->height * thumb->colors * (thumb->bits / 8u);
    if (thumb->type != LIBRAW_IMAGE_BITMAP || (thumb->colors != 1 && thumb->colors != 3) ||
        (thumb->bits != 8 && thumb->bits != 16) || thumb->width == 0 || thumb->height == 0 ||
        bytes > thumb->data_size) {
        return preview; // a kind or layout nothing here reads
    }
    preview.kind = RawPreview::Kind::Pixels;
    preview.width = thumb->width;
    preview.height = thumb->height;
    preview.samples = thumb->colors;
    preview.bitsPerSample = thumb->bits;
    return preview;
}

} // namespace engine
