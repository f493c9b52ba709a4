// Lines of a list that comes from no list file (standard input): each stands on its own, relative
// ones against the folder given.

#include "filelist/list_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/filelist_fixtures.h"

namespace {

using filelist_fixtures::Lists;
using filelist_fixtures::TempFolder;
using ::testing::ElementsAre;

TEST(LineImport, EachLineStandsOnItsOwn)
{
    TempFolder tmp;
    const std::string a = tmp.file("in/a.nef");
    const std::string b = tmp.file("in/b.dng");
    const std::string spaced = tmp.file("in/sp ace.cr2");
    const std::string latin = tmp.file("in/caf\xC3\xA9.arw"); // named in UTF-8 on disk
    const std::string deep = tmp.file("in/sub/deep.dng");
    tmp.file("in/notes.txt");
    Lists l;
    filelist::LineImport lines(l.ctx, tmp.path(), l.progress);
    struct Case {
        const char* line;
        int added;
    };
    const Case cases[] = {
        {"in/a.nef", 1}, // relative: against the folder given
        {"./in/b.dng", 1},
        {"  in/sp ace.cr2  ", 1}, // spaces around a line are not part of it
        {"in/caf\xE9.arw", 1},    // not UTF-8 and naming nothing: tried as Latin-1
        {"", 0},
        {"   ", 0},
        {"in/missing.dng", 0},
        {"in/notes.txt", 0}, // exists, not an input format
        {"in/sub", 1},       // a folder: every file under it
        {"in/a.nef", 0},     // already listed
    };
    for (const Case& c : cases)
        EXPECT_EQ(lines.addLine(c.line), c.added) << c.line;
    EXPECT_THAT(l.files.paths(), ElementsAre(a, b, spaced, latin, deep));
    EXPECT_EQ(l.progress.snapshot().listedCount, 5);

    // An absolute line is taken as it is, whatever folder is given.
    Lists other;
    filelist::LineImport elsewhere(other.ctx, "/nonexistent/", other.progress);
    EXPECT_EQ(elsewhere.addLine(b), 1);
    EXPECT_THAT(other.files.paths(), ElementsAre(b));
}

} // namespace
