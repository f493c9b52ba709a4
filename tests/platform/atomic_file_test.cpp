// The atomic writer: the target holds the old file or the complete new one, whatever fails; the
// temporary files of a killed writer are removed by the next one, those of a living one never.
#include "platform/atomic_file.h"
#include "platform/stop_request.h"

#include "support/app_run_program.h"
#include "support/fault_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
using faults::fileBytes;
using faults::temporaryFilesIn;
using testsupport::TempFolder;

void writePlain(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

fs::perms modeOf(const fs::path& path)
{
    return fs::status(path).permissions() & fs::perms::all;
}

// 300 KB that compress to nothing: large enough to cross every limit below.
const std::string kNewContent(300 * 1024, 'n');

TEST(AtomicFile, ReplacesTheTargetWholeKeepingItsModeAndLeavesNothingElse)
{
    TempFolder dir;
    const fs::path target = dir.path() / "out.jpg";
    writePlain(target, std::string(500000, 'o')); // longer than what replaces it
    ::chmod(target.c_str(), 0640);
    {
        platform::AtomicFile file(target.string());
        ASSERT_EQ(file.error(), 0);
        // Written beside the target under the writer's own name; the target is untouched so far.
        const fs::path temp = file.temporaryPath();
        EXPECT_EQ(temp.parent_path(), dir.path());
        EXPECT_TRUE(platform::isTemporaryFileName(temp.filename().string()));
        EXPECT_TRUE(file.write("new "));
        EXPECT_TRUE(file.write(std::string_view("content")));
        EXPECT_EQ(fileBytes(target).size(), 500000u);
        EXPECT_EQ(file.commit(), 0);
        EXPECT_FALSE(fs::exists(temp));
    }
    EXPECT_EQ(fileBytes(target), "new content");
    EXPECT_EQ(modeOf(target), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

    // Replaced by root, a user's file stays that user's.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
        ASSERT_EQ(platform::writeFileAtomically(target.string(), "by root"), 0);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }

    // A new file takes its mode from the umask, as any other created file would.
    const mode_t oldMask = ::umask(027);
    EXPECT_EQ(platform::writeFileAtomically((dir.path() / "fresh.txt").string(), "x"), 0);
    ::umask(oldMask);
    EXPECT_EQ(modeOf(dir.path() / "fresh.txt"),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(AtomicFile, WithoutCommitNothingChanges)
{
    TempFolder dir;
    const fs::path target = dir.path() / "list.txt";
    writePlain(target, "old");
    {
        platform::AtomicFile file(target.string());
        EXPECT_TRUE(file.write(kNewContent));
    }
    EXPECT_EQ(fileBytes(target), "old");
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

TEST(AtomicFile, SymbolicLinkIsReplacedOrFollowedAsAsked)
{
    TempFolder dir;
    fs::create_directory(dir.path() / "real");
    const fs::path far = dir.path() / "real" / "config.ini";
    const fs::path link = dir.path() / "config.ini";
    writePlain(far, "far");
    fs::create_symlink(far, link);

    platform::AtomicWriteOptions follow;
    follow.followSymlink = true;
    ASSERT_EQ(platform::writeFileAtomically(link.string(), "followed", follow), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fileBytes(far), "followed");
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
    EXPECT_TRUE(temporaryFilesIn(dir.path() / "real").empty());

    ASSERT_EQ(platform::writeFileAtomically(link.string(), "replaced"), 0);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(fileBytes(link), "replaced");
    EXPECT_EQ(fileBytes(far), "followed");
}

// Every way the write can fail: the error comes back, the old file stays byte for byte, and no
// temporary file is left.
TEST(AtomicFile, EveryFailureKeepsTheOldFileAndRemovesTheTemporary)
{
    struct Case {
        const char* name;
        int expected;
        // Prepares the failure around the write of `target` (in a folder of its own) and does it.
        std::function<int(const fs::path& target, bool& skipped)> write;
    };
    const auto plainWrite = [](const fs::path& target, const platform::AtomicWriteOptions& options = {}) {
        return platform::writeFileAtomically(target.string(), kNewContent, options);
    };
    const Case cases[] = {
        {"file size limit halfway through the write", EFBIG,
         [&](const fs::path& target, bool&) {
             const faults::FileSizeLimit limit(80 * 1024);
             return plainWrite(target);
         }},
        {"disk full (a 1 MiB tmpfs with 80 KiB free)", ENOSPC,
         [&](const fs::path& target, bool& skipped) {
             faults::ScratchMount disk(1024 * 1024);
             if (!disk.mounted()) return skipped = true, 0;
             const fs::path inside = disk.path() / target.filename();
             fs::copy_file(target, inside);
             if (!faults::fillLeaving(disk.path(), 80 * 1024)) return skipped = true, 0;
             const int error = plainWrite(inside);
             EXPECT_EQ(fileBytes(inside), "the previous good file");
             EXPECT_TRUE(temporaryFilesIn(disk.path()).empty());
             return error;
         }},
        {"read-only file system", EROFS,
         [&](const fs::path& target, bool& skipped) {
             faults::ScratchMount disk(1024 * 1024);
             if (!disk.mounted()) return skipped = true, 0;
             const fs::path inside = disk.path() / target.filename();
             fs::copy_file(target, inside);
             if (!disk.makeReadOnly()) return skipped = true, 0;
             const int error = plainWrite(inside);
             EXPECT_EQ(fileBytes(inside), "the previous good file");
             return error;
         }},
        {"folder that refuses new names", EACCES,
         [&](const fs::path& target, bool& skipped) {
             if (::geteuid() == 0) return skipped = true, 0; // permissions do not bind root
             ::chmod(target.parent_path().c_str(), 0555);
             const int error = plainWrite(target);
             ::chmod(target.parent_path().c_str(), 0755);
             return error;
         }},
        {"folder missing", ENOENT,
         [&](const fs::path& target, bool&) {
             return plainWrite(target.parent_path() / "gone" / "photo.jpg");
         }},
        {"target is a folder", EISDIR,
         [&](const fs::path& target, bool&) {
             fs::create_directory(target.parent_path() / "folder");
             return plainWrite(target.parent_path() / "folder");
         }},
        {"stop requested before the rename", ECANCELED,
         [&](const fs::path& target, bool&) {
             platform::AtomicWriteOptions options;
             options.abandonOnStop = true;
             platform::AtomicFile file(target.string(), options);
             file.write(kNewContent);
             platform::requestStop();
             const int error = file.commit();
             platform::clearStopRequest();
             return error;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path target = dir.path() / "photo.jpg";
        writePlain(target, "the previous good file");
        bool skipped = false;
        const int error = c.write(target, skipped);
        if (skipped) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this machine cannot set it up\n";
            continue;
        }
        EXPECT_EQ(error, c.expected) << std::strerror(error);
        EXPECT_EQ(fileBytes(target), "the previous good file");
        EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
    }
}

TEST(AtomicFile, StopRequestsOnlyMatterWhenAsked)
{
    TempFolder dir;
    platform::requestStop();
    EXPECT_EQ(platform::writeFileAtomically((dir.path() / "config.ini").string(), "saved"), 0);
    platform::clearStopRequest();
    EXPECT_EQ(fileBytes(dir.path() / "config.ini"), "saved");
}

// A child that starts writing `target` and reports when its temporary file exists; it then
// waits to be killed.
pid_t startWriterThatHangs(const fs::path& target)
{
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        platform::AtomicFile file(target.string());
        file.write("half of it");
        const char ok = file.error() == 0 ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    (void)::read(ready[0], &ok, 1);
    ::close(ready[0]);
    if (ok != 'y' && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void endChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The queue commits behind the caller in the order given: until its result is read, a target may
// still hold its old file, never a part of the new one; a commit that fails (the name is taken by
// a folder) gives its errno, keeps the old content and removes its temporary file.
TEST(CommitQueue, CommitsInOrderWithEachResult)
{
    TempFolder dir;
    writePlain(dir.path() / "a.jpg", "old a");
    fs::create_directories(dir.path() / "b.jpg" / "inside");
    std::vector<std::future<int>> results;
    {
        platform::CommitQueue queue;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            auto file = std::make_unique<platform::AtomicFile>((dir.path() / name).string());
            ASSERT_TRUE(file->write(std::string(name) + " new"));
            results.push_back(queue.commitLater(std::move(file)));
        }
        EXPECT_EQ(results[0].get(), 0);
        EXPECT_EQ(fileBytes(dir.path() / "a.jpg"), "a.jpg new");
        EXPECT_EQ(results[1].get(), EISDIR);
        EXPECT_TRUE(fs::is_directory(dir.path() / "b.jpg"));
        // c.jpg is left to the queue's end: destroying the queue finishes it.
    }
    EXPECT_EQ(results[2].get(), 0);
    EXPECT_EQ(fileBytes(dir.path() / "c.jpg"), "c.jpg new");
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

TEST(StaleTemporaryFiles, OnlyThoseOfDeadWritersAreRemoved)
{
    TempFolder dir;
    const pid_t killed = startWriterThatHangs(dir.path() / "a.jpg");
    ASSERT_GT(killed, 0);
    const pid_t living = startWriterThatHangs(dir.path() / "b.jpg");
    ASSERT_GT(living, 0);
    endChild(killed);
    ASSERT_EQ(temporaryFilesIn(dir.path()).size(), 2u);
    const std::string ofLiving = ".pixelvane-" + std::to_string(living) + "-";

    // Pid 1 always lives, but nobody holds this file's lock: its writer is gone and the pid was
    // taken by another process since.
    writePlain(dir.path() / ".pixelvane-1-3.tmp", "left by a writer whose pid was reused");
    // Names that only look alike, and a folder of the pattern, are not ours to remove.
    for (const char* name :
         {".pixelvane-12.tmp", ".pixelvane-x-1.tmp", "pixelvane-5-1.tmp", ".pixelvane-5-1.tmp~", "photo.jpg"})
        writePlain(dir.path() / name, "keep");
    fs::create_directory(dir.path() / ".pixelvane-7-7.tmp");

    EXPECT_EQ(platform::removeStaleTemporaryFiles(dir.path().string()), 2);
    const std::vector<std::string> left = temporaryFilesIn(dir.path());
    ASSERT_EQ(left.size(), 2u); // the living writer's file and the folder
    EXPECT_TRUE(left[0].starts_with(".pixelvane-7-7") || left[1].starts_with(".pixelvane-7-7"));
    EXPECT_TRUE(left[0].starts_with(ofLiving) || left[1].starts_with(ofLiving));
    for (const char* name :
         {".pixelvane-12.tmp", ".pixelvane-x-1.tmp", "pixelvane-5-1.tmp", ".pixelvane-5-1.tmp~", "photo.jpg"})
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;

    // Once its writer has died, the next writer into the folder clears it on the way.
    endChild(living);
    ASSERT_EQ(platform::writeFileAtomically((dir.path() / "c.jpg").string(), "c"), 0);
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{".pixelvane-7-7.tmp"});
}

TEST(StaleTemporaryFiles, TheNamePatternIsExact)
{
    EXPECT_TRUE(platform::isTemporaryFileName(".pixelvane-4242-0.tmp"));
    EXPECT_TRUE(platform::isTemporaryFileName(".pixelvane-1-18446744.tmp"));
    for (const char* name : {".pixelvane--0.tmp", ".pixelvane-0-0.tmp", ".pixelvane-1-.tmp",
                             ".pixelvane-1-2.tmp.jpg", ".pixelvane-+1-2.tmp", ".pixelvane-1-2-3.tmp",
                             ".pixelvane-99999999999999999999-1.tmp", "x.pixelvane-1-2.tmp", ""})
        EXPECT_FALSE(platform::isTemporaryFileName(name)) << name;
}

} // namespace
