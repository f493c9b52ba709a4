/*
 * Turns a FreeImage picture into WebP, AVIF or JPEG XL bytes through those formats' libraries,
 * adding an optional ICC profile and, for AVIF and JPEG XL only, Exif and XMP. encode wraps the
 * picture in an EncoderView, which puts the pixels in the row and channel order the libraries
 * read, and hands the view to the encoder for the format id. Each encoder returns either bytes or
 * a reason in LibraryEncoded. The view may rearrange the caller's own bitmap and restores it when
 * it goes out of scope at the end of encode, so the caller gets its picture back unchanged. No
 * exception leaves encode; each one becomes a failure reason.
 */
#include "engine/output/library_encoders.h"

#include "engine/bitmap.h"
#include "engine/output/format_registry.h"
#include "platform/module.h"

#include <avif/avif.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

namespace engine {

namespace {

// The picture in the layout the three libraries read: top row first, red first, samples of 8 or
// 16 bits. A 24- or 32-bit picture (and a 16-bit one where it is kept) is rearranged in place and
// put back when the view goes; anything else is converted into a copy the view owns.
class EncoderView {
  public:
    // keepSixteenBits is true only for JPEG XL, so WebP and AVIF are always given 8-bit samples.
    EncoderView(FIBITMAP* image, bool keepSixteenBits)
    {
        const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
        const unsigned bpp = FreeImage_GetBPP(image);
        // Only these two layouts are used in place. m_copy stays empty, which the destructor reads
        // as "restore the caller's bitmap".
        if (type == FIT_BITMAP && (bpp == 24 || bpp == 32)) {
            m_image = image;
            m_swapRedBlue = FI_RGBA_RED != 0; // FreeImage keeps blue first on little-endian machines
        } else if ((type == FIT_RGB16 || type == FIT_RGBA16) && keepSixteenBits) {
            // A kept 16-bit picture is only flipped, because FreeImage's 16-bit pixel types
            // already store red first and m_swapRedBlue stays false.
            m_image = image;
        } else {
            // 16 bits brought to 8, palettes and grey expanded, floating point tone mapped.
            if (type == FIT_RGBA16) {
                // RGBA16 goes to 32 bits so its alpha survives; RGB16 goes to 24 bits below.
                m_copy.reset(FreeImage_ConvertTo32Bits(image));
            } else if (type == FIT_RGBF || type == FIT_RGBAF) {
                m_copy.reset(FreeImage_ToneMapping(image, FITMO_DRAGO03));
            } else if (type == FIT_BITMAP || type == FIT_RGB16) {
                m_copy.reset(FreeImage_ConvertTo24Bits(image));
            } else {
                // Integer, double and complex samples are first scaled to 8 bits, where TRUE asks
                // for linear scaling. The intermediate is freed when `standard` leaves scope.
                Bitmap standard(FreeImage_ConvertToStandardType(image, TRUE));
                if (standard) m_copy.reset(FreeImage_ConvertTo24Bits(standard.get()));
            }
            // The swap and the libraries' RGB/RGBA import need 24 or 32 bits, whatever the branch
            // produced. A failed conversion leaves m_copy empty, so m_image becomes null and
            // valid() false.
            if (m_copy && FreeImage_GetBPP(m_copy.get()) != 24 && FreeImage_GetBPP(m_copy.get()) != 32)
                m_copy.reset(FreeImage_ConvertTo24Bits(m_copy.get()));
            m_image = m_copy.get();
            m_swapRedBlue = FI_RGBA_RED != 0;
        }
        // Done at once, because every encoder reads pixels() as top-down, red-first rows.
        if (m_image) rearrange();
    }
    ~EncoderView()
    {
        // A copy is freed with m_copy, so only a borrowed picture is restored.
        if (m_image && !m_copy) rearrange(); // both steps undo themselves
    }
    EncoderView(const EncoderView&) = delete;
    EncoderView& operator=(const EncoderView&) = delete;

    // False only when a conversion failed; the other accessors assume it is true.
    [[nodiscard]] bool valid() const { return m_image != nullptr; }
    [[nodiscard]] int width() const { return static_cast<int>(FreeImage_GetWidth(m_image)); }
    [[nodiscard]] int height() const { return static_cast<int>(FreeImage_GetHeight(m_image)); }
    // Row step in bytes, passed to each library. It can exceed width times pixel size because
    // FreeImage pads rows.
    [[nodiscard]] int stride() const { return static_cast<int>(FreeImage_GetPitch(m_image)); }
    [[nodiscard]] const std::uint8_t* pixels() const { return FreeImage_GetBits(m_image); }
    // True only for a kept RGB16 or RGBA16, since every other path ends in FIT_BITMAP.
    [[nodiscard]] bool sixteenBits() const { return FreeImage_GetImageType(m_image) != FIT_BITMAP; }
    [[nodiscard]] bool alpha() const
    {
        const FREE_IMAGE_TYPE type = FreeImage_GetImageType(m_image);
        // A 24-bit picture or a kept RGB16 has no alpha channel.
        return type == FIT_RGBA16 || (type == FIT_BITMAP && FreeImage_GetBPP(m_image) == 32);
    }

  private:
    // Both steps are their own inverse, so the same call prepares the picture and restores it.
    // Example: a 32-bit pixel stored B,G,R,A becomes R,G,B,A, and the next call turns it back.
    // Green and alpha never move.
    void rearrange()
    {
        FreeImage_FlipVertical(m_image);
        if (!m_swapRedBlue) return;
        // 3 or 4 bytes, since the swap is only set for 24- and 32-bit pictures.
        const unsigned step = FreeImage_GetBPP(m_image) / 8;
        const unsigned w = FreeImage_GetWidth(m_image);
        for (unsigned y = 0, h = FreeImage_GetHeight(m_image); y < h; ++y) {
            BYTE* p = FreeImage_GetScanLine(m_image, static_cast<int>(y));
            for (unsigned x = 0; x < w; ++x, p += step)
                std::swap(p[0], p[2]);
        }
    }

    // Either the caller's bitmap or m_copy's, never owned here directly.
    FIBITMAP* m_image = nullptr;
    Bitmap m_copy;
    bool m_swapRedBlue = false;
};

int encoderThreads()
{
    // hardware_concurrency may return 0 when unknown. Example: 0 gives 1 thread, and 128 gives 64.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
}

LibraryEncoded failed(std::string why)
{
    return LibraryEncoded{{}, std::move(why)};
}

// ---- WebP ------------------------------------------------------------------------------------

LibraryEncoded encodeWebp(const EncoderView& view, const EncoderOptions& options,
                          std::span<const unsigned char> icc)
{
    // Checked before any libwebp allocation, so an oversized picture costs nothing.
    if (view.width() > WEBP_MAX_DIMENSION || view.height() > WEBP_MAX_DIMENSION)
        return failed("WebP holds at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side");
    WebPConfig config;
    if (!WebPConfigInit(&config)) return failed("libwebp version mismatch");
    // Example: quality 150 becomes 100 and -5 becomes 0.
    config.quality = static_cast<float>(std::clamp(options.quality, 0, 100));
    config.lossless = options.lossless ? 1 : 0;
    config.thread_level = 1;
    config.exact = options.lossless ? 1 : 0; // lossless keeps the colour under transparent pixels too

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return failed("libwebp version mismatch");
    picture.width = view.width();
    picture.height = view.height();
    // Lossless encoding works on ARGB. With use_argb 0, lossy import converts straight to YUV.
    picture.use_argb = options.lossless ? 1 : 0;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // Both imports read bytes as R,G,B(,A), which is why the view swaps red and blue.
    const bool imported = view.alpha() ? WebPPictureImportRGBA(&picture, view.pixels(), view.stride())
                                       : WebPPictureImportRGB(&picture, view.pixels(), view.stride());
    const bool encoded = imported && WebPEncode(&config, &picture);
    // Read before WebPPictureFree, which resets the picture.
    const int error = picture.error_code;
    WebPPictureFree(&picture);
    if (!encoded) {
        WebPMemoryWriterClear(&writer);
        // A failed import is reported as out of memory; an encoder failure carries libwebp's error
        // code.
        return failed(imported ? "WebP encoder error " + std::to_string(error) : "out of memory");
    }

    LibraryEncoded out;
    if (icc.empty()) {
        out.bytes.assign(writer.mem, writer.mem + writer.size);
        WebPMemoryWriterClear(&writer);
        return out;
    }
    // The profile needs the extended layout (VP8X), which the mux library builds around the image.
    WebPMux* mux = WebPMuxNew();
    // With copy_data 0, the mux points into writer.mem, so the writer is cleared only after the
    // mux is deleted.
    const WebPData bitstream{writer.mem, writer.size};
    const WebPData profile{icc.data(), icc.size()};
    WebPData assembled;
    WebPDataInit(&assembled);
    // Each step runs only if the one before succeeded. A null mux skips all of them and falls back
    // to the bare bitstream.
    const bool muxed = mux != nullptr && WebPMuxSetImage(mux, &bitstream, 0) == WEBP_MUX_OK &&
                       WebPMuxSetChunk(mux, "ICCP", &profile, 0) == WEBP_MUX_OK &&
                       WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    if (muxed) {
        out.bytes.assign(assembled.bytes, assembled.bytes + assembled.size);
    } else {
        out.bytes.assign(writer.mem, writer.mem + writer.size); // the picture without its profile
    }
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPMemoryWriterClear(&writer);
    return out;
}

// ---- AVIF ------------------------------------------------------------------------------------

struct AvifImageDeleter {
    void operator()(avifImage* image) const noexcept { avifImageDestroy(image); }
};
struct AvifEncoderDeleter {
    void operator()(avifEncoder* encoder) const noexcept { avifEncoderDestroy(encoder); }
};

LibraryEncoded encodeAvif(const EncoderView& view, const EncoderOptions& options,
                          std::span<const unsigned char> icc, const MetadataBlocks& metadata)
{
    // Full chroma for near-lossless qualities; below, 4:2:0 as the web expects.
    const avifPixelFormat layout =
        options.quality >= 90 ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420;
    // Depth is 8 throughout, because AVIF never gets a 16-bit view. Example: quality 90 gives
    // 4:4:4 and 89 gives 4:2:0.
    std::unique_ptr<avifImage, AvifImageDeleter> image(avifImageCreate(
        static_cast<uint32_t>(view.width()), static_cast<uint32_t>(view.height()), 8, layout));
    if (!image) return failed("out of memory");
    // The tags describe sRGB-coded pixels in full-range BT.601 YUV. The conversion below reads the
    // matrix and range, so they must be set first.
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    image->yuvRange = AVIF_RANGE_FULL;

    avifRGBImage rgb;
    // Takes the width, height and depth from the image, so only the layout and buffer are filled
    // in below.
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = view.alpha() ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    rgb.pixels = const_cast<uint8_t*>(view.pixels()); // read only by the conversion
    rgb.rowBytes = static_cast<uint32_t>(view.stride());
    if (avifResult r = avifImageRGBToYUV(image.get(), &rgb); r != AVIF_RESULT_OK)
        return failed(std::string("AVIF colour conversion: ") + avifResultToString(r));
    if (!icc.empty()) avifImageSetProfileICC(image.get(), icc.data(), icc.size());
    if (!metadata.exif.empty())
        avifImageSetMetadataExif(image.get(), metadata.exif.data(), metadata.exif.size());
    if (!metadata.xmp.empty())
        avifImageSetMetadataXMP(image.get(), reinterpret_cast<const uint8_t*>(metadata.xmp.data()),
                                metadata.xmp.size());

    // Both unique_ptr deleters free the encoder and image on every early return.
    std::unique_ptr<avifEncoder, AvifEncoderDeleter> encoder(avifEncoderCreate());
    if (!encoder) return failed("out of memory");
    encoder->maxThreads = encoderThreads();
    encoder->speed = std::clamp(options.speed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
    const int quantizer = avifQuantizerForQuality(options.quality);
    // Equal bounds fix the quantizer for the whole image instead of letting the encoder choose
    // within a range.
    encoder->minQuantizer = quantizer;
    encoder->maxQuantizer = quantizer;
    // Alpha is always kept lossless, whatever the colour quality.
    encoder->minQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult r = avifEncoderWrite(encoder.get(), image.get(), &output);
    if (r != AVIF_RESULT_OK) {
        // Freed on the failure path too, because the encoder may have written part of the output.
        avifRWDataFree(&output);
        return failed(std::string("AVIF encoder: ") + avifResultToString(r));
    }
    LibraryEncoded out;
    out.bytes.assign(output.data, output.data + output.size);
    avifRWDataFree(&output);
    return out;
}

// ---- JPEG XL ---------------------------------------------------------------------------------

LibraryEncoded encodeJxl(const EncoderView& view, const EncoderOptions& options,
                         std::span<const unsigned char> icc, const MetadataBlocks& metadata)
{
    // The JxlEncoderPtr and runner handles free both objects on every return.
    JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
    JxlThreadParallelRunnerPtr runner =
        JxlThreadParallelRunnerMake(nullptr, static_cast<size_t>(encoderThreads()));
    if (!encoder || !runner) return failed("out of memory");
    JxlEncoder* enc = encoder.get();
    if (JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS)
        return failed("JPEG XL encoder: no threads");

    const bool boxes = !metadata.exif.empty() || !metadata.xmp.empty();
    // A container with boxes is asked for only when there is metadata to store; otherwise the
    // output is a bare codestream.
    if (boxes && (JxlEncoderUseContainer(enc, JXL_TRUE) != JXL_ENC_SUCCESS ||
                  JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS))
        return failed("JPEG XL encoder: no container");

    // 16 only for a kept RGB16 or RGBA16, which only JPEG XL receives.
    const uint32_t bits = view.sixteenBits() ? 16 : 8;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(view.width());
    info.ysize = static_cast<uint32_t>(view.height());
    info.bits_per_sample = bits;
    info.num_color_channels = 3;
    if (view.alpha()) {
        info.num_extra_channels = 1;
        info.alpha_bits = bits;
    }
    // Lossless frames need the pixels kept in their own colour space; lossy ones may be converted
    // internally.
    info.uses_original_profile = options.lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS)
        return failed("JPEG XL encoder refused the size");

    // The profile itself when given; else the sRGB description the format has built in.
    if (icc.empty() || JxlEncoderSetICCProfile(enc, icc.data(), icc.size()) != JXL_ENC_SUCCESS) {
        // Also reached when the library rejects the given profile, so a bad profile drops only the
        // profile, not the picture.
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        if (JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS)
            return failed("JPEG XL colour encoding");
    }
    if (!metadata.exif.empty()) {
        // The box starts with the offset of the TIFF header, which follows at once here.
        std::vector<unsigned char> exif(4, 0);
        // Four zero bytes hold a TIFF header offset of 0, so the Exif data follows immediately.
        exif.insert(exif.end(), metadata.exif.begin(), metadata.exif.end());
        if (JxlEncoderAddBox(enc, "Exif", exif.data(), exif.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
            return failed("JPEG XL Exif box");
    }
    if (!metadata.xmp.empty() &&
        JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const uint8_t*>(metadata.xmp.data()),
                         metadata.xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
        return failed("JPEG XL XMP box");

    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (frame == nullptr) return failed("out of memory");
    // Example: speed 0 becomes effort 1 and speed 12 becomes 9.
    JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, std::clamp(options.speed, 1, 9));
    if (options.lossless) {
        JxlEncoderSetFrameLossless(frame, JXL_TRUE);
    } else {
        const float distance = options.distance > 0.0f ? std::clamp(options.distance, 0.1f, 25.0f)
                                                       : jxlDistanceForQuality(options.quality);
        // Example: a distance of 30 becomes 25. A distance of 0 or less means none was given, and
        // the quality decides instead.
        JxlEncoderSetFrameDistance(frame, distance);
    }
    // The stride is passed as the row alignment, so rows round up exactly to FreeImage's pitch.
    // Example: width 10 in RGB is 30 bytes, and an alignment of 32 rounds that to 32. 16-bit
    // samples are read native-endian, as FreeImage stores them.
    const JxlPixelFormat format{view.alpha() ? 4u : 3u, bits == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, static_cast<size_t>(view.stride())};
    const size_t size = static_cast<size_t>(view.stride()) * static_cast<size_t>(view.height());
    if (JxlEncoderAddImageFrame(frame, &format, view.pixels(), size) != JXL_ENC_SUCCESS)
        return failed("JPEG XL encoder refused the picture");
    // No more frames or boxes follow, which lets ProcessOutput finish the file instead of waiting
    // for input.
    JxlEncoderCloseInput(enc);

    LibraryEncoded out;
    // Starts at 64 KiB and doubles whenever the encoder needs more: 64, 128, 256 KiB and so on.
    out.bytes.resize(1 << 16);
    uint8_t* next = out.bytes.data();
    size_t available = out.bytes.size();
    JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
    while (status == JXL_ENC_NEED_MORE_OUTPUT) {
        status = JxlEncoderProcessOutput(enc, &next, &available);
        if (status == JXL_ENC_NEED_MORE_OUTPUT) {
            // The offset is kept because resize may move the buffer, which would leave `next`
            // pointing into freed memory.
            const size_t used = static_cast<size_t>(next - out.bytes.data());
            out.bytes.resize(out.bytes.size() * 2);
            next = out.bytes.data() + used;
            available = out.bytes.size() - used;
        }
    }
    if (status != JXL_ENC_SUCCESS) return failed("JPEG XL encoder error");
    // Trims the buffer to the bytes actually written.
    out.bytes.resize(static_cast<size_t>(next - out.bytes.data()));
    return out;
}

} // namespace

LibraryEncoded encode(FIBITMAP* image, int formatId, const EncoderOptions& options,
                      std::span<const unsigned char> icc, const MetadataBlocks& metadata) noexcept
{
    try {
        if (image == nullptr) return failed("no picture");
        // Lives until encode returns, so the caller's bitmap is restored after the encoder has
        // finished reading it.
        const EncoderView view(image, formatId == kJxlFormatId);
        // Only a failed conversion makes the view invalid.
        if (!view.valid()) return failed("out of memory");
        if (formatId == kAvifFormatId) return encodeAvif(view, options, icc, metadata);
        if (formatId == kJxlFormatId) return encodeJxl(view, options, icc, metadata);
        if (formatId == FIF_WEBP) return encodeWebp(view, options, icc);
        return failed("no encoder for format " + std::to_string(formatId));
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

} // namespace engine

PIXELVANE_MODULE_VERSION(engine::kEncodersVersion);

// The module's one entry, found by name when the engine loads it.
extern "C" __attribute__((visibility("default"))) void pixelvane_encode(const engine::EncodeCall* call,
                                                                        engine::LibraryEncoded* out) noexcept
{
    *out = engine::encode(call->image, call->formatId, *call->options, call->icc, *call->metadata);
}

// Stops the build if the engine's copy of the worst AVIF quantizer differs from libavif's.
static_assert(AVIF_QUANTIZER_WORST_QUALITY == engine::kAvifWorstQuantizer);
