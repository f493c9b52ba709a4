/*
 * Turns the Output settings into what the writers need: FreeImage save flags, a bit depth per
 * format and the options of the formats with their own encoders, and converts each bitmap to the
 * depth chosen. prepareOutputEncoding fills the job's fields once per run from its extension. For
 * each image, convertToTargetDepth first settles an automatic depth from the source depth and the
 * format's allowed-depth list, then convertToBitDepth runs one or more FreeImage conversions, many
 * of them through convertTo24Bits. Bitmaps are passed by value through replaceWith, so each step
 * consumes its input, and an empty bitmap from any step stays empty to the end.
 */
#include "engine/output/output_encoding.h"

#include "engine/output/jpeg_writer.h"
#include "platform/text.h"
#include <algorithm>
#include <charconv>
#include <string>

namespace engine {

namespace {

using settings::ExrCompression;
using settings::JpegChroma;
using settings::JpegSaveAs;
using settings::PngCompression;
using settings::RleCompression;
using settings::TiffColorModel;
using settings::TiffCompression;

int jpegFlags(const settings::OutputSettings& out)
{
    int flags = out.jpgQuality; // the quality sits in the low bits; 0 lets the library choose
    // Values outside the listed cases add no bits, so the library's default stays in force. For
    // example, quality 85 with Medium chroma gives 85 | JPEG_SUBSAMPLING_420.
    switch (out.jpgChroma) {
    case JpegChroma::None:
        flags |= JPEG_SUBSAMPLING_444;
        break;
    case JpegChroma::Low:
        flags |= JPEG_SUBSAMPLING_422;
        break;
    case JpegChroma::Medium:
        flags |= JPEG_SUBSAMPLING_420;
        break;
    case JpegChroma::High:
        flags |= JPEG_SUBSAMPLING_411;
        break;
    default:
        break;
    }
    switch (out.jpgSaveAs) {
    case JpegSaveAs::Simple:
        flags |= JPEG_BASELINE;
        break;
    case JpegSaveAs::Optimized:
        flags |= JPEG_OPTIMIZE;
        break;
    case JpegSaveAs::Progressive:
        flags |= JPEG_PROGRESSIVE;
        break;
    default:
        break;
    }
    return flags;
}

int exrFlags(settings::ExrCompression compression)
{
    // Any value not listed falls back to EXR_DEFAULT rather than failing.
    switch (compression) {
    case ExrCompression::None:
        return EXR_NONE;
    case ExrCompression::Zip:
        return EXR_ZIP;
    case ExrCompression::Piz:
        return EXR_PIZ;
    case ExrCompression::Pxr24:
        return EXR_PXR24;
    case ExrCompression::B44:
        return EXR_B44;
    default:
        return EXR_DEFAULT;
    }
}

int pngFlags(const settings::OutputSettings& out)
{
    int flags = PNG_DEFAULT;
    // Each case assigns rather than ORs, so the chosen level replaces PNG_DEFAULT; the interlace
    // bit is added afterwards and combines with any level.
    switch (out.pngCompression) {
    case PngCompression::None:
        flags = PNG_Z_NO_COMPRESSION;
        break;
    case PngCompression::Zlib1:
        flags = PNG_Z_BEST_SPEED;
        break;
    case PngCompression::Zlib6:
        flags = PNG_Z_DEFAULT_COMPRESSION;
        break;
    case PngCompression::Zlib9:
        flags = PNG_Z_BEST_COMPRESSION;
        break;
    default:
        break;
    }
    if (out.pngInterlaced) flags |= PNG_INTERLACED;
    return flags;
}

int tiffFlags(const settings::OutputSettings& out)
{
    int flags = TIFF_DEFAULT;
    // As with PNG, the compression replaces TIFF_DEFAULT; the CMYK bit is then ORed onto whichever
    // compression was chosen.
    switch (out.tiffCompression) {
    case TiffCompression::None:
        flags = TIFF_NONE;
        break;
    case TiffCompression::CcittFax3:
        flags = TIFF_CCITTFAX3;
        break;
    case TiffCompression::CcittFax4:
        flags = TIFF_CCITTFAX4;
        break;
    case TiffCompression::PackBits:
        flags = TIFF_PACKBITS;
        break;
    case TiffCompression::Deflate:
        flags = TIFF_DEFLATE;
        break;
    case TiffCompression::AdobeDeflate:
        flags = TIFF_ADOBE_DEFLATE;
        break;
    case TiffCompression::Lzw:
        flags = TIFF_LZW;
        break;
    case TiffCompression::Jpeg:
        flags = TIFF_JPEG;
        break;
    case TiffCompression::LogLuv:
        flags = TIFF_LOGLUV;
        break;
    default:
        break;
    }
    if (out.tiffColorModel == TiffColorModel::Cmyk) flags |= TIFF_CMYK;
    return flags;
}

bool isStandardBitmap(FIBITMAP* image)
{
    return FreeImage_GetImageType(image) == FIT_BITMAP;
}

// Brings a picture FreeImage's palette and dithering conversions cannot take (16 bits per
// channel, floating point) to 24 bits first; standard bitmaps pass untouched.
Bitmap standardBitmap(Bitmap image)
{
    // An empty bitmap passes through, and the caller's next conversion then sees the empty input.
    if (!image || isStandardBitmap(image.get())) return image;
    return convertTo24Bits(std::move(image));
}

// Wraps a FreeImage conversion of `image`; the input is released once the result exists.
template <typename Convert> Bitmap replaceWith(Bitmap image, Convert convert)
{
    // An empty input never reaches `convert`. A null result from FreeImage becomes an empty
    // Bitmap, and that is how a failed conversion travels on to the caller. The input is released
    // when `image` goes out of scope at return.
    if (!image) return image;
    return Bitmap(convert(image.get()));
}

} // namespace

int saveFlags(const settings::OutputSettings& out, std::string_view extension)
{
    const std::string ext = platform::asciiLower(extension);
    // BMP and TGA choose between RLE and their default. JXR and WebP always get their lossless
    // flag here; the WebP quality and lossless settings reach the encoder through encoderOptions
    // instead.
    if (ext == "bmp") return out.bmpCompression == RleCompression::Rle ? BMP_SAVE_RLE : BMP_DEFAULT;
    if (ext == "exr") return exrFlags(out.exrCompression);
    if (ext == "jpg") return jpegFlags(out);
    if (ext == "jxr") return JXR_LOSSLESS;
    if (ext == "png") return pngFlags(out);
    if (ext == "tga") return out.tgaCompression == RleCompression::Rle ? TARGA_SAVE_RLE : TARGA_DEFAULT;
    if (ext == "tiff" || ext == "tif") return tiffFlags(out);
    if (ext == "webp") return WEBP_LOSSLESS;
    // Formats with no save settings, and unknown extensions, get 0.
    return 0;
}

int bitDepthSetting(const settings::OutputSettings& out, std::string_view extension)
{
    struct Entry {
        std::string_view extension;
        std::int32_t settings::OutputSettings::*bpp;
    };
    // Searched in order after lowercasing, so the first match wins. Both "tif" and "tiff" read
    // tiffBpp.
    static constexpr Entry kBpp[] = {
        {"bmp", &settings::OutputSettings::bmpBpp},   {"dds", &settings::OutputSettings::ddsBpp},
        {"exr", &settings::OutputSettings::exrBpp},   {"gif", &settings::OutputSettings::gifBpp},
        {"hdr", &settings::OutputSettings::hdrBpp},   {"ico", &settings::OutputSettings::icoBpp},
        {"j2k", &settings::OutputSettings::j2kBpp},   {"jng", &settings::OutputSettings::jngBpp},
        {"jp2", &settings::OutputSettings::jp2Bpp},   {"jpg", &settings::OutputSettings::jpgBpp},
        {"jxr", &settings::OutputSettings::jxrBpp},   {"pbm", &settings::OutputSettings::pbmBpp},
        {"pcx", &settings::OutputSettings::pcxBpp},   {"pfm", &settings::OutputSettings::pfmBpp},
        {"pgm", &settings::OutputSettings::pgmBpp},   {"png", &settings::OutputSettings::pngBpp},
        {"ppm", &settings::OutputSettings::ppmBpp},   {"psd", &settings::OutputSettings::psdBpp},
        {"tga", &settings::OutputSettings::tgaBpp},   {"tiff", &settings::OutputSettings::tiffBpp},
        {"wbmp", &settings::OutputSettings::wbmpBpp}, {"webp", &settings::OutputSettings::webpBpp},
        {"xpm", &settings::OutputSettings::xpmBpp},   {"tif", &settings::OutputSettings::tiffBpp},
        {"avif", &settings::OutputSettings::avifBpp}, {"jxl", &settings::OutputSettings::jxlBpp},
    };
    const std::string ext = platform::asciiLower(extension);
    for (const Entry& e : kBpp)
        if (e.extension == ext) return out.*(e.bpp);
    return 0;
}

void prepareOutputEncoding(ConversionJob& job, const settings::OutputSettings& out)
{
    job.targetBitDepth = bitDepthSetting(out, job.outputExtension);
    // This flag must be kept separately: chooseTargetBitDepth later overwrites targetBitDepth with
    // a real depth for each image, and after that only the flag records that the next image needs
    // its own choice.
    job.automaticDepth = job.targetBitDepth == 0;
    job.saveFlags = saveFlags(out, job.outputExtension);
    job.encoder = encoderOptions(out, job.outputExtension);
}

EncoderOptions encoderOptions(const settings::OutputSettings& out, std::string_view extension)
{
    const std::string ext = platform::asciiLower(extension);
    EncoderOptions options;
    // Every format added beside JPEG carries the profile; JPEG only when asked, so the JPEGs of
    // existing settings stay byte for byte what they were.
    options.embedIcc = ext == "jpg" ? out.jpgIcc : (ext == "png" || ext == "tif" || isOwnEncoderFormat(ext));
    if (ext == "jpg") {
        // Only JPEG uses the band size, taken from the default stripes; writeJpeg reads it through
        // JpegStripes.minimumPixels.
        options.jpegBandPixels = defaultJpegStripes().minimumPixels;
    } else if (ext == "webp") {
        options.quality = out.webpQuality;
        options.lossless = out.webpLossless;
    } else if (ext == "avif") {
        options.quality = out.avifQuality;
        options.speed = out.avifSpeed;
    } else if (ext == "jxl") {
        options.quality = out.jxlQuality;
        options.distance = out.jxlDistance;
        options.speed = out.jxlEffort;
        options.lossless = out.jxlLossless;
    }
    return options;
}

bool isOwnEncoderFormat(std::string_view lowerExtension)
{
    return lowerExtension == "webp" || lowerExtension == "avif" || lowerExtension == "jxl";
}

int automaticBitDepth(std::string_view allowedDepths, int sourceDepth)
{
    int last = 0;
    // Parses the list item by item. Items that do not parse, or that are 0 or negative, are
    // skipped. Leading spaces are stripped, and text after the digits is ignored because `end` is
    // not checked. Example with "8, 24": for source 16, 8 is too small and becomes `last`, then "
    // 24" becomes 24, which is returned. For source 32 nothing fits, so the last valid depth, 24,
    // is returned.
    while (!allowedDepths.empty()) {
        const auto comma = allowedDepths.find(',');
        std::string_view item = allowedDepths.substr(0, comma);
        // With no comma left, this item is the last, and the emptied list ends the loop.
        allowedDepths =
            comma == std::string_view::npos ? std::string_view{} : allowedDepths.substr(comma + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        int depth = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), depth);
        if (ec != std::errc{} || depth <= 0) continue;
        // The first depth that fits is taken, so the answer depends on the list being ascending.
        if (depth >= sourceDepth) return depth;
        last = depth;
    }
    return last;
}

void chooseTargetBitDepth(ConversionJob& job, int sourceDepth, std::string_view allowedDepths)
{
    // The job's automaticDepth flag is never changed here, so a fixed depth stays as configured
    // and a second call recomputes the same value.
    if (job.automaticDepth) job.targetBitDepth = automaticBitDepth(allowedDepths, sourceDepth);
}

Bitmap convertTo24Bits(Bitmap image)
{
    if (!image) return image;
    switch (FreeImage_GetImageType(image.get())) {
    case FIT_BITMAP:
        // Only a 24-bit standard bitmap is returned unchanged. Other standard depths (1, 4, 8, 16,
        // 32) fall through to FreeImage_ConvertTo24Bits together with the 16-bit-per-channel
        // types.
        if (FreeImage_GetBPP(image.get()) == 24) return image;
        [[fallthrough]];
    case FIT_RGB16:
    case FIT_RGBA16:
        return replaceWith(std::move(image), FreeImage_ConvertTo24Bits);
    case FIT_RGBF:
    case FIT_RGBAF:
        // Floating-point colour is tone mapped with the Drago operator to bring its range into 8
        // bits per channel.
        return replaceWith(std::move(image),
                           [](FIBITMAP* b) { return FreeImage_ToneMapping(b, FITMO_DRAGO03); });
    default: // one sample per pixel (16-bit, 32-bit, float, ...): scale to grey first
        // Two steps: the scaled standard-type conversion turns the single-sample image into an
        // 8-bit bitmap, and that bitmap is then widened to 24 bits.
        image = replaceWith(std::move(image),
                            [](FIBITMAP* b) { return FreeImage_ConvertToStandardType(b, TRUE); });
        return replaceWith(std::move(image), FreeImage_ConvertTo24Bits);
    }
}

Bitmap convertToBitDepth(Bitmap image, int targetDepth, std::string_view extension)
{
    if (!image) return image;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image.get());
    const int bpp = static_cast<int>(FreeImage_GetBPP(image.get()));
    // Already there: the same depth in the pixel layout the target implies (a 16-bit grey
    // sample image is not a 16-bit colour bitmap).
    const FREE_IMAGE_TYPE expected = targetDepth == 96   ? FIT_RGBF
                                     : targetDepth == 48 ? FIT_RGB16
                                                         : FIT_BITMAP;
    // For example, a 32-bit standard bitmap with target 32 comes back untouched, while a 32-bit
    // FIT_FLOAT image with target 32 fails the type test and is converted.
    if (bpp == targetDepth && type == expected) return image;

    const std::string ext = platform::asciiLower(extension);
    switch (targetDepth) {
    case 96:
        return replaceWith(std::move(image), FreeImage_ConvertToRGBF);
    case 48:
        // Floating-point images are tone mapped to 24 bits first and then widened. Their 16-bit
        // channels therefore come from 8-bit data.
        if (type == FIT_RGBF || type == FIT_RGBAF) image = convertTo24Bits(std::move(image));
        return replaceWith(std::move(image), FreeImage_ConvertToRGB16);
    case 32:
        // Standard bitmaps and the 16-bit-per-channel types go straight to
        // FreeImage_ConvertTo32Bits; every other type passes through 24 bits first.
        if (type != FIT_BITMAP && type != FIT_RGB16 && type != FIT_RGBA16)
            image = convertTo24Bits(std::move(image));
        return replaceWith(std::move(image), FreeImage_ConvertTo32Bits);
    case 24:
        return convertTo24Bits(std::move(image));
    case 16:
        image = standardBitmap(std::move(image));
        // ICO and TGA get the 5-5-5 layout; every other format gets 5-6-5.
        if (ext == "ico" || ext == "tga") return replaceWith(std::move(image), FreeImage_ConvertTo16Bits555);
        return replaceWith(std::move(image), FreeImage_ConvertTo16Bits565);
    case 8:
        image = standardBitmap(std::move(image));
        if (ext == "j2k" || ext == "jp2" || ext == "jpg" || ext == "jxr") // these store 8 bits as grey
            return replaceWith(std::move(image), FreeImage_ConvertTo8Bits);
        // Every other format gets a palette of up to 256 colours, made by Wu quantization of the
        // 24-bit version.
        image = convertTo24Bits(std::move(image));
        return replaceWith(std::move(image), [](FIBITMAP* b) {
            return FreeImage_ColorQuantizeEx(b, FIQ_WUQUANT, 256, 0, nullptr);
        });
    case 4:
        image = standardBitmap(std::move(image));
        return replaceWith(std::move(image), FreeImage_ConvertTo4Bits);
    case 1:
        image = standardBitmap(std::move(image));
        // One bit per pixel is reached by Floyd-Steinberg dithering of the standard bitmap.
        return replaceWith(std::move(image), [](FIBITMAP* b) { return FreeImage_Dither(b, FID_FS); });
    default:
        return {}; // no conversion gives this depth: the file fails
    }
}

Bitmap convertToTargetDepth(Bitmap image, ConversionJob& job, int sourceDepth, std::string_view allowedDepths)
{
    if (!image) return image;
    // Fills in the automatic depth from the source depth before the correction below.
    chooseTargetBitDepth(job, sourceDepth, allowedDepths);
    // A 48-bit load that a step brought to 8 bits per channel (tone mapping, an overlay) is not
    // widened again by an automatic depth: that would be 8-bit data scaled by 257 and called
    // 16-bit. The picture's own depth decides instead.
    if (job.automaticDepth && job.targetBitDepth >= 48 && FreeImage_GetImageType(image.get()) == FIT_BITMAP)
        job.targetBitDepth =
            automaticBitDepth(allowedDepths, static_cast<int>(FreeImage_GetBPP(image.get())));
    return convertToBitDepth(std::move(image), job.targetBitDepth, job.outputExtension);
}

} // namespace engine
