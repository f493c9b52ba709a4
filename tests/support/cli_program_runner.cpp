/*
 * Helpers for transcript tests of the console program. runProgram starts the binary named by
 * PIXELVANE_BINARY through testsupport::runProgram in a given folder, after creating the XDG
 * runtime and config folders under it, and turns the result into output lines, error text and exit
 * status. splitLines is the shared line splitter for standard output and for debug error text; the
 * other helpers build expected transcripts and input files and list what a run left behind.
 */
#include "support/cli_program_runner.h"

#include <gtest/gtest.h>

#include "support/engine_dng_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace clitest {

Lines withHeading(std::initializer_list<std::string> lines)
{
    // The fourth heading line is a single space, not an empty string, so expected transcripts
    // contain it as " ".
    Lines all = {"Pixelvane 2.8", "(c) 2009-2026 Vorndale", "https://www.vorndale.com/pixelvane", " "};
    all.insert(all.end(), lines);
    return all;
}

Lines filesBelow(const fs::path& folder)
{
    Lines files;
    // If the folder cannot be opened, the error_code constructor yields the end iterator and the
    // list is empty instead of throwing.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), folder).string());
    // Sorting makes the list independent of directory iteration order, so it can be compared with
    // an expected list written in sorted order.
    std::sort(files.begin(), files.end());
    return files;
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    // Existing folders are accepted; a failure to create one throws.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void writeDng(const fs::path& path, int width)
{
    fs::create_directories(path.parent_path());
    fixtures::TestDngOptions dng;
    dng.width = width;
    dng.height = 32;
    // ADD_FAILURE marks the calling test failed but lets it continue.
    if (!fixtures::writeTestDng(path.string(), dng)) ADD_FAILURE() << "cannot write " << path;
}

Lines splitLines(const std::string& text)
{
    Lines lines;
    std::size_t start = 0;
    // Example: "a\nb" gives {"a", "b"}, "a\n" gives only {"a"} with no empty last line, "\n\n"
    // gives two empty lines, and empty text gives none.
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

ProgramRun runProgram(const std::vector<std::string>& arguments, const fs::path& workingFolder)
{
    const fs::path runtime = workingFolder / ".runtime";
    const fs::path config = workingFolder / ".config";
    // Both folders are created before the run and reused if present; any files written to them
    // appear in filesBelow(workingFolder) under .runtime and .config.
    fs::create_directories(runtime);
    fs::create_directories(config);

    const testsupport::ProgramRun child =
        testsupport::runProgram(PIXELVANE_BINARY, arguments,
                                {"XDG_RUNTIME_DIR=" + runtime.string(), "XDG_CONFIG_HOME=" + config.string()},
                                std::chrono::seconds(120), workingFolder);
    // Only the exit status is kept, so a program that was killed or timed out shows up as status
    // -1.
    ProgramRun run;
    run.status = child.exitStatus;
    run.lines = splitLines(child.out);
    run.errors = child.err;
    return run;
}

Lines debugErrorLines(const std::string& errors)
{
    Lines lines;
    // Only lines that begin exactly with "Threads: " are dropped; each kept line is moved out of
    // the temporary vector that splitLines returned.
    for (std::string& line : splitLines(errors))
        if (!line.starts_with("Threads: ")) lines.push_back(std::move(line));
    return lines;
}

} // namespace clitest
