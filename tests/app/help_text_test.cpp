/*
 * Checks the help text helpers of the cli namespace: how programName cuts an executable path down
 * to a name, with "Pixelvane" when nothing is left; how helpLines fills its 38 lines with example
 * formats drawn by a seed from the given lists; and that addedHelpLines forms an aligned block at
 * the very end of helpText.
 */
#include "cli/help_text.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(HelpText, ProgramNameIsTheExecutableWithoutFolderAndExtension)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // Only the last extension goes ("pixelvane.bin" gives "pixelvane"), a leading dot is kept
    // (".pv"), and a path ending in "/" or an empty one falls back to "Pixelvane".
    const Case cases[] = {
        {"/usr/bin/pixelvane", "pixelvane"},
        {"pixelvane", "pixelvane"},
        {"./pv", "pv"},
        {"/opt/pv/pixelvane.bin", "pixelvane"},
        {"/opt/.pv", ".pv"},
        {"/opt/pv/", "Pixelvane"},
        {"", "Pixelvane"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::programName(c.path), c.name) << c.path;
}

TEST(HelpText, ExamplesDrawFormatsFromTheEditionLists)
{
    const std::vector<std::string> inputs{"", "nef", "cr2"};
    std::set<std::string> seen;
    // Forty seeds give both non-empty input entries a chance to be drawn, while the empty entry
    // must never reach an example line.
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        const auto lines = cli::helpLines("pv", inputs, {"", "png", "jpg"}, seed);
        ASSERT_EQ(lines.size(), 38u);
        EXPECT_EQ(lines[1], "Usage: pv -i <filename> [options]");
        for (int i : {3, 4, 5}) {
            const std::string& line = lines[i];
            // "example." is 8 characters long, so the substring is the three letters of the
            // extension after it.
            const std::string ext = line.substr(line.find("example.") + 8, 3);
            EXPECT_TRUE(ext == "nef" || ext == "cr2") << line;
            seen.insert(ext);
        }
        // This line comes out the same for every seed, with png as the -c value.
        EXPECT_EQ(lines[8], "  pv -i /tmp/ -o /tmp/converted -c png --jpg-quality=95");
    }
    EXPECT_EQ(seen.size(), 2u); // both entries come up, the empty one never
}

// The block after the 38 lines: a heading, then one option a line in the layout of the lines above
// (name from column 3, description from column 29), none wider than a terminal of 80 columns.
TEST(HelpText, AddedOptionsFollowInTheSameLayout)
{
    const std::vector<std::string> added = cli::addedHelpLines();
    ASSERT_GE(added.size(), 4u);
    EXPECT_EQ(added[0], " ");
    EXPECT_EQ(added[1], "Further options:");
    EXPECT_EQ(added[2], " ");
    std::set<std::string> names;
    for (std::size_t i = 3; i < added.size(); ++i) {
        const std::string& line = added[i];
        SCOPED_TRACE(line);
        EXPECT_LT(line.size(), 80u);
        // ASSERT ends the test on a short line, so the reads of line[27] and line[28] below never
        // run past the string.
        ASSERT_GT(line.size(), 28u);
        EXPECT_EQ(line.substr(0, 2), "  ");
        EXPECT_NE(line[2], ' ');
        EXPECT_EQ(line[27], ' ');
        EXPECT_NE(line[28], ' ');
        // The name runs from column 2 to the first space or "=", so "--threads=NUM" is recorded as
        // "--threads".
        names.insert(line.substr(2, line.find_first_of(" =", 2) - 2));
    }
    for (const char* option :
         {"--threads", "--fast-downscale", "--report", "--skip-existing", "--shard", "--shard-count",
          "--strict", "--keep-damaged", "--max-megapixels", "--follow-links"})
        EXPECT_EQ(names.count(option), 1u) << option;
    const std::string text = cli::helpText("pv");
    EXPECT_TRUE(text.ends_with(added.back() + "\n"));
}

} // namespace
