// The console's side of the job check: the debug echo stops where the check refused, a gamma
// that is no number reads as 0 and is echoed before its refusal, and output folders that climb out of the
// working folder are refused however they are spelled.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cli_program_runner.h"

namespace {

using clitest::Lines;
using clitest::ProgramRun;
using clitest::runProgram;
using clitest::TempFolder;

// The lines from "Brightness: " on.
Lines fromBrightness(const Lines& lines)
{
    const auto at = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("Brightness: "); });
    return Lines(at, lines.end());
}

// The gamma is echoed with two decimals before its range check: what is no decimal number (and
// nan, inf, a number past a float) reads as 0 and is refused after "Gamma: 0.00".
TEST(JobCheckEcho, GammaIsEchoedBeforeItsRefusal)
{
    TempFolder dir;
    clitest::writeFile(dir.path() / "in" / "a.dng", "raw bytes");
    struct Case {
        const char* gamma;
        Lines expected; // from "Brightness: " to the gamma's verdict
    };
    const Lines refusedAsZero = {"Brightness: 0", "Contrast: 0", "Gamma: 0.00", "Error: Invalid gamma value"};
    const Case cases[] = {
        {"abc", refusedAsZero},
        {"nan", refusedAsZero},
        {"NaN", refusedAsZero},
        {"inf", refusedAsZero},
        {"+Infinity", refusedAsZero},
        {"1e999", refusedAsZero},
        {".", refusedAsZero},
        {"0", refusedAsZero},
        {"-0", refusedAsZero},
        // 0.005 and 9.995 as single-precision numbers lie just below their decimal spelling.
        {"0.005", refusedAsZero},
        {"9.995", {"Brightness: 0", "Contrast: 0", "Gamma: 9.99", "Error: Invalid gamma value"}},
        {"10", {"Brightness: 0", "Contrast: 0", "Gamma: 10.00", "Error: Invalid gamma value"}},
        {"0.009", {"Brightness: 0", "Contrast: 0", "Gamma: 0.01", "Error: Invalid gamma value"}},
        {"9.99", {"Brightness: 0", "Contrast: 0", "Gamma: 9.99", "Invert: 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma);
        const ProgramRun run =
            runProgram({"-q", "-d", "-i", "in/a.dng", std::string("--gamma=") + c.gamma}, dir.path());
        Lines lines = fromBrightness(run.lines);
        lines.resize(std::min(lines.size(), c.expected.size()));
        EXPECT_EQ(lines, c.expected);
        if (c.expected.back().starts_with("Error: ")) {
            EXPECT_EQ(fromBrightness(run.lines).size(), c.expected.size());
            EXPECT_EQ(run.status, 1);
        }
    }
}

TEST(JobCheckEcho, EchoStopsAtTheRefusedStep)
{
    TempFolder dir;
    clitest::writeFile(dir.path() / "in" / "a.dng", "raw bytes");
    const ProgramRun run =
        runProgram({"-q", "-d", "-i", "in/a.dng", "--brightness=5", "--contrast=200"}, dir.path());
    EXPECT_EQ(fromBrightness(run.lines),
              (Lines{"Brightness: 5", "Contrast: 200", "Error: Invalid contrast value"}));
}

TEST(JobCheckEcho, OutputFoldersClimbingOutAreRefusedAlike)
{
    TempFolder dir;
    clitest::writeFile(dir.path() / "in" / "a.dng", "raw bytes");
    const ProgramRun plain = runProgram({"-d", "-i", "in/a.dng", "-o", "../"}, dir.path());
    ASSERT_FALSE(plain.lines.empty());
    EXPECT_EQ(plain.lines.back(), "Error: Incorrect output folder");
    for (const char* output : {"./../", "in/../../", ".//./../x"}) {
        SCOPED_TRACE(output);
        const ProgramRun run = runProgram({"-d", "-i", "in/a.dng", "-o", output}, dir.path());
        Lines expected = plain.lines;
        // Only the echo of the folder as typed differs.
        for (std::string& line : expected)
            if (line == "Output: ../") line = std::string("Output: ") + output;
        EXPECT_EQ(run.lines, expected);
        EXPECT_EQ(run.status, 1);
    }
}

} // namespace
