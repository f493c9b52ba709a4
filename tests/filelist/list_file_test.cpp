/*
 * Tests exportList, importList and countListLines against real files in a temporary folder. Each
 * test builds a Lists fixture and checks the list contents it ends with, plus the progress
 * snapshot's listedCount and currentIndex. Export writes the mark, then each row ended by CR LF;
 * import reads lines back in file order and feeds each one through the same adding rules as single
 * files and folders. Stops come from progress.cancel(), called before a call or from desktopHook
 * while entries are stored. Failed writes are forced with faults::FileSizeLimit and folder
 * permissions, and must leave the earlier list and no temporary file.
 */
#include "filelist/list_file.h"

#include "support/fault_fixtures.h"
#include "support/filelist_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using filelist_fixtures::readBytes;
using filelist_fixtures::TempFolder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// The UTF-8 byte order mark; export writes it first, and the byte comparisons below expect it at
// the start of every list written.
constexpr std::string_view kMark = "\xEF\xBB\xBF";

using filelist_fixtures::Lists;

TEST(ListFile, ExportThenImportRestoresThePathsInOrder)
{
    TempFolder tmp;
    // Names chosen so that neither name order nor creation order gives the list order.
    const std::vector<std::string> rows = {tmp.file("b/zeta.cr2"), tmp.file("a/ALPHA.NEF"),
                                           tmp.file("c/mid dle.dng"), tmp.file("b/Ünïcode ✓.arw")};
    const std::string list = tmp / "list.txt";

    Lists out;
    // Both counters reach 4 during the export, one per row written.
    EXPECT_EQ(filelist::exportList(list, rows, out.progress), 4);
    EXPECT_EQ(out.progress.snapshot().listedCount, 4);
    EXPECT_EQ(out.progress.snapshot().currentIndex, 4);

    std::string expected(kMark);
    for (const std::string& r : rows)
        expected += r + "\r\n";
    // The last row also ends with CR LF, so the expected size is the mark plus each row plus two
    // bytes.
    EXPECT_EQ(readBytes(list), expected) << "mark, then every row ended by CR LF, the last included";

    Lists in;
    EXPECT_EQ(filelist::importList(in.ctx, list, in.progress), 4);
    // The rows' order is neither name nor creation order, so matching it shows import keeps the
    // file's line order.
    EXPECT_THAT(in.files.paths(), ElementsAreArray(rows));
    EXPECT_EQ(in.progress.snapshot().currentIndex, 4);
    EXPECT_EQ(in.progress.snapshot().listedCount, 4);
    // The list file is still the same size after the import, so the import did not rewrite it.
    EXPECT_EQ(fs::file_size(list), expected.size()) << "importing leaves the list alone";
}

TEST(ListFile, ImportReadsEveryLineEndingAndByteOrderMark)
{
    TempFolder tmp;
    const std::string a = tmp.file("a.cr2");
    const std::string b = tmp.file("b.cr2");
    const std::string c = tmp.file("c.cr2");
    struct Case {
        const char* name;
        std::string text;
    };
    // Every case names the same three files: a lone CR ends a line as LF does, CR LF counts as one
    // ending, and blank or space-only lines add nothing.
    const Case cases[] = {
        {"CR LF", a + "\r\n" + b + "\r\n" + c + "\r\n"},
        {"LF", a + "\n" + b + "\n" + c + "\n"},
        {"CR", a + "\r" + b + "\r" + c + "\r"},
        {"mixed", a + "\r\n" + b + "\r" + c + "\n"},
        {"last line without ending", a + "\n" + b + "\n" + c},
        {"last line without ending, CR", a + "\r" + b + "\r" + c},
        {"UTF-8 mark", std::string(kMark) + a + "\r\n" + b + "\r\n" + c},
        {"blank lines and spaces", "\r\n\n   \n  " + a + "   \r\n\r\n" + b + "\n \n" + c + " "},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        const std::string list = tmp.write("list.txt", cs.text);
        Lists l;
        EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 3);
        EXPECT_THAT(l.files.paths(), ElementsAre(a, b, c));
        // Blank lines do not move currentIndex, so it stays at 3 in every case.
        EXPECT_EQ(l.progress.snapshot().currentIndex, 3) << "only lines naming something are counted";
    }
}

TEST(ListFile, SkipsLinesNamingNothingAndCountsOnlyAddedFiles)
{
    TempFolder tmp;
    const std::string good = tmp.file("good.cr2");
    const std::string jpeg = tmp.file("photo.jpg");
    // Traced: the two tab lines name no file and the missing line names nothing, so none of them
    // count. The JPEG line counts but is refused. The first plain good line adds and counts, and
    // the repeat counts only. That gives currentIndex 3, listedCount 1 and a return of 1.
    const std::string list = tmp.write("list.lst", good + "\t\n"            // a tab stays part of the path
                                                       + "\t" + good + "\n" // on either side
                                                       + tmp / "missing.cr2" + "\n" //
                                                       + jpeg + "\n"   // exists, refused by extension
                                                       + good + "\n"   // added
                                                       + good + "\n"); // exists, already there
    Lists l;
    // The return value is files added, not lines read.
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 1);
    EXPECT_THAT(l.files.paths(), ElementsAre(good));
    EXPECT_EQ(l.progress.snapshot().currentIndex, 3) << "the JPEG line and both lines naming good.cr2";
    EXPECT_EQ(l.progress.snapshot().listedCount, 1);
}

TEST(ListFile, AFolderLineImportsItsWholeTree)
{
    TempFolder tmp;
    tmp.file("shots/a.cr2");
    tmp.file("shots/one/b.nef");
    tmp.file("shots/one/two/c.dng");
    tmp.file("shots/one/two/three/d.arw");
    tmp.file("shots/one/two/three/readme.txt");
    const std::string single = tmp.file("single.cr2");
    // The folder line has no slash, yet entries still come out as folder + "/name".
    std::string folder = tmp / "shots"; // without its slash
    const std::string list = tmp.write("list.txt", folder + "\n" + single + "\n");

    Lists l;
    // Sub-folders are worked out against this folder. So c.dng under shots/one/two/ gets "two/",
    // and single.cr2, outside it, gets "". readme.txt is refused by its extension, so five files
    // are added.
    l.job.inputFolder = tmp / "shots/one/"; // the last folder import decides the sub-folders
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 5);
    EXPECT_THAT(l.files.paths(),
                ElementsAre(folder + "/a.cr2", folder + "/one/b.nef", folder + "/one/two/c.dng",
                            folder + "/one/two/three/d.arw", single));
    EXPECT_EQ(l.files.find(folder + "/one/two/c.dng")->subfolder, "two/");
    EXPECT_EQ(l.files.find(single)->subfolder, "");
    // The folder line adds four files but moves currentIndex by one.
    EXPECT_EQ(l.progress.snapshot().currentIndex, 2) << "one per line, not per file";
}

TEST(ListFile, AUtf16ListImportsNothingAndScansNoFolder)
{
    TempFolder tmp;
    const std::string photo = tmp.file("photo.cr2");
    tmp.file("root-marker.cr2");
    // The lambda puts the mark first, then widens each byte to two with a NUL. The NUL goes after
    // the byte for little-endian and before it for big-endian.
    auto utf16 = [](std::string_view mark, const std::string& text, bool bigEndian) {
        std::string out(mark);
        for (const char ch : text) {
            out += bigEndian ? std::string{'\0', ch} : std::string{ch, '\0'};
        }
        return out;
    };
    // Read as UTF-8, each line starts with the folder's first byte and then a NUL: a system call
    // would see "/" and a careless import would scan the whole disk.
    const std::string text = photo + "\r\n" + tmp.path() + "\r\n";
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "UTF-16 BE" : "UTF-16 LE");
        const std::string list =
            tmp.write("unicode.txt", utf16(bigEndian ? "\xFE\xFF" : "\xFF\xFE", text, bigEndian));
        Lists l;
        EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 0);
        EXPECT_THAT(l.files.paths(), IsEmpty());
        EXPECT_EQ(l.progress.snapshot().currentIndex, 0);
    }
}

TEST(ListFile, ImportStopsBetweenLines)
{
    TempFolder tmp;
    const std::string a = tmp.file("a.cr2");
    const std::string b = tmp.file("b.cr2");
    const std::string c = tmp.file("c.cr2");
    const std::string list = tmp.write("list.txt", a + "\n" + b + "\n" + c + "\n");

    Lists l;
    // The hook runs as each entry is stored. Cancelling on b keeps a and b, and the third line is
    // never added.
    l.files.desktopHook = [&](const std::string& path) {
        if (path == b) {
            l.progress.cancel();
        }
    };
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 2);
    EXPECT_THAT(l.files.paths(), ElementsAre(a, b)) << "entries added before the stop stay";
    EXPECT_EQ(l.progress.snapshot().listedCount, 2);
}

TEST(ListFile, ImportOfAMissingListAddsNothing)
{
    TempFolder tmp;
    // Three kinds of path give no readable list: a missing file, a folder and an empty path. In
    // each case listedCount, set to 3 beforehand, is left untouched.
    for (const std::string& list : {tmp / "none.txt", tmp.folder("dir.txt"), std::string()}) {
        Lists l;
        l.progress.setListedCount(3);
        EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 0) << list;
        EXPECT_EQ(l.progress.snapshot().listedCount, 3);
    }
}

TEST(ListFile, ImportRunsOnAThreadOfTheCallers)
{
    TempFolder tmp;
    const std::string list = tmp.write("list.txt", tmp.file("a.cr2") + "\n" + tmp.file("b.cr2"));
    Lists l;
    l.job.inputFile = list;
    std::thread worker([&] { filelist::importList(l.ctx, l.job.inputFile, l.progress); });
    worker.join();
    EXPECT_EQ(l.progress.snapshot().listedCount, 2);
}

TEST(ListExport, StoppedBeforeTheFirstRowLeavesOnlyTheMark)
{
    TempFolder tmp;
    const std::string list = tmp.write("list.txt", "old content\r\n");
    Lists l;
    // Even when cancelled before the call, the export still replaces the old content, leaving only
    // the mark.
    l.progress.cancel();
    const std::vector<std::string> rows = {"/a.cr2", "/b.cr2"};
    EXPECT_EQ(filelist::exportList(list, rows, l.progress), 0);
    EXPECT_EQ(readBytes(list), kMark);
    EXPECT_EQ(l.progress.snapshot().currentIndex, 0);
}

TEST(ListExport, SkipsRowsThatCannotBeALine)
{
    TempFolder tmp;
    const std::string list = tmp / "list.txt";
    // A row holding LF, CR or NUL cannot be one line. The NUL row is built with an explicit length
    // of 9 so the NUL stays in the string, while tabs and spaces are allowed.
    const std::vector<std::string> rows = {"/a.cr2", "/new\nline.cr2", "/carriage\rreturn.cr2",
                                           std::string("/nul\0.cr2", 9), "/ spaces and\ttabs .cr2"};
    Lists l;
    EXPECT_EQ(filelist::exportList(list, rows, l.progress), 2);
    EXPECT_EQ(readBytes(list), std::string(kMark) + "/a.cr2\r\n/ spaces and\ttabs .cr2\r\n");
    // currentIndex counts all five rows examined; listedCount counts only the two written.
    EXPECT_EQ(l.progress.snapshot().currentIndex, 5) << "every row was taken";
    EXPECT_EQ(l.progress.snapshot().listedCount, 2);
}

TEST(ListExport, ReplacesAnExistingListAndLeavesNoTemporaryFile)
{
    TempFolder tmp;
    const std::string list = tmp.write("list.txt", std::string(1000, 'x'));
    Lists l;
    const std::vector<std::string> rows = {"/only.cr2"};
    EXPECT_EQ(filelist::exportList(list, rows, l.progress), 1);
    EXPECT_EQ(readBytes(list), std::string(kMark) + "/only.cr2\r\n");
    // After the replacement, listing the folder finds list.txt alone, so no temporary file was
    // left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ElementsAre("list.txt"));
}

TEST(ListExport, AListThatCannotBeCreatedExportsNothing)
{
    TempFolder tmp;
    Lists l;
    l.progress.setListedCount(7);
    const std::vector<std::string> rows = {"/a.cr2"};
    // A missing parent folder and a path that is itself a folder both return 0, and listedCount
    // stays at 7.
    EXPECT_EQ(filelist::exportList(tmp / "no/such/folder/list.txt", rows, l.progress), 0);
    EXPECT_EQ(filelist::exportList(tmp.folder("a-folder"), rows, l.progress), 0);
    EXPECT_EQ(l.progress.snapshot().listedCount, 7);
    EXPECT_TRUE(fs::is_directory(tmp / "a-folder"));
}

// A write that fails part of the way (the disk fills up) keeps the previous list whole; before,
// a folder that refused the temporary file made the export truncate the list in place.
TEST(ListExport, AFailedWriteKeepsThePreviousListAndSaysWhy)
{
    TempFolder tmp;
    const std::string list = tmp.write("list.txt", "old content\r\n");
    // Each row is 46 bytes plus CR LF, so 20000 rows make 960000 bytes, far over the 80 KiB limit
    // set below. The write fails part of the way through.
    const std::vector<std::string> rows(20000, "/photos/a-rather-long-folder-name/IMG_0001.CR2");
    Lists l;
    std::string why;
    {
        // The limit lives only inside this block, so the checks and the permission case that
        // follow run without it.
        const faults::FileSizeLimit limit(80 * 1024);
        EXPECT_EQ(filelist::exportList(list, rows, l.progress, &why), 0);
    }
    // why receives the system's error text for the failed write.
    EXPECT_EQ(why, "File too large");
    EXPECT_EQ(readBytes(list), "old content\r\n");
    EXPECT_THAT(faults::temporaryFilesIn(tmp.path()), IsEmpty());
    EXPECT_EQ(l.progress.snapshot().convertedCount, 0);

    if (::geteuid() != 0) { // permissions do not bind root
        // Owner read and search only forbids creating files in the folder. Full rights come back
        // before the checks so the temporary folder can still be removed.
        fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(filelist::exportList(list, rows, l.progress, &why), 0);
        fs::permissions(tmp.path(), fs::perms::owner_all);
        EXPECT_EQ(why, "Permission denied");
        EXPECT_EQ(readBytes(list), "old content\r\n");
    }
}

TEST(ListLines, CountsLineFeedsPlusOne)
{
    TempFolder tmp;
    // Only LF bytes are counted, plus one: an empty file gives 1, "a\r\nb" gives 2, a trailing CR
    // LF gives 3, CR-only text gives 1 and 200000 LFs give 200001. A missing file gives 0.
    EXPECT_EQ(filelist::countListLines(tmp.write("empty.txt", "")), 1);
    EXPECT_EQ(filelist::countListLines(tmp.write("two.txt", "a\r\nb")), 2);
    EXPECT_EQ(filelist::countListLines(tmp.write("ended.txt", "a\r\nb\r\n")), 3);
    EXPECT_EQ(filelist::countListLines(tmp.write("cr.txt", "a\rb\r")), 1) << "counts LF bytes only";
    EXPECT_EQ(filelist::countListLines(tmp.write("big.txt", std::string(200000, '\n'))), 200001);
    EXPECT_EQ(filelist::countListLines(tmp / "missing.txt"), 0);
}

} // namespace
