// List files that are not lists: binary junk, text in an unexpected encoding, and folder lines
// that would lead the import through the whole machine.

#include "filelist/list_file.h"

#include "support/filelist_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using filelist_fixtures::Lists;
using filelist_fixtures::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

TEST(ListJunk, AFileThatIsNotTextIsNoListAndImportsNothing)
{
    TempFolder tmp;
    const std::string good = tmp.file("good.cr2");
    // Each list names `good` on its first line; one control byte anywhere makes it no list.
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"a NUL after the good line", good + "\n" + std::string(1, '\0') + "\n"},
        {"a control byte in a later line", good + "\n" + tmp / "a\x01z.cr2\n"},
        {"an escape sequence", std::string(kMark) + good + "\n\x1B[2J\n"},
        {"DEL", good + "\n\x7F\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string list = tmp.write("list.txt", c.bytes);
        Lists l;
        std::string why;
        EXPECT_EQ(filelist::importList(l.ctx, list, l.progress, &why), 0);
        EXPECT_THAT(l.files.paths(), IsEmpty());
        EXPECT_EQ(why, "not a list file: " + list);
    }
    // Tabs, form feeds and CR LF are text: that list imports, and says nothing.
    const std::string tab = tmp.file("a\tz.cr2");
    const std::string list = tmp.write("fine.txt", good + "\r\n\f\r\n" + tab + "\r\n");
    Lists l;
    std::string why;
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress, &why), 2);
    EXPECT_TRUE(why.empty()) << why;
}

TEST(ListJunk, EachLineNamesItsFileByItsOwnBytes)
{
    TempFolder tmp;
    // Names on disk: UTF-8, a C1 control in UTF-8, bytes that are no UTF-8 at all.
    const std::string accented = tmp.file("caf\xC3\xA9.cr2");
    const std::string c1 = tmp.file("a\xC2\x85z.cr2");
    const std::string broken = tmp.file("bad\xFFname.cr2");
    const std::string latin = tmp.file("na\xEFve.cr2"); // a Latin-1 name on disk
    const std::string good = tmp.file("good.cr2");
    // One list written by several hands: a UTF-8 line, a Latin-1 line ("café" as E9) naming the
    // UTF-8 file, a line of raw bytes, a Latin-1 line naming a Latin-1 file, and a UTF-8 line. One
    // odd line no longer turns the others into Latin-1.
    const std::string list = tmp.write("mixed.lst", accented + "\n" + tmp / "caf\xE9.cr2\n" + c1 + "\n" +
                                                        broken + "\n" + latin + "\n" + good);
    Lists l;
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 5);
    EXPECT_THAT(l.files.paths(), ElementsAre(accented, c1, broken, latin, good))
        << "the Latin-1 line names the file already added";
}

TEST(ListJunk, ListWithoutMarkThatIsNotUtf8ReadsAsLatin1)
{
    TempFolder tmp;
    const std::string accented = tmp.file("caf\xC3\xA9.cr2"); // the name on disk is UTF-8
    const std::string good = tmp.file("good.cr2");
    // The list says "café" in Latin-1 (E9); "r\xE9sum\xE9" names nothing either way.
    const std::string list =
        tmp.write("old.lst", tmp / "caf\xE9.cr2\r\n" + good + "\r\n" + tmp / "r\xE9sum\xE9.cr2\r\n");
    Lists l;
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 2);
    EXPECT_THAT(l.files.paths(), ElementsAre(accented, good));
}

TEST(ListJunk, RelativeLinesAreTakenAgainstTheListsFolder)
{
    TempFolder tmp;
    const std::string inList = tmp.file("lists/photos/a.cr2");
    const std::string beside = tmp.file("lists/b.cr2");
    const std::string above = tmp.file("c.cr2");
    const std::string tree = tmp.file("lists/tree/d.cr2");
    const std::string list =
        tmp.write("lists/l.txt", "photos/a.cr2\n./b.cr2\n../c.cr2\ntree\n" + above + "\n");
    // The working folder is elsewhere: it plays no part.
    Lists l;
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 4);
    EXPECT_THAT(l.files.paths(), ElementsAre(inList, beside, above, tree)) << "the last line is the third";
}

TEST(ListJunk, BinaryJunkEndsQuicklyAndImportsNothing)
{
    TempFolder tmp;
    tmp.file("photo.cr2");
    // Junk that holds, among random bytes, lines naming the folder itself and the root, "." and a
    // line far longer than any path.
    std::mt19937 random(12345);
    std::string junk;
    for (int i = 0; i < 1 << 20; ++i)
        junk.push_back(static_cast<char>(random() & 0xFF));
    junk.push_back('\n');
    junk.append(tmp.path()).append("\n.\n/\n").append(200'000, 'x').push_back('\n');
    const std::string list = tmp.write("junk.txt", junk);

    Lists l;
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress, &why), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_THAT(l.files.paths(), IsEmpty());
    EXPECT_EQ(why, "not a list file: " + list);
}

// A folder on another file system than the temporary folder, or empty when there is none the
// test may write to.
std::string folderOnAnotherFileSystem(const std::string& than)
{
    struct stat here {};
    if (::stat(than.c_str(), &here) != 0) return {};
    for (const char* candidate : {"/var/tmp", "/tmp", "/run/user", "/dev/shm"}) {
        struct stat info {};
        if (::stat(candidate, &info) != 0 || info.st_dev == here.st_dev) continue;
        std::string pattern = std::string(candidate) + "/pv-listjunk-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) return pattern + "/";
    }
    return {};
}

TEST(ListJunk, FolderLineStaysOnItsFileSystem)
{
    TempFolder tmp;
    const std::string own = tmp.file("tree/a.cr2");
    const std::string elsewhere = folderOnAnotherFileSystem(tmp.path());
    if (elsewhere.empty()) GTEST_SKIP() << "no second writable file system";
    {
        std::ofstream(elsewhere + "b.cr2") << "not empty";
    }
    fs::create_directory_symlink(elsewhere, tmp / "tree/mounted");

    const std::string list = tmp.write("list.txt", tmp / "tree\n");
    Lists l;
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 1);
    EXPECT_THAT(l.files.paths(), ElementsAre(own));

    // The folder import the user starts with -i and --follow-links walks every file system below
    // its folder, as before; without it the link is not entered.
    Lists folder;
    folder.ctx.followLinks = true;
    folder.job.inputFolder = tmp / "tree/";
    EXPECT_EQ(filelist::importFolder(folder.ctx, folder.progress), 2);
    EXPECT_THAT(folder.files.paths(), ElementsAre(tmp / "tree/a.cr2", tmp / "tree/mounted/b.cr2"));
    Lists notFollowing;
    notFollowing.job.inputFolder = tmp / "tree/";
    EXPECT_EQ(filelist::importFolder(notFollowing.ctx, notFollowing.progress), 1);

    // Named itself, the other file system is walked (unless it is one of the system's trees).
    if (!elsewhere.starts_with("/dev/")) {
        const std::string direct = tmp.write("direct.txt", elsewhere + "\n");
        Lists named;
        EXPECT_EQ(filelist::importList(named.ctx, direct, named.progress), 1);
    }

    std::error_code ec;
    fs::remove_all(elsewhere, ec);
}

TEST(ListJunk, SystemTreesAreNeverWalked)
{
    TempFolder tmp;
    const std::string photo = tmp.file("tree/a.cr2");
    // /proc/self/fd/N and /dev/fd/N lead into an ordinary folder through the system trees.
    const int fd = ::open((tmp / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string number = std::to_string(fd);
    fs::create_directory_symlink("/proc", tmp / "proc-link");

    for (const std::string& line :
         {"/proc/self/fd/" + number, "/dev/fd/" + number, std::string("/proc"), std::string("/sys"),
          std::string("/dev"), std::string("//proc/./"), tmp / "proc-link"}) {
        SCOPED_TRACE(line);
        const std::string list = tmp.write("list.txt", line + "\n");
        Lists l;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    ::close(fd);

    // The ordinary spelling of the same folder imports it.
    Lists l;
    EXPECT_EQ(filelist::importList(l.ctx, tmp.write("list.txt", tmp / "tree\n"), l.progress), 1);
    EXPECT_THAT(l.files.paths(), ElementsAre(photo));
}

} // namespace
