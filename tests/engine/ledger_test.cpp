/*
 * Tests the run ledger and the arrival tracker. The ledger tests write small inputs in a temporary
 * folder and record entries built by the entry helper. They check that a line keeps any path and
 * refuses damage, that a file reopened after a half-written append still reads and appends on a
 * fresh line, and which inputs planUnchanged keeps or sends to pending. The shaping key test
 * checks which settings move the key. The Arrivals fixture gives the tracker its own clock and a
 * map of file stamps, so each test decides when a file changes, settles or disappears.
 */
#include "engine/run/arrivals.h"
#include "engine/run/ledger.h"
#include "platform/content_hash.h"
#include "settings/conversion_settings.h"
#include "support/filelist_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using engine::FileStamp;
using engine::Ledger;
using engine::LedgerEntry;

// Truncates before writing, so rewriting an existing fixture replaces its bytes and can change its
// size.
void write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds an entry from the file as it is on disk now; the input must exist, since the stamp and
// hash results are dereferenced without a check. The key joins the content hash with the fixed
// shaping value 42, so a test that plans against another shaping value sets the key itself.
LedgerEntry entry(const std::string& input, std::vector<std::string> outputs)
{
    LedgerEntry e;
    e.input = input;
    e.stamp = *engine::fileStamp(input);
    e.content = *platform::hashFile(input);
    e.key = engine::ledgerKey(e.content, 42);
    e.outputs = std::move(outputs);
    return e;
}

TEST(LedgerLine, KeepsAnyPathAndRefusesALineChangedOrCutShort)
{
    LedgerEntry e;
    // Tab, backslash and newline inside the path check that the line format carries any byte of a
    // path while the line itself holds no newline.
    e.input = "/in/a\tb\\c\nd.dng";
    e.stamp = {123, 456789};
    e.content = 0x0123456789abcdefULL;
    e.key = 7;
    e.outputs = {"/out/a b.jpg", "/out/webp/x.webp"};
    const std::string line = engine::ledgerLine(e);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const std::optional<LedgerEntry> back = engine::parseLedgerLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->input, e.input);
    EXPECT_EQ(back->outputs, e.outputs);
    EXPECT_EQ(back->stamp, e.stamp);
    EXPECT_EQ(back->content, e.content);
    EXPECT_EQ(back->key, e.key);
    // Cuts at one byte short, at the middle and at 17 bytes must each be refused rather than read
    // as a shorter entry.
    for (const std::size_t cut : {line.size() - 1, line.size() / 2, std::size_t{17}})
        EXPECT_FALSE(engine::parseLedgerLine(line.substr(0, cut))) << cut;
    std::string changed = line;
    // Flipping the lowest bit of a byte near the end must also be refused, so a changed line is
    // caught and not only a short one.
    changed[changed.size() - 3] ^= 1;
    EXPECT_FALSE(engine::parseLedgerLine(changed));
}

TEST(LedgerFile, ReadsBackWhatWasRecordedAndSurvivesALineCutShort)
{
    filelist_fixtures::TempFolder dir;
    write(dir / "a.dng", "aaaa");
    write(dir / "b.dng", "bbbb");
    {
        Ledger ledger(dir.path());
        EXPECT_TRUE(ledger.record(entry(dir / "a.dng", {dir / "a.jpg"})));
        EXPECT_TRUE(ledger.record(entry(dir / "b.dng", {dir / "b.jpg"})));
        EXPECT_TRUE(ledger.record(entry(dir / "a.dng", {dir / "a2.jpg"}))); // a later line replaces
    }
    const std::string path = dir / std::string(engine::kLedgerFileName);
    // A crash in the middle of the next append.
    const std::string whole = engine::ledgerLine(entry(dir / "b.dng", {dir / "b-new.jpg"}));
    // Appending half of a well-formed line leaves the file ending without a newline, as an
    // interrupted write would.
    std::ofstream(path, std::ios::app | std::ios::binary) << whole.substr(0, whole.size() / 2);
    {
        Ledger ledger(dir.path());
        // Two entries, not three: the later line for a.dng replaced the earlier one, and the half
        // line is ignored.
        ASSERT_EQ(ledger.size(), 2u);
        EXPECT_EQ(ledger.find(dir / "a.dng")->outputs, std::vector<std::string>{dir / "a2.jpg"});
        EXPECT_EQ(ledger.find(dir / "b.dng")->outputs, std::vector<std::string>{dir / "b.jpg"});
        // The next record is not glued to the cut line.
        EXPECT_TRUE(ledger.record(entry(dir / "b.dng", {dir / "b3.jpg"})));
    }
    // A third open checks that the record made after the cut line is read back as a line of its
    // own, so b.dng now maps to b3.jpg.
    Ledger again(dir.path());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again.find(dir / "b.dng")->outputs, std::vector<std::string>{dir / "b3.jpg"});
    EXPECT_TRUE(read(path).ends_with('\n'));
}

TEST(LedgerPlan, KeepsOnlyInputsWhoseKeyAndOutputsStand)
{
    filelist_fixtures::TempFolder dir;
    // The plan runs with this value; other-settings is recorded with one more, so only its key
    // differs from what the plan expects.
    const std::uint64_t shaping = 99;
    for (const char* name : {"same", "edited", "touched", "lost", "new", "other-settings"}) {
        write(dir / (std::string(name) + ".dng"), std::string("bytes of ") + name);
        write(dir / (std::string(name) + ".jpg"), "jpg");
    }
    Ledger ledger(dir.path());
    for (const char* name : {"same", "edited", "touched", "lost", "other-settings"}) {
        LedgerEntry e = entry(dir / (std::string(name) + ".dng"), {dir / (std::string(name) + ".jpg")});
        e.key = engine::ledgerKey(e.content, std::string(name) == "other-settings" ? shaping + 1 : shaping);
        ASSERT_TRUE(ledger.record(e));
    }
    // Different bytes of a different length, so the stamp no longer matches and the new hash
    // differs from the recorded one.
    write(dir / "edited.dng", "other bytes, other size");
    // Same bytes, new time: hashed again and found unchanged.
    std::filesystem::last_write_time(
        dir / "touched.dng", std::filesystem::last_write_time(dir / "touched.dng") + std::chrono::hours(1));
    // The input is unchanged, but one recorded output is gone, so the input must be converted
    // again.
    std::filesystem::remove(dir / "lost.jpg");

    std::vector<engine::InputFile> files;
    for (const char* name : {"same", "edited", "touched", "lost", "new", "other-settings"})
        files.push_back({dir / (std::string(name) + ".dng"), ""});
    // Expected split: same and touched are kept; edited, lost, new (never recorded) and
    // other-settings (wrong key) go to pending.
    const engine::UnchangedPlan plan = engine::planUnchanged(ledger, files, shaping, 1);
    EXPECT_TRUE(plan.kept.contains(dir / "same.dng"));
    EXPECT_TRUE(plan.kept.contains(dir / "touched.dng"));
    for (const char* name : {"edited", "lost", "new", "other-settings"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(plan.kept.contains(dir / (std::string(name) + ".dng")));
        EXPECT_TRUE(plan.pending.contains(dir / (std::string(name) + ".dng")));
    }
    // Together with the checks above, the two sizes adding up to six means each input sits in
    // exactly one set.
    EXPECT_EQ(plan.kept.size() + plan.pending.size(), files.size());

    // The ledger's hash stands while size and time are unchanged: the file is not read again.
    LedgerEntry trusted = entry(dir / "same.dng", {dir / "same.jpg"});
    // A made-up hash that differs from the file's real one; if planUnchanged hashed same.dng
    // again, its key would not match and the input would land in pending.
    trusted.content = 1234;
    trusted.key = engine::ledgerKey(1234, shaping);
    ASSERT_TRUE(ledger.record(trusted));
    EXPECT_TRUE(engine::planUnchanged(ledger, {files[0]}, shaping, 1).kept.contains(dir / "same.dng"));
}

TEST(ShapingKey, ChangesWithWhatShapesTheOutputOnly)
{
    settings::ConversionSettings s;
    engine::ConversionJob job;
    job.outputExtension = "jpg";
    // Base key from default settings; the last argument is a version string, and the third is left
    // empty in every call.
    const std::uint64_t base = engine::shapingKey(s, job, {}, "Pixelvane 2.8");
    settings::ConversionSettings threads = s;
    // Thread count, interface language and an unused custom timestamp must leave the key
    // unchanged.
    threads.advanced.threads = 7;
    threads.general.language = "de";
    threads.advanced.customTimestamp = 12345; // unused while the timestamp is not custom
    EXPECT_EQ(engine::shapingKey(threads, job, {}, "Pixelvane 2.8"), base);
    settings::ConversionSettings quality = s;
    // Each case below changes one thing that alters the output: JPEG quality, the filename mask,
    // the version string and the output extension.
    quality.output.jpgQuality = s.output.jpgQuality - 1;
    EXPECT_NE(engine::shapingKey(quality, job, {}, "Pixelvane 2.8"), base);
    settings::ConversionSettings mask = s;
    mask.advanced.filenameMask = "%cyyyy%_%filename%.%ext%";
    EXPECT_NE(engine::shapingKey(mask, job, {}, "Pixelvane 2.8"), base);
    EXPECT_NE(engine::shapingKey(s, job, {}, "Pixelvane 2.9"), base);
    engine::ConversionJob webp = job;
    webp.outputExtension = "webp";
    EXPECT_NE(engine::shapingKey(s, webp, {}, "Pixelvane 2.8"), base);
}

// Arrivals, with a clock and file stamps of the test's own.
class Arrivals : public ::testing::Test {
  protected:
    using Clock = engine::ArrivalTracker::Clock;
    std::map<std::string, FileStamp> m_files;
    Clock::time_point m_start = Clock::now();
    // Settle time is 2000 ms; the stamp lookup answers from m_files, and a path missing from the
    // map gives no stamp, as a deleted file would.
    engine::ArrivalTracker m_tracker{std::chrono::milliseconds(2000), [this](const std::string& path) {
                                         const auto it = m_files.find(path);
                                         return it == m_files.end() ? std::optional<FileStamp>()
                                                                    : std::optional<FileStamp>(it->second);
                                     }};
    // Time points relative to the fixture's start, so tests can speak in milliseconds.
    Clock::time_point at(int ms) const { return m_start + std::chrono::milliseconds(ms); }
};

TEST_F(Arrivals, AClosedFileIsTakenAtOnceAndOnlyOnce)
{
    m_files["/in/a.dng"] = {10, 1};
    // Written but not yet closed, so nothing is ready before a close or the settle time has
    // passed.
    m_tracker.written("/in/a.dng", at(0));
    EXPECT_TRUE(m_tracker.ready(at(100)).empty());
    // Closing makes the file ready at the same time point, without waiting the 2000 ms.
    m_tracker.closed("/in/a.dng");
    EXPECT_EQ(m_tracker.ready(at(100)), std::vector<std::string>{"/in/a.dng"});
    m_tracker.found("/in/a.dng", at(200)); // a listing finds it unchanged
    // Once taken, a listing that finds the stamp unchanged does not bring the file back, and no
    // check is left pending.
    EXPECT_TRUE(m_tracker.ready(at(5000)).empty());
    EXPECT_FALSE(m_tracker.nextCheck());
}

TEST_F(Arrivals, AFileThatStaysOpenIsTakenAfterItsLastChangeHasSettled)
{
    // Written in pieces a second apart, never closed (a copy that holds its file).
    for (int piece = 0; piece < 10; ++piece) {
        m_files["/in/big.dng"] = {piece + 1, piece};
        m_tracker.written("/in/big.dng", at(piece * 1000));
        // Each write restarts the wait, so a file written every second never becomes ready while
        // the writes go on.
        EXPECT_TRUE(m_tracker.ready(at(piece * 1000 + 999)).empty()) << piece;
    }
    EXPECT_TRUE(m_tracker.ready(at(9000 + 2000)).empty()); // first look at its stamp
    // Ready two settle periods after the last write: the stamp seen at 11000 still holds at 13000.
    EXPECT_EQ(m_tracker.ready(at(9000 + 4000)), std::vector<std::string>{"/in/big.dng"});
}

TEST_F(Arrivals, AListedFileCountsFromWhenItWasSeenAndChangesStartItAgain)
{
    m_files["/in/a.dng"] = {10, 1};
    // A listed file waits 2000 ms counted from when it was found.
    m_tracker.found("/in/a.dng", at(0));
    EXPECT_TRUE(m_tracker.ready(at(1999)).empty());
    m_files["/in/a.dng"] = {20, 2}; // grew meanwhile
    // At 2000 the stamp differs from the one seen at 0, so the wait starts again and ends at 4000.
    EXPECT_TRUE(m_tracker.ready(at(2000)).empty());
    EXPECT_EQ(m_tracker.ready(at(4000)), std::vector<std::string>{"/in/a.dng"});
    m_files["/in/a.dng"] = {30, 3}; // edited after it was taken
    // A new stamp after the file was taken makes it count again from 5000, so it is ready again at
    // 7000.
    m_tracker.found("/in/a.dng", at(5000));
    EXPECT_EQ(m_tracker.ready(at(7000)), std::vector<std::string>{"/in/a.dng"});
}

TEST_F(Arrivals, GoneFilesAreDroppedAndOrderIsKept)
{
    m_files["/in/b.dng"] = {1, 1};
    m_files["/in/a.dng"] = {1, 1};
    m_tracker.found("/in/b.dng", at(0));
    m_tracker.found("/in/a.dng", at(0));
    // This path has no stamp in the map, so it is dropped instead of returned.
    m_tracker.written("/in/gone.dng", at(0));
    // Returned in the order found, b before a, not sorted by name.
    EXPECT_EQ(m_tracker.ready(at(3000)), (std::vector<std::string>{"/in/b.dng", "/in/a.dng"}));
    // Nothing is left waiting once the two are taken and the missing one is dropped.
    EXPECT_EQ(m_tracker.waiting(), 0u);
}

} // namespace
