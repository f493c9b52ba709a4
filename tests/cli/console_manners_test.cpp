// The console's manners on standard error, with standard output left as it was: failed files
// named as they fail, options skipped or misread warned about (and refused under --strict), a
// list read from standard input, names printed with their control characters escaped, paths in
// --input= and --output= whatever their first character, and the thread count a run chooses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/cpu_count.h"
#include "support/app_run_program.h"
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

// The lines of `text` that start with `prefix`, in order.
Lines linesStarting(const std::string& text, std::string_view prefix)
{
    Lines out;
    for (const std::string& line : clitest::splitLines(text))
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

// Runs the program in `dir` through "sh -c script", where the script starts it as "$0" "$@"
// (with standard input from a pipe or a file, under taskset, ...).
ProgramRun runThroughShell(const std::string& script, const std::vector<std::string>& arguments,
                           const fs::path& dir)
{
    std::vector<std::string> all{"-c", script, PIXELVANE_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    fs::create_directories(dir / ".runtime");
    fs::create_directories(dir / ".config");
    const testsupport::ProgramRun child = testsupport::runProgram(
        "/bin/sh", all,
        {"XDG_RUNTIME_DIR=" + (dir / ".runtime").string(), "XDG_CONFIG_HOME=" + (dir / ".config").string()},
        std::chrono::seconds(120), dir);
    ProgramRun run;
    run.status = child.exitStatus;
    run.lines = clitest::splitLines(child.out);
    run.errors = child.err;
    return run;
}

// ---- Failed files ---------------------------------------------------------------------------

TEST(ConsoleManners, FailedFilesAreNamedOnStandardErrorUnlessQuiet)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");
    clitest::writeFile(dir.path() / "in" / "b.dng", "this is not a raw file");
    clitest::writeFile(dir.path() / "in" / "c.dng", "nor is this");
    const std::string notB = "Not OK: " + (dir.path() / "in" / "b.dng").string() + ": unknown format";
    const std::string notC = "Not OK: " + (dir.path() / "in" / "c.dng").string() + ": unknown format";
    struct Case {
        std::vector<std::string> options;
        Lines reasons;
    };
    const Case cases[] = {
        {{}, {notB, notC}}, {{"--threads=2"}, {notB, notC}}, {{"-p"}, {notB, notC}}, {{"-d"}, {notB, notC}},
        {{"-q"}, {}},       {{"-q", "-d"}, {notB, notC}}, // debug output is asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "plain" : c.options.front() + " " + c.options.back());
        fs::remove_all(dir.path() / "out");
        fs::create_directories(dir.path() / "out");
        std::vector<std::string> arguments{"-i", "in", "-o", "out"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runProgram(arguments, dir.path());
        EXPECT_EQ(linesStarting(run.errors, "Not OK: "), c.reasons) << run.errors;
        EXPECT_EQ(run.status, 2);
        if (c.options.empty()) {
            // Standard output is what it always was; standard error holds the reasons only.
            EXPECT_EQ(run.lines,
                      withHeading({"Preparing...", "Importing...", "Import complete, new files added: 3",
                                   "Converting...", "Conversion complete", "Files converted: 1 of 3"}));
            EXPECT_EQ(run.errors, notB + "\n" + notC + "\n");
        }
    }
}

// ---- Options skipped or misread --------------------------------------------------------------

TEST(ConsoleManners, SkippedAndMisreadOptionsAreWarnedAboutAndRefusedWhenStrict)
{
    TempFolder dir;
    writeDng(dir.path() / "a.dng");
    clitest::writeFile(dir.path() / "web.ini",
                       "[CLI]\r\n--JPG-QUALTY = 50\r\n--jpg-quality = 9O\r\n--wm-font =\r\n");
    struct Case {
        std::vector<std::string> options;
        Lines warnings; // after "Warning: "
        Lines errors;   // under --strict, after "Error: "
    };
    const Case cases[] = {
        {{"--jpg-qualty=50"},
         {"unknown option \"--jpg-qualty=50\" skipped"},
         {"unknown option \"--jpg-qualty=50\""}},
        {{"-x"}, {"unknown option \"-x\" skipped"}, {"unknown option \"-x\""}},
        {{"--help"}, {"unknown option \"--help\" skipped"}, {"unknown option \"--help\""}},
        {{"--jpg-quality=9O"},
         {"\"9O\" read as 9 for --jpg-quality"},
         {"\"9O\" is not a number for --jpg-quality"}},
        {{"--jpg-save-as=PROGRESIVE"},
         {"\"PROGRESIVE\" is not a value of --jpg-save-as; STANDARD used"},
         {"\"PROGRESIVE\" is not a value of --jpg-save-as"}},
        {{"--width=16OO", "--height=12OO"},
         {"\"16OO\" read as 16 for --width", "\"12OO\" read as 12 for --height"},
         {"\"16OO\" is not a number for --width", "\"12OO\" is not a number for --height"}},
        {{"--tiff-compression=zip2"},
         {"\"zip2\" is not a value of --tiff-compression; NONE used"},
         {"\"zip2\" is not a value of --tiff-compression"}},
        {{"--gamma=1,5"}, {"\"1,5\" read as 1 for --gamma"}, {"\"1,5\" is not a number for --gamma"}},
        {{"--png-interlaced=0"},
         {"--png-interlaced takes no value; \"0\" ignored"},
         {"--png-interlaced takes no value (\"0\")"}},
        {{"b.dng"},
         {"parameter \"b.dng\" is not an option; skipped"},
         {"parameter \"b.dng\" is not an option"}},
        {{"--x\x1b[2J"}, {"unknown option \"--x\\x1b[2J\" skipped"}, {"unknown option \"--x\\x1b[2J\""}},
        {{"--profile=web.ini"},
         {"unknown option \"--JPG-QUALTY\" skipped (profile web.ini)",
          "\"9O\" read as 9 for --jpg-quality (profile web.ini)"},
         {"unknown option \"--JPG-QUALTY\" (profile web.ini)",
          "\"9O\" is not a number for --jpg-quality (profile web.ini)"}},
        // One input and one output folder: the second replaces the first, and is said.
        {{"-o", "nowhere", "--output=."},
         {"second output folder \".\" replaces \"nowhere\""},
         {"more than one output folder (\"nowhere\", \".\")"}},
        {{"-i", "./a.dng"},
         {"second input \"./a.dng\" replaces \"a.dng\""},
         {"more than one input (\"a.dng\", \"./a.dng\")"}},
        {{"--", "./a.dng"},
         {"second input \"./a.dng\" replaces \"a.dng\""},
         {"more than one input (\"a.dng\", \"./a.dng\")"}},
        // What reads as written says nothing.
        {{"-i", "a.dng", "--", "a.dng"}, {}, {}},
        {{"--jpg-quality=$5F", "--rotation=%1011010", "--brightness=-5", "--jpg-save-as= progressive",
          "--bmp-compression=lzw", "--gamma=1.5e0", "--threads=1", "--wm-font=Any Face",
          "--keep-aspect-ratio"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "strict" : "not strict");
            fs::remove(dir.path() / "a.jpg");
            // --strict before the options: after "--" it would be a path.
            std::vector<std::string> arguments{"-q", "-i", "a.dng"};
            if (strict) arguments.push_back("--strict");
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const ProgramRun run = runProgram(arguments, dir.path());
            if (!strict || c.errors.empty()) {
                Lines expected;
                for (const std::string& warning : c.warnings)
                    expected.push_back("Warning: " + warning);
                EXPECT_EQ(clitest::splitLines(run.errors), expected) << run.errors;
                EXPECT_EQ(run.lines, Lines{}); // standard output as without the warnings
                EXPECT_EQ(run.status, 0);
                EXPECT_TRUE(fs::exists(dir.path() / "a.jpg"));
            } else {
                Lines expected;
                for (const std::string& error : c.errors)
                    expected.push_back("Error: " + error);
                EXPECT_EQ(run.lines, expected);
                EXPECT_EQ(run.errors, "");
                EXPECT_EQ(run.status, 1);
                EXPECT_FALSE(fs::exists(dir.path() / "a.jpg")); // refused before any work
            }
        }
    }
}

// An error of the option loop still ends it; what came before it is warned about first.
TEST(ConsoleManners, WarningsComeBeforeAnOptionError)
{
    TempFolder dir;
    const ProgramRun run = runProgram({"--jpg-qualty=5", "-i", "a.dng", "--jpg-quality"}, dir.path());
    EXPECT_EQ(run.lines, Lines{"Error: Incorrect number of parameters"});
    EXPECT_EQ(run.errors, "Warning: unknown option \"--jpg-qualty=5\" skipped\n");
    EXPECT_EQ(run.status, 1);
}

// ---- Paths ----------------------------------------------------------------------------------

TEST(ConsoleManners, LongInputAndOutputTakeAnyPath)
{
    TempFolder dir;
    writeDng(dir.path() / "-rf.dng");
    fs::create_directories(dir.path() / "-out");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        Lines lines;
    };
    const Case cases[] = {
        {{"-q", "--input=-rf.dng", "--output=-out"}, 0, {}},
        {{"-q", "--input=-rf.dng", "-o", "-out"}, 1, {"Error: Incorrect number of parameters"}},
        {{"-q", "-i", "-rf.dng"}, 1, {"Error: Incorrect number of parameters"}},
        {{"-q", "--input"}, 1, {"Error: Incorrect number of parameters"}},
        {{"-q", "--input="}, 1, {"Error: Incorrect number of parameters"}},
        {{"-q", "--input=a.dng", "--conversion=-jpg"}, 1, {"Error: Incorrect number of parameters"}},
        {{"-q", "--input=a.dng", "-o", "-"}, 1, {"Error: Incorrect number of parameters"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments.back());
        const ProgramRun run = runProgram(c.arguments, dir.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.lines, c.lines);
    }
    EXPECT_EQ(filesBelow(dir.path() / "-out"), Lines{"-rf.jpg"});
}

// Names holding ESC, a line break or bytes that are not UTF-8 print escaped in every console line;
// the report keeps them exact.
TEST(ConsoleManners, ControlCharactersInNamesArePrintedEscaped)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "two\nlines.dng");
    writeDng(dir.path() / "in" / "tab\tname.dng");
    clitest::writeFile(dir.path() / "in" / "red\x1b[31m.dng", "not a raw file");
    clitest::writeFile(dir.path() / "in" / "latin\xe9.dng", "not a raw file either");
    fs::create_directories(dir.path() / "out");
    const std::string in = (dir.path() / "in").string() + "/";
    const ProgramRun run = runProgram({"-d", "-i", "in", "-o", "out", "--report=r.jsonl"}, dir.path());
    EXPECT_EQ(run.status, 2);
    std::string out;
    for (const std::string& line : run.lines)
        out += line + "\n";
    for (const std::string& text : {out, run.errors}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find('\t'), std::string::npos);
        EXPECT_EQ(text.find('\xe9'), std::string::npos);
    }
    EXPECT_EQ(linesStarting(out, "Processing: "),
              (Lines{"Processing: " + in + "latin\\xe9.dng", "Processing: " + in + "red\\x1b[31m.dng",
                     "Processing: " + in + "tab\\tname.dng", "Processing: " + in + "two\\nlines.dng"}));
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const std::string& line) { return line.starts_with("lines.dng"); }),
              0); // no forged line
    EXPECT_EQ(linesStarting(run.errors, "Not OK: "),
              (Lines{"Not OK: " + in + "latin\\xe9.dng: unknown format",
                     "Not OK: " + in + "red\\x1b[31m.dng: unknown format"}));
    // The report names the files exactly.
    std::ifstream report(dir.path() / "r.jsonl");
    const std::string json((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_NE(json.find("red\\u001b[31m.dng"), std::string::npos) << json;
    EXPECT_NE(json.find("two\\nlines.dng"), std::string::npos) << json;
    EXPECT_NE(json.find("latin\\udce9.dng"), std::string::npos) << json;

    // A kept file is said escaped as well.
    const ProgramRun resumed = runProgram({"-d", "-i", "in", "-o", "out", "--skip-existing"}, dir.path());
    EXPECT_EQ(linesStarting(resumed.errors, "Skipped: "),
              (Lines{"Skipped: " + in + "tab\\tname.dng", "Skipped: " + in + "two\\nlines.dng"}));

    // The input as typed is echoed escaped too.
    const ProgramRun typed = runProgram({"-d", "-i", "in/red\x1b[31m.dng", "-o", "out"}, dir.path());
    EXPECT_EQ(typed.lines.at(4), "Preparing...");
    EXPECT_EQ(typed.lines.at(5), "Input: in/red\\x1b[31m.dng");
}

// ---- A list from standard input ---------------------------------------------------------------

TEST(ConsoleManners, ListFromStandardInput)
{
    TempFolder dir;
    for (const char* name : {"a.dng", "b.dng", "c.dng", "sub/d.dng", "sp ace.dng"})
        writeDng(dir.path() / "in" / name);
    const std::string absolute = (dir.path() / "in" / "a.dng").string();
    // Each line on its own (after a UTF-8 mark): absolute, relative to the current folder, "./",
    // spaces around, CR LF, a folder, a line naming nothing, an empty line, a last line without
    // its end.
    clitest::writeFile(dir.path() / "list", "\xEF\xBB\xBF" + absolute + "\n" + "in/b.dng\r\n" +
                                                "./in/c.dng\n" + "   in/sp ace.dng  \n" + "\n" +
                                                "in/missing.dng\n" + "in/sub");
    struct Case {
        const char* script;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"cat list | \"$0\" \"$@\"", {"-i", "-", "-o", "out"}},
        {"cat list | \"$0\" \"$@\"", {"--input=-", "-o", "out"}},
        {"\"$0\" \"$@\" < list", {"-i", "-", "-o", "out"}},
        {"\"$0\" \"$@\" < list", {"-i", "/dev/stdin", "-o", "out"}},
        {"cat list | \"$0\" \"$@\"", {"-i", "/dev/stdin", "-o", "out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.arguments[1]);
        fs::remove_all(dir.path() / "out");
        fs::create_directories(dir.path() / "out");
        const ProgramRun run = runThroughShell(c.script, c.arguments, dir.path());
        EXPECT_EQ(run.lines,
                  withHeading({"Preparing...", "Importing...", "Import complete, new files added: 5",
                               "Converting...", "Conversion complete", "Files converted: 5 of 5"}));
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(filesBelow(dir.path() / "out"), (Lines{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "sp ace.jpg"}));
    }

    // Without -o the outputs go to the current folder.
    const ProgramRun here = runThroughShell("echo in/a.dng | \"$0\" \"$@\"", {"-q", "-i", "-"}, dir.path());
    EXPECT_EQ(here.status, 0);
    EXPECT_TRUE(fs::exists(dir.path() / "a.jpg"));

    // "find -print0" output is no list: the bytes after the first NUL are not read.
    fs::remove_all(dir.path() / "out");
    fs::create_directories(dir.path() / "out");
    const ProgramRun nul = runThroughShell("printf 'in/a.dng\\nin/b.dng\\000in/c.dng\\000' | \"$0\" \"$@\"",
                                           {"-q", "-i", "-", "-o", "out"}, dir.path());
    EXPECT_EQ(nul.status, 0);
    EXPECT_EQ(filesBelow(dir.path() / "out"), Lines{"a.jpg"});
    EXPECT_EQ(linesStarting(nul.errors, "Not a list: standard input").size(), 1u) << nul.errors;

    // An empty standard input imports nothing.
    const ProgramRun empty = runProgram({"-i", "-", "-o", "out"}, dir.path());
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.lines.back(), "No input file(s) found. Please, add valid file(s) and try again!");
}

// ---- Threads --------------------------------------------------------------------------------

// The thread count a debug run says on standard error, or -1.
int threadsSaid(const ProgramRun& run)
{
    const Lines said = linesStarting(run.errors, "Threads: ");
    return said.size() == 1 ? std::stoi(said.front().substr(9)) : -1;
}

TEST(ConsoleManners, ThreadCountFollowsWhatTheProcessMayUse)
{
    TempFolder dir;
    for (int i = 1; i <= 4; ++i)
        writeDng(dir.path() / "in" / ("p" + std::to_string(i) + ".dng"));
    fs::create_directories(dir.path() / "out");
    struct Case {
        const char* script;
        std::vector<std::string> options;
        int threads;
    };
    const int usable = static_cast<int>(std::min(platform::usableCpuCount(), 4u));
    const Case cases[] = {
        {"exec \"$0\" \"$@\"", {"--threads=0"}, usable},
        {"exec taskset -c 0 \"$0\" \"$@\"", {"--threads=0"}, 1},
        {"exec taskset -c 0 \"$0\" \"$@\"", {"--threads=3"}, 3}, // asked for: taken as it is
        {"exec \"$0\" \"$@\"", {"--threads=9"}, 4},              // never more than the files
        {"exec \"$0\" \"$@\"", {"--threads=0", "--wm-text=x"}, 1},
    };
    if (!fs::exists("/usr/bin/taskset")) GTEST_SKIP() << "taskset (util-linux) is not installed";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.options.front());
        std::vector<std::string> arguments{"-d", "-i", "in", "-o", "out"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runThroughShell(c.script, arguments, dir.path());
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(threadsSaid(run), c.threads) << run.errors;
    }
}

// Where the cpu controller's hierarchy is mounted: the cgroup v2 one when the controller is
// there, else the cgroup v1 one; empty when neither.
struct CpuHierarchy {
    std::string mountPoint;
    int version = 0;
};

CpuHierarchy findCpuHierarchy()
{
    std::ifstream mounts("/proc/self/mountinfo");
    CpuHierarchy v1;
    for (std::string line; std::getline(mounts, line);) {
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream after(line.substr(dash + 3));
        std::string type, source, options;
        after >> type >> source >> options;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        if (type == "cgroup2") {
            std::ifstream controllers(mountPoint + "/cgroup.controllers");
            std::string available;
            std::getline(controllers, available);
            if ((" " + available + " ").find(" cpu ") != std::string::npos) return {mountPoint, 2};
        } else if (type == "cgroup" && ("," + options + ",").find(",cpu,") != std::string::npos) {
            v1 = {mountPoint, 1};
        }
    }
    return v1;
}

// A control group of the test's own that grants one processor (cgroup v2 "cpu.max", or the v1
// CFS quota where the cpu controller is still on a v1 hierarchy): the run inside it starts one
// worker. Needs the right to make groups (root, or a delegated subtree).
TEST(ConsoleManners, ThreadCountFollowsTheCgroupCpuQuota)
{
    const CpuHierarchy hierarchy = findCpuHierarchy();
    if (hierarchy.version == 0) GTEST_SKIP() << "no cgroup hierarchy holds the cpu controller";
    if (hierarchy.version == 2) {
        std::ofstream enable(hierarchy.mountPoint + "/cgroup.subtree_control");
        enable << "+cpu";
    }
    const fs::path group = fs::path(hierarchy.mountPoint) / ("pixelvane-test-" + std::to_string(::getpid()));
    std::error_code ec;
    if (!fs::create_directory(group, ec) || ec)
        GTEST_SKIP() << "cannot make a control group in " << hierarchy.mountPoint << ": " << ec.message();
    struct RemoveGroup {
        fs::path group;
        ~RemoveGroup() { ::rmdir(group.c_str()); }
    } removeGroup{group};
    {
        bool set = false;
        if (hierarchy.version == 2) {
            std::ofstream cpuMax(group / "cpu.max");
            set = static_cast<bool>(cpuMax << "100000 100000" << std::flush);
        } else {
            std::ofstream period(group / "cpu.cfs_period_us");
            std::ofstream quota(group / "cpu.cfs_quota_us");
            set = static_cast<bool>(period << "100000" << std::flush) &&
                  static_cast<bool>(quota << "100000" << std::flush);
        }
        if (!set) GTEST_SKIP() << "cannot set the CPU quota of " << group;
    }
    TempFolder dir;
    for (int i = 1; i <= 3; ++i)
        writeDng(dir.path() / "in" / ("p" + std::to_string(i) + ".dng"));
    fs::create_directories(dir.path() / "out");
    const ProgramRun run =
        runThroughShell("echo $$ > '" + (group / "cgroup.procs").string() + "' && exec \"$0\" \"$@\"",
                        {"-d", "-i", "in", "-o", "out", "--threads=0"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(threadsSaid(run), 1) << "cgroup v" << hierarchy.version << ": " << run.errors;
    // The process has left the group when it ended; the group can go.
}

} // namespace
