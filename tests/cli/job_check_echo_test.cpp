// The console's side of the job check: the debug echo stops where the check refused, a gamma
// that is no number is refused without a made-up echo, and output folders that climb out of the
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

TEST(JobCheckEcho, GammaThatIsNoNumberIsRefusedWithoutAnEcho)
{
    TempFolder dir;
    clitest::writeFile(dir.path() / "in" / "a.dng", "raw bytes");
    for (const char* gamma : {"--gamma=nan", "--gamma=NaN", "--gamma=inf", "--gamma=+Infinity", "--gamma=abc",
                              "--gamma=1e999", "--gamma=."}) {
        SCOPED_TRACE(gamma);
        const ProgramRun run = runProgram({"-q", "-d", "-i", "in/a.dng", gamma}, dir.path());
        EXPECT_EQ(fromBrightness(run.lines),
                  (Lines{"Brightness: 0", "Contrast: 0", "Error: Invalid gamma value"}));
        EXPECT_EQ(run.status, 1);
    }
    // Numbers keep their echo, in range or not.
    const ProgramRun low = runProgram({"-q", "-d", "-i", "in/a.dng", "--gamma=0"}, dir.path());
    EXPECT_EQ(fromBrightness(low.lines),
              (Lines{"Brightness: 0", "Contrast: 0", "Gamma: 0.00", "Error: Invalid gamma value"}));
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
