// One job spread over several processes with --shard: the values and environments that name a
// shard or are refused, and the program run as four shards side by side against one whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/shard_option.h"
#include "support/cli_program_runner.h"
#include "support/engine_dng_fixture.h"
#include "support/filelist_fixtures.h"

namespace {

namespace fs = std::filesystem;
using clitest::filesBelow;
using clitest::Lines;
using clitest::TempFolder;
using clitest::writeDng;

using Environment = std::map<std::string, std::string>;

cli::ShardChoice choose(std::string_view value, std::string_view count, const Environment& environment = {})
{
    return cli::chooseShard(value, count, [&environment](const char* name) -> const char* {
        const auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    });
}

// "2/4", or the refusal's key and value.
std::string said(const cli::ShardChoice& choice)
{
    if (choice.refused()) return std::string(choice.key) + ": " + choice.value;
    if (!choice.shard) return "none";
    return std::to_string(choice.shard->index) + "/" + std::to_string(choice.shard->count);
}

Environment slurm(const char* id, const char* count, const char* first, const char* last,
                  const char* step = "1")
{
    return {{"SLURM_ARRAY_TASK_ID", id},
            {"SLURM_ARRAY_TASK_COUNT", count},
            {"SLURM_ARRAY_TASK_MIN", first},
            {"SLURM_ARRAY_TASK_MAX", last},
            {"SLURM_ARRAY_TASK_STEP", step}};
}

TEST(ShardOption, ValuesAndEnvironments)
{
    struct Case {
        const char* value;
        const char* count;
        Environment environment;
        const char* expected;
    };
    const Environment kubernetes = {{"JOB_COMPLETION_INDEX", "2"}};
    const Case cases[] = {
        {"", "", {}, "none"},
        {"2/4", "", {}, "2/4"},
        {" 1/1 ", "", {}, "1/1"},
        {"4/4", "4", {}, "4/4"},
        {"0/4", "", {}, "Invalid shard value: 0/4"},
        {"5/4", "", {}, "Invalid shard value: 5/4"},
        {"x", "", {}, "Invalid shard value: x"},
        {"1/0", "", {}, "Invalid shard value: 1/0"},
        {"-1/4", "", {}, "Invalid shard value: -1/4"},
        {"+1/4", "", {}, "Invalid shard value: +1/4"},
        {"1 /4", "", {}, "Invalid shard value: 1 /4"},
        {"1/4/4", "", {}, "Invalid shard value: 1/4/4"},
        {"2/", "", {}, "Invalid shard value: 2/"},
        {"1/99999999999", "", {}, "Invalid shard value: 1/99999999999"},
        {"2/4", "3", {}, "Invalid shard-count value: 3 with --shard=2/4"},
        {"", "4", {}, "Invalid shard-count value: 4 without --shard"},
        {"auto", "0", kubernetes, "Invalid shard-count value: 0"},
        // No environment at all, or only part of Slurm's.
        {"auto", "", {}, "No shard environment: "},
        {"auto", "4", {}, "No shard environment: "},
        // What is missing is named, with what was read.
        {"auto",
         "",
         {{"SLURM_ARRAY_TASK_ID", "3"}},
         "Invalid shard environment: SLURM_ARRAY_TASK_COUNT is not set (SLURM_ARRAY_TASK_ID=3)"},
        {"auto",
         "",
         {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "1"}},
         "Invalid shard environment: SLURM_ARRAY_TASK_COUNT is not set (SLURM_ARRAY_TASK_ID=2 "
         "SLURM_ARRAY_TASK_MIN=1)"},
        {"auto",
         "",
         {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
         "Invalid shard environment: SLURM_ARRAY_TASK_MIN is not set (SLURM_ARRAY_TASK_ID=2 "
         "SLURM_ARRAY_TASK_COUNT=4)"},
        {"auto",
         "",
         {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", ""}, {"SLURM_ARRAY_TASK_MIN", "1"}},
         "Invalid shard environment: SLURM_ARRAY_TASK_ID=2 SLURM_ARRAY_TASK_COUNT= SLURM_ARRAY_TASK_MIN=1"},
        // Slurm arrays numbered from 0, from 1, from 7 in steps of 5, and one of listed indices.
        {"auto", "", slurm("0", "4", "0", "3"), "1/4"},
        {"AUTO", "", slurm("3", "4", "0", "3"), "4/4"},
        {"auto", "", slurm("1", "4", "1", "4"), "1/4"},
        {"auto", "", slurm("4", "4", "1", "4"), "4/4"},
        {"auto", "", slurm("17", "3", "7", "17", "5"), "3/3"},
        {"auto", "", slurm("12", "3", "7", "17", "5"), "2/3"},
        {"auto", "", slurm("7", "3", "1", "7"),
         "Invalid shard environment: SLURM_ARRAY_TASK_ID=7 SLURM_ARRAY_TASK_COUNT=3 SLURM_ARRAY_TASK_MIN=1 "
         "SLURM_ARRAY_TASK_STEP=1 SLURM_ARRAY_TASK_MAX=7"},
        {"auto",
         "",
         {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}},
         "Invalid shard environment: SLURM_ARRAY_TASK_ID=5 SLURM_ARRAY_TASK_COUNT=4 SLURM_ARRAY_TASK_MIN=1"},
        {"auto", "4", slurm("2", "4", "1", "4"), "2/4"},
        {"auto", "3", slurm("2", "4", "1", "4"), "Invalid shard-count value: 3 in a Slurm array of 4"},
        // Kubernetes counts from 0 and needs the count.
        {"auto", "4", {{"JOB_COMPLETION_INDEX", "0"}}, "1/4"},
        {"auto", "4", {{"JOB_COMPLETION_INDEX", "3"}}, "4/4"},
        {"auto",
         "4",
         {{"JOB_COMPLETION_INDEX", "4"}},
         "Invalid shard environment: JOB_COMPLETION_INDEX=4 with --shard-count=4"},
        {"auto",
         "4",
         {{"JOB_COMPLETION_INDEX", "-1"}},
         "Invalid shard environment: JOB_COMPLETION_INDEX=-1 with --shard-count=4"},
        {"auto", "", kubernetes,
         "Missing shard-count value: --shard-count is not set (JOB_COMPLETION_INDEX=2)"},
        {"auto", "", {{"JOB_COMPLETION_INDEX", ""}}, "No shard environment: "},
        // Both: the Slurm array decides.
        {"auto",
         "",
         {{"JOB_COMPLETION_INDEX", "0"},
          {"SLURM_ARRAY_TASK_ID", "2"},
          {"SLURM_ARRAY_TASK_COUNT", "2"},
          {"SLURM_ARRAY_TASK_MIN", "1"}},
         "2/2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(said(choose(c.value, c.count, c.environment)), c.expected)
            << "--shard=" << c.value << " --shard-count=" << c.count;
}

TEST(ShardOption, InstanceLockIsNamedAfterTheShard)
{
    if (std::getenv("SLURM_JOB_ID") != nullptr)
        GTEST_SKIP() << "inside a Slurm job the job id joins the name";
    EXPECT_EQ(cli::instanceTitle({"-i", "in", "--shard=2/4"}, "Pixelvane 2.8"), "Pixelvane 2.8-shard-2-of-4");
    EXPECT_EQ(cli::instanceTitle({"-i", "in", "--shard=2/4", "--shard=3/4"}, "T"), "T-shard-3-of-4");
    EXPECT_EQ(cli::instanceTitle({"-i", "in"}, "T"), "T");
    EXPECT_EQ(cli::instanceTitle({"-i", "in", "--shard=5/4"}, "T"), "T");
}

// ---- The program -------------------------------------------------------------------------------

// The program with `environment` changes ("NAME=value", or "NAME" to remove one) and private
// runtime and config folders, like clitest::runProgram.
clitest::ProgramRun runWith(const std::vector<std::string>& arguments, const fs::path& folder,
                            std::vector<std::string> environment)
{
    fs::create_directories(folder / ".runtime");
    fs::create_directories(folder / ".config");
    environment.push_back("XDG_RUNTIME_DIR=" + (folder / ".runtime").string());
    environment.push_back("XDG_CONFIG_HOME=" + (folder / ".config").string());
    const testsupport::ProgramRun child =
        testsupport::runProgram(PIXELVANE_BINARY, arguments, environment, std::chrono::seconds(120), folder);
    return {clitest::splitLines(child.out), child.err, child.exitStatus};
}

// No scheduler's variables from the machine that runs the tests.
const std::vector<std::string> kNoScheduler = {
    "SLURM_ARRAY_TASK_ID",   "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_MAX",
    "SLURM_ARRAY_TASK_STEP", "SLURM_JOB_ID",           "JOB_COMPLETION_INDEX"};

std::vector<std::string> plus(std::vector<std::string> list, const std::vector<std::string>& more)
{
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

// A folder of eight inputs, listed in name order: a.dng, b.dng, c_bad.dng (no picture), d.dng,
// sub/deeper/g.dng, sub/e.dng, sub/f.dng, z/h.dng. The pictures differ in width, so a file written under
// another's name shows.
struct ShardedFolder : ::testing::Test {
    TempFolder dir;

    void SetUp() override
    {
        int width = 40;
        for (const char* name :
             {"a.dng", "b.dng", "d.dng", "sub/e.dng", "sub/f.dng", "sub/deeper/g.dng", "z/h.dng"})
            writeDng(dir.path() / "in" / name, width += 4);
        clitest::writeFile(dir.path() / "in" / "c_bad.dng", "not a picture");
    }

    // Every file below `folder` with its bytes.
    std::map<std::string, std::string> contents(const std::string& folder) const
    {
        std::map<std::string, std::string> files;
        for (const std::string& name : filesBelow(dir.path() / folder))
            files[name] = filelist_fixtures::readBytes((dir.path() / folder / name).string());
        return files;
    }

    // The report's records without their times, outputs named below their folder.
    Lines records(const std::string& report, const std::string& outputFolder) const
    {
        Lines lines;
        const std::string prefix = (dir.path() / outputFolder).string() + "/";
        for (std::string line :
             clitest::splitLines(filelist_fixtures::readBytes((dir.path() / report).string()))) {
            line = line.substr(0, line.find(",\"milliseconds\""));
            for (auto at = line.find(prefix); at != std::string::npos; at = line.find(prefix))
                line.erase(at, prefix.size());
            lines.push_back(line);
        }
        return lines;
    }
};

// Four shards started side by side (each in its own output folder, then all four into one) write
// byte for byte what one run writes, each file once, sub-folders kept; their reports in shard
// order are the whole run's report; each shard's exit status is its own.
TEST_F(ShardedFolder, FourProcessesWriteWhatOneRunWrites)
{
    fs::create_directories(dir.path() / "whole");
    const clitest::ProgramRun whole =
        runWith({"-q", "-i", "in", "-o", "whole", "--report=whole.jsonl"}, dir.path(), kNoScheduler);
    EXPECT_EQ(whole.status, 2) << whole.errors;
    const auto expected = contents("whole");
    ASSERT_EQ(expected.size(), 7u);
    ASSERT_TRUE(expected.contains("sub/deeper/g.jpg"));

    // Round one: each shard into a folder of its own; round two: all four into one folder.
    std::vector<int> statuses;
    for (const bool shared : {false, true}) {
        std::vector<std::future<clitest::ProgramRun>> runs;
        for (int k = 1; k <= 4; ++k) {
            const std::string out = shared ? "shared" : "out" + std::to_string(k);
            fs::create_directories(dir.path() / out);
            std::vector<std::string> options = {"-q", "-i", "in",
                                                "-o", out,  "--shard=" + std::to_string(k) + "/4"};
            options.push_back(shared ? "--threads=2" : "--report=" + out + ".jsonl");
            runs.push_back(std::async(
                std::launch::async, [this, options] { return runWith(options, dir.path(), kNoScheduler); }));
        }
        for (auto& run : runs) {
            const clitest::ProgramRun done = run.get();
            EXPECT_EQ(done.lines, Lines{});
            EXPECT_EQ(done.errors, "");
            statuses.push_back(done.status);
        }
    }
    // Shard 2 holds c_bad.dng and d.dng: some converted. Both rounds alike.
    EXPECT_EQ(statuses, (std::vector<int>{0, 2, 0, 0, 0, 2, 0, 0}));

    std::map<std::string, std::string> together;
    Lines reports;
    for (int k = 1; k <= 4; ++k) {
        const std::string out = "out" + std::to_string(k);
        for (const auto& [name, bytes] : contents(out))
            EXPECT_TRUE(together.emplace(name, bytes).second) << name << " written by two shards";
        const Lines shardReport = records(out + ".jsonl", out);
        reports.insert(reports.end(), shardReport.begin(), shardReport.end());
    }
    EXPECT_EQ(filesBelow(dir.path() / "out1"), (Lines{"a.jpg", "b.jpg"}));
    EXPECT_EQ(filesBelow(dir.path() / "out3"), (Lines{"sub/deeper/g.jpg", "sub/e.jpg"}));
    EXPECT_EQ(together, expected);
    EXPECT_EQ(contents("shared"), expected);
    EXPECT_EQ(reports, records("whole.jsonl", "whole"));
}

// A shard resumed with --skip-existing keeps its own outputs and leaves the others' alone; the
// debug run names its slice on standard error and prints exactly the lines a whole run prints
// for those files on standard output.
TEST_F(ShardedFolder, ResumedShardKeepsItsOwnOutputs)
{
    fs::create_directories(dir.path() / "out");
    ASSERT_EQ(runWith({"-q", "-i", "in", "-o", "out", "--shard=3/4"}, dir.path(), kNoScheduler).status, 0);
    const clitest::ProgramRun again =
        runWith({"-d", "-i", "in", "-o", "out", "--shard=3/4", "--skip-existing", "--report=r.jsonl"},
                dir.path(), kNoScheduler);
    EXPECT_EQ(again.status, 0);
    const std::string in = (dir.path() / "in").string() + "/";
    EXPECT_EQ(clitest::debugErrorLines(again.errors),
              (Lines{"Shard: 3/4, files 5 to 6 of 8", "Skipped: " + in + "sub/deeper/g.dng",
                     "Skipped: " + in + "sub/e.dng"}));
    EXPECT_EQ(filesBelow(dir.path() / "out"), (Lines{"sub/deeper/g.jpg", "sub/e.jpg"}));
    const Lines report = clitest::splitLines(filelist_fixtures::readBytes((dir.path() / "r.jsonl").string()));
    ASSERT_EQ(report.size(), 2u);
    EXPECT_NE(report[0].find(R"("status":"converted","skipped":true)"), std::string::npos) << report[0];

    // The debug echo and the per-file lines are those of a run without shards, the counts the shard's.
    const clitest::ProgramRun one =
        runWith({"-d", "-i", "in", "-o", "out", "--shard=1/1"}, dir.path(), kNoScheduler);
    const clitest::ProgramRun plain = runWith({"-d", "-i", "in", "-o", "out"}, dir.path(), kNoScheduler);
    EXPECT_EQ(one.lines, plain.lines);
    EXPECT_EQ(one.errors.substr(0, one.errors.find('\n')), "Shard: 1/1, files 1 to 8 of 8");
    const Lines& lines = again.lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Import complete, new files added: 2"), lines.end());
    EXPECT_EQ(lines.back(), "Files converted: 2 of 2");
}

// --shard=auto in each scheduler's way of numbering its tasks: the third of four is files 5 and 6.
TEST_F(ShardedFolder, AutoReadsTheSchedulersEnvironment)
{
    const std::vector<std::vector<std::string>> environments = {
        {"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=0",
         "SLURM_ARRAY_TASK_MAX=3", "SLURM_ARRAY_TASK_STEP=1", "JOB_COMPLETION_INDEX"},
        {"SLURM_ARRAY_TASK_ID=3", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=1",
         "SLURM_ARRAY_TASK_MAX=4", "SLURM_ARRAY_TASK_STEP=1", "JOB_COMPLETION_INDEX"},
        {"SLURM_ARRAY_TASK_ID=25", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=5",
         "SLURM_ARRAY_TASK_MAX=35", "SLURM_ARRAY_TASK_STEP=10", "JOB_COMPLETION_INDEX"},
        {"JOB_COMPLETION_INDEX=2", "SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MIN"},
    };
    int round = 0;
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.front());
        const std::string out = "out" + std::to_string(++round);
        fs::create_directories(dir.path() / out);
        const clitest::ProgramRun run = runWith(
            {"-q", "-d", "-i", "in", "-o", out, "--shard=auto", "--shard-count=4"}, dir.path(), environment);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(clitest::debugErrorLines(run.errors), Lines{"Shard: 3/4, files 5 to 6 of 8"});
        EXPECT_EQ(filesBelow(dir.path() / out), (Lines{"sub/deeper/g.jpg", "sub/e.jpg"}));
    }
}

// Every refusal: its Error line ends the output, exit status 1, nothing written.
TEST_F(ShardedFolder, RefusalsEndTheRunBeforeAnyFile)
{
    writeDng(dir.path() / "odd" / "a.dng", 40);
    writeDng(dir.path() / "odd" / "b%n%.dng", 40);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> environment;
        std::string error;
    };
    const std::string noEnvironment =
        "Error: No shard in the environment: --shard=auto needs SLURM_ARRAY_TASK_ID with "
        "SLURM_ARRAY_TASK_COUNT, or JOB_COMPLETION_INDEX with --shard-count=N";
    const Case cases[] = {
        {{"--shard=0/4"}, {}, "Error: Invalid shard value: 0/4"},
        {{"--shard=5/4"}, {}, "Error: Invalid shard value: 5/4"},
        {{"--shard=x"}, {}, "Error: Invalid shard value: x"},
        {{"--shard=auto"}, {}, noEnvironment},
        {{"--shard=auto"},
         {"JOB_COMPLETION_INDEX=1"},
         "Error: Missing shard-count value: --shard-count is not set (JOB_COMPLETION_INDEX=1)"},
        {{"--shard=auto"},
         {"SLURM_ARRAY_TASK_ID=2"},
         "Error: Invalid shard in the environment: SLURM_ARRAY_TASK_COUNT is not set "
         "(SLURM_ARRAY_TASK_ID=2)"},
        {{"--shard=auto"},
         {"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_COUNT=4"},
         "Error: Invalid shard in the environment: SLURM_ARRAY_TASK_MIN is not set (SLURM_ARRAY_TASK_ID=2 "
         "SLURM_ARRAY_TASK_COUNT=4)"},
        {{"--shard=auto", "--shard-count=2"},
         {"JOB_COMPLETION_INDEX=2"},
         "Error: Invalid shard in the environment: JOB_COMPLETION_INDEX=2 with --shard-count=2"},
        {{"--shard-count=4"}, {}, "Error: Invalid shard-count value: 4 without --shard"},
        {{"--shard=2/4", "--filename-mask=img%N%.%ext%"},
         {},
         "Error: Unable to shard a job whose filename mask holds %n%: the numbering of one run cannot be "
         "shared between processes"},
        {{"--shard=2/4", "--wm-text=No. %n%"},
         {},
         "Error: Unable to shard a job whose watermark text holds %n%: the numbering of one run cannot be "
         "shared between processes"},
        {{"--shard=1/2", "-i", "odd"},
         {},
         "Error: Unable to shard a job whose file name brings %n% into the filename mask: " +
             (dir.path() / "odd" / "b%n%.dng").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        fs::remove_all(dir.path() / "out");
        fs::create_directories(dir.path() / "out");
        const clitest::ProgramRun run = runWith(plus({"-i", "in", "-o", "out"}, c.options), dir.path(),
                                                plus(kNoScheduler, c.environment));
        EXPECT_EQ(run.status, 1);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(), c.error);
        EXPECT_EQ(filesBelow(dir.path() / "out"), Lines{});
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "Converting..."), 0);
    }
    // One shard of one is the whole run: it may number its files.
    ASSERT_EQ(runWith({"-q", "-i", "in", "-o", "out", "--shard=1/1", "--filename-mask=%n%.%ext%"}, dir.path(),
                      kNoScheduler)
                  .status,
              2);
    EXPECT_EQ(filesBelow(dir.path() / "out").size(), 7u);
}

// More shards than files: a shard without files has nothing to do, says so and ends as done, with
// an empty report. No files at all is still "nothing imported".
TEST_F(ShardedFolder, EmptySliceIsDone)
{
    fs::create_directories(dir.path() / "out");
    const clitest::ProgramRun run =
        runWith({"-i", "in/sub", "-o", "out", "--shard=4/4", "--report=r.jsonl"}, dir.path(), kNoScheduler);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines,
              clitest::withHeading({"Preparing...", "Importing...", "Import complete, new files added: 0",
                                    "Converting...", "Conversion complete", "Files converted: 0 of 0"}));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "r.jsonl"));
    EXPECT_EQ(filelist_fixtures::readBytes((dir.path() / "r.jsonl").string()), "");
    EXPECT_EQ(filesBelow(dir.path() / "out"), Lines{});

    fs::create_directories(dir.path() / "empty");
    EXPECT_EQ(runWith({"-q", "-i", "empty", "-o", "out", "--shard=1/4"}, dir.path(), kNoScheduler).status, 1);
}

// Inputs of one name from several folders into one flat output folder: every shard computes the
// names over the whole list, so the shards write what the whole run writes (each input under its
// own path, the later ones numbered, a failed input still holding its name), and a resumed shard
// keeps exactly its own files. A debug run says which files were renamed.
TEST(ShardedCollisions, EveryShardNamesItsFilesAsTheWholeRunDoes)
{
    TempFolder dir;
    clitest::writeFile(dir.path() / "in" / "w" / "IMG.dng", "not a picture");
    int width = 40;
    for (const char* name : {"x/IMG.dng", "y/IMG.dng", "z/IMG.dng", "z/IMG_2.dng"})
        writeDng(dir.path() / "in" / name, width += 4);
    const auto contents = [&dir](const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const std::string& name : filesBelow(dir.path() / folder))
            files[name] = filelist_fixtures::readBytes((dir.path() / folder / name).string());
        return files;
    };
    fs::create_directories(dir.path() / "whole");
    const clitest::ProgramRun whole =
        runWith({"-d", "-i", "in", "-o", "whole", "--no-subfolders"}, dir.path(), kNoScheduler);
    EXPECT_EQ(whole.status, 2) << whole.errors;
    const auto expected = contents("whole");
    EXPECT_EQ(filesBelow(dir.path() / "whole"),
              (Lines{"IMG_2.jpg", "IMG_2_2.jpg", "IMG_3.jpg", "IMG_4.jpg"}));
    const std::string out = (dir.path() / "whole").string() + "/";
    for (const char* renamed : {"IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg", "IMG_2_2.jpg"})
        EXPECT_NE(whole.errors.find("Renamed: " + out + renamed + "\n"), std::string::npos) << whole.errors;
    EXPECT_NE(std::find(whole.lines.begin(), whole.lines.end(), "Saving As: " + out + "IMG_2_2.jpg"),
              whole.lines.end());

    for (const int shards : {2, 3}) {
        SCOPED_TRACE(shards);
        const std::string shared = "shared" + std::to_string(shards);
        fs::create_directories(dir.path() / shared);
        for (int k = 1; k <= shards; ++k) {
            const clitest::ProgramRun part =
                runWith({"-q", "-i", "in", "-o", shared, "--no-subfolders", "--threads=2",
                         "--shard=" + std::to_string(k) + "/" + std::to_string(shards)},
                        dir.path(), kNoScheduler);
            EXPECT_NE(part.status, 1) << part.errors;
        }
        EXPECT_EQ(contents(shared), expected);
    }

    // The last shard resumed: its two files are kept under their numbered names.
    const clitest::ProgramRun again =
        runWith({"-d", "-i", "in", "-o", "shared2", "--no-subfolders", "--shard=2/2", "--skip-existing"},
                dir.path(), kNoScheduler);
    EXPECT_EQ(again.status, 0) << again.errors;
    const std::string in = (dir.path() / "in").string() + "/";
    EXPECT_EQ(clitest::debugErrorLines(again.errors),
              (Lines{"Shard: 2/2, files 4 to 5 of 5", "Skipped: " + in + "z/IMG.dng",
                     "Skipped: " + in + "z/IMG_2.dng"}));
    EXPECT_EQ(contents("shared2"), expected);
}

} // namespace
