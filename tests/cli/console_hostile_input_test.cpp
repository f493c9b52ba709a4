// Runs the built program with inputs an attacker or an unlucky user might give it: masks that
// point elsewhere and standard input that never ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_run_program.h"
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
using clitest::withHeading;

// Every regular file below `folder` except the program's own runtime and config folders.
Lines userFilesBelow(const fs::path& folder)
{
    Lines files = filesBelow(folder);
    std::erase_if(files, [](const std::string& f) {
        return f.find(".runtime/") != std::string::npos || f.find(".config/") != std::string::npos;
    });
    return files;
}

TEST(HostileInput, MaskThatLeavesTheOutputFolderWritesNothingThere)
{
    // top/victim.txt lies two folders above the output folder top/work/out/.
    TempFolder top;
    const fs::path work = top.path() / "work";
    fixtures::TestDngOptions dng;
    dng.width = 48;
    dng.height = 32;
    fs::create_directories(work / "in" / "sub");
    fs::create_directories(work / "out");
    ASSERT_TRUE(fixtures::writeTestDng((work / "in" / "sub" / "a.dng").string(), dng));
    clitest::writeFile(top.path() / "victim.txt", "precious");
    const std::string absolute = (top.path() / "abs_%filename%.%ext%").string();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string profile; // written to work/p.ini and named by --profile when not empty
    };
    const Case cases[] = {
        {"plain climb", {"--filename-mask=../../victim.txt"}, {}},
        {"climb with tokens", {"--filename-mask=../../x_%filename%.%ext%"}, {}},
        {"climb past the kept sub-folder", {"--filename-mask=../../../victim.txt"}, {}},
        {"absolute path", {"--filename-mask=" + absolute}, {}},
        {"folder in the mask", {"--filename-mask=sub/%filename%.%ext%"}, {}},
        {"dot-dot alone", {"--filename-mask=.."}, {}},
        {"from a profile", {}, "[CLI]\n--filename-mask = ../../victim.txt\n"},
        {"quoted in a profile", {}, "[CLI]\n--FILENAME-MASK = \"../../x_%filename%.%ext%\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-i", "in", "-o", "out"};
        args.insert(args.end(), c.arguments.begin(), c.arguments.end());
        if (!c.profile.empty()) {
            clitest::writeFile(work / "p.ini", c.profile);
            args.push_back("--profile=p.ini");
        }

        const ProgramRun run = runProgram(args, work);
        // The file fails: nothing is converted, whatever the closing lines say about it.
        const Lines start = withHeading(
            {"Preparing...", "Importing...", "Import complete, new files added: 1", "Converting..."});
        ASSERT_GE(run.lines.size(), start.size());
        EXPECT_EQ(Lines(run.lines.begin(), run.lines.begin() + static_cast<std::ptrdiff_t>(start.size())),
                  start);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(filelist_fixtures::readBytes((top.path() / "victim.txt").string()), "precious");
        Lines expected = {"victim.txt", "work/in/sub/a.dng"};
        if (!c.profile.empty()) expected.push_back("work/p.ini");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(userFilesBelow(top.path()), expected);
        fs::remove(work / "p.ini");
    }

    // The same run with a harmless mask writes into the kept sub-folder: the setup itself works.
    const ProgramRun fine =
        runProgram({"-i", "in", "-o", "out", "--filename-mask=..x_%filename%.%ext%"}, work);
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(filesBelow(work / "out"), Lines{"sub/..x_a.jpg"});
}

TEST(HostileInput, PauseTakesAnyByteOfAnEndlessInputAsTheKey)
{
    TempFolder dir;
    const fs::path runtime = dir.path() / ".runtime";
    fs::create_directories(runtime);
    // The shell only puts /dev/zero on standard input and then becomes the program.
    const testsupport::ProgramRun run = testsupport::runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" < /dev/zero", PIXELVANE_BINARY, "-i", "nowhere", "-p"},
        {"XDG_RUNTIME_DIR=" + runtime.string(), "XDG_CONFIG_HOME=" + (dir.path() / ".config").string()},
        std::chrono::seconds(10), dir.path());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(run.out.ends_with("Error: Invalid input folder\nPress any key to exit.\n")) << run.out;
}

} // namespace
