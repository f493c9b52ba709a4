// Lens correction through the console: the Lens: debug line and the report's lens field for a
// real sample whose lens the database knows, a photo without lens data converting uncorrected,
// and a value of --lens-correction that names nothing refused before any file is touched.
#include "support/cli_program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using clitest::ProgramRun;
using clitest::runProgram;
using clitest::TempFolder;

bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ConsoleLens, DebugLineAndReportSayWhatWasFoundAndApplied)
{
    const fs::path sample = fs::path(PIXELVANE_SAMPLES_DIR) / "raw" / "Canon_EOS_6D_lossyDNG_1224x816.dng";
    if (!fs::exists(sample)) GTEST_SKIP() << "no sample " << sample;
    TempFolder dir;
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "plain");
    fs::copy_file(sample, dir.path() / "in" / "6d.dng");
    clitest::writeDng(dir.path() / "in" / "synthetic.dng"); // no lens in its metadata
    const ProgramRun run =
        runProgram({"-d", "-i", "in", "-o", "out", "--lens-correction=auto", "--width=50",
                    "--width-unit=percent", "--height=50", "--height-unit=percent", "--report=report.jsonl"},
                   dir.path());
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(hasLine(run.lines,
                        "Lens: Canon EF 24-105mm f/4L IS USM on Canon EOS 6D at 65 mm f/5.6, 1.48 m: "
                        "distortion, tca, vignetting"));
    EXPECT_TRUE(hasLine(run.lines, "Lens: not corrected: no lens in the metadata"));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "6d.jpg"));
    const std::string report = fileText(dir / "report.jsonl");
    EXPECT_NE(report.find("\"lens\":\"Canon EF 24-105mm f/4L IS USM on Canon EOS 6D"), std::string::npos)
        << report;

    // Off (the default): no line and no field.
    const ProgramRun plain =
        runProgram({"-d", "-i", "in", "-o", "plain", "--report=plain.jsonl"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.errors;
    EXPECT_TRUE(std::none_of(plain.lines.begin(), plain.lines.end(),
                             [](const std::string& l) { return l.rfind("Lens:", 0) == 0; }));
    EXPECT_EQ(fileText(dir / "plain.jsonl").find("\"lens\""), std::string::npos);
}

TEST(ConsoleLens, AValueThatNamesNoCorrectionRefusesTheJob)
{
    TempFolder dir;
    clitest::writeDng(dir.path() / "in" / "a.dng");
    fs::create_directories(dir.path() / "out");
    const ProgramRun run =
        runProgram({"-i", "in", "-o", "out", "--lens-correction=distortion,sharpness"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(hasLine(run.lines, "Error: Invalid lens-correction value: distortion,sharpness"))
        << run.errors;
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "a.jpg"));
}

} // namespace
