#include "engine/run/worker.h"

#include "engine/decode/decoder.h"
#include "engine/decode/library_messages.h"
#include "engine/output/saving.h"
#include "engine/run/naming.h"
#include "engine/run/pipeline.h"
#include "engine/run/resume.h"
#include "platform/allocator.h"
#include "platform/atomic_file.h"
#include "platform/cpu_count.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <system_error>
#include <thread>

namespace engine {

// The run's own records, copied when it starts.
struct RunCopy {
    settings::ConversionSettings settings;
    ConversionJob job;
    std::vector<InputFile> files;
    OutputClaims claims; // the paths taken so far; used in list order only
    std::vector<OutputRecipe> recipes;
};

namespace {

RunCopy copyRun(const WorkerContext& ctx)
{
    return RunCopy{ctx.settings, ctx.job, ctx.files,
                   ctx.claimedBefore != nullptr ? *ctx.claimedBefore : OutputClaims{},
                   ctx.recipes != nullptr ? *ctx.recipes : std::vector<OutputRecipe>{}};
}

// A name printed on the console has its control characters escaped: a file named with ESC or a
// line break must not drive the terminal or forge lines.
void debugLine(std::ostream* out, const std::string& label, const std::string& value = {})
{
    if (out)
        *out << label << platform::escapeControls(value)
             << std::endl; // flushed: the lines interleave with the driver's
}

// Folders below the output folder for an input's subfolder ("a/b/" makes a/ and a/b/). A failure
// is not reported here: the save fails instead.
void createSubfolders(const std::string& outputFolder, const std::string& subfolder)
{
    if (subfolder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(outputFolder) / subfolder, ec);
}

// Decoding one photo allocates and frees buffers of tens of megabytes. By default the allocator
// hands the larger ones back to the system at once, and the next file's buffers fault in page by
// page again (on virtual machines a sizeable share of the run). So freed memory is kept for the next
// file instead. The allocator's settings are process-wide: they are set once, by the first run, and
// stay (the allocator's own defaults cannot be restored once set, and they only decide when freed
// memory goes back); each run returns what is free when it ends. Both are safe with several runs at
// once: the allocator takes its own locks, and a trim gives back only memory no one holds.
void keepFreedMemory()
{
    static std::once_flag once;
    std::call_once(once, [] { platform::tuneAllocator(); });
}

struct ReturnFreedMemory {
    ReturnFreedMemory() = default;
    ~ReturnFreedMemory() { platform::returnFreedMemory(); }
    ReturnFreedMemory(const ReturnFreedMemory&) = delete;
    ReturnFreedMemory& operator=(const ReturnFreedMemory&) = delete;
};

std::int64_t fileBytes(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// The end of one file, the same for every way of running: its debug lines, its reason on the
// failure stream and its outcome record, published under the progress lock.
void reportFile(const WorkerContext& ctx, const std::string& path, const CurrentImage& current,
                const Failure& failure, std::chrono::steady_clock::time_point started)
{
    debugLine(ctx.debugLines, "Saving As: ", current.outputPath);
    if (current.renamed && ctx.noteLines)
        *ctx.noteLines << "Renamed: " << platform::escapeControls(current.outputPath) << std::endl;
    debugLine(ctx.debugLines, failure.ok() ? "OK" : "Not OK");
    if (failure.failed() && ctx.failureLines) *ctx.failureLines << failureLine(path, failure) << std::endl;
    if (failure.ok() && !current.damage.empty() && ctx.failureLines && ctx.debugLines)
        *ctx.failureLines << damageLine(path, current.damage) << std::endl;
    FileOutcome outcome{path, current.outputPath, failure, current.width, current.height};
    if (failure.ok()) {
        outcome.bytes = fileBytes(current.outputPath);
        outcome.damage = current.damage;
    }
    outcome.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    ctx.progress.record(std::move(outcome));
}

// With skipExisting: the outcome of a file whose output (the path it takes in its turn) is
// already up to date, or nullopt when the file is to be converted. A kept file takes its path.
std::optional<FileOutcome> skippedOutcome(const WorkerContext& ctx, RunCopy& run, const InputFile& file)
{
    if (!ctx.skipExisting) return std::nullopt;
    const std::optional<std::string> natural =
        knownOutputPath(run.settings.advanced, run.job, file, ctx.counters);
    if (!natural) return std::nullopt;
    const std::string output = run.claims.firstFree(*natural);
    if (!outputUpToDate(output, file.path)) return std::nullopt;
    run.claims.take(output);
    FileOutcome outcome{file.path, output, Failure{}};
    outcome.bytes = fileBytes(output);
    outcome.skipped = true;
    return outcome;
}

// A file that failed before its save still takes the path its mask gives it when that is known
// without the picture, so that the names after it are the same whether it converted or not (and
// the same in every shard, which cannot know). Not a name that hangs on the count of files
// written (%n%): a failed file moves no count and keeps its name free for the next.
void claimUnsaved(const WorkerContext& ctx, RunCopy& run, const InputFile& file, const CurrentImage& current)
{
    if (current.claimed) return;
    const settings::AdvancedSettings& s = run.settings.advanced;
    const std::optional<std::string> natural = knownOutputPath(s, run.job, file, ctx.counters);
    if (!natural) return;
    NamingCounters next = ctx.counters;
    ++next.sequenceNumber;
    if (knownOutputPath(s, run.job, file, next) != natural) return;
    (void)run.claims.claim(*natural);
}

// What a part of a file throws, as the file's failure. Exceptions stop here: one file's trouble
// never ends the run.
template <typename Part> Failure guarded(Part&& part) noexcept
{
    try {
        return part();
    } catch (const std::bad_alloc&) {
        return Failure{FailureKind::OutOfMemory, {}};
    } catch (const std::exception& e) {
        return Failure{FailureKind::Internal, e.what()};
    } catch (...) {
        return Failure{FailureKind::Internal, "an exception of unknown type"};
    }
}

// What moves, in list order, when a file counts as written: the run's converted count and the
// naming counters (a fresh random number, the next sequence number). A failed file moves nothing
// and keeps its name free.
class WrittenCount {
  public:
    explicit WrittenCount(NamingCounters& counters) : m_counters(counters) {}

    void count()
    {
        ++m_converted;
        m_counters.randomNumber = m_randomNumber(m_random);
        ++m_counters.sequenceNumber;
    }
    [[nodiscard]] int converted() const { return m_converted; }

  private:
    NamingCounters& m_counters;
    int m_converted = 0;
    std::mt19937 m_random{std::random_device{}()};
    std::uniform_int_distribution<std::int32_t> m_randomNumber{1, 99999};
};

// A file whose output is up to date (see skippedOutcome): counted and named as if written again,
// said "Skipped" on the failure stream, and recorded.
void keepSkipped(const WorkerContext& ctx, const InputFile& file, FileOutcome&& skipped,
                 WrittenCount& written)
{
    written.count();
    if (ctx.failureLines && ctx.debugLines)
        *ctx.failureLines << "Skipped: " << platform::escapeControls(file.path) << std::endl;
    ctx.progress.record(std::move(skipped));
}

// One file on its way through a worker: the input, the picture (or its encoded bytes) with the
// failure of its preparation, what naming and saving leave (output name, size, damage) and when
// its work began.
struct FileInHand {
    const InputFile* input = nullptr;
    CurrentImage current;
    PreparedImage prepared;
    bool loadedAhead = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The run on its own copies, on one worker or several. Each worker takes the next file in list
// order, loads, processes and encodes it on its own decoder and job copy, then waits for the file's
// turn: the files are named, written, counted, reported and recorded one after the other in list
// order, so names, counters, lines and outcomes are the same whatever the number of workers. A
// worker holds one picture (or, waiting for its turn, one encoded file) at a time.
// With one worker each file's sync and rename run behind the next file's decode: a file counts,
// is named in the counters and is reported only once it is durably in place; a failed sync or
// rename fails it. The next file's name waits for that, since the names count the files before
// (and so does the text watermark, which is why it loads nothing ahead).
// A cancel stops the taking of files; the files taken are finished.
class WorkerRun {
  public:
    WorkerRun(const WorkerContext& ctx, RunCopy& run, unsigned workers)
        : m_ctx(ctx), m_run(run), m_workers(workers)
    {
    }

    void run()
    {
        keepFreedMemory();
        const ReturnFreedMemory returnFreedMemory;
        if (m_workers == 1) {
            worker();
        } else {
            std::vector<std::thread> threads;
            threads.reserve(m_workers);
            try {
                for (unsigned i = 0; i < m_workers; ++i)
                    threads.emplace_back([this] { worker(); });
            } catch (const std::system_error&) {
                // Fewer threads than asked: those started take every file (at least this one works).
                if (threads.empty()) worker();
            }
            for (std::thread& t : threads)
                t.join();
        }
        m_ctx.progress.finish(m_written.converted());
    }

  private:
    // A file's turn: enter() waits for the files before it to be finished; the turn passes on
    // to the next file however the file ends (entered first when it was not).
    class Turn {
      public:
        Turn(WorkerRun& run, int index) : m_run(run), m_index(index) {}
        void enter()
        {
            if (m_entered) return;
            std::unique_lock lock(m_run.m_turnLock);
            m_run.m_turnWake.wait(lock, [this] { return m_run.m_turn == m_index; });
            m_entered = true;
        }
        ~Turn()
        {
            try {
                enter();
                std::lock_guard lock(m_run.m_turnLock);
                ++m_run.m_turn;
            } catch (...) {
                // Only the lock can throw.
            }
            m_run.m_turnWake.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

      private:
        WorkerRun& m_run;
        int m_index;
        bool m_entered = false;
    };

    // The next file in list order, published as the one in hand; -1 when the run is cancelled or
    // every file is taken. Waits while the run is suspended.
    int take()
    {
        // Held while a suspended run waits: the other workers wait behind it.
        std::lock_guard lock(m_takeLock);
        if (m_next >= m_run.files.size()) {
            // Every file is taken: the worker still ends only once a suspended run is let go.
            (void)m_ctx.progress.waitWhileSuspended();
            return -1;
        }
        const int index = static_cast<int>(m_next);
        if (!m_ctx.progress.beginFile(index + 1, m_run.files[m_next].path)) return -1;
        ++m_next;
        return index;
    }

    // What one worker converts with: its decoder, its copy of the job and the output's depths.
    struct Means {
        std::unique_ptr<Decoder> decoder;
        std::string allowedDepths;
        std::optional<ConversionJob> job; // none: the worker could not be set up
    };

    // The worker's edge: nothing a file or its bookkeeping throws leaves it. What a part of a
    // file throws fails that file (guarded); what its bookkeeping throws (memory for a line or a
    // record) stops here, and the run goes on with the next file.
    void worker() noexcept
    {
        try {
            initialiseLibraries();
            const LibraryMessageRoute route(m_ctx.debugLines != nullptr);
            Means means;
            try {
                means.decoder = makeDecoder(m_ctx.debugLines != nullptr, decoderThreads());
                means.allowedDepths = outputBitDepths(m_ctx.registry, m_run.job.outputExtension);
                means.job.emplace(m_run.job);
            } catch (const std::exception&) {
                // No means to convert: the files this worker takes fail in their turn.
            }
            // One worker leaves each save's sync and rename to this queue, behind the next decode.
            std::optional<platform::CommitQueue> commits;
            std::optional<DeferredSaves> deferred;
            if (m_workers == 1) {
                commits.emplace();
                deferred.emplace(*commits);
            }
            DeferredSaves* saves = deferred ? &*deferred : nullptr;
            for (int index = take(); index >= 0; index = take()) {
                Turn turn(*this, index);
                try {
                    convert(index, means, saves, turn);
                } catch (...) {
                    // That file's lines or record may be missing; its save is not waited for
                    // (the file before, still waiting, is reported in the next turn).
                    if (saves && !m_unsettled) (void)saves->settle();
                }
            }
            settleUnsettled(saves);
        } catch (...) {
            // The worker's own set-up (its libraries, its commit queue) or the last file's
            // bookkeeping: the files it has not finished stay unconverted.
        }
    }

    // Each worker's decoder gets its share of the cores: with one OpenMP team per core in every
    // helper, two workers on two cores ran four decoding threads that waited for each other at
    // every join (a tenth more CPU time per file, for the same pictures). One worker leaves the
    // helper its default.
    unsigned decoderThreads() const
    {
        return m_workers == 1 ? 0u : std::max(1u, platform::usableCpuCount() / m_workers);
    }

    // Whether a file is loaded before its turn. A file that is likely kept is not: its turn
    // decides (loading it then after all when its output went away meanwhile). One worker loads
    // nothing ahead for a kept-output run nor for a text watermark, whose tokens count the files
    // written before.
    bool loadsAhead(const InputFile& file) const
    {
        if (m_workers == 1)
            return !m_ctx.skipExisting &&
                   m_run.settings.watermark.doWatermark != settings::WatermarkKind::Text;
        return !likelySkipped(file);
    }

    // With skipExisting, when the name does not hang on the counters: whether the output is there
    // and up to date already. Decided again in the file's turn.
    bool likelySkipped(const InputFile& file) const
    {
        if (!m_ctx.skipExisting) return false;
        if (platform::asciiLower(m_run.settings.advanced.filenameMask).find("%n%") != std::string::npos)
            return false;
        const std::optional<std::string> output =
            knownOutputPath(m_run.settings.advanced, m_run.job, file, NamingCounters{});
        return output && outputUpToDate(*output, file.path);
    }

    // One file from its taking to its record. What the libraries say of it shows after its
    // "Processing:" line.
    void convert(int index, Means& means, DeferredSaves* deferred, Turn& turn)
    {
        FileInHand file;
        file.input = &m_run.files[static_cast<std::size_t>(index)];
        file.current.inputPath = file.input->path;
        file.current.subfolder = file.input->subfolder;
        std::optional<HeldLibraryMessages> held;
        held.emplace();
        file.loadedAhead = loadsAhead(*file.input);
        if (file.loadedAhead) prepare(file, means);
        turn.enter();
        settleUnsettled(deferred); // the file before, on one worker
        if (m_ctx.skipExisting && keptInTurn(*file.input)) return;
        if (!file.loadedAhead) prepare(file, means);
        debugLine(m_ctx.debugLines, "Processing: ", file.input->path);
        held->release();
        held.reset();
        Failure failure = file.prepared.failure;
        if (means.job) {
            failure = guarded([&] {
                if (m_run.settings.advanced.keepSubfolders)
                    createSubfolders(m_run.job.outputFolder, file.input->subfolder);
                return finishImage(pipeline(file, means, &m_run.claims), file.prepared);
            });
        }
        file.prepared = PreparedImage{};
        claimUnsaved(m_ctx, m_run, *file.input, file.current);
        if (deferred) {
            if (failure.ok() && deferred->pending()) {
                m_unsettled.emplace(std::move(file));
                return;
            }
            (void)deferred->settle(); // a save that failed before its commit left nothing waiting
        }
        finishFile(file, failure);
    }

    PipelineContext pipeline(FileInHand& file, Means& means, OutputClaims* claims)
    {
        return PipelineContext{m_run.settings,      *means.job,  file.current,        m_ctx.counters,
                               means.allowedDepths, m_ctx.fonts, means.decoder.get(), claims};
    }

    // Loads and processes the file and encodes the result: side by side with the other workers;
    // only the naming and the write wait for the file's turn.
    void prepare(FileInHand& file, Means& means)
    {
        if (!means.job) {
            file.prepared.failure = Failure{FailureKind::OutOfMemory, {}};
            return;
        }
        file.prepared.failure = guarded([&] {
            const PipelineContext context = pipeline(file, means, nullptr);
            file.prepared = prepareImage(context);
            encodeAhead(context, file.prepared);
            return file.prepared.failure;
        });
    }

    // The end of a file in its turn: counted when written, reported and recorded.
    void finishFile(const FileInHand& file, const Failure& failure)
    {
        if (failure.ok()) {
            m_written.count();
            (void)applyFileTimestamp(m_run.settings.advanced, file.current.inputPath,
                                     file.current.outputPath);
        }
        reportFile(m_ctx, file.input->path, file.current, failure, file.started);
    }

    // One worker: the file before, once its sync and rename are done.
    void settleUnsettled(DeferredSaves* deferred)
    {
        if (!deferred || !m_unsettled) return;
        const FileInHand file = std::move(*m_unsettled);
        m_unsettled.reset();
        finishFile(file, deferred->settle());
    }

    // In turn: a file whose output is up to date is kept, counted and named as if written again.
    bool keptInTurn(const InputFile& file)
    {
        std::optional<FileOutcome> skipped = skippedOutcome(m_ctx, m_run, file);
        if (!skipped) return false;
        keepSkipped(m_ctx, file, std::move(*skipped), m_written);
        return true;
    }

    const WorkerContext& m_ctx;
    RunCopy& m_run;
    unsigned m_workers;
    std::mutex m_takeLock;
    std::size_t m_next = 0; // under m_takeLock
    std::mutex m_turnLock;
    std::condition_variable m_turnWake;
    int m_turn = 0;
    // In turn only:
    WrittenCount m_written{m_ctx.counters};
    std::optional<FileInHand> m_unsettled; // one worker: written, its sync and rename pending
};

// The worker on the run's own copies.
void work(const WorkerContext& ctx, RunCopy& run)
{
    if (!run.recipes.empty()) {
        keepFreedMemory();
        const ReturnFreedMemory returnFreedMemory;
        RecipeRun outputs{run.settings, run.job, run.files, run.recipes, run.claims};
        runRecipeOutputs(ctx, outputs);
        return;
    }
    WorkerRun(ctx, run, engine::workerCount(run.settings, run.files.size())).run();
}

} // namespace

std::string failureLine(const std::string& inputPath, const Failure& failure)
{
    return "Not OK: " + platform::escapeControls(inputPath) + ": " +
           platform::escapeControls(describe(failure));
}

unsigned workerCount(const settings::ConversionSettings& s, std::size_t files)
{
    if (files < 2) return 1;
    if (s.watermark.doWatermark == settings::WatermarkKind::Text) return 1;
    long long wanted = s.advanced.threads;
    if (wanted <= 0) wanted = platform::usableCpuCount();
    return static_cast<unsigned>(std::min<long long>(wanted, static_cast<long long>(files)));
}

std::string damageLine(const std::string& inputPath, const std::string& damage)
{
    return "OK: " + platform::escapeControls(inputPath) +
           ": converted with damage: " + platform::escapeControls(damage);
}

int runConversionWorker(const WorkerContext& ctx)
{
    try {
        RunCopy run = copyRun(ctx);
        work(ctx, run);
    } catch (const std::exception&) {
        // Only the run's own set-up can get here (copies, the random source): the files not yet
        // converted stay unconverted, and the count says so.
        ctx.progress.finishAsRecorded();
    }
    return 0;
}

void prepareProgress(ProgressState& progress)
{
    progress.begin();
}

int runConversion(const WorkerContext& ctx)
{
    prepareProgress(ctx.progress);
    runConversionWorker(ctx);
    return ctx.progress.snapshot().convertedCount;
}

ConversionThread::ConversionThread(const WorkerContext& ctx) : m_ctx(ctx) {}

ConversionThread::~ConversionThread()
{
    if (m_thread.joinable()) {
        cancel();
        m_thread.join();
    }
}

bool ConversionThread::start()
{
    if (m_thread.joinable() || m_finished) return false;
    try {
        // The copies are taken here, on the driver's thread, before the run can see anything else.
        m_copy = std::make_unique<RunCopy>(copyRun(m_ctx));
    } catch (const std::bad_alloc&) {
        return false;
    }
    prepareProgress(m_ctx.progress);
    try {
        m_thread = std::thread([this] {
            try {
                work(m_ctx, *m_copy);
            } catch (const std::exception&) {
                m_ctx.progress.finishAsRecorded();
            }
            m_finished = true;
        });
    } catch (const std::system_error&) {
        m_ctx.progress.cancel();
        return false;
    }
    return true;
}

ProgressSnapshot ConversionThread::poll() const
{
    ProgressSnapshot snap;
    snap.finished = m_finished; // read first: a finished worker has already set the count
    ProgressState::Snapshot now = m_ctx.progress.snapshot();
    snap.currentIndex = now.currentIndex;
    snap.currentFile = std::move(now.currentFile);
    snap.convertedCount = now.convertedCount;
    return snap;
}

void ConversionThread::suspend()
{
    m_ctx.progress.suspend();
}

void ConversionThread::resume()
{
    m_ctx.progress.resume();
}

void ConversionThread::cancel()
{
    m_ctx.progress.cancel();
}

int ConversionThread::wait()
{
    if (m_thread.joinable()) m_thread.join();
    return m_ctx.progress.snapshot().convertedCount;
}

std::vector<FileOutcome> ConversionThread::outcomes() const
{
    return m_ctx.progress.outcomes();
}

} // namespace engine
