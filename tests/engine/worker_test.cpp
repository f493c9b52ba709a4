// The worker loop over several files: progress, cancellation and suspension between files, the
// naming counters, sub-folders, timestamps and the debug lines of a console run.
#include "engine/run/worker.h"

#include "engine/output/output_encoding.h"
#include "engine/run/conversion.h"
#include "platform/fonts.h"
#include "support/engine_dng_fixture.h"
#include "support/engine_fixtures.h"
#include "support/filelist_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <streambuf>
#include <thread>

// Allocation failures on demand, for this test program: armed per thread, the allocation that many
// steps later throws std::bad_alloc, once. Unarmed, this is the plain allocator.
namespace {
thread_local long t_allocationsBeforeFailure = -1; // -1: never fail
thread_local long t_allocations = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (t_allocationsBeforeFailure >= 0 && t_allocationsBeforeFailure-- == 0) throw std::bad_alloc();
    ++t_allocations;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
// FreeImage allocates its bitmaps' metadata with the non-throwing form and does not check the
// result (the bitmap then crashes when it is freed); that form is left out of the failures.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    ++t_allocations;
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

namespace fs = std::filesystem;
using engine_fixtures::ConversionRun;
using filelist_fixtures::TempFolder;

// A few small RAW files in `dir`: a.dng, b.dng, ...
std::vector<engine::InputFile> smallRaws(const TempFolder& dir, int count)
{
    std::vector<engine::InputFile> files;
    for (int i = 0; i < count; ++i) {
        const std::string path = dir / (std::string(1, char('a' + i)) + ".dng");
        EXPECT_TRUE(fixtures::writeTestDng(path, {.width = 64, .height = 48}));
        files.push_back({path, ""});
    }
    return files;
}

// Debug lines go through here; `onLine` sees each complete line as the worker writes it.
class LineHook : public std::stringbuf {
  public:
    std::function<void(const std::string&)> onLine;

  protected:
    int sync() override
    {
        const std::string text = str();
        std::size_t start = 0, end;
        while ((end = text.find('\n', start)) != std::string::npos) {
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            lines.push_back(line);
            if (onLine) onLine(line);
        }
        str(text.substr(start));
        return 0;
    }

  public:
    std::vector<std::string> lines;
};

TEST(RunConversionWorker, DebugLinesPerFile)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    run.files = smallRaws(in, 1);
    run.files.push_back({in.write("broken.nef", "nothing"), ""});
    std::ostringstream lines;
    EXPECT_EQ(run.convert(&lines), 1);
    EXPECT_EQ(lines.str(), "Processing: " + run.files[0].path + "\nSaving As: " + out.path() + "a.jpg\nOK\n" +
                               "Processing: " + run.files[1].path + "\nSaving As: \nNot OK\n");
    const engine::ProgressState::Snapshot end = run.progress.snapshot();
    EXPECT_EQ(end.currentIndex, 2);
    EXPECT_EQ(end.currentFile, run.files[1].path);
    EXPECT_EQ(end.convertedCount, 1);
}

TEST(RunConversionWorker, SequenceNumberMovesOnlyAfterSuccessAndContinuesAcrossRuns)
{
    TempFolder in, out;
    std::vector<engine::InputFile> raws = smallRaws(in, 3);
    ConversionRun run(out.path());
    run.settings.advanced.filenameMask = "Shot_%N%.%ext%";
    run.files = {raws[0], {in.write("broken.cr2", "x"), ""}, raws[1]};
    EXPECT_EQ(run.convert(), 2);
    const std::int32_t randomAfterFirstRun = run.counters.randomNumber;
    EXPECT_GE(randomAfterFirstRun, 1);
    EXPECT_LE(randomAfterFirstRun, 99999);

    run.files = {raws[2]}; // a second run without a reset goes on counting
    EXPECT_EQ(run.convert(), 1);
    EXPECT_TRUE(fs::exists(out / "shot_00001.jpg"));
    EXPECT_TRUE(fs::exists(out / "shot_00002.jpg"));
    EXPECT_TRUE(fs::exists(out / "shot_00003.jpg"));
    EXPECT_FALSE(fs::exists(out / "shot_00004.jpg"));
    EXPECT_EQ(run.counters.sequenceNumber, 4);
}

TEST(RunConversionWorker, KeepSubfoldersCreatesEachLevel)
{
    TempFolder in, out;
    std::vector<engine::InputFile> raws = smallRaws(in, 2);
    ConversionRun run(out.path());
    run.files = {{raws[0].path, "a/b/"}, {raws[1].path, ""}};
    EXPECT_EQ(run.convert(), 2);
    EXPECT_TRUE(fs::is_regular_file(out / "a/b/a.jpg"));
    EXPECT_TRUE(fs::is_regular_file(out / "b.jpg"));

    TempFolder flat;
    ConversionRun off(flat.path());
    off.settings.advanced.keepSubfolders = false;
    off.files = {{raws[0].path, "a/b/"}};
    EXPECT_EQ(off.convert(), 1);
    EXPECT_TRUE(fs::is_regular_file(flat / "a.jpg"));
    EXPECT_FALSE(fs::exists(flat / "a"));
}

TEST(RunConversionWorker, OriginalTimestampIsCopiedToTheOutput)
{
    TempFolder in, out;
    std::vector<engine::InputFile> raws = smallRaws(in, 1);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(raws[0].path, old);
    ConversionRun run(out.path());
    run.settings.advanced.fileTimestamp = settings::Timestamp::Original;
    run.files = raws;
    EXPECT_EQ(run.convert(), 1);
    EXPECT_EQ(fs::last_write_time(out / "a.jpg"), old);
}

TEST(ConversionThread, CancelFinishesTheFileInHandOnly)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    run.files = smallRaws(in, 4);
    engine::prepareOutputEncoding(run.job, run.settings.output);
    LineHook hook;
    std::ostream lines(&hook);
    const engine::WorkerContext ctx{run.settings, run.job,      run.files, run.progress,
                                    run.counters, run.registry, nullptr,   &lines};
    engine::ConversionThread thread(ctx);
    // The driver cancels while the second file is being converted.
    hook.onLine = [&](const std::string& line) {
        if (line == "Processing: " + run.files[1].path) thread.cancel();
    };
    ASSERT_TRUE(thread.start());
    EXPECT_EQ(thread.wait(), 2);
    const engine::ProgressSnapshot end = thread.poll();
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(end.currentIndex, 2);
    EXPECT_EQ(end.convertedCount, 2);
    EXPECT_TRUE(fs::exists(out / "b.jpg"));
    EXPECT_FALSE(fs::exists(out / "c.jpg"));
    EXPECT_EQ(hook.lines.back(), "OK");
}

TEST(ConversionThread, SuspendedWorkerWaitsAtTheNextFileUntilResumed)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    run.files = smallRaws(in, 3);
    engine::prepareOutputEncoding(run.job, run.settings.output);
    LineHook hook;
    std::ostream lines(&hook);
    const engine::WorkerContext ctx{run.settings, run.job,      run.files, run.progress,
                                    run.counters, run.registry, nullptr,   &lines};
    engine::ConversionThread thread(ctx);
    hook.onLine = [&](const std::string& line) {
        if (line == "Processing: " + run.files[0].path) thread.suspend();
    };
    ASSERT_TRUE(thread.start());
    // The first file is finished, then the worker waits instead of starting the second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(out / "a.jpg") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run.progress.waitUntil([](const auto& now) { return now.waitingWorkers == 1; }));
    engine::ProgressSnapshot mid = thread.poll();
    EXPECT_FALSE(mid.finished);
    EXPECT_EQ(mid.currentIndex, 1);
    EXPECT_FALSE(fs::exists(out / "b.jpg"));

    thread.resume();
    EXPECT_EQ(thread.wait(), 3);
    EXPECT_TRUE(thread.poll().finished);
}

TEST(ConversionThread, DestroyingARunningThreadCancelsAndJoins)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    run.files = smallRaws(in, 3);
    engine::prepareOutputEncoding(run.job, run.settings.output);
    const engine::WorkerContext ctx{run.settings, run.job,      run.files,
                                    run.progress, run.counters, run.registry};
    {
        engine::ConversionThread thread(ctx);
        ASSERT_TRUE(thread.start());
        EXPECT_FALSE(thread.start()); // one run per object
        thread.suspend();
    } // suspended and then destroyed: must not hang
    const engine::ProgressState::Snapshot end = run.progress.snapshot();
    EXPECT_FALSE(end.running);
    EXPECT_LE(end.convertedCount, 1);
}

// The names of the files in `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The outcome of each file in order, as "<kind words>|<output file name>|<width>x<height>".
std::vector<std::string> outcomeSummary(engine::ProgressState& progress)
{
    std::vector<std::string> out;
    for (const engine::FileOutcome& o : progress.outcomes()) {
        out.push_back(engine::describe(o.failure) + "|" + fs::path(o.outputPath).filename().string() + "|" +
                      std::to_string(o.width) + "x" + std::to_string(o.height));
    }
    return out;
}

TEST(RunConversionWorker, EachFailedFileNamesItsReasonAndKeepsItsOutcome)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    const std::vector<engine::InputFile> raws = smallRaws(in, 2);
    // A JPEG in the output folder converts to its own name: the output would replace it.
    ConversionRun first(out.path());
    first.files = {raws[0]};
    ASSERT_EQ(first.convert(), 1);
    fs::create_directory(in / "folder.nef");
    run.files = {raws[1],
                 {in.write("notes.nef", "not a photo\n"), ""},
                 {in / "gone.dng", ""},
                 {in / "folder.nef", ""},
                 {out / "a.jpg", ""}};
    std::ostringstream lines, reasons;
    EXPECT_EQ(run.convert(&lines, &reasons), 1);

    // Standard output keeps its lines; the reasons follow on their own stream, one per failed file.
    const std::string& a = run.files[0].path;
    EXPECT_EQ(lines.str(),
              "Processing: " + a + "\nSaving As: " + out.path() + "b.jpg\nOK\n" + "Processing: " +
                  run.files[1].path + "\nSaving As: \nNot OK\n" + "Processing: " + run.files[2].path +
                  "\nSaving As: \nNot OK\n" + "Processing: " + run.files[3].path + "\nSaving As: \nNot OK\n" +
                  "Processing: " + run.files[4].path + "\nSaving As: " + out.path() + "a.jpg\nNot OK\n");
    EXPECT_EQ(reasons.str(), "Not OK: " + run.files[1].path + ": unknown format\n" + //
                                 "Not OK: " + run.files[2].path +
                                 ": cannot read: No such file or directory\n" +
                                 "Not OK: " + run.files[3].path + ": cannot read: Is a directory\n" +
                                 "Not OK: " + run.files[4].path + ": output would replace its input\n");
    EXPECT_EQ(outcomeSummary(run.progress),
              (std::vector<std::string>{
                  "|b.jpg|64x48", "unknown format||0x0", "cannot read: No such file or directory||0x0",
                  "cannot read: Is a directory||0x0", "output would replace its input|a.jpg|64x48"}));
    const std::vector<engine::FileOutcome> outcomes = run.progress.outcomes();
    EXPECT_EQ(outcomes[0].inputPath, a);
    EXPECT_EQ(outcomes[0].bytes, static_cast<std::int64_t>(fs::file_size(out / "b.jpg")));
    EXPECT_EQ(outcomes[1].bytes, 0);
}

// Each file's sync and rename run behind the next file's decode: a file whose rename fails (its
// name is taken by a folder) still fails with its reason, in its place among the lines, and the
// counters move only for the files that are in place, so the file after it takes its number.
TEST(RunConversionWorker, AFileFailingAtItsRenameFailsInOrderAndLeavesItsNumber)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    run.settings.advanced.filenameMask = "%filename%_%n%.%ext%";
    run.files = smallRaws(in, 3);
    fs::create_directories(out / "b_00002.jpg/inside");
    std::ostringstream lines, reasons;
    EXPECT_EQ(run.convert(&lines, &reasons), 2);
    EXPECT_EQ(lines.str(), "Processing: " + run.files[0].path + "\nSaving As: " + out.path() +
                               "a_00001.jpg\nOK\n" + "Processing: " + run.files[1].path + "\nSaving As: " +
                               out.path() + "b_00002.jpg\nNot OK\n" + "Processing: " + run.files[2].path +
                               "\nSaving As: " + out.path() + "c_00002.jpg\nOK\n");
    EXPECT_EQ(reasons.str(), "Not OK: " + run.files[1].path + ": cannot write: Is a directory\n");
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"a_00001.jpg", "b_00002.jpg", "c_00002.jpg"}));
    EXPECT_EQ(run.counters.sequenceNumber, 3);
    const std::vector<engine::FileOutcome> outcomes = run.progress.outcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[2].bytes, static_cast<std::int64_t>(fs::file_size(out / "c_00002.jpg")));
}

// The output folder is removed while the run waits between two files (a drive unplugged, a clean-up
// script): the files after that fail with the system's words and the run still ends normally.
TEST(ConversionThread, OutputFolderRemovedMidRunFailsTheRestWithTheirReason)
{
    TempFolder in, parent;
    const fs::path outFolder = parent / "out";
    fs::create_directory(outFolder);
    ConversionRun run(outFolder.string() + "/");
    run.files = smallRaws(in, 3);
    engine::prepareOutputEncoding(run.job, run.settings.output);
    LineHook hook;
    std::ostream lines(&hook);
    std::ostringstream reasons;
    engine::WorkerContext ctx{run.settings, run.job,      run.files, run.progress,
                              run.counters, run.registry, nullptr,   &lines};
    ctx.failureLines = &reasons;
    engine::ConversionThread thread(ctx);
    hook.onLine = [&](const std::string& line) {
        if (line == "Processing: " + run.files[0].path) thread.suspend();
    };
    ASSERT_TRUE(thread.start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(outFolder / "a.jpg") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run.progress.waitUntil([](const auto& now) { return now.waitingWorkers == 1; }));
    ASSERT_EQ(thread.poll().currentIndex, 1);
    fs::remove_all(outFolder);

    thread.resume();
    EXPECT_EQ(thread.wait(), 1);
    EXPECT_EQ(reasons.str(), "Not OK: " + run.files[1].path + ": cannot write: No such file or directory\n" +
                                 "Not OK: " + run.files[2].path +
                                 ": cannot write: No such file or directory\n");
    EXPECT_FALSE(fs::exists(outFolder)); // nothing recreated it behind the user's back
}

TEST(RunConversionWorker, ResizePastTheMemoryLimitFailsOnlyThatFile)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    run.files = smallRaws(in, 1);
    run.settings.transform.doImageResize = true;
    run.settings.transform.imageWidthUnit =
        settings::SizeUnit::Percent; // percent: 64 x 48 becomes 64000 x 48000
    run.settings.transform.imageHeightUnit = settings::SizeUnit::Percent;
    run.settings.transform.imageWidth = 100000;
    run.settings.transform.imageHeight = 100000;
    std::ostringstream lines, reasons;
    EXPECT_EQ(run.convert(&lines, &reasons), 0);
    EXPECT_EQ(reasons.str(), "Not OK: " + run.files[0].path +
                                 ": out of memory: resize to 64000 x 48000 passes the memory allowed for one "
                                 "picture\n");
}

TEST(ConversionThread, RunFollowsTheSettingsOfItsStart)
{
    TempFolder in, out, elsewhere;
    ConversionRun run(out.path());
    run.files = smallRaws(in, 3);
    run.settings.advanced.filenameMask = "first_%filename%.%ext%";
    engine::prepareOutputEncoding(run.job, run.settings.output);
    LineHook hook;
    std::ostream lines(&hook);
    const engine::WorkerContext ctx{run.settings, run.job,      run.files, run.progress,
                                    run.counters, run.registry, nullptr,   &lines};
    engine::ConversionThread thread(ctx);
    hook.onLine = [&thread, first = "Processing: " + run.files[0].path](const std::string& line) {
        if (line == first) thread.suspend();
    };
    ASSERT_TRUE(thread.start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (thread.outcomes().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // While the run waits, the front end edits everything it handed over.
    run.settings.advanced.filenameMask = "second_%filename%.%ext%";
    run.settings.adjustment.doImageGreyscale = true;
    run.job.outputFolder = elsewhere.path();
    run.files.clear();
    run.files.shrink_to_fit();
    thread.resume();
    EXPECT_EQ(thread.wait(), 3);
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"first_a.jpg", "first_b.jpg", "first_c.jpg"}));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    const engine::Bitmap last = engine_fixtures::decodeFile(out / "first_c.jpg");
    ASSERT_TRUE(last);
    EXPECT_EQ(FreeImage_GetBPP(last.get()), 24u); // not greyscale
}

TEST(ConversionThread, TwoRunsAtOnceOnDifferentOutputs)
{
    TempFolder in, outA, outB;
    const std::vector<engine::InputFile> raws = smallRaws(in, 4);
    ConversionRun a(outA.path()), b(outB.path());
    a.files = raws;
    b.files = {raws[3], raws[2], raws[1], raws[0], {in.write("junk.cr2", "junk"), ""}};
    b.settings.advanced.filenameMask = "%n%_%filename%.%ext%";
    b.settings.adjustment.doImageGreyscale = true;
    engine::prepareOutputEncoding(a.job, a.settings.output);
    engine::prepareOutputEncoding(b.job, b.settings.output);
    std::ostringstream reasonsB;
    engine::ConversionThread threadA(
        engine::WorkerContext{a.settings, a.job, a.files, a.progress, a.counters, a.registry});
    engine::ConversionThread threadB(engine::WorkerContext{b.settings, b.job, b.files, b.progress, b.counters,
                                                           b.registry, nullptr, nullptr, &reasonsB});
    ASSERT_TRUE(threadA.start());
    ASSERT_TRUE(threadB.start());
    EXPECT_EQ(threadA.wait(), 4);
    EXPECT_EQ(threadB.wait(), 4);
    EXPECT_EQ(namesIn(outA.path()), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(namesIn(outB.path()),
              (std::vector<std::string>{"00001_d.jpg", "00002_c.jpg", "00003_b.jpg", "00004_a.jpg"}));
    EXPECT_EQ(reasonsB.str(), "Not OK: " + b.files[4].path + ": unknown format\n");
    for (const std::string& name : {"a.jpg", "d.jpg"}) {
        const engine::Bitmap colour = engine_fixtures::decodeFile(outA / name);
        const engine::Bitmap grey =
            engine_fixtures::decodeFile(outB / ((name == std::string("a.jpg") ? "00004_" : "00001_") + name));
        ASSERT_TRUE(colour && grey);
        EXPECT_TRUE(engine_fixtures::showsUprightPatches(colour.get())) << name;
        const fixtures::PatchColour red = engine_fixtures::colourAt(grey.get(), 0.25, 0.25);
        EXPECT_TRUE(red.r == red.g && red.g == red.b) << name; // the other run's greyscale
    }
    EXPECT_EQ(threadB.outcomes().size(), 5u);
}

// Whatever allocation fails, in any step of either file (loading, drawing the frame, naming,
// saving, the worker's own records), only that one file fails, with a reason, and the run goes on.
TEST(RunConversionWorker, AFailedAllocationAnywhereFailsOnlyThatFile)
{
    TempFolder in, out;
    const std::vector<engine::InputFile> raws = smallRaws(in, 2);
    auto prepare = [&](ConversionRun& run) {
        run.files = raws;
        run.settings.frame.doFrame = settings::FrameKind::Solid;
        run.settings.frame.solidLeft = run.settings.frame.solidTop = 3;
        run.settings.advanced.filenameMask = "%n%_%filename%_%width%x%height%.%ext%";
    };
    long total = 0;
    {
        ConversionRun run(out.path());
        prepare(run);
        const long before = t_allocations;
        ASSERT_EQ(run.convert(), 2);
        total = t_allocations - before;
        fs::remove_all(out.path());
        fs::create_directory(out.path());
    }
    ASSERT_GT(total, 100);
    const long step = std::max(1L, total / 60);
    for (long failing = 0; failing < total; failing += step) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(total));
        ConversionRun run(out.path());
        prepare(run);
        t_allocationsBeforeFailure = failing;
        const int converted = run.convert();
        t_allocationsBeforeFailure = -1;
        const std::vector<engine::FileOutcome> outcomes = run.progress.outcomes();
        int failed = 0;
        for (const engine::FileOutcome& o : outcomes) {
            if (o.failure.ok()) {
                EXPECT_TRUE(fs::exists(o.outputPath)) << o.outputPath;
            } else {
                ++failed;
                EXPECT_NE(o.failure.kind, engine::FailureKind::Internal) << engine::describe(o.failure);
            }
        }
        EXPECT_LE(failed, 1);
        // Only a failure in the run's set-up (before the first file) stops it; a file's own
        // failure never stops the next one.
        if (!outcomes.empty()) EXPECT_GE(converted, 1);
        EXPECT_EQ(converted + failed <= 2, true);
        fs::remove_all(out.path());
        fs::create_directory(out.path());
    }
}

} // namespace

namespace {

// What a run leaves behind: every output file's bytes by name, the debug and reason lines, the
// outcomes and the counters.
struct RunResult {
    std::vector<std::pair<std::string, std::string>> outputs;
    std::string lines, reasons;
    std::vector<std::string> outcomes;
    int converted = 0;
    int sequence = 0;
};

RunResult runWith(const std::vector<engine::InputFile>& files, const std::string& out, int threads,
                  const std::function<void(settings::ConversionSettings&)>& adjust = {})
{
    ConversionRun run(out);
    run.settings.advanced.threads = threads;
    run.settings.advanced.filenameMask = "%n%_%filename%.%ext%";
    run.settings.advanced.keepSubfolders = true;
    if (adjust) adjust(run.settings);
    run.files = files;
    std::ostringstream lines, reasons;
    RunResult result;
    result.converted = run.convert(&lines, &reasons);
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.is_regular_file())
            result.outputs.emplace_back(fs::relative(entry.path(), out).string(),
                                        filelist_fixtures::readBytes(entry.path().string()));
    }
    std::sort(result.outputs.begin(), result.outputs.end());
    result.lines = lines.str();
    result.reasons = reasons.str();
    result.outcomes = outcomeSummary(run.progress);
    result.sequence = run.counters.sequenceNumber;
    return result;
}

// Two workers leave exactly what one leaves: the same files under the same names (the counter
// counts successes in list order, failures in between), the same bytes, lines in list order, the
// same outcomes and counters; with sub-folders, a resize and each file's own size.
TEST(ParallelWorkers, TwoWorkersLeaveWhatOneLeaves)
{
    TempFolder in;
    std::vector<engine::InputFile> files;
    for (int i = 0; i < 7; ++i) {
        const std::string name = std::string(1, char('a' + i)) + ".dng";
        const std::string sub = i % 3 == 0 ? "s/" : "";
        const std::string path = in / (sub + name);
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(
            fixtures::writeTestDng(path, {.width = 64 + 16 * i, .height = 48, .orientation = 1 + i % 8}));
        files.push_back({path, sub});
        if (i == 2) files.push_back({in.write("broken.nef", "not a photo"), ""});
        if (i == 4) files.push_back({in / "gone.dng", ""});
    }
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize);
        const auto adjust = [resize](settings::ConversionSettings& s) {
            s.transform.doImageResize = resize;
            s.transform.imageWidth = 50;
            s.transform.imageWidthUnit = settings::SizeUnit::Percent;
            s.transform.imageHeight = 50;
            s.transform.imageHeightUnit = settings::SizeUnit::Percent;
        };
        TempFolder one, two;
        const RunResult a = runWith(files, one.path(), 1, adjust);
        const RunResult b = runWith(files, two.path(), 2, adjust);
        EXPECT_EQ(a.converted, 7);
        ASSERT_EQ(a.outputs.size(), 7u);
        // Successes counted in list order, the failures in between not.
        EXPECT_EQ(a.outputs[0].first, "00002_b.jpg");
        EXPECT_EQ(a.outputs[3].first, "00006_f.jpg");
        EXPECT_EQ(a.outputs[6].first, "s/00007_g.jpg");
        EXPECT_EQ(b.converted, a.converted);
        EXPECT_EQ(b.sequence, a.sequence);
        EXPECT_TRUE(b.outputs == a.outputs);
        // The output folder differs between the two runs; the lines are the same but for it.
        std::string lines = b.lines;
        for (std::size_t at; (at = lines.find(two.path())) != std::string::npos;)
            lines.replace(at, two.path().size(), one.path());
        EXPECT_EQ(lines, a.lines);
        EXPECT_EQ(b.reasons, a.reasons);
        EXPECT_EQ(b.outcomes, a.outcomes);
    }
}

// A cancel with several workers: the files taken are finished and reported in list order, none is
// taken after it; what is written is a prefix of the list. The index published never goes back.
TEST(ParallelWorkers, CancelFinishesTheFilesTakenAndIndexNeverGoesBack)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    run.settings.advanced.threads = 2;
    run.files = smallRaws(in, 8);
    engine::prepareOutputEncoding(run.job, run.settings.output);
    LineHook hook;
    std::ostream lines(&hook);
    const engine::WorkerContext ctx{run.settings, run.job,      run.files, run.progress,
                                    run.counters, run.registry, nullptr,   &lines};
    engine::ConversionThread thread(ctx);
    hook.onLine = [&](const std::string& line) {
        if (line == "Processing: " + run.files[2].path) thread.cancel();
    };
    ASSERT_TRUE(thread.start());
    int lastIndex = 0;
    bool backwards = false;
    while (!thread.finished()) {
        const engine::ProgressSnapshot snap = thread.poll();
        backwards = backwards || snap.currentIndex < lastIndex;
        lastIndex = snap.currentIndex;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int converted = thread.wait();
    EXPECT_FALSE(backwards);
    // The third file was in hand at the cancel; at most one more had been taken by the other worker.
    EXPECT_GE(converted, 3);
    EXPECT_LE(converted, 4);
    std::vector<std::string> expected;
    for (int i = 0; i < converted; ++i) {
        expected.push_back("Processing: " + run.files[static_cast<std::size_t>(i)].path);
        expected.push_back("Saving As: " + out.path() + std::string(1, char('a' + i)) + ".jpg");
        expected.push_back("OK");
    }
    EXPECT_EQ(hook.lines, expected);
    EXPECT_EQ(namesIn(out.path()).size(), static_cast<std::size_t>(converted));
    EXPECT_EQ(thread.outcomes().size(), static_cast<std::size_t>(converted));
    EXPECT_EQ(thread.poll().currentIndex, converted);
}

// A run with a text watermark uses one worker (its tokens count the files written before): the
// numbers in the pictures follow the list even when two workers are asked for.
TEST(ParallelWorkers, TextWatermarkRunsOnOneWorkerWithTheSameResult)
{
    TempFolder in;
    const std::vector<engine::InputFile> files = smallRaws(in, 4);
    const auto adjust = [](settings::ConversionSettings& s) {
        s.watermark.doWatermark = settings::WatermarkKind::Text;
        s.watermark.text = "%n%";
    };
    TempFolder one, two;
    const RunResult a = runWith(files, one.path(), 1, adjust);
    const RunResult b = runWith(files, two.path(), 2, adjust);
    EXPECT_EQ(a.converted, 4);
    EXPECT_TRUE(b.outputs == a.outputs);
}

} // namespace

namespace {

// Inputs of one name in different folders, written to one flat output folder: each takes its own
// path in list order ("_2", "_3", ...), a file that fails still takes its path (so the names
// after it do not hang on it), a name that is itself numbered steps aside too. One worker and
// two give the same names; a second run over the same outputs gives them again, and with
// skipExisting keeps them.
TEST(OutputCollisions, LaterInputsOfOneNameAreNumberedInListOrder)
{
    TempFolder in;
    std::vector<engine::InputFile> files;
    const auto photo = [&](const std::string& path, int width) {
        fs::create_directories(fs::path(in / path).parent_path());
        EXPECT_TRUE(fixtures::writeTestDng(in / path, {.width = width, .height = 48}));
        files.push_back({in / path, path.substr(0, 2)});
    };
    photo("a/IMG.dng", 64);
    photo("b/IMG.dng", 80);
    files.push_back({in.write("d/IMG.nef", "not a photo"), "d/"});
    photo("c/IMG.dng", 96);
    photo("e/IMG_2.dng", 112);
    const std::vector<std::string> expected = {"|IMG.jpg|64x48", "|IMG_2.jpg|80x48", "unknown format||0x0",
                                               "|IMG_4.jpg|96x48", "|IMG_2_2.jpg|112x48"};

    const auto run = [&](const std::string& out, int threads, bool skipExisting, std::string* notes) {
        ConversionRun r(out);
        r.settings.advanced.keepSubfolders = false;
        r.settings.advanced.threads = threads;
        r.files = files;
        engine::prepareOutputEncoding(r.job, r.settings.output);
        std::ostringstream lines, noteLines;
        engine::WorkerContext ctx{r.settings, r.job,   r.files, r.progress, r.counters,
                                  r.registry, nullptr, &lines,  nullptr};
        ctx.skipExisting = skipExisting;
        ctx.noteLines = &noteLines;
        EXPECT_EQ(engine::runConversion(ctx), 4);
        if (notes) *notes = noteLines.str();
        return outcomeSummary(r.progress);
    };
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        TempFolder out;
        std::string notes;
        EXPECT_EQ(run(out.path(), threads, false, &notes), expected);
        EXPECT_EQ(namesIn(out.path()),
                  (std::vector<std::string>{"IMG.jpg", "IMG_2.jpg", "IMG_2_2.jpg", "IMG_4.jpg"}));
        EXPECT_EQ(notes, "Renamed: " + out.path() + "IMG_2.jpg\nRenamed: " + out.path() +
                             "IMG_4.jpg\nRenamed: " + out.path() + "IMG_2_2.jpg\n");
        // The outputs of the first run are there: the names stay, each path is replaced by its
        // own input's picture, and nothing new appears.
        EXPECT_EQ(run(out.path(), threads, false, nullptr), expected);
        EXPECT_EQ(namesIn(out.path()).size(), 4u);
        // Kept with skipExisting: counted, under the same names.
        EXPECT_EQ(run(out.path(), threads, true, nullptr),
                  (std::vector<std::string>{"|IMG.jpg|0x0", "|IMG_2.jpg|0x0", "unknown format||0x0",
                                            "|IMG_4.jpg|0x0", "|IMG_2_2.jpg|0x0"}));
    }
}

TEST(OutputCollisions, NumberedPathsAndTheFirstFreeName)
{
    struct Case {
        const char* natural;
        std::size_t number;
        const char* numbered;
    };
    const Case cases[] = {
        {"/out/IMG.jpg", 2, "/out/IMG_2.jpg"}, {"/out/IMG.x.jpg", 3, "/out/IMG.x_3.jpg"},
        {"/out/IMG", 2, "/out/IMG_2"},         {"/out/.jpg", 2, "/out/.jpg_2"},
        {"/out.d/IMG", 12, "/out.d/IMG_12"},   {"/out/s/IMG.JPG", 2, "/out/s/IMG_2.JPG"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::numberedPath(c.natural, c.number), c.numbered) << c.natural;

    engine::OutputClaims claims;
    EXPECT_EQ(claims.firstFree("/o/a.jpg"), "/o/a.jpg");
    EXPECT_EQ(claims.size(), 0u) << "firstFree takes nothing";
    EXPECT_EQ(claims.claim("/o/a.jpg"), "/o/a.jpg");
    EXPECT_EQ(claims.claim("/o/a_2.jpg"), "/o/a_2.jpg");
    EXPECT_EQ(claims.claim("/o/a.jpg"), "/o/a_3.jpg") << "a_2 was taken by its own input";
    EXPECT_EQ(claims.claim("/o/a.jpg"), "/o/a_4.jpg");
    claims.take("/o/a_5.jpg");
    EXPECT_EQ(claims.firstFree("/o/a.jpg"), "/o/a_6.jpg");
    EXPECT_EQ(claims.claim("/o/A.jpg"), "/o/A.jpg") << "paths are compared exactly";
    // Many inputs of one name stay linear.
    engine::OutputClaims many;
    for (int i = 1; i <= 20000; ++i)
        (void)many.claim("/o/same.jpg");
    EXPECT_EQ(many.claim("/o/same.jpg"), "/o/same_20001.jpg");
}

// The one way to start a run: a job the check refuses never starts, and says which step refused
// it by its catalogue key; a job that passes runs the files given at the start.
TEST(Conversion, RefusedJobNamesItsKeyAndNeverStarts)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    run.files = smallRaws(in, 2);
    platform::FontRegistry fonts;
    const engine::ConversionRequest refused{{in.path(), out.path(), "xyz", "/"},
                                            run.settings,
                                            run.registry,
                                            fonts,
                                            run.progress,
                                            run.counters,
                                            {}};
    const std::unique_ptr<engine::Conversion> no = engine::startConversion(refused, run.files);
    ASSERT_TRUE(no->refused());
    EXPECT_EQ(no->verdict().step, engine::JobStep::Conversion);
    EXPECT_FALSE(no->verdict().key.empty());
    EXPECT_FALSE(no->start(run.files));
    EXPECT_TRUE(no->finished());
    EXPECT_EQ(no->wait(), 0);
    EXPECT_TRUE(namesIn(out.path()).empty());

    const engine::ConversionRequest passing{{in.path(), out.path(), "jpg", "/"},
                                            run.settings,
                                            run.registry,
                                            fonts,
                                            run.progress,
                                            run.counters,
                                            {}};
    const std::unique_ptr<engine::Conversion> yes = engine::startConversion(passing, run.files);
    ASSERT_FALSE(yes->refused());
    EXPECT_EQ(yes->job().outputFolder, out.path());
    EXPECT_FALSE(yes->start(run.files)) << "one run per conversion";
    EXPECT_EQ(yes->wait(), 2);
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(yes->outcomes().size(), 2u);
}

} // namespace
