// The JSON Lines report of a console run and the resumed run that keeps up-to-date outputs: the
// report's escaping and order, a mixed batch as the program writes it, and a re-run after a lost
// output that converts only what is missing while the numbered names stay those of a whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_report.h"
#include "support/cli_program_runner.h"
#include "support/engine_dng_fixture.h"
#include "support/filelist_fixtures.h"

namespace {

namespace fs = std::filesystem;
using clitest::filesBelow;
using clitest::Lines;
using clitest::ProgramRun;
using clitest::runProgram;
using clitest::TempFolder;
using clitest::writeDng;

// Zero when python3 reads every line of `path` as JSON; skipped (-1) without python3.
int pythonParses(const fs::path& path)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return -1;
    const std::string command = "python3 -m json.tool --json-lines '" + path.string() + "' >/dev/null";
    return std::system(command.c_str());
}

TEST(RunReport, JsonStringEscaping)
{
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain/path a.dng", R"("plain/path a.dng")"},
        {"quote\" back\\slash", R"("quote\" back\\slash")"},
        {"tab\tnew\nline\rbell\x07"
         "del\x7f",
         R"("tab\tnew\nline\rbell\u0007del\u007f")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},
        // Stray bytes stay recoverable as lone surrogates: Latin-1, a cut sequence, an overlong
        // slash, an encoded surrogate, a value past U+10FFFF.
        {"caf\xe9.dng", R"("caf\udce9.dng")"},
        {"cut\xe2\x82", R"("cut\udce2\udc82")"},
        {"\xc0\xaf", R"("\udcc0\udcaf")"},
        {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},
        {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::jsonString(c.text), c.json) << c.json;
}

// The report follows the list whatever order the outcomes came in; a path listed twice takes its
// outcomes in turn, and files never reached are reported as interrupted.
TEST(RunReport, ReportFollowsTheListOrder)
{
    const std::vector<engine::InputFile> files = {
        {"/in/a.dng", ""}, {"/in/b.dng", ""}, {"/in/a.dng", ""}, {"/in/c.dng", ""}};
    engine::FileOutcome b{"/in/b.dng", "/out/b.jpg", {}, 48, 32, 1234, 7};
    engine::FileOutcome a1{"/in/a.dng", "/out/a.jpg", {}, 48, 32, 1000, 5};
    engine::FileOutcome a2{"/in/a.dng", "", engine::Failure{engine::FailureKind::Truncated, "short read"}};
    const Lines lines = clitest::splitLines(cli::reportText(files, {b, a1, a2}));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"({"input":"/in/a.dng","output":"/out/a.jpg","status":"converted","skipped":false,)"
                        R"("reason":"","width":48,"height":32,"bytes":1000,"milliseconds":5})");
    EXPECT_NE(lines[1].find(R"("input":"/in/b.dng","output":"/out/b.jpg","status":"converted")"),
              std::string::npos);
    EXPECT_NE(
        lines[2].find(R"("status":"failed","skipped":false,"reason":"truncated: short read","width":0)"),
        std::string::npos);
    EXPECT_NE(lines[3].find(R"("input":"/in/c.dng","output":"","status":"failed")"), std::string::npos);
    EXPECT_NE(lines[3].find(R"("reason":"interrupted")"), std::string::npos) << lines[3];
}

// A mixed batch: a good file, a truncated one and one of no known format. Standard output is
// the same with and without the report; the report holds one parseable line per file in list
// order, to a file or, with "-", to standard error.
TEST(RunReport, MixedBatchFromTheProgram)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a_good.dng");
    writeDng(dir.path() / "in" / "b_truncated.dng");
    const std::string whole = filelist_fixtures::readBytes((dir.path() / "in" / "b_truncated.dng").string());
    clitest::writeFile(dir.path() / "in" / "b_truncated.dng", whole.substr(0, whole.size() / 3));
    clitest::writeFile(dir.path() / "in" / "c_unknown.dng", "this is not a raw file at all");
    fs::create_directories(dir.path() / "out");

    const ProgramRun plain = runProgram({"-i", "in", "-o", "out"}, dir.path());
    const ProgramRun reported = runProgram({"-i", "in", "-o", "out", "--report=run.jsonl"}, dir.path());
    EXPECT_EQ(reported.lines, plain.lines);
    EXPECT_EQ(reported.status, 2);
    EXPECT_EQ(reported.errors, plain.errors); // the report changes nothing there either

    const fs::path report = dir.path() / "run.jsonl";
    const Lines lines = clitest::splitLines(filelist_fixtures::readBytes(report.string()));
    ASSERT_EQ(lines.size(), 3u) << filelist_fixtures::readBytes(report.string());
    const std::string in = (dir.path() / "in").string() + "/";
    const std::string out = (dir.path() / "out").string() + "/";
    EXPECT_EQ(lines[0].rfind(R"({"input":")" + in + R"(a_good.dng","output":")" + out +
                                 R"(a_good.jpg","status":"converted","skipped":false,"reason":"","width":48,)"
                                 R"("height":32,"bytes":)" +
                                 std::to_string(fs::file_size(dir.path() / "out" / "a_good.jpg")) + ",",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[1].find(R"(b_truncated.dng","output":"","status":"failed")"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(R"(c_unknown.dng","output":"","status":"failed")"), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[2].find(R"("reason":"unknown format)"), std::string::npos) << lines[2];
    for (const fs::path& name : fs::directory_iterator(dir.path()))
        EXPECT_EQ(name.filename().string().find(".pixelvane-"), std::string::npos) << name;
    const int parsed = pythonParses(report);
    if (parsed >= 0) {
        EXPECT_EQ(parsed, 0);
    }

    const ProgramRun streamed = runProgram({"-q", "-i", "in", "-o", "out", "--report=-"}, dir.path());
    EXPECT_EQ(streamed.lines, Lines{});
    const Lines streamedLines = clitest::splitLines(streamed.errors);
    ASSERT_EQ(streamedLines.size(), 3u) << streamed.errors;
    for (std::size_t i = 0; i < 3; ++i) // the same records, up to the time taken
        EXPECT_EQ(streamedLines[i].substr(0, streamedLines[i].find("\"milliseconds\"")),
                  lines[i].substr(0, lines[i].find("\"milliseconds\"")));
}

// A report that could not be written at the end is refused before any file is converted, so a
// mistyped path costs no run: a missing folder, a file where the folder should be, a folder as
// the target. Standard error ("-") and an existing folder are fine.
TEST(RunReport, UnwritableReportIsRefusedBeforeTheRun)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");
    clitest::writeFile(dir.path() / "plain", "not a folder");
    fs::create_directories(dir.path() / "afolder");
    struct Case {
        std::string report;
        std::string reason;
    };
    for (const Case& c :
         {Case{"missing/run.jsonl", "No such file or directory"}, Case{"plain/run.jsonl", "Not a directory"},
          Case{"afolder", "Is a directory"}, Case{"afolder/", "Is a directory"}}) {
        SCOPED_TRACE(c.report);
        const ProgramRun run = runProgram({"-i", "in/a.dng", "--report=" + c.report}, dir.path());
        EXPECT_EQ(run.status, 1);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(),
                  "Error: Unable to write the report at " + (dir / c.report) + ": " + c.reason);
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "Converting..."), 0);
        EXPECT_FALSE(fs::exists(dir.path() / "in" / "a.jpg"));
    }
    for (const std::string report : {"-", "afolder/run.jsonl"}) {
        SCOPED_TRACE(report);
        const ProgramRun run = runProgram({"-q", "-i", "in/a.dng", "--report=" + report}, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "in" / "a.jpg"));
        fs::remove(dir.path() / "in" / "a.jpg");
    }
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "afolder" / "run.jsonl"));
}

void skipExistingRun(const std::string& threads);

void setModified(const fs::path& path, fs::file_time_type when)
{
    fs::last_write_time(path, when);
}

// A re-run with --skip-existing after an output went missing: the two up-to-date outputs are kept
// untouched and said "Skipped" in debug mode, the missing one is written again under the number
// a whole run gives it, and the run counts all three as converted. An output older than its input
// is converted again.
TEST(RunReport, SkipExistingResumesWithTheSameNumbers)
{
    for (const char* threads : {"--threads=1", "--threads=3"}) {
        SCOPED_TRACE(threads);
        skipExistingRun(threads);
    }
}

void skipExistingRun(const std::string& threads)
{
    TempFolder dir;
    for (const char* name : {"a.dng", "b.dng", "c.dng"})
        writeDng(dir.path() / "in" / name);
    fs::create_directories(dir.path() / "out");
    const std::vector<std::string> args = {"-q",   "-i", "in", "-o", "out", "--filename-mask=img%n%.%ext%",
                                           threads};
    ASSERT_EQ(runProgram(args, dir.path()).status, 0);
    ASSERT_EQ(filesBelow(dir.path() / "out"), (Lines{"img00001.jpg", "img00002.jpg", "img00003.jpg"}));

    const fs::path first = dir.path() / "out" / "img00001.jpg";
    const fs::path third = dir.path() / "out" / "img00003.jpg";
    const auto firstTime = fs::last_write_time(first);
    fs::remove(dir.path() / "out" / "img00002.jpg");

    std::vector<std::string> resume = args;
    resume.push_back("--skip-existing");
    resume.push_back("-d");
    resume.push_back("--report=run.jsonl");
    const ProgramRun run = runProgram(resume, dir.path());
    EXPECT_EQ(run.status, 0);
    const std::string in = (dir.path() / "in").string() + "/";
    const Lines skipped = {"Skipped: " + in + "a.dng", "Skipped: " + in + "c.dng"};
    EXPECT_EQ(clitest::debugErrorLines(run.errors), skipped);
    EXPECT_EQ(filesBelow(dir.path() / "out"), (Lines{"img00001.jpg", "img00002.jpg", "img00003.jpg"}));
    EXPECT_EQ(fs::last_write_time(first), firstTime);
    const Lines report =
        clitest::splitLines(filelist_fixtures::readBytes((dir.path() / "run.jsonl").string()));
    ASSERT_EQ(report.size(), 3u);
    EXPECT_NE(report[0].find(R"("status":"converted","skipped":true)"), std::string::npos) << report[0];
    EXPECT_NE(report[1].find(R"(img00002.jpg","status":"converted","skipped":false)"), std::string::npos)
        << report[1];

    // Outputs older than their inputs are stale: converted again, nothing skipped. Without the
    // option nothing is ever skipped.
    const auto inputTime = fs::last_write_time(dir.path() / "in" / "c.dng");
    setModified(third, inputTime - std::chrono::hours(1));
    setModified(first, inputTime - std::chrono::hours(1));
    setModified(dir.path() / "out" / "img00002.jpg", inputTime - std::chrono::hours(1));
    const ProgramRun stale = runProgram(resume, dir.path());
    EXPECT_EQ(stale.status, 0);
    EXPECT_EQ(clitest::debugErrorLines(stale.errors), Lines{});
    EXPECT_GE(fs::last_write_time(third), inputTime);
    const ProgramRun without =
        runProgram({"-q", "-d", "-i", "in", "-o", "out", "--filename-mask=img%n%.%ext%"}, dir.path());
    EXPECT_EQ(clitest::debugErrorLines(without.errors), Lines{});

    // Names that do not hang on the counters: every file kept, none read.
    const std::vector<std::string> plain = {"-q", "-i", "in", "-o", "plain", threads};
    fs::create_directories(dir.path() / "plain");
    ASSERT_EQ(runProgram(plain, dir.path()).status, 0);
    std::vector<std::string> plainResume = plain;
    plainResume.push_back("--skip-existing");
    plainResume.push_back("-d");
    const ProgramRun kept = runProgram(plainResume, dir.path());
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(clitest::debugErrorLines(kept.errors),
              (Lines{"Skipped: " + in + "a.dng", "Skipped: " + in + "b.dng", "Skipped: " + in + "c.dng"}));
}

} // namespace
