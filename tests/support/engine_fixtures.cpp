/*
 * Helpers the engine tests use to check written files and to drive a conversion. FreeImage decodes
 * and samples images, and the four quadrant centres are compared with the fixture's patch colours
 * using loose thresholds. Exiv2 reads EXIF, IPTC or XMP values, and any exception it throws
 * becomes an empty result. ConversionRun holds the settings, registry, job and progress records of
 * one run: construct it, fill `files`, adjust settings, then call convert, which prepares the
 * job's encoding and runs the worker over those records.
 */
#include "engine_fixtures.h"

#include "engine/output/output_encoding.h"
#include "engine/run/worker.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // Exiv2 0.27 hands out std::auto_ptr
#include <exiv2/exiv2.hpp>

#include <filesystem>

namespace engine_fixtures {

std::string samplesFolder(const std::string& sub)
{
    // The folder counts only if it exists as a directory; a missing path or a filesystem error
    // both give the empty string, which callers use to skip.
    const std::string folder = std::string(PIXELVANE_SAMPLES_DIR) + "/" + sub;
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) ? folder : std::string();
}

engine::Bitmap decodeFile(const std::string& path)
{
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path.c_str(), 0);
    // An unrecognised type returns an empty Bitmap without trying to load.
    if (fif == FIF_UNKNOWN) return {};
    return engine::Bitmap(FreeImage_Load(fif, path.c_str(), 0));
}

fixtures::PatchColour colourAt(FIBITMAP* image, double fx, double fy)
{
    const unsigned w = FreeImage_GetWidth(image);
    const unsigned h = FreeImage_GetHeight(image);
    // Example: fx 0.25 on a 96-pixel-wide image gives x 24; fy 0.25 on a 64-pixel-high one gives y
    // 63 - 16 = 47 in FreeImage's bottom-up rows.
    const unsigned x = static_cast<unsigned>(fx * w);
    const unsigned y = h - 1 - static_cast<unsigned>(fy * h); // FreeImage rows run bottom-up
    RGBQUAD q{};
    // An 8-bit image is read as a grey index and returned as equal red, green and blue.
    if (FreeImage_GetBPP(image) == 8) {
        BYTE index = 0;
        FreeImage_GetPixelIndex(image, x, y, &index);
        return {index, index, index};
    }
    FreeImage_GetPixelColor(image, x, y, &q);
    return {q.rgbRed, q.rgbGreen, q.rgbBlue};
}

bool looksLike(fixtures::PatchColour c, fixtures::Quadrant q)
{
    // Values from 120 to 150 are neither high nor low, so an unclear channel fails every coloured
    // patch.
    const auto high = [](int v) { return v > 150; };
    const auto low = [](int v) { return v < 120; };
    switch (q) {
    case fixtures::Quadrant::TopLeft:
        return high(c.r) && low(c.g) && low(c.b);
    case fixtures::Quadrant::TopRight:
        return low(c.r) && high(c.g) && low(c.b);
    case fixtures::Quadrant::BottomLeft:
        return low(c.r) && low(c.g) && high(c.b);
    case fixtures::Quadrant::BottomRight:
        // White needs all three channels above 170, stricter than the coloured patches' high
        // threshold.
        return c.r > 170 && c.g > 170 && c.b > 170;
    }
    return false;
}

bool showsUprightPatches(FIBITMAP* image)
{
    using fixtures::Quadrant;
    // The null check comes first, so a failed decode yields false instead of being sampled.
    return image && looksLike(colourAt(image, 0.25, 0.25), Quadrant::TopLeft) &&
           looksLike(colourAt(image, 0.75, 0.25), Quadrant::TopRight) &&
           looksLike(colourAt(image, 0.25, 0.75), Quadrant::BottomLeft) &&
           looksLike(colourAt(image, 0.75, 0.75), Quadrant::BottomRight);
}

std::string metadataValue(const std::string& path, const std::string& key)
{
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        // The key's prefix picks the family: "Exif." and "Iptc." at position 0 select those data
        // sets, and any other key is treated as XMP.
        if (key.rfind("Exif.", 0) == 0) {
            const auto it = image->exifData().findKey(Exiv2::ExifKey(key));
            return it == image->exifData().end() ? std::string() : it->toString();
        }
        if (key.rfind("Iptc.", 0) == 0) {
            const auto it = image->iptcData().findKey(Exiv2::IptcKey(key));
            return it == image->iptcData().end() ? std::string() : it->toString();
        }
        const auto it = image->xmpData().findKey(Exiv2::XmpKey(key));
        return it == image->xmpData().end() ? std::string() : it->toString();
    } catch (...) {
        return {};
    }
}

long exifCount(const std::string& path)
{
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        return image->exifData().count();
    } catch (...) {
        return 0;
    }
}

// The registry is built in the initialiser list because the body needs it to look up the JPEG
// format's id.
ConversionRun::ConversionRun(const std::string& outputFolder) : registry(engine::buildFormatRegistry())
{
    settings::resetToDefaults(settings, true);
    // One worker: the tests of a run's order step through it file by file; the tests of several
    // workers set their count.
    settings.advanced.threads = 1;
    job.outputFolder = outputFolder;
    job.outputExtension = "jpg";
    job.outputFormatId = engine::outputFormatId(registry, "jpg");
}

int ConversionRun::convert(std::ostream* debugLines, std::ostream* failureLines)
{
    // The encoding fields must be filled from the settings before the worker starts, since the
    // context hands it this same job.
    engine::prepareOutputEncoding(job, settings.output);
    const engine::WorkerContext ctx{settings, job,     files,      progress,    counters,
                                    registry, nullptr, debugLines, failureLines};
    return engine::runConversion(ctx);
}

} // namespace engine_fixtures
