// The bash completion offers for -i what the program takes as input: folders, list files and the
// files of the accepted input extensions, in any letter case; its list of them is the registry's.
#include "engine/output/format_registry.h"
#include "support/app_run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kCompletion = PIXELVANE_TESTS_DIR "/../src/app/pixelvane.bash-completion";

// The words of the completion's `local extensions="..."` list, in order.
std::vector<std::string> completionExtensions()
{
    std::ifstream in(kCompletion);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string opening = "local extensions=\"";
    const std::size_t start = text.find(opening);
    if (start == std::string::npos) return {};
    const std::size_t end = text.find('"', start + opening.size());
    std::istringstream words(text.substr(start + opening.size(), end - start - opening.size()));
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// What the completion offers for `line` typed in `folder`, sorted.
std::set<std::string> offered(const std::filesystem::path& folder, const std::string& line)
{
    testsupport::TempFolder scratch;
    const std::string script = (scratch.path() / "complete.sh").string();
    std::ofstream(script) << "cd '" << folder.string() << "' && source '" << kCompletion << "'\n"
                          << "COMP_LINE='" << line << "'\nCOMP_POINT=${#COMP_LINE}\n_pixelvane\n"
                          << "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::set<std::string> words;
    FILE* pipe = ::popen(("bash '" + script + "' 2>&1").c_str(), "r");
    if (!pipe) return words;
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    ::pclose(pipe);
    std::istringstream lines(out);
    for (std::string word; std::getline(lines, word);)
        if (!word.empty()) words.insert(word);
    return words;
}

TEST(Completion, ItsInputExtensionsAreTheAcceptedOnes)
{
    const engine::FormatRegistry registry = engine::buildFormatRegistry();
    EXPECT_EQ(completionExtensions(), registry.acceptedInputExtensions);
}

TEST(Completion, InputOffersFoldersListFilesAndPhotosOnly)
{
    testsupport::TempFolder dir;
    for (const char* name : {"IMG_0001.CR3", "IMG_0002.cr2", "shot.NeFx", "notes.txt", "list.LST",
                             "photo.jpg", "README", "IMG_0003.CR3.bak"})
        std::ofstream(dir.path() / name) << "x";
    std::filesystem::create_directory(dir.path() / "more.d");
    const std::set<std::string> inputs = {"IMG_0001.CR3", "IMG_0002.cr2", "shot.NeFx",
                                          "notes.txt",    "list.LST",     "more.d"};
    EXPECT_EQ(offered(dir.path(), "pixelvane -i "), inputs);
    EXPECT_EQ(offered(dir.path(), "pixelvane -i IMG"),
              (std::set<std::string>{"IMG_0001.CR3", "IMG_0002.cr2"}));
    // The output takes any name.
    EXPECT_EQ(offered(dir.path(), "pixelvane -o IMG_0003").count("IMG_0003.CR3.bak"), 1u);
}

} // namespace
