// The output formats beside JPEG, end to end: the program converts a synthetic DNG with -c, and
// each file is read back by its format's reference decoder (Pillow, tiffinfo, dwebp, avifdec,
// djxl) for size, bit depth and channels, and by exiftool for the capture time and the sRGB
// profile. A missing tool skips its cases.
#include "support/app_run_program.h"
#include "support/engine_dng_fixture.h"

#include "engine/output/icc_profile.h"
#include "engine/output/library_encoders.h"
#include "engine/output/output_encoding.h"
#include "engine/output/saving.h"
#include "settings/conversion_settings.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

// The full paths of `tool` on PATH, in PATH order.
std::vector<std::string> toolsOnPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    std::vector<std::string> found;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / tool;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            found.push_back(candidate);
    }
    return found;
}

// The first python3 on PATH that has Pillow (a virtual environment's may not), or empty.
std::string pillowPython()
{
    static const std::string python = [] {
        for (const std::string& candidate : toolsOnPath("python3"))
            if (testsupport::runProgram(candidate, {"-c", "import PIL"}).exitStatus == 0) return candidate;
        return std::string();
    }();
    return python;
}

// The full path of `tool` on PATH ("python3": one with Pillow), or empty.
std::string findTool(const std::string& tool)
{
    if (tool == "python3") return pillowPython();
    const std::vector<std::string> found = toolsOnPath(tool);
    return found.empty() ? std::string() : found.front();
}

testsupport::ProgramRun runTool(const std::string& tool, const std::vector<std::string>& args)
{
    return testsupport::runProgram(findTool(tool), args, {}, std::chrono::seconds(120));
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads a PNG with Pillow (it must decode) and reports "width height bitdepth channels" from its
// header, since Pillow narrows 16-bit colour to 8 bits when it loads.
constexpr const char* kPngProbe = R"(
import sys, struct
from PIL import Image
path = sys.argv[1]
with Image.open(path) as im:
    im.load()
data = open(path, 'rb').read(33)
w, h, depth, kind = struct.unpack('>IIBB', data[16:26])
print(w, h, depth, {0: 1, 2: 3, 4: 2, 6: 4}.get(kind, 0))
)";

struct Picture {
    int width = 0, height = 0, bits = 0, channels = 0;
    friend bool operator==(const Picture&, const Picture&) = default;
};

std::ostream& operator<<(std::ostream& os, const Picture& p)
{
    return os << p.width << "x" << p.height << ", " << p.bits << " bits, " << p.channels << " channels";
}

Picture probePng(const fs::path& png)
{
    const auto run = runTool("python3", {"-c", kPngProbe, png.string()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    Picture p;
    std::istringstream(run.out) >> p.width >> p.height >> p.bits >> p.channels;
    return p;
}

// "Image Width: 96 Image Length: 64", "Bits/Sample: 16", "Samples/Pixel: 3" of tiffinfo.
Picture probeTiff(const fs::path& tif)
{
    const auto run = runTool("tiffinfo", {tif.string()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    Picture p;
    const auto number = [&](const std::string& label) {
        const auto at = run.out.find(label);
        return at == std::string::npos ? -1 : std::atoi(run.out.c_str() + at + label.size());
    };
    p.width = number("Image Width: ");
    p.height = number("Image Length: ");
    p.bits = number("Bits/Sample: ");
    p.channels = number("Samples/Pixel: ");
    return p;
}

// The picture in `file` as its format's reference decoder reads it.
Picture decodeWithReference(const fs::path& file, const std::string& ext, const fs::path& scratch)
{
    const fs::path png = scratch / (file.stem().string() + "-" + ext + "-decoded.png");
    if (ext == "png") return probePng(file);
    if (ext == "tif") return probeTiff(file);
    testsupport::ProgramRun run;
    if (ext == "webp") run = runTool("dwebp", {file.string(), "-o", png.string()});
    if (ext == "avif") run = runTool("avifdec", {file.string(), png.string()});
    if (ext == "jxl") run = runTool("djxl", {file.string(), png.string()});
    EXPECT_EQ(run.exitStatus, 0) << ext << ": " << run.out << run.err;
    return probePng(png);
}

const char* decoderOf(const std::string& ext)
{
    if (ext == "png") return "python3";
    if (ext == "tif") return "tiffinfo";
    if (ext == "webp") return "dwebp";
    if (ext == "avif") return "avifdec";
    return "djxl";
}

bool pythonHasPillow()
{
    return !pillowPython().empty();
}

// Converts `dng` in `dir` with `args` and returns the one output file of extension `ext`.
fs::path convert(const TempFolder& dir, const std::string& name, std::vector<std::string> args,
                 const std::string& ext)
{
    const fs::path out = dir.path() / name;
    fs::create_directories(out);
    std::vector<std::string> all{"-q", "-i", (dir.path() / "photo.dng").string(), "-o", out.string()};
    all.insert(all.end(), args.begin(), args.end());
    const auto run = testsupport::runProgram(
        PIXELVANE_BINARY, all,
        {"XDG_RUNTIME_DIR=" + dir.path().string(), "XDG_CONFIG_HOME=" + dir.path().string()},
        std::chrono::seconds(120), dir.path());
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "") << name; // no library chatter on a quiet run
    return out / ("photo." + ext);
}

struct FormatCase {
    const char* name;
    std::vector<std::string> args;
    const char* ext;
    Picture expected;
};

const std::vector<std::string> k48 = {"--raw-load-as=48", "--raw-tone-mapping=none"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OutputFormats, EachFormatReadsBackWithItsReferenceDecoder)
{
    TempFolder dir;
    ASSERT_TRUE(fixtures::writeTestDng((dir.path() / "photo.dng").string(), {}));
    const bool pillow = pythonHasPillow();
    const std::vector<FormatCase> cases = {
        {"png", {"-c", "png"}, "png", {96, 64, 8, 3}},
        {"png from 48 bits", with({"-c", "png"}, k48), "png", {96, 64, 16, 3}},
        {"png resized", {"-c", "png", "--width=48", "--height=32"}, "png", {48, 32, 8, 3}},
        {"tif", {"-c", "tif"}, "tif", {96, 64, 8, 3}},
        {"tif deflate from 48 bits",
         with({"-c", "tif", "--tiff-compression=deflate"}, k48),
         "tif",
         {96, 64, 16, 3}},
        {"webp", {"-c", "webp"}, "webp", {96, 64, 8, 3}},
        {"webp lossless", {"-c", "webp", "--webp-lossless"}, "webp", {96, 64, 8, 3}},
        {"webp sharpened",
         {"-c", "webp", "--width=48", "--height=32", "--sharpen=80"},
         "webp",
         {48, 32, 8, 3}},
        {"avif", {"-c", "avif"}, "avif", {96, 64, 8, 3}},
        {"avif fastest", {"-c", "avif", "--avif-speed=10", "--avif-quality=50"}, "avif", {96, 64, 8, 3}},
        {"jxl", {"-c", "jxl"}, "jxl", {96, 64, 8, 3}},
        {"jxl from 48 bits", with({"-c", "jxl"}, k48), "jxl", {96, 64, 16, 3}},
        {"jxl lossless", {"-c", "jxl", "--jxl-lossless"}, "jxl", {96, 64, 8, 3}},
        {"jxl distance", {"-c", "jxl", "--jxl-distance=2.5", "--jxl-effort=3"}, "jxl", {96, 64, 8, 3}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tool = decoderOf(c.ext);
        if (findTool(tool).empty() || !pillow) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << tool << " or Pillow missing\n";
            continue;
        }
        const fs::path file = convert(dir, std::string(c.name), c.args, c.ext);
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(decodeWithReference(file, c.ext, dir.path()), c.expected);
    }
}

// The capture time of the RAW, the upright orientation, the written size and an sRGB profile, in
// every container, as exiftool reads them. JPEG XL stores sRGB as its own compact colour
// description, which its decoder hands out as an ICC profile: that one is read from djxl's PNG.
TEST(OutputFormats, CaptureTimeAndProfileInEveryContainer)
{
    if (findTool("exiftool").empty()) GTEST_SKIP() << "exiftool missing";
    TempFolder dir;
    ASSERT_TRUE(fixtures::writeTestDng((dir.path() / "photo.dng").string(), {}));
    const struct {
        std::vector<std::string> args;
        const char* ext;
    } cases[] = {
        {{"-c", "png"}, "png"},   {{"-c", "tif"}, "tif"}, {{"-c", "webp"}, "webp"},
        {{"-c", "avif"}, "avif"}, {{"-c", "jxl"}, "jxl"}, {{"--icc"}, "jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const fs::path file = convert(dir, c.ext, c.args, c.ext);
        const auto exif = runTool("exiftool", {"-s", "-s", "-s", "-DateTimeOriginal", "-Orientation#",
                                               "-ExifImageWidth", "-ExifImageHeight", file.string()});
        EXPECT_EQ(exif.out, "2024:05:17 10:30:00\n1\n96\n64\n") << exif.err;
        fs::path profiled = file;
        if (std::string(c.ext) == "jxl") {
            if (findTool("djxl").empty()) continue;
            profiled = dir.path() / "jxl-decoded.png";
            ASSERT_EQ(runTool("djxl", {file.string(), profiled.string()}).exitStatus, 0);
        }
        const auto icc = runTool("exiftool", {"-s", "-s", "-s", "-ProfileClass", "-ColorSpaceData",
                                              "-ProfileConnectionSpace", profiled.string()});
        EXPECT_EQ(icc.out, "Display Device Profile\nRGB\nXYZ\n") << icc.err;
        if (std::string(c.ext) != "jxl") {
            const auto name = runTool("exiftool", {"-s", "-s", "-s", "-ProfileDescription", file.string()});
            EXPECT_EQ(name.out, "sRGB built-in\n");
        }
    }
}

// Today's JPEGs stay what they were: no profile unless asked; asked, the profile is the only change.
TEST(OutputFormats, JpegCarriesTheProfileOnlyWhenAsked)
{
    TempFolder dir;
    ASSERT_TRUE(fixtures::writeTestDng((dir.path() / "photo.dng").string(), {}));
    const std::string plain = readFile(convert(dir, "plain", {}, "jpg"));
    const std::string again = readFile(convert(dir, "again", {"-c", "jpg", "--jpg-quality=95"}, "jpg"));
    const std::string icc = readFile(convert(dir, "icc", {"--icc"}, "jpg"));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain, again);
    EXPECT_EQ(plain.find("ICC_PROFILE"), std::string::npos);
    EXPECT_NE(icc.find("ICC_PROFILE"), std::string::npos);
    EXPECT_GT(icc.size(), plain.size());

    settings::OutputSettings out;
    EXPECT_FALSE(engine::encoderOptions(out, "jpg").embedIcc);
    out.jpgIcc = true;
    EXPECT_TRUE(engine::encoderOptions(out, "jpg").embedIcc);
    for (const char* ext : {"png", "tif", "webp", "avif", "jxl"})
        EXPECT_TRUE(engine::encoderOptions(settings::OutputSettings{}, ext).embedIcc) << ext;
}

// A 48-bit load written as 16-bit TIFF keeps its 16-bit steps: a ramp holds far more than the 256
// values an 8-bit picture widened by 257 could have. With tone mapping the picture is 8-bit by
// then, and an automatic depth writes 8 bits rather than widening it.
TEST(OutputFormats, SixteenBitTiffKeepsTheSixteenBitsOfA48BitLoad)
{
#if defined(__SANITIZE_ADDRESS__)
    // FreeImage 3.18 reads a TIFF's ICC profile after reading its EXIF directory has freed it; the
    // release build reads the pixels back.
    GTEST_SKIP() << "FreeImage's TIFF loader reads a freed ICC buffer when an EXIF directory is present";
#endif
    TempFolder dir;
    fixtures::TestDngOptions ramp;
    ramp.width = 640;
    ramp.height = 32;
    ramp.greyRamp = true;
    ASSERT_TRUE(fixtures::writeTestDng((dir.path() / "photo.dng").string(), ramp));

    const fs::path deep = convert(dir, "deep", with({"-c", "tif", "--tiff-compression=deflate"}, k48), "tif");
    FIBITMAP* image = FreeImage_Load(FIF_TIFF, deep.c_str(), 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(FreeImage_GetImageType(image), FIT_RGB16);
    std::set<unsigned> values;
    std::set<unsigned> multiplesOf257;
    for (unsigned y = 0; y < FreeImage_GetHeight(image); ++y) {
        const auto* row = reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(image, static_cast<int>(y)));
        for (unsigned x = 0; x < FreeImage_GetWidth(image); ++x) {
            values.insert(row[x].green);
            if (row[x].green % 257 == 0) multiplesOf257.insert(row[x].green);
        }
    }
    FreeImage_Unload(image);
    EXPECT_GT(values.size(), 256u);
    EXPECT_LT(multiplesOf257.size() * 4, values.size()); // not 8-bit data scaled up

    const fs::path mapped = convert(dir, "mapped", {"-c", "tif", "--raw-load-as=48"}, "tif");
    FIBITMAP* eight = FreeImage_Load(FIF_TIFF, mapped.c_str(), 0);
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(FreeImage_GetImageType(eight), FIT_BITMAP);
    EXPECT_EQ(FreeImage_GetBPP(eight), 24u);
    FreeImage_Unload(eight);
}

TEST(OutputFormats, ProfileIsACompactSrgbProfile)
{
    const auto icc = engine::srgbIccProfile();
    ASSERT_GT(icc.size(), 128u);
    EXPECT_LT(icc.size(), 1024u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icc.data()) + 36, 4), "acsp");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icc.data()) + 16, 4), "RGB ");

    // No clock in the header: the same picture converted twice gives the same file.
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    ASSERT_NE(profile, nullptr);
    std::tm created{};
    ASSERT_TRUE(cmsGetHeaderCreationDateTime(profile, &created));
    cmsCloseProfile(profile);
    EXPECT_EQ(created.tm_year + 1900, 2026);
    EXPECT_EQ(created.tm_mon + 1, 12);
    EXPECT_EQ(created.tm_mday, 13);
    EXPECT_EQ(created.tm_hour * 3600 + created.tm_min * 60 + created.tm_sec, 0);
}

TEST(OutputFormats, QualityMappings)
{
    const struct {
        int quality;
        float distance;
        int quantizer;
    } cases[] = {{100, 0.1f, 0}, {90, 1.0f, 6},   {75, 2.35f, 16},
                 {30, 6.4f, 44}, {1, 23.87f, 62}, {0, 23.87f, 62}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_NEAR(engine::jxlDistanceForQuality(c.quality), c.distance, 0.01);
        EXPECT_EQ(engine::avifQuantizerForQuality(c.quality), c.quantizer);
    }
}

// An encoder that refuses the picture fails the file with a reason and writes nothing.
TEST(OutputFormats, OversizedWebpFailsWithAReason)
{
    TempFolder dir;
    FIBITMAP* wide = FreeImage_Allocate(16384, 1, 24);
    ASSERT_NE(wide, nullptr);
    const std::string path = (dir.path() / "wide.webp").string();
    const engine::Failure failure = engine::saveImage(wide, FIF_WEBP, 0, path, {}, {});
    FreeImage_Unload(wide);
    EXPECT_EQ(failure.kind, engine::FailureKind::EncodingFailed);
    EXPECT_NE(failure.detail.find("16383"), std::string::npos) << failure.detail;
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
