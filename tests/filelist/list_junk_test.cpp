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

TEST(ListJunk, LinesThatAreNotTextNameNothing)
{
    TempFolder tmp;
    const std::string good = tmp.file("good.cr2");
    // Files whose names hold what a text line must not: each exists, so only the line check
    // keeps it out.
    const std::string control = tmp.file("a\x01z.cr2");
    const std::string escape = tmp.file("a\x1B[2Jz.cr2");
    const std::string del = tmp.file("a\x7Fz.cr2");
    const std::string c1 = tmp.file("a\xC2\x85z.cr2");     // U+0085 in UTF-8
    const std::string broken = tmp.file("a\xFF\xFEz.cr2"); // not UTF-8 at all
    const std::string tab = tmp.file("a\tz.cr2");          // TAB is text
    const std::string accented = tmp.file("caf\xC3\xA9.cr2");

    const std::string list =
        tmp.write("list.txt", std::string(kMark) + control + "\n" + escape + "\n" + del + "\n" + c1 + "\n" +
                                  broken + "\n" + tab + "\n" + good + "\n" + accented + "\n");
    Lists l;
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 3);
    EXPECT_THAT(l.files.paths(), ElementsAre(tab, good, accented));
    EXPECT_EQ(l.progress.currentIndex, 3) << "skipped lines are not entries";
}

TEST(ListJunk, ListWithoutMarkThatIsNotUtf8ReadsAsLatin1)
{
    TempFolder tmp;
    const std::string accented = tmp.file("caf\xC3\xA9.cr2"); // the name on disk is UTF-8
    const std::string good = tmp.file("good.cr2");
    const std::string c1 = tmp.file("a\xC2\x85z.cr2");
    // The list says "café" in Latin-1 (E9). 85 is a control character in Latin-1: the line that
    // holds it would name U+0085 and is junk.
    const std::string list =
        tmp.write("old.lst", tmp / "caf\xE9.cr2\r\n" + good + "\r\n" + tmp / "a\x85z.cr2\r\n");
    Lists l;
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 2);
    EXPECT_THAT(l.files.paths(), ElementsAre(accented, good));
}

TEST(ListJunk, BinaryJunkEndsQuicklyAndImportsNothing)
{
    TempFolder tmp;
    tmp.file("photo.cr2");
    // Junk that holds, among random bytes, lines naming the folder itself and the root, one with a
    // NUL in front of them, and a line far longer than any path.
    std::mt19937 random(12345);
    std::string junk;
    for (int i = 0; i < 1 << 20; ++i)
        junk.push_back(static_cast<char>(random() & 0xFF));
    junk.push_back('\n');
    junk.push_back('\0');
    junk.append(tmp.path()).append("\n\x01/\n").append(200'000, 'x').push_back('\n');
    const std::string list = tmp.write("junk.txt", junk);

    Lists l;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(filelist::importList(l.ctx, list, l.progress), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_THAT(l.files.paths(), IsEmpty());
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
