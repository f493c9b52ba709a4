// The job check both front ends run: every refusal with its catalogue key and value, the order
// of the checks, folder rules and the job it completes.

#include "engine/run/job_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "catalogue/message_catalogue.h"
#include "platform/fonts.h"
#include "support/app_run_program.h"

namespace {

namespace fs = std::filesystem;
using engine::JobStep;
using settings::ConversionSettings;

// Missing parent folders are created first. The temporary ofstream writes in binary mode and
// closes at the end of the statement, so an empty string leaves a zero-length file.
void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class JobCheck : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary folder holding in/a.dng with content, in/empty.dng with
    // none, and an empty out folder. The request converts in/a.dng to jpg into out, and its last
    // field is the folder's path with a trailing slash.
    JobCheck()
    {
        writeFile(dir.path() / "in" / "a.dng", "raw bytes");
        writeFile(dir.path() / "in" / "empty.dng", "");
        fs::create_directories(dir.path() / "out");
        settings::resetToDefaults(s, true);
        request = {file("in/a.dng"), "out", "jpg", dir.path().string() + "/"};
    }

  public:
    // This is public so the RefusalCase lambdas, which receive the fixture as const JobCheck&, can
    // build paths inside the temporary folder.
    std::string file(const std::string& name) const { return (dir.path() / name).string(); }

  protected:
    engine::JobVerdict check()
    {
        // job is cleared before each run so nothing that checkJob filled in on an earlier call is
        // read as part of this result.
        job = {};
        return engine::checkJob(request, s, registry, fonts, job);
    }

    // The text the console prints after "Error: ".
    std::string consoleText(const engine::JobVerdict& v) const
    {
        // The verdict's key picks a text in the job-check group, and its value is formatted into
        // that text. For example, key Invalid bpp value with value jpg gives Invalid jpg-bpp
        // value.
        return catalogue::formatText(catalogue::lookupText(texts, engine::kJobCheckGroup, v.key), v.value);
    }

    testsupport::TempFolder dir;
    ConversionSettings s;
    engine::JobRequest request;
    engine::ConversionJob job;
    platform::FontRegistry fonts;
    const engine::FormatRegistry registry = engine::buildFormatRegistry();
    const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
};

struct RefusalCase {
    const char* what;
    // change edits the settings and request for one case, and receives the fixture to build paths
    // inside the temporary folder.
    std::function<void(ConversionSettings&, engine::JobRequest&, const JobCheck&)> change;
    JobStep step;
    const char* key;
    // value is nullptr where the case leaves the verdict's value unchecked, as for the file, gamma
    // and watermark-image refusals.
    const char* value;
    const char* console; // what follows "Error: "
};

TEST_F(JobCheck, EveryRefusalNamesItsCatalogueKeyAndValue)
{
    // NaN compares false with every number, so a range test alone cannot reject it; the table
    // expects NaN and infinity refused like out-of-range gamma.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    using S = ConversionSettings;
    using R = engine::JobRequest;
    // Colour correction is switched on in each brightness, contrast and gamma case, alongside the
    // bad value.
    const auto colour = [](S& s) { s.adjustment.doImageColorCorrection = true; };
    // clang-format off
    const RefusalCase cases[] = {
        {"missing file", [](S&, R& r, const JobCheck& t) { r.input = t.file("in/missing.dng"); },
         JobStep::Input, "Invalid input file", nullptr, "Invalid input file"},
        {"empty file", [](S&, R& r, const JobCheck& t) { r.input = t.file("in/empty.dng"); },
         JobStep::Input, "Invalid input file", nullptr, "Invalid input file"},
        {"input above the working folder", [](S&, R& r, const JobCheck&) { r.input = "../in"; },
         JobStep::Input, "Incorrect input folder", "../in", "Incorrect input folder"},
        {"input climbing after ./", [](S&, R& r, const JobCheck&) { r.input = "./../in"; },
         JobStep::Input, "Incorrect input folder", "./../in", "Incorrect input folder"},
        {"missing input folder", [](S&, R& r, const JobCheck&) { r.input = "nowhere"; },
         JobStep::Input, "Invalid input folder", "nowhere", "Invalid input folder"},
        {"output ../", [](S&, R& r, const JobCheck&) { r.outputFolder = "../"; },
         JobStep::Output, "Incorrect output folder", "../", "Incorrect output folder"},
        {"output ./../", [](S&, R& r, const JobCheck&) { r.outputFolder = "./../"; },
         JobStep::Output, "Incorrect output folder", "./../", "Incorrect output folder"},
        {"output in/../..", [](S&, R& r, const JobCheck&) { r.outputFolder = "in/../../out"; },
         JobStep::Output, "Incorrect output folder", "in/../../out", "Incorrect output folder"},
        {"output .//./..", [](S&, R& r, const JobCheck&) { r.outputFolder = ".//./.."; },
         JobStep::Output, "Incorrect output folder", ".//./..", "Incorrect output folder"},
        {"missing output folder", [](S&, R& r, const JobCheck&) { r.outputFolder = "./nowhere"; },
         JobStep::Output, "Invalid output folder", "./nowhere", "Invalid output folder"},
        {"upper-case extension", [](S&, R& r, const JobCheck&) { r.outputExtension = "JPG"; },
         JobStep::Conversion, "Invalid conversion type", "JPG", "Invalid conversion type"},
        {"jpg at 16 bits", [](S& s, R&, const JobCheck&) { s.output.jpgBpp = 16; },
         JobStep::OutputDepth, "Invalid bpp value", "jpg", "Invalid jpg-bpp value"},
        {"jpg at 32 bits", [](S& s, R&, const JobCheck&) { s.output.jpgBpp = 32; },
         JobStep::OutputDepth, "Invalid bpp value", "jpg", "Invalid jpg-bpp value"},
        {"quality 0", [](S& s, R&, const JobCheck&) { s.output.jpgQuality = 0; },
         JobStep::JpegQuality, "Invalid jpg-quality value", "0", "Invalid jpg-quality value"},
        {"quality 101", [](S& s, R&, const JobCheck&) { s.output.jpgQuality = 101; },
         JobStep::JpegQuality, "Invalid jpg-quality value", "101", "Invalid jpg-quality value"},
        {"width 0", [](S& s, R&, const JobCheck&) { s.transform.doImageResize = true; s.transform.imageHeight = 5; },
         JobStep::Width, "Invalid width value", "0", "Invalid width value"},
        {"height 0", [](S& s, R&, const JobCheck&) { s.transform.doImageResize = true; s.transform.imageWidth = -5; },
         JobStep::Height, "Invalid height value", "0", "Invalid height value"},
        {"brightness -101", [&](S& s, R&, const JobCheck&) { colour(s); s.adjustment.imageBrightness = -101; },
         JobStep::Brightness, "Invalid brightness value", "-101", "Invalid brightness value"},
        {"brightness 101", [&](S& s, R&, const JobCheck&) { colour(s); s.adjustment.imageBrightness = 101; },
         JobStep::Brightness, "Invalid brightness value", "101", "Invalid brightness value"},
        {"contrast -101", [&](S& s, R&, const JobCheck&) { colour(s); s.adjustment.imageContrast = -101; },
         JobStep::Contrast, "Invalid contrast value", "-101", "Invalid contrast value"},
        {"gamma 0.009", [&](S& s, R&, const JobCheck&) { colour(s); s.adjustment.imageGamma = 0.009f; },
         JobStep::Gamma, "Invalid gamma value", nullptr, "Invalid gamma value"},
        {"gamma 10", [&](S& s, R&, const JobCheck&) { colour(s); s.adjustment.imageGamma = 10.0f; },
         JobStep::Gamma, "Invalid gamma value", nullptr, "Invalid gamma value"},
        {"gamma NaN", [&](S& s, R&, const JobCheck&) { colour(s); s.adjustment.imageGamma = nan; },
         JobStep::Gamma, "Invalid gamma value", nullptr, "Invalid gamma value"},
        {"gamma infinite", [&](S& s, R&, const JobCheck&) { colour(s); s.adjustment.imageGamma = inf; },
         JobStep::Gamma, "Invalid gamma value", nullptr, "Invalid gamma value"},
        {"font missing", [](S& s, R&, const JobCheck&) { s.watermark.doWatermark = settings::WatermarkKind::Text; s.watermark.font = "No Such Face"; },
         JobStep::WatermarkFont, "Invalid watermark font", "No Such Face", "Invalid watermark font"},
        {"image missing", [](S& s, R&, const JobCheck& t) { s.watermark.doWatermark = settings::WatermarkKind::Image; s.watermark.image = t.file("logo.png"); },
         JobStep::WatermarkImage, "Invalid watermark image", nullptr, "Invalid watermark image"},
        {"image empty", [](S& s, R&, const JobCheck& t) { s.watermark.doWatermark = settings::WatermarkKind::Image; s.watermark.image = t.file("in/empty.dng"); },
         JobStep::WatermarkImage, "Invalid watermark image", nullptr, "Invalid watermark image"},
    };
    // clang-format on
    const ConversionSettings defaults = s;
    const engine::JobRequest plain = request;
    // The folder cases show that relative paths climbing above the working folder get the
    // Incorrect keys. Paths that stay inside but do not exist, such as nowhere, get the Invalid
    // keys.
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the saved defaults and plain request, so one case's change cannot
        // leak into the next.
        s = defaults;
        request = plain;
        // The change edits the fixture's own s and request, which check() reads.
        c.change(s, request, *this);
        const engine::JobVerdict v = check();
        EXPECT_EQ(v.step, c.step);
        EXPECT_EQ(v.key, c.key);
        if (c.value != nullptr) {
            EXPECT_EQ(v.value, c.value);
        }
        // The console text is compared for every case, whether or not the value is.
        EXPECT_EQ(consoleText(v), c.console);
    }
}

// Everything wrong at once, put right one by one: each check shows up in turn, in the order the
// console has always reported them.
TEST_F(JobCheck, ReportsOnlyTheFirstProblemInCheckingOrder)
{
    // Everything is broken at once. Each assignment here sets a value that one of the eleven
    // listed steps refuses; resizing is turned on with its sizes left at their defaults.
    request.input = "../in";
    request.outputFolder = "../out";
    request.outputExtension = "JPG";
    s.output.jpgBpp = 16;
    s.output.jpgQuality = 0;
    s.transform.doImageResize = true;
    s.adjustment.doImageColorCorrection = true;
    s.adjustment.imageBrightness = 101;
    s.adjustment.imageContrast = -101;
    s.adjustment.imageGamma = 10.0f;
    s.watermark.doWatermark = settings::WatermarkKind::Text;
    s.watermark.font = "No Such Face";

    // fixes[i] repairs the problem that order[i] names. Brightness 100, contrast -100 and gamma
    // 9.99 sit just inside the limits that 101, -101 and 10 overstep.
    const std::function<void()> fixes[] = {
        [&] { request.input = file("in/a.dng"); },
        [&] { request.outputFolder = "out"; },
        [&] { request.outputExtension = "jpg"; },
        [&] { s.output.jpgBpp = 24; },
        [&] { s.output.jpgQuality = 90; },
        [&] { s.transform.imageWidth = 10; },
        [&] { s.transform.imageHeight = 10; },
        [&] { s.adjustment.imageBrightness = 100; },
        [&] { s.adjustment.imageContrast = -100; },
        [&] { s.adjustment.imageGamma = 9.99f; },
        [&] { s.watermark.doWatermark = settings::WatermarkKind::None; },
    };
    const JobStep order[] = {JobStep::Input,       JobStep::Output,       JobStep::Conversion,
                             JobStep::OutputDepth, JobStep::JpegQuality,  JobStep::Width,
                             JobStep::Height,      JobStep::Brightness,   JobStep::Contrast,
                             JobStep::Gamma,       JobStep::WatermarkFont};
    // Each pass checks before applying fix i, so check i has fixes 0 to i-1 in place and must stop
    // at step i. After the last fix, the job passes.
    for (std::size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(check().step, order[i]);
        fixes[i]();
    }
    EXPECT_TRUE(check().passed());
}

TEST_F(JobCheck, PassingJobIsComplete)
{
    // Input is a folder, and the output folder and extension are left empty so the job has to
    // supply them.
    request.input = "./in";
    request.outputFolder = {};
    request.outputExtension = {};
    const engine::JobVerdict v = check();
    ASSERT_TRUE(v.passed());
    // ./in resolves against the working folder to an absolute path with a trailing slash. The
    // empty output folder falls back to the input folder, and the empty extension falls back to
    // jpg.
    EXPECT_EQ(v.outputNamed, file("in/"));
    EXPECT_EQ(job.inputFolder, file("in/"));
    EXPECT_EQ(job.outputFolder, file("in/"));
    EXPECT_EQ(job.outputExtension, "jpg");
    EXPECT_EQ(job.outputFormatId, engine::outputFormatId(registry, "jpg"));
    // A folder input leaves inputFile empty.
    EXPECT_TRUE(job.inputFile.empty());
}

TEST_F(JobCheck, FoldersThatStayInsideOrAreAbsolutePass)
{
    // Paths that pass through .. yet stay inside, forms with ./ and a trailing slash, and an
    // absolute path all pass.
    for (const std::string& output :
         {std::string("in/../out"), std::string("./out/"), std::string("out/./"), file("in/../out")}) {
        SCOPED_TRACE(output);
        request.outputFolder = output;
        const engine::JobVerdict v = check();
        EXPECT_TRUE(v.passed()) << v.key;
        // Whatever form is given, the stored output folder is absolute and ends in a slash.
        EXPECT_TRUE(job.outputFolder.starts_with('/'));
        EXPECT_TRUE(job.outputFolder.ends_with('/'));
    }
}

TEST(ClimbsOut, CountsComponentsNotCharacters)
{
    // Depth is tracked per component: a/../../x goes 1, 0, -1 and so climbs out, while a/../b goes
    // 1, 0, 1 and never drops below its start.
    EXPECT_TRUE(engine::climbsOut(".."));
    EXPECT_TRUE(engine::climbsOut("../"));
    EXPECT_TRUE(engine::climbsOut("./.."));
    EXPECT_TRUE(engine::climbsOut("./../x"));
    EXPECT_TRUE(engine::climbsOut("a/../../x"));
    // Empty components from doubled slashes are not counted.
    EXPECT_TRUE(engine::climbsOut("a//..//..//"));
    EXPECT_TRUE(engine::climbsOut("..hidden")); // as before: any name starting with ".."
    EXPECT_FALSE(engine::climbsOut("a/../b"));
    EXPECT_FALSE(engine::climbsOut("./a/.."));
    // Two dots inside a name do not count; only a name that starts with them does.
    EXPECT_FALSE(engine::climbsOut("a..b/c"));
    EXPECT_FALSE(engine::climbsOut("."));
    // An empty path and . stay where they are.
    EXPECT_FALSE(engine::climbsOut(""));
}

} // namespace
