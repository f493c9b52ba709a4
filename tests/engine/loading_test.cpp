#include "decoder/loading.h"
#include "engine/decode/loading.h"

#include "engine/decode/library_messages.h"
#include "settings/vocabulary.h"
#include "support/engine_dng_fixture.h"
#include "support/engine_fixtures.h"
#include "support/filelist_fixtures.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // Exiv2 0.27 hands out std::auto_ptr
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using engine::Bitmap;
using engine_fixtures::showsUprightPatches;
using filelist_fixtures::TempFolder;

settings::InputSettings inputAs(settings::RawLoadAs rawLoadAs)
{
    settings::InputSettings in;
    in.rawLoadAs = rawLoadAs;
    return in;
}

settings::InputSettings inputAs(int code)
{
    return inputAs(settings::valueOfCode<settings::RawLoadAs>(code));
}

struct RawBitsCase {
    const char* what;
    int code;
    std::size_t fileSize;
    int header, width, height;
    int expectWidth, expectHeight; // 0 = the import yields nothing
};

TEST(RawPixelImport, SizesFromSettingsOrFromTheDataLength)
{
    const RawBitsCase cases[] = {
        {"16-bit square from 1,000,000 bytes", 2, 1000000, 0, 0, 0, 707, 707},
        {"8-bit square from 10 bytes", 1, 10, 0, 0, 0, 3, 3},
        {"given size, file too short", 1, 5050, 50, 100, 100, 100, 100},
        {"header longer than the file", 2, 100, 200, 0, 0, 0, 0},
        {"header as long as the file", 2, 100, 100, 0, 0, 0, 0},
        {"negative header", 2, 100, -1, 0, 0, 0, 0},
        {"20 GB worth of 16-bit pixels", 2, 100, 0, 100000, 100000, 0, 0},
        {"one row of 2 GiB", 1, 100, 0, 2147483647, 1, 0, 0},
        {"a little over 1 GiB", 2, 100, 0, 32768, 16385, 0, 0},
        {"negative width", 1, 100, 0, -10, 10, 0, 0},
        {"empty file", 1, 0, 0, 0, 0, 0, 0},
    };
    TempFolder dir;
    for (const RawBitsCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("data.bin", std::string(c.fileSize, '\x7f'));
        settings::InputSettings in = inputAs(c.code);
        in.rawHeaderSize = c.header;
        in.rawImageWidth = c.width;
        in.rawImageHeight = c.height;
        Bitmap b = decoder::importRawBits(path, settings::valueOfCode<settings::RawLoadAs>(c.code), in);
        if (c.expectWidth == 0) {
            EXPECT_FALSE(b);
            continue;
        }
        ASSERT_TRUE(b);
        EXPECT_EQ(FreeImage_GetWidth(b.get()), unsigned(c.expectWidth));
        EXPECT_EQ(FreeImage_GetHeight(b.get()), unsigned(c.expectHeight));
        EXPECT_EQ(FreeImage_GetBPP(b.get()), unsigned(c.code == 1 ? 8 : 16));
    }
}

TEST(RawPixelImport, FirstRowOnTopAndMissingBytesReadAsZero)
{
    // 100 x 100 at 8 bits after a 50-byte header, from a 5,050-byte file: 5,000 bytes of data, so
    // the upper half comes from the file and the lower half is 0.
    TempFolder dir;
    std::string bytes(50, '\x01');
    bytes += std::string(5000, '\xc8');
    const std::string path = dir.write("half.raw", bytes);
    settings::InputSettings in = inputAs(settings::RawLoadAs::RawBits8);
    in.rawHeaderSize = 50;
    in.rawImageWidth = 100;
    in.rawImageHeight = 100;
    Bitmap b = decoder::importRawBits(path, settings::RawLoadAs::RawBits8, in);
    ASSERT_TRUE(b);
    BYTE top = 0, bottom = 0;
    FreeImage_GetPixelIndex(b.get(), 10, 99, &top); // FreeImage row 99 is the top row
    FreeImage_GetPixelIndex(b.get(), 10, 0, &bottom);
    EXPECT_EQ(top, 0xc8);
    EXPECT_EQ(bottom, 0);
}

TEST(LoadImage, RawPixelImportOnlyWhenChosen)
{
    // Nothing but raw pixel import reads a text file: with Auto it fails instead of becoming noise.
    TempFolder dir;
    const std::string text = dir.write("notes.nef", std::string(4000, 'x'));
    EXPECT_FALSE(decoder::loadImage(text, inputAs(settings::RawLoadAs::Auto)));
    EXPECT_FALSE(decoder::loadImage(text, inputAs(settings::RawLoadAs::Rgb24)));
    Bitmap chosen = decoder::loadImage(text, inputAs(settings::RawLoadAs::RawBits16));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(FreeImage_GetWidth(chosen.get()), 45u); // sqrt(4000 / 2) = 44.7
}

TEST(LoadImage, BrokenInputsFailQuietly)
{
    TempFolder dir;
    std::vector<std::string> paths = {dir.write("empty.dng", ""), dir.write("text.nef", "not a photo\n"),
                                      dir / "missing.cr2"};
    const std::string broken = engine_fixtures::samplesFolder("raw-broken");
    if (!broken.empty()) {
        paths.push_back(broken + "/Sony_ZV-E10_truncated_100000B.arw");
        paths.push_back(broken + "/Canon_EOS_300D_stripped.crw");
    }
    engine::routeLibraryMessages(false);
    for (settings::RawLoadAs mode : {settings::RawLoadAs::Auto, settings::RawLoadAs::Rgb24,
                                     settings::RawLoadAs::Rgb48Half, settings::RawLoadAs::Rgb48}) {
        for (const std::string& path : paths) {
            SCOPED_TRACE(path + " as " + std::to_string(settings::codeOf(mode)));
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            Bitmap b = decoder::loadImage(path, inputAs(mode));
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(b);
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, ""); // the RAW decoder's own complaints are kept away too
        }
    }
}

TEST(LoadImage, DecoderMessagesGoToStandardErrorWhenAsked)
{
    TempFolder dir;
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir.write("text.nef", "not a photo\n"), "FreeImage RAW: LibRaw : failed to open input stream"}};
    const std::string broken = engine_fixtures::samplesFolder("raw-broken");
    if (!broken.empty()) {
        // LibRaw's own report, which it would print itself, arrives through the same routing.
        cases.push_back(
            {broken + "/Canon_EOS_300D_stripped.crw", "FreeImage RAW: unknown file: Unexpected end of file"});
    }
    engine::routeLibraryMessages(true);
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Bitmap b = decoder::loadImage(path, inputAs(settings::RawLoadAs::Rgb24));
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(b);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find(message), std::string::npos) << err;
    }
    engine::routeLibraryMessages(false);
}

// Every orientation, with a JPEG preview (the decoder turns it) and an uncompressed one (the loader
// turns it): Auto (the preview) and RGB 24-bit (the full decode) give the same upright picture.
TEST(LoadImage, PreviewAndFullDecodeComeOutUprightInEveryOrientation)
{
    TempFolder dir;
    for (bool jpeg : {true, false}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE((jpeg ? "JPEG preview, orientation " : "RGB preview, orientation ") +
                         std::to_string(orientation));
            fixtures::TestDngOptions dng{
                .width = 96, .height = 64, .orientation = orientation, .previewLongSide = 72};
            dng.previewJpeg = jpeg;
            const std::string path = dir / "o.dng";
            ASSERT_TRUE(fixtures::writeTestDng(path, dng));

            Bitmap preview = decoder::loadImage(path, inputAs(settings::RawLoadAs::Auto));
            ASSERT_TRUE(preview);
            EXPECT_EQ(FreeImage_GetWidth(preview.get()), 72u); // the preview, not the full decode
            EXPECT_EQ(FreeImage_GetHeight(preview.get()), 48u);
            EXPECT_TRUE(showsUprightPatches(preview.get()));

            Bitmap full = decoder::loadImage(path, inputAs(settings::RawLoadAs::Rgb24));
            ASSERT_TRUE(full);
            EXPECT_EQ(FreeImage_GetWidth(full.get()), 96u);
            EXPECT_EQ(FreeImage_GetHeight(full.get()), 64u);
            EXPECT_TRUE(showsUprightPatches(full.get()));
        }
    }
}

// Auto and the 24-bit decode give the same picture for every orientation, both kinds of preview, and
// a preview smaller than the picture or as large as it (which must not be taken for the decoder's
// own full decode and left as stored).
TEST(LoadImage, AutoGivesThePictureOfTheFullDecodeForEveryOrientationAndPreview)
{
    TempFolder dir;
    const std::string path = dir / "o.dng";
    for (bool jpeg : {true, false}) {
        for (int previewLongSide : {72, 96}) {
            for (int orientation = 1; orientation <= 8; ++orientation) {
                SCOPED_TRACE(std::string(jpeg ? "JPEG" : "RGB") + " preview " +
                             std::to_string(previewLongSide) + ", orientation " +
                             std::to_string(orientation));
                fixtures::TestDngOptions dng{.width = 96,
                                             .height = 64,
                                             .orientation = orientation,
                                             .previewLongSide = previewLongSide};
                dng.previewJpeg = jpeg;
                ASSERT_TRUE(fixtures::writeTestDng(path, dng));

                Bitmap autoLoad = decoder::loadImage(path, inputAs(settings::RawLoadAs::Auto));
                Bitmap full = decoder::loadImage(path, inputAs(settings::RawLoadAs::Rgb24));
                ASSERT_TRUE(autoLoad);
                ASSERT_TRUE(full);
                EXPECT_EQ(FreeImage_GetWidth(full.get()), 96u);
                EXPECT_EQ(FreeImage_GetHeight(full.get()), 64u);
                EXPECT_EQ(FreeImage_GetWidth(autoLoad.get()), unsigned(previewLongSide));
                EXPECT_EQ(FreeImage_GetHeight(autoLoad.get()), unsigned(previewLongSide * 2 / 3));
                EXPECT_EQ(FreeImage_GetBPP(autoLoad.get()), 24u);
                EXPECT_TRUE(showsUprightPatches(full.get()));
                EXPECT_TRUE(showsUprightPatches(autoLoad.get()));
                // Close pixels in every quadrant, and along the edges where a mirror would show.
                for (double fy : {0.1, 0.25, 0.75, 0.9}) {
                    for (double fx : {0.1, 0.25, 0.75, 0.9}) {
                        const auto a = engine_fixtures::colourAt(autoLoad.get(), fx, fy);
                        const auto f = engine_fixtures::colourAt(full.get(), fx, fy);
                        EXPECT_NEAR(a.r, f.r, 64) << fx << "," << fy;
                        EXPECT_NEAR(a.g, f.g, 64) << fx << "," << fy;
                        EXPECT_NEAR(a.b, f.b, 64) << fx << "," << fy;
                    }
                }
            }
        }
    }
}

TEST(LoadImage, AutoDecodesTheFullPictureWhenThePreviewIsOnlyAThumbnail)
{
    TempFolder dir;
    struct Case {
        int previewLongSide;
        unsigned expectWidth;
    };
    for (const Case c : {Case{24, 64}, Case{47, 64}, Case{48, 32}, Case{0, 64}}) {
        SCOPED_TRACE(c.previewLongSide);
        const std::string path = dir / "thumb.dng";
        // A portrait picture stored sideways: the full decode is 64 x 96 upright.
        ASSERT_TRUE(fixtures::writeTestDng(
            path, {.width = 64, .height = 96, .orientation = 8, .previewLongSide = c.previewLongSide}));
        Bitmap b = decoder::loadImage(path, inputAs(settings::RawLoadAs::Auto));
        ASSERT_TRUE(b);
        EXPECT_EQ(FreeImage_GetWidth(b.get()), c.expectWidth);
        EXPECT_GT(FreeImage_GetHeight(b.get()), FreeImage_GetWidth(b.get()));
        EXPECT_TRUE(showsUprightPatches(b.get()));
        EXPECT_EQ(FreeImage_GetBPP(b.get()), 24u);
    }
}

TEST(LoadImage, DepthAndSizePerLoadMode)
{
    TempFolder dir;
    const std::string path = dir / "modes.dng";
    ASSERT_TRUE(
        fixtures::writeTestDng(path, {.width = 96, .height = 64, .orientation = 6, .previewLongSide = 0}));
    struct Case {
        settings::RawLoadAs mode;
        FREE_IMAGE_TYPE type;
        unsigned width;
    };
    for (const Case c : {Case{settings::RawLoadAs::Rgb24, FIT_BITMAP, 96},
                         Case{settings::RawLoadAs::Rgb48Half, FIT_RGB16, 48},
                         Case{settings::RawLoadAs::Rgb48, FIT_RGB16, 96},
                         Case{settings::valueOfCode<settings::RawLoadAs>(9), FIT_RGB16, 96}}) {
        SCOPED_TRACE(settings::codeOf(c.mode));
        Bitmap b = decoder::loadImage(path, inputAs(c.mode));
        ASSERT_TRUE(b);
        EXPECT_EQ(FreeImage_GetImageType(b.get()), c.type);
        EXPECT_EQ(FreeImage_GetWidth(b.get()), c.width);
    }
}

TEST(LoadImage, JpegIsTurnedUprightByItsExifOrientation)
{
    TempFolder dir;
    const std::string raw = dir / "src.dng";
    ASSERT_TRUE(fixtures::writeTestDng(raw, {.width = 96, .height = 64}));
    Bitmap upright = decoder::loadImage(raw, inputAs(settings::RawLoadAs::Rgb24));
    // Store the picture turned a quarter anticlockwise, tagged "rotate clockwise to view".
    Bitmap stored(FreeImage_Rotate(upright.get(), 90));
    const std::string jpeg = dir / "turned.jpg";
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, stored.get(), jpeg.c_str(), 95));
    auto image = Exiv2::ImageFactory::open(jpeg);
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
    image->writeMetadata();

    Bitmap b = decoder::loadImage(jpeg, inputAs(settings::RawLoadAs::Auto));
    ASSERT_TRUE(b);
    EXPECT_EQ(FreeImage_GetWidth(b.get()), 96u);
    EXPECT_TRUE(showsUprightPatches(b.get()));
}

// A 48-bit picture with some range in it (the operators reject a black one).
Bitmap rgb16Ramp()
{
    Bitmap b(FreeImage_AllocateT(FIT_RGB16, 64, 64));
    for (unsigned y = 0; y < 64; ++y) {
        auto* line = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(b.get(), y));
        for (unsigned x = 0; x < 64; ++x)
            line[x] = {WORD(x * 1000 + 10), WORD(y * 1000 + 10), WORD(30000)};
    }
    return b;
}

TEST(ToneMap, OnlyFortyEightBitLoadsAreMapped)
{
    Bitmap wide(FreeImage_AllocateT(FIT_RGB16, 8, 8));
    FIBITMAP* const given = wide.get();

    settings::InputSettings in = inputAs(settings::RawLoadAs::Rgb48);
    in.rawToneMapping = settings::RawToneMapping::None;
    wide = engine::toneMap(std::move(wide), in);
    EXPECT_EQ(wide.get(), given); // no operator: the same bitmap goes on

    in.rawLoadAs = settings::RawLoadAs::Rgb24;
    in.rawToneMapping = settings::RawToneMapping::Drago;
    wide = engine::toneMap(std::move(wide), in);
    EXPECT_EQ(wide.get(), given); // not a 48-bit load

    for (int op : {1, 2, 3, 4}) {
        SCOPED_TRACE(op);
        in.rawLoadAs = settings::RawLoadAs::Rgb48Half;
        in.rawToneMapping = settings::valueOfCode<settings::RawToneMapping>(op);
        Bitmap mapped = engine::toneMap(rgb16Ramp(), in);
        ASSERT_TRUE(mapped);
        EXPECT_EQ(FreeImage_GetImageType(mapped.get()), FIT_BITMAP);
        EXPECT_EQ(FreeImage_GetBPP(mapped.get()), 24u);
    }
    EXPECT_FALSE(engine::toneMap(Bitmap(), in));
}

// A 48-bit picture of the four patches (red, green, blue, white from the top left), `width` x
// `height`, or of one colour when `flat`.
Bitmap rgb16Patches(unsigned width, unsigned height, bool flat = false)
{
    Bitmap b(FreeImage_AllocateT(FIT_RGB16, static_cast<int>(width), static_cast<int>(height)));
    for (unsigned y = 0; y < height; ++y) {
        auto* line =
            reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(b.get(), static_cast<int>(height - 1 - y)));
        for (unsigned x = 0; x < width; ++x) {
            const bool right = 2 * x >= width;
            const bool bottom = 2 * y >= height;
            line[x] = flat                ? FIRGB16{9000, 9000, 9000}
                      : !right && !bottom ? FIRGB16{40000, 2000, 2000}
                      : right && !bottom  ? FIRGB16{2000, 40000, 2000}
                      : !right && bottom  ? FIRGB16{2000, 2000, 40000}
                                          : FIRGB16{60000, 60000, 60000};
        }
    }
    return b;
}

// The four patches where they belong, each with its colour leading (the operators shift colours
// too much for closer checks), the white one brightest.
bool patchesInPlace(FIBITMAP* image)
{
    const auto red = engine_fixtures::colourAt(image, 0.25, 0.25);
    const auto green = engine_fixtures::colourAt(image, 0.75, 0.25);
    const auto blue = engine_fixtures::colourAt(image, 0.25, 0.75);
    const auto white = engine_fixtures::colourAt(image, 0.75, 0.75);
    auto sum = [](fixtures::PatchColour c) { return c.r + c.g + c.b; };
    return red.r > std::max(red.g, red.b) && green.g > std::max(green.r, green.b) &&
           blue.b > std::max(blue.r, blue.g) && sum(white) > std::max({sum(red), sum(green), sum(blue)});
}

// Small pictures (a half-size load of a small RAW, or a picture resized first) and pictures of one
// colour map with every operator, keep their size, and the patches stay where they were. The
// gradient-domain operator alone refuses pictures under 32 pixels a side and pictures of one colour.
TEST(ToneMap, SmallAndFlatPicturesMapWithEveryOperator)
{
    struct Size {
        unsigned w, h;
    };
    for (const Size size : {Size{1, 1}, Size{2, 2}, Size{3, 1}, Size{16, 12}, Size{32, 24}, Size{24, 40},
                            Size{31, 31}, Size{40, 30}, Size{100, 4}, Size{48, 36}}) {
        for (int op : {1, 2, 3, 4}) {
            for (bool flat : {false, true}) {
                SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " operator " +
                             std::to_string(op) + (flat ? " flat" : ""));
                settings::InputSettings in = inputAs(settings::RawLoadAs::Rgb48Half);
                in.rawToneMapping = settings::valueOfCode<settings::RawToneMapping>(op);
                Bitmap mapped = engine::toneMap(rgb16Patches(size.w, size.h, flat), in);
                ASSERT_TRUE(mapped);
                EXPECT_EQ(FreeImage_GetBPP(mapped.get()), 24u);
                EXPECT_EQ(FreeImage_GetWidth(mapped.get()), size.w);
                EXPECT_EQ(FreeImage_GetHeight(mapped.get()), size.h);
                if (flat || size.w < 4 || size.h < 4) continue;
                EXPECT_TRUE(patchesInPlace(mapped.get()));
            }
        }
    }
}

// The 48-bit loads of small RAW files with every tone mapping, as the pipeline runs them: the
// half-size load of a 64 x 48 file is 32 x 24.
TEST(ToneMap, SmallRawFilesMapInBothFortyEightBitLoads)
{
    TempFolder dir;
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{32, 32}, Size{64, 48}, Size{48, 64}, Size{96, 64}}) {
        const std::string path = dir / "small.dng";
        ASSERT_TRUE(fixtures::writeTestDng(path, {.width = size.w, .height = size.h}));
        for (settings::RawLoadAs mode : {settings::RawLoadAs::Rgb48Half, settings::RawLoadAs::Rgb48}) {
            for (int op : {0, 1, 2, 3, 4}) {
                SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " load " +
                             std::to_string(settings::codeOf(mode)) + " operator " + std::to_string(op));
                settings::InputSettings in = inputAs(mode);
                in.rawToneMapping = settings::valueOfCode<settings::RawToneMapping>(op);
                Bitmap mapped = engine::toneMap(decoder::loadImage(path, in), in);
                ASSERT_TRUE(mapped);
                const unsigned scale = mode == settings::RawLoadAs::Rgb48Half ? 2 : 1;
                EXPECT_EQ(FreeImage_GetWidth(mapped.get()), unsigned(size.w) / scale);
                EXPECT_EQ(FreeImage_GetHeight(mapped.get()), unsigned(size.h) / scale);
                if (op != 0) EXPECT_TRUE(patchesInPlace(mapped.get()));
            }
        }
    }
}

TEST(LoadFlags, PerLoadMode)
{
    const auto rawLoadFlagsOf = [](int code) {
        return decoder::rawLoadFlags(settings::valueOfCode<settings::RawLoadAs>(code));
    };
    EXPECT_EQ(rawLoadFlagsOf(0), RAW_PREVIEW);
    EXPECT_EQ(rawLoadFlagsOf(1), RAW_DEFAULT);
    EXPECT_EQ(rawLoadFlagsOf(2), RAW_DEFAULT);
    EXPECT_EQ(rawLoadFlagsOf(3), RAW_DISPLAY);
    EXPECT_EQ(rawLoadFlagsOf(4), RAW_HALFSIZE);
    EXPECT_EQ(rawLoadFlagsOf(5), RAW_DEFAULT);
    EXPECT_EQ(rawLoadFlagsOf(-7), RAW_DEFAULT);
}

// The first `percent` of the file at `from`, written to `to`.
std::string cutShort(const std::string& from, const std::string& to, int percent)
{
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() * static_cast<std::size_t>(percent) / 100);
    std::ofstream(to, std::ios::binary) << bytes;
    return to;
}

// Every file that does not load says why; a decode whose data ended early fails even when the
// decoder made a (partly black) picture of what it had.
TEST(LoadImage, EveryFileThatDoesNotLoadSaysWhy)
{
    TempFolder dir;
    const std::string dng = dir / "whole.dng";
    ASSERT_TRUE(fixtures::writeTestDng(dng, {.width = 256, .height = 192}));
    struct Case {
        std::string path;
        settings::RawLoadAs mode;
        engine::FailureKind kind;
        std::string detail;
    };
    std::vector<Case> cases = {
        {dir / "missing.nef", settings::RawLoadAs::Auto, engine::FailureKind::Unreadable,
         "No such file or directory"},
        {dir.path(), settings::RawLoadAs::Rgb24, engine::FailureKind::Unreadable, "Is a directory"},
        {dir.write("text.nef", "not a photo\n"), settings::RawLoadAs::Auto,
         engine::FailureKind::UnknownFormat, ""},
        {dir.write("empty.dng", ""), settings::RawLoadAs::Rgb48, engine::FailureKind::Unreadable,
         "empty file"},
        {dir.write("huge.raw", "xx"), settings::RawLoadAs::RawBits16, engine::FailureKind::OutOfMemory,
         "pixel data larger than the 1 GiB allowed"},
        {dir.write("headeronly.raw", "xx"), settings::RawLoadAs::RawBits8, engine::FailureKind::Truncated,
         "no pixel data after the header"},
    };
    const std::string broken = engine_fixtures::samplesFolder("raw-broken");
    if (!broken.empty()) {
        // Cut inside its headers: LibRaw names the camera, and ran out of file.
        cases.push_back({broken + "/Sony_ZV-E10_truncated_100000B.arw", settings::RawLoadAs::Rgb24,
                         engine::FailureKind::Truncated, "Sony ZV-E10"});
    }
    const std::string samples = engine_fixtures::samplesFolder("raw");
    if (!samples.empty()) {
        // LibRaw says its data ended.
        cases.push_back({cutShort(samples + "/Blackmagic_Pocket_Cinema_Camera_4K.dng", dir / "bm.dng", 50),
                         settings::RawLoadAs::Auto, engine::FailureKind::Truncated,
                         "Blackmagic Pocket Cinema Camera 4K"});
        // The film scanner's NEF decodes without complaint into black rows; the lossy DNG's JPEG
        // tiles end early inside LibRaw, which would print the warning itself.
        const std::string nef =
            cutShort(samples + "/Nikon_COOLSCAN_IV_ED_scanner.nef", dir / "nef10.nef", 10);
        cases.push_back(
            {nef, settings::RawLoadAs::Auto, engine::FailureKind::Truncated, "Nikon COOLSCAN IV ED"});
        cases.push_back(
            {nef, settings::RawLoadAs::Rgb48, engine::FailureKind::Truncated, "Nikon COOLSCAN IV ED"});
        for (int percent : {50, 99}) {
            const std::string lossy = cutShort(samples + "/Nikon_D500_AdobeDNG_600x400.dng",
                                               dir / ("d500_" + std::to_string(percent) + ".dng"), percent);
            cases.push_back(
                {lossy, settings::RawLoadAs::Rgb24, engine::FailureKind::Truncated, "Nikon D500"});
        }
    }
    engine::routeLibraryMessages(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " as " + std::to_string(settings::codeOf(c.mode)));
        settings::InputSettings in = inputAs(c.mode);
        if (c.path.ends_with("huge.raw")) in.rawImageWidth = in.rawImageHeight = 100000;
        if (c.path.ends_with("headeronly.raw")) in.rawHeaderSize = 2;
        testing::internal::CaptureStderr();
        engine::Failure why{engine::FailureKind::Internal, "not set"};
        Bitmap b = decoder::loadImage(c.path, in, &why);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // no decoder prints by itself
        EXPECT_FALSE(b);
        EXPECT_EQ(why.kind, c.kind) << engine::describe(why);
        EXPECT_EQ(why.detail, c.detail);
    }
    // The whole file loads in every mode: reading one block past the end is not a truncation. Nor
    // are the tables of a tiled image, which lie after its data here.
    const std::string tiled = dir / "tiles.dng";
    ASSERT_TRUE(fixtures::writeTestDng(tiled, {.width = 256,
                                               .height = 192,
                                               .compression = fixtures::DngCompression::LosslessJpeg,
                                               .tileSide = 64}));
    for (const std::string& path : {dng, tiled}) {
        for (settings::RawLoadAs mode : {settings::RawLoadAs::Auto, settings::RawLoadAs::Rgb24,
                                         settings::RawLoadAs::Rgb48Half, settings::RawLoadAs::Rgb48}) {
            engine::Failure why{engine::FailureKind::Internal, "not set"};
            EXPECT_TRUE(decoder::loadImage(path, inputAs(mode), &why))
                << path << " as " << settings::codeOf(mode);
            EXPECT_TRUE(why.ok()) << engine::describe(why);
        }
    }
}

} // namespace

namespace {

// The half-size request: a RAW from a colour filter array comes out at half size, upright, marked
// with the full decode's size; the mark is taken once. Anything else loads as a full 24-bit decode.
TEST(LoadImage, HalfSizeRequestMarksTheFullDecodesSize)
{
    TempFolder folder;
    // The fixture's sizes are the upright picture's; the sensor holds it turned by the orientation.
    struct Case {
        int orientation;
        int fullWidth, fullHeight;
    };
    for (const Case c : {Case{1, 96, 64}, Case{6, 96, 64}, Case{8, 64, 96}}) {
        SCOPED_TRACE(c.orientation);
        const std::string raw = folder / "half.dng";
        ASSERT_TRUE(fixtures::writeTestDng(
            raw, {.width = c.fullWidth, .height = c.fullHeight, .orientation = c.orientation}));
        settings::InputSettings in;
        in.rawLoadAs = settings::RawLoadAs::Rgb24HalfSize;
        engine::Failure why;
        Bitmap image = decoder::loadImage(raw, in, &why);
        ASSERT_TRUE(image) << why.detail;
        EXPECT_EQ(FreeImage_GetWidth(image.get()), static_cast<unsigned>(c.fullWidth / 2));
        EXPECT_EQ(FreeImage_GetHeight(image.get()), static_cast<unsigned>(c.fullHeight / 2));
        EXPECT_EQ(FreeImage_GetBPP(image.get()), 24u);
        EXPECT_TRUE(showsUprightPatches(image.get()));
        const engine::FullDecodeSize full = engine::takeFullDecodeSize(image.get());
        EXPECT_EQ(full.width, static_cast<unsigned>(c.fullWidth));
        EXPECT_EQ(full.height, static_cast<unsigned>(c.fullHeight));
        EXPECT_EQ(engine::takeFullDecodeSize(image.get()).width, 0u);

        in.rawLoadAs = settings::RawLoadAs::Rgb24;
        Bitmap whole = decoder::loadImage(raw, in);
        ASSERT_TRUE(whole);
        EXPECT_EQ(FreeImage_GetWidth(whole.get()), static_cast<unsigned>(c.fullWidth));
        EXPECT_EQ(engine::takeFullDecodeSize(whole.get()).width, 0u);
    }

    // A JPEG is no RAW: loaded whole, unmarked.
    const std::string jpeg = folder / "plain.jpg";
    {
        Bitmap picture(FreeImage_Allocate(40, 30, 24));
        ASSERT_TRUE(picture && FreeImage_Save(FIF_JPEG, picture.get(), jpeg.c_str(), 0));
    }
    settings::InputSettings in;
    in.rawLoadAs = settings::RawLoadAs::Rgb24HalfSize;
    Bitmap image = decoder::loadImage(jpeg, in);
    ASSERT_TRUE(image);
    EXPECT_EQ(FreeImage_GetWidth(image.get()), 40u);
    EXPECT_EQ(engine::takeFullDecodeSize(image.get()).width, 0u);
}

} // namespace
