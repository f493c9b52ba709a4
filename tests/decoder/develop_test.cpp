// The helper's camera-RAW decode with its waiting pixels against the same develop made whole at once
// by LibRaw's own copy (as FreeImage's RAW decoder makes it), the reference: for every load mode, on
// the real samples, generated DNGs and damaged copies of both, the same failure (kind and words),
// and for a picture the same bitmap description and the same pixel bytes once the waiting pixels
// are written where the slot would be. The same for Auto's embedded JPEG preview decoded into the
// slot by the helper against FreeImage's decode of it.
#include "decoder/libraw_develop.h"
#include "decoder/loading.h"
#include "decoder/preview_stream.h"
#include "engine/decode/decoder_protocol.h"
#include "engine/decode/library_messages.h"
#include "engine/decode/loading.h"
#include "engine/steps/geometry.h"
#include "settings/vocabulary.h"
#include "support/engine_dng_fixture.h"
#include "support/engine_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One load as a comparable record: the failure, and for a picture its description, its full
// decode size mark and its pixel bytes.
struct Loaded {
    engine::Failure failure;
    bool image = false;
    std::string description;
    unsigned fullWidth = 0;
    unsigned fullHeight = 0;
    std::string pixels;
};

// The loaded `image` of `path` into `out`: its description, its full decode size mark and its
// pixel bytes. Pixels that wait in the develop are written into a buffer of the header's shape, as
// the helper writes them into its slot. No picture: the develop's waiting pixels are let go.
void takePicture(const engine::Bitmap& image, const std::string& path, Loaded& out)
{
    if (!image) {
        decoder::dropDevelopedPixels();
        return;
    }
    out.image = true;
    engine::Failure why;
    const bool waiting = decoder::developedPixelsPending(image.get());
    const auto prepared = engine::decoder_protocol::preparePicture(image.get(), why, waiting);
    out.description = prepared.description; // with the full decode size mark, as the helper sends it
    const engine::FullDecodeSize full = engine::takeFullDecodeSize(image.get());
    out.fullWidth = full.width;
    out.fullHeight = full.height;
    const std::size_t bytes = static_cast<std::size_t>(prepared.reply.pixelBytes);
    if (waiting) {
        // A slot that held another picture before: every byte must be written.
        out.pixels.assign(bytes, '\x5a');
        EXPECT_TRUE(decoder::writeDevelopedPixels(image.get(), out.pixels.data())) << path;
        EXPECT_FALSE(decoder::developedPixelsPending(image.get()));
    } else {
        out.pixels.assign(reinterpret_cast<const char*>(FreeImage_GetBits(image.get())), bytes);
    }
}

// Loads `path`; `whole`: with develops that give the whole picture at once (the reference).
Loaded load(const std::string& path, settings::RawLoadAs mode, bool keepDamaged, bool whole)
{
    std::optional<decoder::WholeDevelops> wholeDevelops;
    if (whole) wholeDevelops.emplace();
    settings::InputSettings in;
    in.rawLoadAs = mode;
    engine::LoadLimits limits;
    limits.keepDamaged = keepDamaged;
    Loaded out;
    const platform::UniqueFd fd = engine::openInput(path, out.failure);
    if (!fd) return out;
    engine::Bitmap image = decoder::loadImageFrom(fd.get(), path, in, &out.failure, limits);
    takePicture(image, path, out);
    return out;
}

// Where the first differing byte of two pixel buffers lies, for the failure message.
std::string firstDifference(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return "byte " + std::to_string(i) + " of " + std::to_string(a.size());
    return "none";
}

void expectSameLoad(const std::string& path, settings::RawLoadAs mode, bool keepDamaged)
{
    const Loaded reference = load(path, mode, keepDamaged, true);
    const Loaded developed = load(path, mode, keepDamaged, false);
    const std::string what =
        path + " mode " + std::to_string(settings::codeOf(mode)) + (keepDamaged ? " keeping damage" : "");
    EXPECT_EQ(developed.failure.kind, reference.failure.kind) << what;
    EXPECT_EQ(developed.failure.detail, reference.failure.detail) << what;
    ASSERT_EQ(developed.image, reference.image) << what;
    if (!reference.image) return;
    EXPECT_EQ(developed.fullWidth, reference.fullWidth) << what;
    EXPECT_EQ(developed.fullHeight, reference.fullHeight) << what;
    EXPECT_TRUE(developed.description == reference.description) << what << ": descriptions differ";
    EXPECT_TRUE(developed.pixels == reference.pixels)
        << what << ": pixels differ at " << firstDifference(developed.pixels, reference.pixels);
}

// Every mode that reaches the camera-RAW decoder: Auto, RGB 24, RGB 48 at half and full size, raw
// pixel import (which falls back to the decoder's 48-bit load), and fast downscale's half size.
const settings::RawLoadAs kModes[] = {settings::RawLoadAs::Auto,  settings::RawLoadAs::RawBits16,
                                      settings::RawLoadAs::Rgb24, settings::RawLoadAs::Rgb48Half,
                                      settings::RawLoadAs::Rgb48, settings::RawLoadAs::Rgb24HalfSize};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Damaged copies of `source` in `folder`: cut at a tenth, half and most of its length, and with
// runs of bytes overwritten in the middle and three quarters in (where the sensor data lies).
std::vector<std::string> damagedCopies(const std::string& source, const fs::path& folder)
{
    const std::string bytes = readAll(source);
    const std::string stem = fs::path(source).filename().string();
    std::vector<std::string> made;
    for (const double cut : {0.1, 0.5, 0.93}) {
        const std::string path = (folder / ("cut" + std::to_string(int(cut * 100)) + "_" + stem)).string();
        writeAll(path, bytes.substr(0, static_cast<std::size_t>(bytes.size() * cut)));
        made.push_back(path);
    }
    for (const double at : {0.5, 0.75}) {
        std::string broken = bytes;
        const std::size_t start = static_cast<std::size_t>(broken.size() * at);
        for (std::size_t i = start; i < std::min(broken.size(), start + 512); ++i)
            broken[i] = static_cast<char>(broken[i] ^ (0x5A + i * 7));
        const std::string path = (folder / ("flip" + std::to_string(int(at * 100)) + "_" + stem)).string();
        writeAll(path, broken);
        made.push_back(path);
    }
    return made;
}

class Develop : public ::testing::Test {
  protected:
    void SetUp() override
    {
        engine::initialiseLibraries();
        m_folder = fs::temp_directory_path() / ("pixelvane-develop-" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    fs::path m_folder;
};

TEST_F(Develop, GeneratedDngsLoadAlikeInEveryMode)
{
    struct Case {
        const char* name;
        fixtures::TestDngOptions dng;
    };
    std::vector<Case> cases;
    cases.push_back({"plain.dng", {}});
    fixtures::TestDngOptions odd;
    odd.width = 98; // a row of 294 bytes: FreeImage pads it to 296
    odd.height = 66;
    odd.orientation = 6;
    cases.push_back({"turned.dng", odd});
    fixtures::TestDngOptions mirrored;
    mirrored.orientation = 5;
    mirrored.greyRamp = true;
    cases.push_back({"transposed_ramp.dng", mirrored});
    fixtures::TestDngOptions preview;
    preview.previewLongSide = 96; // Auto takes the preview
    preview.orientation = 3;
    cases.push_back({"preview.dng", preview});
    fixtures::TestDngOptions small;
    small.previewLongSide = 24; // a thumbnail: Auto develops, with the preview's metadata
    small.previewJpeg = false;
    cases.push_back({"thumbnail.dng", small});
    for (const Case& c : cases) {
        const std::string path = (m_folder / c.name).string();
        ASSERT_TRUE(fixtures::writeTestDng(path, c.dng));
        std::vector<std::string> files{path};
        for (const std::string& damaged : damagedCopies(path, m_folder))
            files.push_back(damaged);
        // Kept damaged pictures are compared too; the failure is the same as when they are not kept.
        for (const std::string& file : files)
            for (const settings::RawLoadAs mode : kModes)
                expectSameLoad(file, mode, true);
    }
}

TEST_F(Develop, RealSamplesLoadAlikeInEveryMode)
{
    const std::string folder = engine_fixtures::samplesFolder("raw");
    if (folder.empty()) GTEST_SKIP() << "no RAW samples";
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".tsv") continue;
        const std::string path = entry.path().string();
        for (const settings::RawLoadAs mode : kModes)
            expectSameLoad(path, mode, false);
        for (const std::string& damaged : damagedCopies(path, m_folder))
            for (const settings::RawLoadAs mode :
                 {settings::RawLoadAs::Rgb24, settings::RawLoadAs::Rgb24HalfSize})
                expectSameLoad(damaged, mode, true);
    }
}

// A folder of further files to compare (the damaged-file corpus, a camera's own files), named in
// PIXELVANE_DEVELOP_CORPUS; skipped without it.
TEST_F(Develop, CorpusLoadsAlike)
{
    const char* corpus = std::getenv("PIXELVANE_DEVELOP_CORPUS");
    if (!corpus || !fs::is_directory(corpus)) GTEST_SKIP() << "PIXELVANE_DEVELOP_CORPUS names no folder";
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        for (const settings::RawLoadAs mode : kModes)
            expectSameLoad(entry.path().string(), mode, true);
    }
}

TEST_F(Develop, PixelsAreWrittenOnceAndOnlyForTheirHeader)
{
    const std::string path = (m_folder / "once.dng").string();
    ASSERT_TRUE(fixtures::writeTestDng(path, {}));
    settings::InputSettings in;
    in.rawLoadAs = settings::RawLoadAs::Rgb24;
    engine::Failure why;
    const platform::UniqueFd fd = engine::openInput(path, why);
    ASSERT_TRUE(fd);
    engine::Bitmap first = decoder::loadImageFrom(fd.get(), path, in, &why);
    ASSERT_TRUE(first);
    EXPECT_FALSE(FreeImage_HasPixels(first.get()));
    EXPECT_TRUE(decoder::developedPixelsPending(first.get()));
    // A second develop replaces the first: the first header's pixels are gone.
    engine::Bitmap second = decoder::loadImageFrom(fd.get(), path, in, &why);
    ASSERT_TRUE(second);
    EXPECT_FALSE(decoder::developedPixelsPending(first.get()));
    std::vector<char> bits(std::size_t{FreeImage_GetPitch(first.get())} * FreeImage_GetHeight(first.get()));
    EXPECT_FALSE(decoder::writeDevelopedPixels(first.get(), bits.data()));
    EXPECT_TRUE(decoder::writeDevelopedPixels(second.get(), bits.data()));
    EXPECT_FALSE(decoder::writeDevelopedPixels(second.get(), bits.data()));
}

// Auto's load as the helper makes it: an embedded JPEG preview the stream takes is decoded into
// the slot (here a buffer full of other bytes), and one that fails on the way sends the file
// again without it. `streamed` and `again` say which happened.
Loaded loadStreamed(const std::string& path, bool keepDamaged, bool& streamed, bool& again)
{
    streamed = again = false;
    settings::InputSettings in;
    in.rawLoadAs = settings::RawLoadAs::Auto;
    engine::LoadLimits limits;
    limits.keepDamaged = keepDamaged;
    Loaded out;
    engine::Failure opened;
    const platform::UniqueFd fd = engine::openInput(path, opened);
    if (!fd) {
        out.failure = opened;
        return out;
    }
    decoder::PreviewStream stream;
    engine::Bitmap image = decoder::loadImageFrom(fd.get(), path, in, &out.failure, limits,
                                                  decoder::PreviewRoute{&stream, false});
    if (image && stream.pending()) {
        streamed = true;
        engine::Failure why;
        const auto prepared = engine::decoder_protocol::preparePicture(image.get(), why, true);
        out.pixels.assign(static_cast<std::size_t>(prepared.reply.pixelBytes), '\x5a');
        if (stream.write(out.pixels.data())) {
            out.failure = decoder::handedOverPreviewFailure(stream.report);
            const bool kept = out.failure.kind == engine::FailureKind::DamagedData && keepDamaged;
            out.image = out.failure.ok() || kept;
            if (out.image)
                out.description = prepared.description;
            else
                out.pixels.clear();
            return out;
        }
        again = true;
        out = Loaded{};
        image = decoder::loadImageFrom(fd.get(), path, in, &out.failure, limits,
                                       decoder::PreviewRoute{nullptr, true});
    }
    EXPECT_FALSE(stream.pending());
    takePicture(image, path, out);
    return out;
}

// What the streamed loads of a set of files did.
struct StreamCount {
    int streamed = 0;
    int again = 0;
    int damaged = 0; // streamed, kept with the decoder's complaint
};

void expectSameStreamedLoad(const std::string& path, bool keepDamaged, StreamCount& count)
{
    const Loaded reference = load(path, settings::RawLoadAs::Auto, keepDamaged, true);
    bool streamed = false, again = false;
    const Loaded loaded = loadStreamed(path, keepDamaged, streamed, again);
    count.streamed += streamed ? 1 : 0;
    count.again += again ? 1 : 0;
    count.damaged += streamed && !again && loaded.image && loaded.failure.failed() ? 1 : 0;
    const std::string what = path + (streamed ? " streamed" : "") + (again ? " again" : "") +
                             (keepDamaged ? " keeping damage" : "");
    EXPECT_EQ(loaded.failure.kind, reference.failure.kind) << what;
    EXPECT_EQ(loaded.failure.detail, reference.failure.detail) << what;
    ASSERT_EQ(loaded.image, reference.image) << what;
    if (!reference.image) return;
    EXPECT_TRUE(loaded.description == reference.description) << what << ": descriptions differ";
    EXPECT_TRUE(loaded.pixels == reference.pixels)
        << what << ": pixels differ at " << firstDifference(loaded.pixels, reference.pixels);
}

// Copies of a file with an embedded JPEG whose JPEG stream is damaged: bytes of its coded data
// overwritten at three places, the data cut by an end-of-image marker half-way, and a second frame
// header before its end (a fatal error once every row is decoded).
std::vector<std::string> damagedPreviewCopies(const std::string& source, const fs::path& folder)
{
    const std::string bytes = readAll(source);
    const std::string stem = fs::path(source).filename().string();
    const std::size_t start = bytes.find("\xFF\xD8\xFF");
    const std::size_t scan = bytes.find("\xFF\xDA", start == std::string::npos ? 0 : start);
    const std::size_t end = bytes.find("\xFF\xD9", scan == std::string::npos ? 0 : scan);
    std::vector<std::string> made;
    if (start == std::string::npos || scan == std::string::npos || end == std::string::npos ||
        end < scan + 64)
        return made;
    const auto save = [&](const std::string& name, const std::string& broken) {
        const std::string path = (folder / (name + "_" + stem)).string();
        writeAll(path, broken);
        made.push_back(path);
    };
    const std::size_t coded = end - scan;
    for (const double at : {0.3, 0.6, 0.9}) {
        std::string broken = bytes;
        const std::size_t from = scan + 16 + static_cast<std::size_t>((coded - 32) * at);
        for (std::size_t i = from; i < std::min(end, from + 24); ++i)
            broken[i] = static_cast<char>(broken[i] ^ (0x33 + i * 5));
        save("jpegflip" + std::to_string(int(at * 100)), broken);
    }
    std::string cut = bytes;
    cut.replace(scan + coded / 2, 2, "\xFF\xD9");
    for (std::size_t i = scan + coded / 2 + 2; i < end; ++i)
        cut[i] = 0;
    save("jpegcut", cut);
    std::string twoFrames = bytes;
    const std::string frame("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 13);
    twoFrames.replace(end - frame.size(), frame.size(), frame);
    save("jpegtwoframes", twoFrames);
    return made;
}

TEST_F(Develop, StreamedPreviewsLoadAsFreeImageDecodesThem)
{
    struct Case {
        const char* name;
        fixtures::TestDngOptions dng;
    };
    std::vector<Case> cases;
    fixtures::TestDngOptions full;
    full.width = 600;
    full.height = 400;
    full.previewLongSide = 600; // a full-size preview, upright as stored
    cases.push_back({"full.dng", full});
    fixtures::TestDngOptions odd = full;
    odd.width = 598; // rows of 1794 bytes, padded to 1796
    odd.height = 398;
    odd.previewLongSide = 598;
    odd.greyRamp = true;
    cases.push_back({"odd.dng", odd});
    fixtures::TestDngOptions half = full;
    half.previewLongSide = 300; // exactly half: still a fair stand-in
    cases.push_back({"half.dng", half});
    fixtures::TestDngOptions small = full;
    small.previewLongSide = 290; // under half: Auto develops
    cases.push_back({"small.dng", small});
    fixtures::TestDngOptions turned = full;
    turned.orientation = 6; // turned: FreeImage decodes and turns it, as before
    cases.push_back({"turned.dng", turned});
    for (const int claimed : {300, 1200}) {
        fixtures::TestDngOptions lying = full;
        lying.previewClaimedWidth = claimed; // the JPEG's own header says so too
        lying.previewClaimedHeight = claimed * 2 / 3;
        cases.push_back({claimed < 600 ? "claims_less.dng" : "claims_more.dng", lying});
    }
    StreamCount count;
    for (const Case& c : cases) {
        const std::string path = (m_folder / c.name).string();
        ASSERT_TRUE(fixtures::writeTestDng(path, c.dng));
        std::vector<std::string> files{path};
        for (const std::string& damaged : damagedCopies(path, m_folder))
            files.push_back(damaged);
        for (const std::string& damaged : damagedPreviewCopies(path, m_folder))
            files.push_back(damaged);
        for (const std::string& file : files)
            for (const bool keep : {false, true})
                expectSameStreamedLoad(file, keep, count);
    }
    // The stream took the upright previews, kept damaged ones with their complaint, and the one
    // that fails at its end went again.
    EXPECT_GE(count.streamed, 10);
    EXPECT_GE(count.damaged, 2);
    EXPECT_GE(count.again, 2);
}

TEST_F(Develop, RealSamplesStreamTheirPreviewsAsFreeImageDecodesThem)
{
    const std::string folder = engine_fixtures::samplesFolder("raw");
    if (folder.empty()) GTEST_SKIP() << "no RAW samples";
    StreamCount count;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".tsv") continue;
        const std::string path = entry.path().string();
        for (const bool keep : {false, true})
            expectSameStreamedLoad(path, keep, count);
        std::vector<std::string> damaged = damagedCopies(path, m_folder);
        for (const std::string& file : damagedPreviewCopies(path, m_folder))
            damaged.push_back(file);
        for (const std::string& file : damaged)
            expectSameStreamedLoad(file, true, count);
    }
    std::printf("streamed %d loads, %d of them again\n", count.streamed, count.again);
}

// The damaged-file corpus named in PIXELVANE_DEVELOP_CORPUS, through the streamed preview.
TEST_F(Develop, CorpusStreamsAlike)
{
    const char* corpus = std::getenv("PIXELVANE_DEVELOP_CORPUS");
    if (!corpus || !fs::is_directory(corpus)) GTEST_SKIP() << "PIXELVANE_DEVELOP_CORPUS names no folder";
    StreamCount count;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        expectSameStreamedLoad(entry.path().string(), true, count);
    }
    std::printf("streamed %d loads, %d of them again\n", count.streamed, count.again);
}

// Fast downscale of a preview: decoded at 1/2, 1/4 or 1/8 where that is still at least the
// resize's target, marked with the whole preview's size, and resized to that size's target it
// gives the picture of the whole preview resized, up to the smaller decode's rounding.
TEST_F(Develop, ScaledPreviewsResizeToTheWholePreviewsTargetClosely)
{
    fixtures::TestDngOptions dng;
    dng.width = 600;
    dng.height = 400;
    dng.previewLongSide = 600;
    dng.greyRamp = true;
    const std::string path = (m_folder / "scaled.dng").string();
    ASSERT_TRUE(fixtures::writeTestDng(path, dng));
    settings::InputSettings in;
    in.rawLoadAs = settings::RawLoadAs::Auto;
    const engine::Bitmap whole = decoder::loadImage(path, in);
    ASSERT_TRUE(whole);
    struct Case {
        int width; // percent, or pixels when `pixels`
        int height;
        bool pixels;
        unsigned scale; // the decode's 1/scale
    };
    const Case cases[] = {{50, 50, false, 2}, {30, 30, false, 2}, {20, 20, false, 4}, {12, 12, false, 8},
                          {10, 10, false, 8}, {51, 51, false, 1}, {149, 0, true, 4},  {300, 200, true, 2},
                          {100, 90, true, 4}, {600, 400, true, 1}};
    for (const Case& c : cases) {
        settings::TransformSettings t;
        t.doImageResize = true;
        t.imageWidth = c.width;
        t.imageHeight = c.height == 0 ? c.width : c.height;
        t.keepAspectRatio = c.height == 0;
        t.imageWidthUnit = t.imageHeightUnit =
            c.pixels ? settings::SizeUnit::Pixels : settings::SizeUnit::Percent;
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
        engine::LoadLimits limits;
        limits.previewResize = t;
        engine::Failure why;
        const platform::UniqueFd fd = engine::openInput(path, why);
        ASSERT_TRUE(fd);
        decoder::PreviewStream stream;
        engine::Bitmap header =
            decoder::loadImageFrom(fd.get(), path, in, &why, limits, decoder::PreviewRoute{&stream, false});
        ASSERT_TRUE(header && stream.pending()) << what;
        const engine::FullDecodeSize full = engine::takeFullDecodeSize(header.get());
        if (c.scale == 1) {
            EXPECT_EQ(full.width, 0u) << what;
            stream.drop();
            continue;
        }
        EXPECT_EQ(full.width, 600u) << what;
        EXPECT_EQ(full.height, 400u) << what;
        EXPECT_EQ(FreeImage_GetWidth(header.get()), (600 + c.scale - 1) / c.scale) << what;
        EXPECT_EQ(FreeImage_GetHeight(header.get()), (400 + c.scale - 1) / c.scale) << what;
        engine::Bitmap small(FreeImage_Allocate(static_cast<int>(FreeImage_GetWidth(header.get())),
                                                static_cast<int>(FreeImage_GetHeight(header.get())), 24));
        ASSERT_EQ(FreeImage_GetPitch(small.get()), FreeImage_GetPitch(header.get()));
        ASSERT_TRUE(stream.write(FreeImage_GetBits(small.get()))) << what;
        EXPECT_TRUE(decoder::handedOverPreviewFailure(stream.report).ok()) << what;
        const engine::Bitmap fromSmall = engine::resizeImage(std::move(small), t, 600, 400);
        const engine::Bitmap fromWhole =
            engine::resizeImage(engine::Bitmap(FreeImage_Clone(whole.get())), t, 600, 400);
        ASSERT_TRUE(fromSmall && fromWhole) << what;
        ASSERT_EQ(FreeImage_GetWidth(fromSmall.get()), FreeImage_GetWidth(fromWhole.get())) << what;
        ASSERT_EQ(FreeImage_GetHeight(fromSmall.get()), FreeImage_GetHeight(fromWhole.get())) << what;
        // Sharp edges (the middle of the picture) differ most: the smaller decode averages blocks
        // where the resize weighs pixels.
        long long sum = 0, count = 0, far = 0;
        for (unsigned y = 0; y < FreeImage_GetHeight(fromWhole.get()); ++y) {
            const BYTE* a = FreeImage_GetScanLine(fromSmall.get(), static_cast<int>(y));
            const BYTE* b = FreeImage_GetScanLine(fromWhole.get(), static_cast<int>(y));
            for (unsigned x = 0; x < 3 * FreeImage_GetWidth(fromWhole.get()); ++x, ++count) {
                const int d = std::abs(int(a[x]) - int(b[x]));
                sum += d;
                far += d > 16 ? 1 : 0;
            }
        }
        EXPECT_LE(static_cast<double>(sum) / static_cast<double>(count), 1.5) << what;
        EXPECT_LE(static_cast<double>(far) / static_cast<double>(count), 0.03) << what;
    }
}

} // namespace
