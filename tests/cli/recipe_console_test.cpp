// --recipe on the console: more outputs per input from one decode, refused options, and the
// report's line per output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_program_runner.h"

namespace {

namespace fs = std::filesystem;
using clitest::filesBelow;
using clitest::Lines;
using clitest::ProgramRun;
using clitest::runProgram;
using clitest::TempFolder;
using clitest::withHeading;
using clitest::writeDng;
using clitest::writeFile;

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Full JPEG (the run's own), a WebP with sharpening in web/, a thumbnail beside the full JPEG
// named by its own mask, and a second thumbnail recipe whose name would collide: numbered.
TEST(RecipeConsole, ThreeRecipesWriteEveryOutputAndReportEach)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng", 96);
    writeDng(dir.path() / "in" / "b.dng", 96);
    fs::create_directories(dir.path() / "out");
    writeFile(dir.path() / "web.ini", "[CLI]\n--conversion = webp\n--width = 64\n--height = 64\n"
                                      "--keep-aspect-ratio\n--sharpen = 50\n--subfolder = web\n");
    writeFile(dir.path() / "thumb.ini", "[CLI]\n--width = 24\n--height = 24\n--keep-aspect-ratio\n"
                                        "--filename-mask = %filename%_thumb.%ext%\n");
    writeFile(dir.path() / "same.ini", "[CLI]\n--width = 16\n--height = 16\n--keep-aspect-ratio\n");

    const ProgramRun run = runProgram({"-i", "in", "-o", "out", "--recipe=web.ini", "--recipe=thumb.ini",
                                       "--recipe=same.ini", "--report=report.jsonl"},
                                      dir.path());
    // The console says what a run without recipes says: one count of inputs.
    EXPECT_EQ(run.lines, withHeading({"Preparing...", "Importing...", "Import complete, new files added: 2",
                                      "Converting...", "Conversion complete", "Files converted: 2 of 2"}));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(filesBelow(dir.path() / "out"), (Lines{"a.jpg", "a_2.jpg", "a_thumb.jpg", "b.jpg", "b_2.jpg",
                                                     "b_thumb.jpg", "web/a.webp", "web/b.webp"}));
    const Lines report = clitest::splitLines(readText(dir.path() / "report.jsonl"));
    ASSERT_EQ(report.size(), 8u);
    EXPECT_TRUE(contains(report[0], "out/a.jpg\"") && !contains(report[0], "\"recipe\""));
    EXPECT_TRUE(contains(report[1], "out/web/a.webp\"") && contains(report[1], "\"recipe\":\"web.ini\""));
    EXPECT_TRUE(contains(report[2], "out/a_thumb.jpg\"") && contains(report[2], "\"recipe\":\"thumb.ini\""));
    EXPECT_TRUE(contains(report[3], "out/a_2.jpg\"") && contains(report[3], "\"recipe\":\"same.ini\""));
    EXPECT_TRUE(contains(report[4], "out/b.jpg\""));
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_TRUE(contains(report[i], "\"status\":\"converted\"")) << report[i];
}

// Options that change the decode, or what the run shares, are refused in a recipe before any work:
// an "Error: " line names the option, and nothing is written.
TEST(RecipeConsole, DecodeOptionsAreRefused)
{
    struct Case {
        std::string recipe;
        std::string named; // in the error line
    };
    const std::vector<Case> cases = {
        {"[CLI]\n--raw-load-as = 24\n", "--raw-load-as"},
        {"[CLI]\n--width = 10\n--RAW-TONE-MAPPING = linear\n", "--raw-tone-mapping"},
        {"[CLI]\n--threads = 4\n", "--threads"},
        {"[CLI]\n--max-megapixels = 1\n", "--max-megapixels"},
        {"[CLI]\n--subfolder = ../elsewhere\n", "../elsewhere"},
        {"[CLI]\n--conversion = xyz\n", "Invalid conversion type"},
        {"", "Invalid recipe file"},
        // Junk that happens to be text: no [CLI] group, no recipe (not a plain copy of the run's).
        {"just some notes\n--width = 10\n", "no [CLI] group"},
        {"[Output]\nJPG Quality = 50\n", "no [CLI] group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        TempFolder dir;
        writeDng(dir.path() / "in" / "a.dng");
        fs::create_directories(dir.path() / "out");
        writeFile(dir.path() / "r.ini", c.recipe);
        const ProgramRun run = runProgram({"-i", "in", "-o", "out", "--recipe=r.ini"}, dir.path());
        EXPECT_EQ(run.status, 1);
        ASSERT_FALSE(run.lines.empty());
        const std::string& last = run.lines.back().empty() && run.lines.size() > 1
                                      ? run.lines[run.lines.size() - 2]
                                      : run.lines.back();
        EXPECT_TRUE(last.starts_with("Error: ")) << last;
        EXPECT_TRUE(contains(last, c.named)) << last;
        EXPECT_EQ(filesBelow(dir.path() / "out"), Lines{});
    }
}

// --skip-existing keeps an input only when all its outputs are there.
TEST(RecipeConsole, SkipExistingNeedsEveryOutput)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");
    fs::create_directories(dir.path() / "out");
    writeFile(dir.path() / "small.ini", "[CLI]\n--width = 16\n--height = 16\n--subfolder = small\n");
    const std::vector<std::string> args = {
        "-i", "in", "-o", "out", "--recipe=small.ini", "--skip-existing", "--report=-", "-q"};
    ASSERT_EQ(runProgram(args, dir.path()).status, 0);
    ProgramRun again = runProgram(args, dir.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(clitest::splitLines(again.errors).size(), 2u);
    EXPECT_TRUE(contains(again.errors, "\"skipped\":true"));
    EXPECT_FALSE(contains(again.errors, "\"skipped\":false"));

    fs::remove(dir.path() / "out" / "small" / "a.jpg");
    again = runProgram(args, dir.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_FALSE(contains(again.errors, "\"skipped\":true"));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "small" / "a.jpg"));
}

} // namespace
