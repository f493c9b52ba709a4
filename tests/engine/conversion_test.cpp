// One file through the whole pipeline and out as a JPEG: orientation, size, metadata, and the
// ways a file can fail without harming anything on disk.
#include "engine/decode/loading.h"
#include "engine/output/saving.h"
#include "engine/run/pipeline.h"
#include "engine/run/worker.h"
#include "settings/vocabulary.h"

#include "support/engine_dng_fixture.h"
#include "support/engine_fixtures.h"
#include "support/filelist_fixtures.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // Exiv2 0.27 hands out std::auto_ptr
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using engine::Bitmap;
using engine_fixtures::ConversionRun;
using engine_fixtures::decodeFile;
using engine_fixtures::metadataValue;
using engine_fixtures::showsUprightPatches;
using filelist_fixtures::readBytes;
using filelist_fixtures::TempFolder;

// Counts regular files under `folder` at any depth (each bool adds 0 or 1). Used to show a
// conversion left no temporary or partial files next to its output.
std::size_t filesIn(const std::string& folder)
{
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        n += e.is_regular_file();
    return n;
}

TEST(Conversion, PortraitRawComesOutUprightInAutoAndTwentyFourBitModes)
{
    TempFolder in, out;
    const std::string raw = in / "portrait.dng";
    ASSERT_TRUE(
        fixtures::writeTestDng(raw, {.width = 64, .height = 96, .orientation = 6, .previewLongSide = 72}));
    struct Case {
        int mode;
        unsigned width, height; // the preview in Auto, the full picture in 24-bit
    };
    // Mode 0 (Auto) uses the 72-pixel preview: 64 x 96 scaled to a long side of 72 is 48 x 72.
    // Mode 3 develops the full 64 x 96.
    for (const Case c : {Case{0, 48, 72}, Case{3, 64, 96}}) {
        SCOPED_TRACE(c.mode);
        ConversionRun run(out.path());
        run.settings.input.rawLoadAs = settings::valueOfCode<settings::RawLoadAs>(c.mode);
        run.files = {{raw, ""}};
        // convert returns how many files were written, so 1 means this single file succeeded.
        ASSERT_EQ(run.convert(), 1);
        Bitmap jpeg = decodeFile(out / "portrait.jpg");
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(FreeImage_GetWidth(jpeg.get()), c.width);
        EXPECT_EQ(FreeImage_GetHeight(jpeg.get()), c.height);
        EXPECT_TRUE(showsUprightPatches(jpeg.get()));
        // Upright pixels: the written orientation must not turn them again.
        EXPECT_EQ(metadataValue(out / "portrait.jpg", "Exif.Image.Orientation"), "1");
        // The pixel-size tags must describe the written picture, not the source.
        EXPECT_EQ(metadataValue(out / "portrait.jpg", "Exif.Photo.PixelXDimension"), std::to_string(c.width));
        EXPECT_EQ(metadataValue(out / "portrait.jpg", "Exif.Photo.PixelYDimension"),
                  std::to_string(c.height));
    }
}

TEST(Conversion, EveryLoadModeAndToneMappingWritesAJpeg)
{
    TempFolder in, out;
    const std::string raw = in / "modes.dng";
    ASSERT_TRUE(
        fixtures::writeTestDng(raw, {.width = 96, .height = 64, .orientation = 1, .previewLongSide = 72}));
    struct Case {
        int loadAs, toneMapping;
        unsigned width;
        bool patches; // raw pixel import reads the DNG's bytes as pixels: no patches to find
    };
    // Width 0 means width is not checked: modes 1 and 2 import the DNG's bytes as pixels. Mode 4
    // gives 48, half of 96; mode 0 gives 72 from the preview. Tone-mapping codes 0 to 4, and 9,
    // are each run with load mode 5.
    const Case cases[] = {
        {0, 2, 72, true}, {1, 2, 0, false}, {2, 2, 0, false}, {3, 2, 96, true},
        {4, 0, 48, true}, {4, 1, 48, true}, {5, 0, 96, true}, {5, 1, 96, true},
        {5, 2, 96, true}, {5, 3, 96, true}, {5, 4, 96, true}, {5, 9, 96, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("load as " + std::to_string(c.loadAs) + ", tone mapping " +
                     std::to_string(c.toneMapping));
        ConversionRun run(out.path());
        run.settings.input.rawLoadAs = settings::valueOfCode<settings::RawLoadAs>(c.loadAs);
        run.settings.input.rawToneMapping = settings::valueOfCode<settings::RawToneMapping>(c.toneMapping);
        run.files = {{raw, ""}};
        ASSERT_EQ(run.convert(), 1);
        Bitmap jpeg = decodeFile(out / "modes.jpg");
        ASSERT_TRUE(jpeg);
        // Automatic depth: 48-bit loads are written at 24 bits, the 8-bit pixel import as greyscale.
        EXPECT_EQ(FreeImage_GetBPP(jpeg.get()), c.loadAs == 1 ? 8u : 24u);
        // Skipped for the two raw pixel imports, whose size does not follow the DNG's.
        if (c.width) {
            EXPECT_EQ(FreeImage_GetWidth(jpeg.get()), c.width);
        }
        // The local operators (Reinhard, Fattal) pull the flat patches towards grey.
        if (c.patches && c.toneMapping != 3 && c.toneMapping != 4) {
            EXPECT_TRUE(showsUprightPatches(jpeg.get()));
        }
    }
}

// Every sampled point of `image` away from the patches' borders (where demosaicing blends them)
// shows its patch, so that a tile decoded wrongly or put in the wrong place shows wherever it lands.
::testing::AssertionResult showsPatchesEverywhere(FIBITMAP* image)
{
    using fixtures::Quadrant;
    // Samples a grid from 0.04 to 0.94 in steps of 0.06, as fractions of width and height,
    // skipping points within 0.07 of either centre line, where neighbouring patches blend.
    for (double fy = 0.04; fy < 0.97; fy += 0.06) {
        for (double fx = 0.04; fx < 0.97; fx += 0.06) {
            if (std::abs(fx - 0.5) < 0.07 || std::abs(fy - 0.5) < 0.07) continue;
            // Each point's expected patch is the quadrant its fractions fall in.
            const Quadrant q = fy < 0.5 ? (fx < 0.5 ? Quadrant::TopLeft : Quadrant::TopRight)
                                        : (fx < 0.5 ? Quadrant::BottomLeft : Quadrant::BottomRight);
            const fixtures::PatchColour c = engine_fixtures::colourAt(image, fx, fy);
            // On a mismatch, the failure reports the fractional position and the colour found, so
            // a misplaced tile can be located.
            if (!engine_fixtures::looksLike(c, q))
                return ::testing::AssertionFailure() << "at (" << fx << ", " << fy << "): " << int(c.r) << ","
                                                     << int(c.g) << "," << int(c.b);
        }
    }
    return ::testing::AssertionSuccess();
}

// Converts each variant in every load mode that develops the sensor data: Auto (no preview in
// these files, so developed as 24-bit), 24-bit, and 48-bit at half and full size.
void expectConvertedInEveryMode(const std::vector<fixtures::DngVariant>& variants)
{
    TempFolder in, out;
    struct Mode {
        int code;
        unsigned scale; // 2: half size
    };
    // Each variant is written once and converted four times. The output name is the variant's stem
    // with ".jpg".
    for (const fixtures::DngVariant& v : variants) {
        const std::string raw = in / v.name;
        ASSERT_TRUE(fixtures::writeTestDng(raw, v.dng)) << v.name;
        const std::string written = out / (fs::path(v.name).stem().string() + ".jpg");
        for (const Mode mode : {Mode{0, 1}, Mode{3, 1}, Mode{4, 2}, Mode{5, 1}}) {
            SCOPED_TRACE(v.name + " loaded as " + std::to_string(mode.code));
            ConversionRun run(out.path());
            run.settings.input.rawLoadAs = settings::valueOfCode<settings::RawLoadAs>(mode.code);
            run.files = {{raw, ""}};
            std::ostringstream failures;
            // The failure stream passed to convert collects the run's messages; they are printed
            // only when the count is not 1.
            EXPECT_EQ(run.convert(nullptr, &failures), 1) << failures.str();
            Bitmap jpeg = decodeFile(written);
            if (!jpeg) {
                ADD_FAILURE() << "no output";
                continue;
            }
            // LibRaw's half-size decode takes a mosaic's colours from its 2 x 2 cells; a picture
            // already demosaiced has none and comes whole.
            const unsigned scale = v.dng.linear ? 1 : mode.scale;
            // For example, a 96-wide mosaic decoded at half size must come out 48 wide; a linear
            // variant stays 96.
            EXPECT_EQ(FreeImage_GetWidth(jpeg.get()), unsigned(v.dng.width) / scale);
            EXPECT_EQ(FreeImage_GetHeight(jpeg.get()), unsigned(v.dng.height) / scale);
            EXPECT_TRUE(showsPatchesEverywhere(jpeg.get()));
            // Removing the output means the next mode cannot pass by decoding the file this mode
            // wrote.
            fs::remove(written);
        }
    }
}

// Splits the fixture's variants by needsModernDecoder, so the two tests below each cover one
// group.
std::vector<fixtures::DngVariant> dngVariants(bool modern)
{
    std::vector<fixtures::DngVariant> chosen;
    for (const fixtures::DngVariant& v : fixtures::dngVariants())
        if (v.needsModernDecoder == modern) chosen.push_back(v);
    return chosen;
}

TEST(Conversion, TodaysDngStorageConvertsInEveryLoadMode)
{
    // Lossless JPEG tiles (of a mosaic, and of a demosaiced picture as Apple's ProRAW), linear.
    expectConvertedInEveryMode(dngVariants(false));
}

TEST(Conversion, TiledFloatingPointAndDeflatedDngsConvertInEveryLoadMode)
{
    expectConvertedInEveryMode(dngVariants(true));
}

TEST(Conversion, ThumbnailOnlyRawIsDecodedAtFullSizeInAutoMode)
{
    TempFolder in, out;
    const std::string raw = in / "thumb.dng";
    // Default settings (Auto). The preview's long side is only 24, and the test expects the full
    // 96 x 64 instead.
    ASSERT_TRUE(
        fixtures::writeTestDng(raw, {.width = 96, .height = 64, .orientation = 1, .previewLongSide = 24}));
    ConversionRun run(out.path());
    run.files = {{raw, ""}};
    ASSERT_EQ(run.convert(), 1);
    Bitmap jpeg = decodeFile(out / "thumb.jpg");
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(FreeImage_GetWidth(jpeg.get()), 96u);
    EXPECT_EQ(FreeImage_GetHeight(jpeg.get()), 64u);
    EXPECT_TRUE(showsUprightPatches(jpeg.get()));
}

TEST(Conversion, RawMetadataIncludingCaptureTimeReachesTheOutput)
{
    TempFolder in, out;
    const std::string raw = in / "meta.dng";
    ASSERT_TRUE(fixtures::writeTestDng(raw, {.width = 64,
                                             .height = 96,
                                             .orientation = 8,
                                             .previewLongSide = 0,
                                             .make = "Vorndale",
                                             .model = "Test Body",
                                             .dateTimeOriginal = "2021:02:03 04:05:06"}));
    ConversionRun run(out.path());
    // 32 x 48 keeps the 2:3 ratio of the upright 64 x 96, so with aspect ratio kept both sides
    // land exactly on half.
    run.settings.transform.doImageResize = true; // the pixel size tags follow the written size
    run.settings.transform.imageWidth = 32;
    run.settings.transform.imageHeight = 48;
    run.settings.transform.keepAspectRatio = true;
    run.files = {{raw, ""}};
    ASSERT_EQ(run.convert(), 1);
    const std::string jpeg = out / "meta.jpg";
    EXPECT_EQ(metadataValue(jpeg, "Exif.Image.Make"), "Vorndale");
    EXPECT_EQ(metadataValue(jpeg, "Exif.Image.Model"), "Test Body");
    EXPECT_EQ(metadataValue(jpeg, "Exif.Photo.DateTimeOriginal"), "2021:02:03 04:05:06");
    EXPECT_EQ(metadataValue(jpeg, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(metadataValue(jpeg, "Exif.Photo.PixelXDimension"), "32");
    EXPECT_EQ(metadataValue(jpeg, "Exif.Photo.PixelYDimension"), "48");
    // What described the RAW's own storage stays behind.
    EXPECT_EQ(metadataValue(jpeg, "Exif.Image.DNGVersion"), "");
    EXPECT_EQ(metadataValue(jpeg, "Exif.Image.CFAPattern"), "");
    EXPECT_EQ(metadataValue(jpeg, "Exif.Image.StripOffsets"), "");
}

TEST(Conversion, JpegInputKeepsItsExifIptcAndXmp)
{
    TempFolder in, out;
    const std::string raw = in / "src.dng";
    ASSERT_TRUE(fixtures::writeTestDng(raw, {.width = 96, .height = 64}));
    // A camera JPEG: stored a quarter turn anticlockwise, tagged to be turned clockwise.
    Bitmap upright(FreeImage_Load(FIF_RAW, raw.c_str(), RAW_DISPLAY));
    Bitmap stored(FreeImage_Rotate(upright.get(), 90));
    const std::string jpeg = in / "camera.jpg";
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, stored.get(), jpeg.c_str(), 95));
    {
        auto image = Exiv2::ImageFactory::open(jpeg);
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = "Acme";
        image->exifData()["Exif.Image.Model"] = "Snapper 5";
        // Orientation 6 is stored as an unsigned short, the type Exif uses for this tag.
        image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        image->exifData()["Exif.Photo.DateTimeOriginal"] = "2019:12:31 23:59:58";
        image->iptcData()["Iptc.Application2.Keywords"] = "harbour";
        image->xmpData()["Xmp.dc.creator"] = "A. Photographer";
        image->writeMetadata();
    }
    ConversionRun run(out.path());
    run.job.outputFolder = out.path();
    run.settings.advanced.filenameMask = "%filename%_out.%ext%";
    run.files = {{jpeg, ""}};
    ASSERT_EQ(run.convert(), 1);
    const std::string written = out / "camera_out.jpg";
    Bitmap back = decodeFile(written);
    ASSERT_TRUE(back);
    // 96 wide again: the tag was applied and the pixels turned back upright.
    EXPECT_EQ(FreeImage_GetWidth(back.get()), 96u);
    EXPECT_TRUE(showsUprightPatches(back.get()));
    EXPECT_EQ(metadataValue(written, "Exif.Image.Make"), "Acme");
    EXPECT_EQ(metadataValue(written, "Exif.Image.Model"), "Snapper 5");
    EXPECT_EQ(metadataValue(written, "Exif.Photo.DateTimeOriginal"), "2019:12:31 23:59:58");
    // With the pixels upright, the tag is reset to 1 so viewers don't turn them a second time.
    EXPECT_EQ(metadataValue(written, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(metadataValue(written, "Iptc.Application2.Keywords"), "harbour");
    // Only the creator's presence is asserted, so a substring search is enough.
    EXPECT_NE(metadataValue(written, "Xmp.dc.creator").find("A. Photographer"), std::string::npos);
}

TEST(Conversion, MetadataTheOutputFormatCannotHoldNeverFailsTheFile)
{
    TempFolder in, out;
    const std::string raw = in / "photo.dng";
    ASSERT_TRUE(fixtures::writeTestDng(raw, {.width = 96, .height = 64}));
    ConversionRun run(out.path());
    run.job.outputExtension = "bmp"; // Exiv2 cannot write metadata into a BMP
    // The format id has to match the extension, otherwise the writer would still pick JPEG.
    run.job.outputFormatId = engine::outputFormatId(run.registry, "bmp");
    run.files = {{raw, ""}};
    // The file still counts as converted although no metadata could be written.
    EXPECT_EQ(run.convert(), 1);
    Bitmap back = decodeFile(out / "photo.bmp");
    ASSERT_TRUE(back);
    EXPECT_TRUE(showsUprightPatches(back.get()));
    // The BMP is the only file: no failed metadata write left anything behind.
    EXPECT_EQ(filesIn(out.path()), 1u);
}

TEST(Conversion, OversizedXmpIsLeftOutAndTheRestKept)
{
    TempFolder in, out;
    const std::string raw = in / "bulky.dng";
    ASSERT_TRUE(
        fixtures::writeTestDng(raw, {.width = 64, .height = 96, .orientation = 6, .previewLongSide = 0}));
    {
        // 100 KB of XMP: more than a JPEG metadata block holds.
        auto image = Exiv2::ImageFactory::open(raw);
        image->readMetadata();
        // 100000 characters of description in the DNG's XMP.
        image->xmpData()["Xmp.dc.description"] = std::string(100000, 'x');
        image->writeMetadata();
    }
    ConversionRun run(out.path());
    run.files = {{raw, ""}};
    ASSERT_EQ(run.convert(), 1);
    const std::string jpeg = out / "bulky.jpg";
    EXPECT_TRUE(showsUprightPatches(decodeFile(jpeg).get()));
    // The DNG fixture's own make and capture date still arrive, so only the XMP packet was
    // dropped.
    EXPECT_EQ(metadataValue(jpeg, "Exif.Image.Make"), "Pixelvane");
    EXPECT_EQ(metadataValue(jpeg, "Exif.Photo.DateTimeOriginal"), "2024:05:17 10:30:00");
    EXPECT_EQ(metadataValue(jpeg, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(metadataValue(jpeg, "Xmp.dc.description"), "");
}

TEST(Conversion, NonAsciiPathsAreWrittenAsGiven)
{
    TempFolder in, out;
    // Both the folder and the file name hold non-ASCII characters.
    const std::string raw = in.folder("Ünïcode/") + "Fotó_été.dng";
    ASSERT_TRUE(fixtures::writeTestDng(raw, {.width = 96, .height = 64}));
    ConversionRun run(out.path());
    // The second member of the pair is the subfolder recreated under the output folder, as the
    // expected path out / "Ünïcode/Fotó_été.jpg" shows.
    run.files = {{raw, "Ünïcode/"}};
    EXPECT_EQ(run.convert(), 1);
    EXPECT_TRUE(decodeFile(out / "Ünïcode/Fotó_été.jpg"));
    EXPECT_EQ(metadataValue(out / "Ünïcode/Fotó_été.jpg", "Exif.Image.Make"), "Pixelvane");
}

TEST(Conversion, SourceWithoutMetadataGivesOutputWithout)
{
    TempFolder in, out;
    const std::string pixels = in / "pixels.bin";
    std::string bytes;
    // 8192 bytes: a 64 x 64 picture at two bytes per pixel, filled with a repeating i * 7 pattern.
    for (int i = 0; i < 64 * 64 * 2; ++i)
        bytes += char(i * 7);
    std::ofstream(pixels, std::ios::binary) << bytes;
    ConversionRun run(out.path());
    run.settings.input.rawLoadAs = settings::RawLoadAs::RawBits16;
    run.files = {{pixels, ""}};
    ASSERT_EQ(run.convert(), 1);
    Bitmap back = decodeFile(out / "pixels.jpg");
    ASSERT_TRUE(back);
    EXPECT_EQ(FreeImage_GetWidth(back.get()), 64u);
    // Raw bytes carry no tags, so the JPEG must hold no Exif at all.
    EXPECT_EQ(engine_fixtures::exifCount(out / "pixels.jpg"), 0);
}

TEST(Conversion, FailedSaveLeavesTheExistingFileIntactAndNoLitter)
{
    TempFolder in, out;
    const std::string raw = in / "photo.dng";
    ASSERT_TRUE(fixtures::writeTestDng(raw, {.width = 96, .height = 64}));
    // An earlier output already sits at the target path, with known bytes.
    const std::string existing = out.write("photo.jpg", "the previous good file");
    ConversionRun run(out.path());
    run.files = {{raw, ""}};
    run.settings.output.jpgBpp = 32; // JPEG cannot hold 32 bits: the encoder refuses
    EXPECT_EQ(run.convert(), 0);
    EXPECT_EQ(readBytes(existing), "the previous good file");
    // Still one file, the old one: no temporary file was left next to it.
    EXPECT_EQ(filesIn(out.path()), 1u);

    run.settings.output.jpgBpp = 0; // the same file written successfully replaces it whole
    EXPECT_EQ(run.convert(), 1);
    EXPECT_TRUE(decodeFile(existing));
    // Still one file: the new output took the old one's place rather than appearing beside it.
    EXPECT_EQ(filesIn(out.path()), 1u);
}

TEST(Conversion, OutputThatIsTheInputFileFails)
{
    TempFolder dir;
    const std::string raw = dir / "src.dng";
    ASSERT_TRUE(fixtures::writeTestDng(raw, {.width = 96, .height = 64}));
    Bitmap picture(FreeImage_Load(FIF_RAW, raw.c_str(), RAW_DISPLAY));
    const std::string jpeg = dir / "photo.jpg";
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, picture.get(), jpeg.c_str(), 90));
    const std::string before = readBytes(jpeg);

    // Three spellings of the input's own folder: plain, with "./", and through "sub/../". Each
    // must be recognised as the input's folder, so writing photo.jpg would overwrite the source;
    // the run fails and the source bytes are unchanged.
    for (const std::string& folder : {dir.path(), dir.path() + "./", dir.path() + "sub/../"}) {
        SCOPED_TRACE(folder);
        // "sub" must exist for "sub/../" to resolve.
        fs::create_directories(dir / "sub");
        ConversionRun run(folder);
        run.files = {{jpeg, ""}};
        EXPECT_EQ(run.convert(), 0);
        EXPECT_EQ(readBytes(jpeg), before);
    }
    // Through a link the output is still the input.
    fs::create_symlink(jpeg, dir / "link.jpg");
    EXPECT_TRUE(engine::isSameFile(dir / "link.jpg", jpeg));
    EXPECT_FALSE(engine::isSameFile(dir / "other.jpg", jpeg));
}

TEST(Conversion, BrokenInputsFailWithoutOutputOrNoise)
{
    TempFolder in, out;
    // An empty file, a text file with a raw extension, and a path that does not exist.
    std::vector<engine::InputFile> files = {
        {in.write("empty.dng", ""), ""},
        {in.write("notes.nef", "Shopping list: film, batteries\n"), ""},
        {in / "missing.cr2", ""},
    };
    const std::string broken = engine_fixtures::samplesFolder("raw-broken");
    // samplesFolder returns an empty string when the sample set is absent, so these two files are
    // only added when it exists.
    if (!broken.empty()) {
        files.push_back({broken + "/Sony_ZV-E10_truncated_100000B.arw", ""});
        files.push_back({broken + "/Canon_EOS_300D_stripped.crw", ""});
    }
    ConversionRun run(out.path());
    run.files = files;
    // Standard output is captured to show that the decoding libraries print nothing of their own.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.convert(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // no library chatter between our lines
    EXPECT_EQ(filesIn(out.path()), 0u);

    // Raw pixel import of a size no memory holds: that file fails, the run goes on.
    ConversionRun huge(out.path());
    huge.settings.input.rawLoadAs = settings::RawLoadAs::RawBits16;
    // 100000 x 100000 at two bytes a pixel is 2 * 10^10 bytes, while the file holds 5000.
    huge.settings.input.rawImageWidth = 100000;
    huge.settings.input.rawImageHeight = 100000;
    huge.files = {{in.write("sensor.bin", std::string(5000, '\x10')), ""}};
    EXPECT_EQ(huge.convert(), 0);
    EXPECT_EQ(filesIn(out.path()), 0u);
}

} // namespace

namespace {

// Mean absolute difference per byte over 3 * width bytes of each scan line, so row padding is
// skipped. It assumes both bitmaps are 24-bit and of equal size, which the caller asserts first.
double meanAbsoluteDifference(FIBITMAP* a, FIBITMAP* b)
{
    const unsigned width = FreeImage_GetWidth(a), height = FreeImage_GetHeight(a);
    double sum = 0;
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* p = FreeImage_GetScanLine(a, static_cast<int>(y));
        const BYTE* q = FreeImage_GetScanLine(b, static_cast<int>(y));
        for (unsigned x = 0; x < 3 * width; ++x)
            sum += std::abs(int{p[x]} - int{q[x]});
    }
    // The mean is over all channels of all pixels, on the 0 to 255 scale.
    return sum / (3.0 * width * height);
}

// Fast downscale gives the full path's output size, orientation and a picture close to it where
// the output is at most half the full decode both ways; elsewhere (a larger output, a rotation,
// no resize) it is the full path, byte for byte.
TEST(Conversion, FastDownscaleKeepsTheFullPathsSizeAndFallsBackWhereItCannotServe)
{
    TempFolder in, full, fast;
    const std::string raw = in / "shot.dng";
    // 192 x 128 upright, stored turned.
    ASSERT_TRUE(fixtures::writeTestDng(raw, {.width = 192, .height = 128, .orientation = 6}));
    struct Case {
        const char* name;
        int width, widthUnit, height, heightUnit;
        int rotation;
        bool halved; // the half-size decode serves
    };
    // By the case names, unit 1 is percent and unit 0 pixels. Against the upright 192 x 128, 40%
    // is about 77 x 51, inside the 96 x 64 half. 90 x 60 pixels also fits, and 50% hits the half
    // exactly. 70 pixels high, 60%, or one side at 70% exceed it; a rotation, or no resize, takes
    // the full path.
    const Case cases[] = {
        {"40 percent", 40, 1, 40, 1, 0, true},  {"exactly half", 50, 1, 50, 1, 0, true},
        {"pixels", 90, 0, 60, 0, 0, true},      {"pixels, one over half", 90, 0, 70, 0, 0, false},
        {"60 percent", 60, 1, 60, 1, 0, false}, {"one side over half", 30, 1, 70, 1, 0, false},
        {"rotated", 40, 1, 40, 1, 90, false},   {"no resize", 0, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes[2];
        for (int pass = 0; pass < 2; ++pass) {
            // The two passes write to separate folders, so both outputs can be compared
            // afterwards.
            const std::string folder = pass == 0 ? full.path() : fast.path();
            ConversionRun run(folder);
            run.settings.input.rawLoadAs = settings::RawLoadAs::Rgb24;
            // Pass 0 runs with fast downscale off, pass 1 with it on.
            run.settings.advanced.fastDownscale = pass;
            run.settings.transform.doImageResize = c.width > 0;
            run.settings.transform.keepAspectRatio = false;
            run.settings.transform.imageWidth = c.width;
            run.settings.transform.imageWidthUnit = settings::valueOfCode<settings::SizeUnit>(c.widthUnit);
            run.settings.transform.imageHeight = c.height;
            run.settings.transform.imageHeightUnit = settings::valueOfCode<settings::SizeUnit>(c.heightUnit);
            run.settings.transform.doImageRotation = c.rotation != 0;
            run.settings.transform.imageRotation = c.rotation;
            run.files = {{raw, ""}};
            ASSERT_EQ(run.convert(), 1);
            // The written bytes are kept for the byte-for-byte comparison below.
            bytes[pass] = readBytes(folder + "shot.jpg");
        }
        Bitmap a = decodeFile(full / "shot.jpg");
        Bitmap b = decodeFile(fast / "shot.jpg");
        ASSERT_TRUE(a && b);
        ASSERT_EQ(FreeImage_GetWidth(a.get()), FreeImage_GetWidth(b.get()));
        ASSERT_EQ(FreeImage_GetHeight(a.get()), FreeImage_GetHeight(b.get()));
        if (c.rotation == 0) {
            EXPECT_TRUE(showsUprightPatches(b.get()));
        }
        if (c.halved) {
            EXPECT_NE(bytes[0], bytes[1]); // the half-size decode was used
            // The half-size decode must stay within 8 levels per channel, on average, of the full
            // path.
            EXPECT_LT(meanAbsoluteDifference(a.get(), b.get()), 8.0);
        } else {
            // Where the fast path cannot serve, it must hand over to the full path completely,
            // giving identical bytes.
            EXPECT_EQ(bytes[0], bytes[1]);
        }
    }
}

} // namespace
