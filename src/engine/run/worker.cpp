#include "engine/run/worker.h"

#include "engine/decode/decoder.h"
#include "engine/decode/library_messages.h"
#include "engine/output/saving.h"
#include "engine/run/naming.h"
#include "engine/run/pipeline.h"
#include "engine/run/resume.h"
#include "platform/atomic_file.h"
#include "platform/cpu_count.h"
#include "platform/text.h"

#include <malloc.h>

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

int countWritten(const std::vector<FileOutcome>& outcomes)
{
    int written = 0;
    for (const FileOutcome& outcome : outcomes)
        written += outcome.failure.ok() ? 1 : 0;
    return written;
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

// Before each file: wait while the driver holds the run suspended, then either stop or publish
// the file as the one in hand. The lock is held only for these few assignments.
bool beginFile(ProgressState& progress, int position, const std::string& path)
{
    std::unique_lock lock(progress.lock);
    progress.wake.wait(lock, [&progress] { return !progress.suspended || !progress.running; });
    if (!progress.running) return false;
    progress.currentIndex = position;
    progress.currentFile = path;
    return true;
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
    static constexpr int kMmapThreshold = 32 << 20; // the allocator's largest allowed value
    static constexpr int kTrimThreshold = 1 << 30;
    static std::once_flag once;
    std::call_once(once, [] {
        (void)mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
        (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    });
}

struct ReturnFreedMemory {
    ReturnFreedMemory() = default;
    ~ReturnFreedMemory() { (void)malloc_trim(0); }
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
    std::lock_guard lock(ctx.progress.lock);
    ctx.progress.outcomes.push_back(std::move(outcome));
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

unsigned runWorkers(const RunCopy& run)
{
    return engine::workerCount(run.settings, run.files.size());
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
    std::lock_guard lock(ctx.progress.lock);
    ctx.progress.outcomes.push_back(std::move(skipped));
}

// Several workers on the run's own copies. Each takes the next file in list order, loads,
// processes and encodes it on its own decoder and job copy, then waits for the file's turn: the
// files are named, written, counted, reported and recorded one after the other in list order,
// exactly as one worker does, so names, counters, lines and outcomes are the same. A worker holds
// one picture (or, waiting for its turn, one encoded file) at a time.
// A cancel stops the taking of files; the files taken are finished.
class ParallelRun {
  public:
    ParallelRun(const WorkerContext& ctx, RunCopy& run, unsigned workers)
        : m_ctx(ctx), m_run(run), m_workers(workers)
    {
    }

    void run()
    {
        std::vector<std::thread> threads;
        threads.reserve(m_workers);
        try {
            for (unsigned i = 0; i < m_workers; ++i)
                threads.emplace_back([this] {
                    try {
                        worker();
                    } catch (...) {
                        // Only the locks can throw outside a file's own handlers.
                    }
                });
        } catch (const std::system_error&) {
            // Fewer threads than asked: those started take every file (at least this one works).
            if (threads.empty()) worker();
        }
        for (std::thread& t : threads)
            t.join();
        std::lock_guard lock(m_ctx.progress.lock);
        m_ctx.progress.convertedCount = m_written.converted();
    }

  private:
    // The next file in list order, published as the one in hand; -1 when the run is cancelled or
    // every file is taken. Waits while the run is suspended.
    int take()
    {
        std::unique_lock lock(m_ctx.progress.lock);
        m_ctx.progress.wake.wait(lock,
                                 [this] { return !m_ctx.progress.suspended || !m_ctx.progress.running; });
        if (!m_ctx.progress.running || m_next >= m_run.files.size()) return -1;
        const int index = static_cast<int>(m_next++);
        m_ctx.progress.currentIndex = index + 1;
        m_ctx.progress.currentFile = m_run.files[static_cast<std::size_t>(index)].path;
        return index;
    }

    void worker()
    {
        initialiseLibraries();
        const LibraryMessageRoute route(m_ctx.debugLines != nullptr);
        std::unique_ptr<Decoder> decoder;
        std::string allowedDepths;
        std::optional<ConversionJob> job;
        try {
            decoder = makeDecoder(m_ctx.debugLines != nullptr, decoderThreads());
            allowedDepths = outputBitDepths(m_ctx.registry, m_run.job.outputExtension);
            job.emplace(m_run.job);
        } catch (const std::exception&) {
            // No means to convert: the files this worker takes fail in their turn.
        }
        for (int index = take(); index >= 0; index = take()) {
            const InputFile& file = m_run.files[static_cast<std::size_t>(index)];
            const auto started = std::chrono::steady_clock::now();
            CurrentImage current;
            PreparedImage prepared;
            // A file that is likely kept is not loaded ahead; its turn decides (loading it then
            // after all when its output went away meanwhile).
            const bool loadAhead = !likelySkipped(file);
            HeldLibraryMessages held;
            if (loadAhead)
                prepare(file, current, prepared, job ? &*job : nullptr, allowedDepths, decoder.get());
            finishInTurn(index, file, current, prepared, loadAhead, job ? &*job : nullptr, allowedDepths,
                         decoder.get(), started, held);
        }
    }

    // Each worker's decoder gets its share of the cores: with one OpenMP team per core in every
    // helper, two workers on two cores ran four decoding threads that waited for each other at
    // every join (a tenth more CPU time per file, for the same pictures).
    unsigned decoderThreads() const { return std::max(1u, platform::usableCpuCount() / m_workers); }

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

    void prepare(const InputFile& file, CurrentImage& current, PreparedImage& prepared, ConversionJob* job,
                 const std::string& allowedDepths, Decoder* decoder)
    {
        if (!job) {
            prepared.failure = Failure{FailureKind::OutOfMemory, {}};
            return;
        }
        prepared.failure = guarded([&] {
            current.inputPath = file.path;
            current.subfolder = file.subfolder;
            const PipelineContext pipeline{m_run.settings, *job,        current, m_ctx.counters,
                                           allowedDepths,  m_ctx.fonts, decoder};
            prepared = prepareImage(pipeline);
            // The encoding too runs side by side with the other workers; only the naming and the
            // write wait for the file's turn.
            encodeAhead(pipeline, prepared);
            return prepared.failure;
        });
    }

    // The rest of a file in its turn: loaded now when it was not ahead, then named, saved, counted,
    // reported and recorded.
    void finishFile(const InputFile& file, CurrentImage& current, PreparedImage& prepared, bool loadedAhead,
                    ConversionJob* job, const std::string& allowedDepths, Decoder* decoder,
                    std::chrono::steady_clock::time_point started, HeldLibraryMessages& held)
    {
        if (!loadedAhead) prepare(file, current, prepared, job, allowedDepths, decoder);
        Failure failure = prepared.failure;
        if (job) {
            failure = guarded([&] {
                // As one worker does it: the folders are made for a file that then fails too.
                if (m_run.settings.advanced.keepSubfolders)
                    createSubfolders(m_run.job.outputFolder, file.subfolder);
                const PipelineContext pipeline{m_run.settings, *job,        current, m_ctx.counters,
                                               allowedDepths,  m_ctx.fonts, decoder, &m_run.claims};
                return finishImage(pipeline, prepared);
            });
        }
        claimUnsaved(m_ctx, m_run, file, current);
        prepared.image.reset();
        debugLine(m_ctx.debugLines, "Processing: ", file.path);
        held.release(); // what the libraries said of this file, where one worker shows it
        if (failure.ok()) {
            m_written.count();
            (void)applyFileTimestamp(m_run.settings.advanced, current.inputPath, current.outputPath);
        }
        reportFile(m_ctx, file.path, current, failure, started);
    }

    // In turn: a file whose output is up to date is kept, counted and named as if written again.
    bool keptInTurn(const InputFile& file)
    {
        std::optional<FileOutcome> skipped = skippedOutcome(m_ctx, m_run, file);
        if (!skipped) return false;
        keepSkipped(m_ctx, file, std::move(*skipped), m_written);
        return true;
    }

    // The second half of a file in its turn; the turn passes on whatever happens.
    void finishInTurn(int index, const InputFile& file, CurrentImage& current, PreparedImage& prepared,
                      bool loadedAhead, ConversionJob* job, const std::string& allowedDepths,
                      Decoder* decoder, std::chrono::steady_clock::time_point started,
                      HeldLibraryMessages& held)
    {
        {
            std::unique_lock lock(m_turnLock);
            m_turnWake.wait(lock, [this, index] { return m_turn == index; });
        }
        try {
            if (!(m_ctx.skipExisting && keptInTurn(file)))
                finishFile(file, current, prepared, loadedAhead, job, allowedDepths, decoder, started, held);
        } catch (...) {
            // As with one worker: only the bookkeeping around a file gets here.
        }
        prepared.image.reset();
        {
            std::lock_guard lock(m_turnLock);
            ++m_turn;
        }
        m_turnWake.notify_all();
    }

    const WorkerContext& m_ctx;
    RunCopy& m_run;
    unsigned m_workers;
    std::size_t m_next = 0; // under the progress lock
    std::mutex m_turnLock;
    std::condition_variable m_turnWake;
    int m_turn = 0;
    // In turn only:
    WrittenCount m_written{m_ctx.counters};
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
    if (const unsigned workers = runWorkers(run); workers > 1) {
        keepFreedMemory();
        const ReturnFreedMemory returnFreedMemory;
        ParallelRun(ctx, run, workers).run();
        return;
    }
    initialiseLibraries();
    const LibraryMessageRoute route(ctx.debugLines != nullptr);
    keepFreedMemory();
    const ReturnFreedMemory returnFreedMemory;
    const std::unique_ptr<Decoder> decoder =
        makeDecoder(ctx.debugLines != nullptr); // started with the first file
    const std::string allowedDepths = outputBitDepths(ctx.registry, run.job.outputExtension);
    WrittenCount written(ctx.counters);

    // Each file's sync and rename run behind the next file's decode. A file counts, is named in
    // the counters and is reported only once it is durably in place, in list order; a failed sync
    // or rename fails it. The next file's name waits for that, since the names count the files
    // before (and so does the text watermark, which is why it loads nothing ahead).
    platform::CommitQueue commits;
    DeferredSaves deferred(commits);
    struct Unsettled {
        std::string path;
        CurrentImage current;
        std::chrono::steady_clock::time_point started;
    };
    std::optional<Unsettled> unsettled;
    const auto settle = [&] {
        if (!unsettled) return;
        const Unsettled file = std::move(*unsettled);
        unsettled.reset();
        const Failure failure = deferred.settle();
        if (failure.ok()) {
            written.count();
            (void)applyFileTimestamp(run.settings.advanced, file.current.inputPath, file.current.outputPath);
        }
        reportFile(ctx, file.path, file.current, failure, file.started);
    };
    const bool loadAhead =
        run.settings.watermark.doWatermark != static_cast<settings::Flag>(settings::WatermarkKind::Text);

    int position = 0;
    for (const InputFile& file : run.files) {
        try {
            if (!beginFile(ctx.progress, ++position, file.path)) break;
            CurrentImage current;
            current.inputPath = file.path;
            current.subfolder = file.subfolder;
            if (ctx.skipExisting) settle(); // the decision reads the counters
            if (std::optional<FileOutcome> skipped = skippedOutcome(ctx, run, file)) {
                keepSkipped(ctx, file, std::move(*skipped), written);
                continue;
            }
            if (!loadAhead) settle();
            const auto started = std::chrono::steady_clock::now();
            std::optional<HeldLibraryMessages> held;
            held.emplace(); // what the libraries say of this file shows after its "Processing:" line
            if (run.settings.advanced.keepSubfolders)
                createSubfolders(run.job.outputFolder, current.subfolder);
            const PipelineContext pipeline{run.settings,  run.job,   current,       ctx.counters,
                                           allowedDepths, ctx.fonts, decoder.get(), &run.claims};
            PreparedImage prepared;
            Failure failure = guarded([&] {
                prepared = prepareImage(pipeline);
                return prepared.failure;
            });
            settle();
            debugLine(ctx.debugLines, "Processing: ", file.path);
            held->release();
            held.reset();
            failure = guarded([&] { return finishImage(pipeline, prepared); });
            prepared.image.reset();
            claimUnsaved(ctx, run, file, current);
            if (failure.ok() && deferred.pending()) {
                unsettled = Unsettled{file.path, std::move(current), started};
                continue;
            }
            (void)deferred.settle(); // a save that failed before its commit left nothing waiting
            if (failure.ok()) {
                written.count();
                (void)applyFileTimestamp(run.settings.advanced, current.inputPath, current.outputPath);
            }
            reportFile(ctx, file.path, current, failure, started);
        } catch (const std::exception&) {
            // Only the bookkeeping around a file gets here (memory for a line or a record): that
            // file's lines or record may be missing; the run goes on with the next file.
            (void)deferred.settle();
        }
    }
    try {
        settle();
    } catch (const std::exception&) {
        // As above: the last file's lines or record may be missing.
    }

    std::lock_guard lock(ctx.progress.lock);
    ctx.progress.convertedCount = written.converted();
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
    if (s.watermark.doWatermark == static_cast<settings::Flag>(settings::WatermarkKind::Text)) return 1;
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
        std::lock_guard lock(ctx.progress.lock);
        ctx.progress.convertedCount = countWritten(ctx.progress.outcomes);
    }
    return 0;
}

void prepareProgress(ProgressState& progress)
{
    std::lock_guard lock(progress.lock);
    progress.currentIndex = 0;
    progress.currentFile.clear();
    progress.convertedCount = 0;
    progress.outcomes.clear();
    progress.running = true;
    progress.suspended = false;
}

int runConversion(const WorkerContext& ctx)
{
    prepareProgress(ctx.progress);
    runConversionWorker(ctx);
    std::lock_guard lock(ctx.progress.lock);
    return ctx.progress.convertedCount;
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
                std::lock_guard lock(m_ctx.progress.lock);
                m_ctx.progress.convertedCount = countWritten(m_ctx.progress.outcomes);
            }
            m_finished = true;
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(m_ctx.progress.lock);
        m_ctx.progress.running = false;
        return false;
    }
    return true;
}

ProgressSnapshot ConversionThread::poll() const
{
    ProgressSnapshot snap;
    snap.finished = m_finished; // read first: a finished worker has already set the count
    std::lock_guard lock(m_ctx.progress.lock);
    snap.currentIndex = m_ctx.progress.currentIndex;
    snap.currentFile = m_ctx.progress.currentFile;
    snap.convertedCount = m_ctx.progress.convertedCount;
    return snap;
}

void ConversionThread::suspend()
{
    std::lock_guard lock(m_ctx.progress.lock);
    m_ctx.progress.suspended = true;
}

void ConversionThread::resume()
{
    {
        std::lock_guard lock(m_ctx.progress.lock);
        m_ctx.progress.suspended = false;
    }
    m_ctx.progress.wake.notify_all();
}

void ConversionThread::cancel()
{
    {
        std::lock_guard lock(m_ctx.progress.lock);
        m_ctx.progress.running = false;
        m_ctx.progress.suspended = false;
    }
    m_ctx.progress.wake.notify_all();
}

int ConversionThread::wait()
{
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard lock(m_ctx.progress.lock);
    return m_ctx.progress.convertedCount;
}

std::vector<FileOutcome> ConversionThread::outcomes() const
{
    std::lock_guard lock(m_ctx.progress.lock);
    return m_ctx.progress.outcomes;
}

} // namespace engine
