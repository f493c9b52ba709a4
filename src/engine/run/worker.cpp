#include "engine/run/worker.h"

#include "engine/decode/decoder.h"
#include "engine/decode/library_messages.h"
#include "engine/output/saving.h"
#include "engine/run/naming.h"
#include "engine/run/pipeline.h"
#include "engine/run/resume.h"
#include "engine/steps/watermark.h"
#include "platform/allocator.h"
#include "platform/atomic_file.h"
#include "platform/cpu_count.h"
#include "platform/text.h"

#include <sys/stat.h>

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
namespace {
bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
} // namespace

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

// One output of the run: the run's own (the first) or a recipe's, on the run's records (each
// worker converts with its own copy of the job: the automatic depth is chosen per image in it).
struct RunOutput {
    const settings::ConversionSettings* settings = nullptr;
    const ConversionJob* job = nullptr;
    std::string recipe; // the recipe file; empty for the run's own output
    const platform::FontRegistry* fonts = nullptr;
};

// One output of a file in hand: its picture (or its encoded bytes) with the failure of its
// preparation, then what naming and saving leave (output name, size, damage) and its failure.
struct OutputInHand {
    CurrentImage current;
    PreparedImage prepared;
    Failure failure;
};

// One file on its way through a worker: the input, each of its outputs (the run's own first, then
// one per recipe) and when its work began.
struct FileInHand {
    const InputFile* input = nullptr;
    std::vector<OutputInHand> outputs;
    bool loadedAhead = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The run on its own copies, on one worker or several. Each worker takes the next file in list
// order, loads, processes and encodes it on its own decoder and job copies, then waits for the
// file's turn: the files are named, written, counted, reported and recorded one after the other in
// list order, so names, counters, lines and outcomes are the same whatever the number of workers.
// A worker holds one file (its pictures or, waiting for its turn, its encoded outputs) at a time.
// A file has one output, or with recipes several from one decode (prepareOutputs), named in order,
// the run's own first; it counts as written when every output was written, and is kept with
// skipExisting only when every output is there and up to date.
// With one worker and one output each file's sync and rename run behind the next file's decode: a
// file counts, is named in the counters and is reported only once it is durably in place; a failed
// sync or rename fails it. The next file's name waits for that, since the names count the files
// before (and so does the text watermark, which is why it loads nothing ahead).
// A cancel stops the taking of files; the files taken are finished.
class WorkerRun {
  public:
    WorkerRun(const WorkerContext& ctx, RunCopy& run)
        : m_ctx(ctx), m_run(run), m_outputs(runOutputs(ctx, run)),
          m_workers(std::min(recipeWorkerCount(run.settings, run.recipes, run.files.size()),
                             ctx.mostWorkers > 0 ? ctx.mostWorkers : ~0u)),
          m_defersSaves(m_workers == 1 && m_outputs.size() == 1),
          m_resizeThreads(std::max(1u, platform::usableCpuCount() / m_workers))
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
    static std::vector<RunOutput> runOutputs(const WorkerContext& ctx, const RunCopy& run)
    {
        std::vector<RunOutput> outputs;
        outputs.push_back(RunOutput{&run.settings, &run.job, {}, ctx.fonts});
        for (const OutputRecipe& recipe : run.recipes)
            outputs.push_back(RunOutput{&recipe.settings, &recipe.job, recipe.source,
                                        recipe.fonts ? recipe.fonts.get() : ctx.fonts});
        return outputs;
    }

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
        // An output folder that went away (a disk unmounted, the folder deleted) fails every file
        // after it the same way: where the driver asks for it, the run stops and it names the rest.
        if (m_ctx.stopWhenOutputGone && !m_run.job.outputFolder.empty() && !isFolder(m_run.job.outputFolder))
            return -1;
        const int index = static_cast<int>(m_next);
        if (!m_ctx.progress.beginFile(index + 1, m_run.files[m_next].path)) return -1;
        ++m_next;
        return index;
    }

    // What one worker converts with: its decoder, and its copy of each output's job with the
    // output's depths.
    struct Means {
        std::unique_ptr<Decoder> decoder;
        std::optional<WatermarkPictures> watermarks; // decoded by `decoder`, once for the worker
        std::vector<std::string> allowedDepths;
        std::vector<ConversionJob> jobs;
        bool ready = false; // false: the worker could not be set up
    };

    // The worker's edge: nothing a file or its bookkeeping throws leaves it. What a part of a
    // file throws fails that file's output (guarded); what its bookkeeping throws (memory for a
    // line or a record) stops here, and the run goes on with the next file.
    void worker() noexcept
    {
        try {
            initialiseLibraries();
            const LibraryMessageRoute route(m_ctx.debugLines != nullptr);
            Means means;
            try {
                means.decoder = makeDecoder(m_ctx.debugLines != nullptr, decoderThreads());
                means.watermarks.emplace(*means.decoder);
                for (const RunOutput& output : m_outputs) {
                    means.allowedDepths.push_back(
                        outputBitDepths(m_ctx.registry, output.job->outputExtension));
                    means.jobs.push_back(*output.job);
                }
                means.ready = true;
            } catch (const std::exception&) {
                // No means to convert: the files this worker takes fail in their turn.
            }
            // One worker of one output leaves each save's sync and rename to this queue, behind
            // the next decode (one save at a time: several outputs save as they go).
            std::optional<platform::CommitQueue> commits;
            std::optional<DeferredSaves> deferred;
            if (m_defersSaves) {
                commits.emplace();
                deferred.emplace(*commits);
            }
            DeferredSaves* saves = deferred ? &*deferred : nullptr;
            for (int index = take(); index >= 0; index = take()) {
                Turn turn(*this, index);
                try {
                    convert(index, means, saves, turn);
                } catch (...) {
                    // That file's lines or records may be missing; its save is not waited for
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
    // decides (loading it then after all when its output went away meanwhile). A worker that
    // defers its saves loads nothing ahead for a kept-output run nor for a text watermark, whose
    // tokens count the files written before.
    bool loadsAhead(const InputFile& file) const
    {
        if (m_defersSaves)
            return !m_ctx.skipExisting && !m_ctx.kept &&
                   m_run.settings.watermark.doWatermark != settings::WatermarkKind::Text;
        return !likelySkipped(file);
    }

    // With skipExisting, when no name hangs on the counters: whether every output is there and
    // up to date already. Decided again in the file's turn.
    bool likelySkipped(const InputFile& file) const
    {
        if (m_ctx.kept && m_ctx.kept->contains(file.path)) return true;
        if (!m_ctx.skipExisting) return false;
        for (const RunOutput& output : m_outputs) {
            if (platform::asciiLower(output.settings->advanced.filenameMask).find("%n%") != std::string::npos)
                return false;
            const std::optional<std::string> path =
                knownOutputPath(output.settings->advanced, *output.job, file, NamingCounters{});
            if (!path || !outputUpToDate(*path, file.path)) return false;
        }
        return true;
    }

    // One file from its taking to its records. What the libraries say of it shows after its
    // "Processing:" line.
    void convert(int index, Means& means, DeferredSaves* deferred, Turn& turn)
    {
        FileInHand file;
        file.input = &m_run.files[static_cast<std::size_t>(index)];
        file.outputs.resize(m_outputs.size());
        for (OutputInHand& output : file.outputs) {
            output.current.inputPath = file.input->path;
            output.current.subfolder = file.input->subfolder;
        }
        std::optional<HeldLibraryMessages> held;
        held.emplace();
        file.loadedAhead = loadsAhead(*file.input);
        if (file.loadedAhead) prepare(file, means);
        turn.enter();
        settleUnsettled(deferred); // the file before, on one worker
        if (m_ctx.kept && keptByLedger(*file.input)) return;
        if (m_ctx.skipExisting && keptInTurn(*file.input)) return;
        if (!file.loadedAhead) prepare(file, means);
        debugLine(m_ctx.debugLines, "Processing: ", file.input->path);
        held->release();
        held.reset();
        for (std::size_t i = 0; i < file.outputs.size(); ++i) {
            OutputInHand& output = file.outputs[i];
            output.failure = output.prepared.failure;
            if (means.ready) {
                output.failure = guarded([&] {
                    if (m_outputs[i].settings->advanced.keepSubfolders)
                        createSubfolders(m_outputs[i].job->outputFolder, file.input->subfolder);
                    return finishImage(pipeline(i, output.current, means, &m_run.claims), output.prepared);
                });
            }
            output.prepared = PreparedImage{};
            claimUnsaved(m_outputs[i], *file.input, output.current);
        }
        if (deferred) {
            if (file.outputs.front().failure.ok() && deferred->pending()) {
                m_unsettled.emplace(std::move(file));
                return;
            }
            (void)deferred->settle(); // a save that failed before its commit left nothing waiting
        }
        finishFile(file);
    }

    PipelineContext pipeline(std::size_t output, CurrentImage& current, Means& means, OutputClaims* claims)
    {
        return PipelineContext{*m_outputs[output].settings,
                               means.jobs[output],
                               current,
                               m_ctx.counters,
                               means.allowedDepths[output],
                               m_outputs[output].fonts,
                               means.decoder.get(),
                               claims,
                               m_resizeThreads,
                               means.watermarks ? &*means.watermarks : nullptr};
    }

    // Loads and processes the file and encodes the result of each output: side by side with the
    // other workers; only the naming and the write wait for the file's turn. Several outputs
    // share one decode.
    void prepare(FileInHand& file, Means& means)
    {
        if (!means.ready) {
            for (OutputInHand& output : file.outputs)
                output.prepared.failure = Failure{FailureKind::OutOfMemory, {}};
            return;
        }
        if (file.outputs.size() == 1) {
            OutputInHand& output = file.outputs.front();
            output.prepared.failure = guarded([&] {
                const PipelineContext context = pipeline(0, output.current, means, nullptr);
                output.prepared = prepareImage(context);
                encodeAhead(context, output.prepared);
                return output.prepared.failure;
            });
            return;
        }
        const Failure failure = guarded([&] {
            std::vector<PipelineContext> contexts;
            contexts.reserve(file.outputs.size());
            for (std::size_t i = 0; i < file.outputs.size(); ++i)
                contexts.push_back(pipeline(i, file.outputs[i].current, means, nullptr));
            std::vector<PreparedImage> prepared = prepareOutputs(contexts);
            for (std::size_t i = 0; i < file.outputs.size(); ++i)
                file.outputs[i].prepared = std::move(prepared[i]);
            return Failure{};
        });
        if (failure.failed()) {
            for (OutputInHand& output : file.outputs) {
                output.prepared = PreparedImage{};
                output.prepared.failure = failure;
            }
        }
    }

    // A file's output that failed before its save still takes the path its mask gives it when
    // that is known without the picture, so that the names after it are the same whether it
    // converted or not (and the same in every shard, which cannot know). Not a name that hangs on
    // the count of files written (%n%): a failed file moves no count and keeps its name free for
    // the next.
    void claimUnsaved(const RunOutput& output, const InputFile& file, const CurrentImage& current)
    {
        if (current.claimed) return;
        const settings::AdvancedSettings& s = output.settings->advanced;
        const std::optional<std::string> natural = knownOutputPath(s, *output.job, file, m_ctx.counters);
        if (!natural) return;
        NamingCounters next = m_ctx.counters;
        ++next.sequenceNumber;
        if (knownOutputPath(s, *output.job, file, next) != natural) return;
        (void)m_run.claims.claim(*natural);
    }

    // The end of a file in its turn: counted when every output was written; its debug lines
    // ("Saving As" for each output, then one "OK" or "Not OK"), each failed output's reason on
    // the failure stream (with the recipe that asked for it) and one outcome per output.
    void finishFile(const FileInHand& file)
    {
        bool allWritten = true;
        for (const OutputInHand& output : file.outputs) {
            debugLine(m_ctx.debugLines, "Saving As: ", output.current.outputPath);
            if (output.current.renamed && m_ctx.noteLines)
                *m_ctx.noteLines << "Renamed: " << platform::escapeControls(output.current.outputPath)
                                 << std::endl;
            allWritten = allWritten && output.failure.ok();
        }
        if (!file.outputs.empty() && !file.outputs.front().current.lens.empty())
            debugLine(m_ctx.debugLines, "Lens: ", file.outputs.front().current.lens);
        debugLine(m_ctx.debugLines, allWritten ? "OK" : "Not OK");
        if (allWritten) m_written.count();
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - file.started)
                                      .count();
        const std::string& path = file.input->path;
        std::vector<FileOutcome> outcomes;
        for (std::size_t i = 0; i < file.outputs.size(); ++i) {
            const OutputInHand& output = file.outputs[i];
            const std::string& recipe = m_outputs[i].recipe;
            if (output.failure.failed() && m_ctx.failureLines) {
                *m_ctx.failureLines << failureLine(path, output.failure);
                if (!recipe.empty())
                    *m_ctx.failureLines << " (recipe " << platform::escapeControls(recipe) << ")";
                *m_ctx.failureLines << std::endl;
            }
            FileOutcome outcome{path, output.current.outputPath, output.failure, output.current.width,
                                output.current.height};
            if (output.failure.ok()) {
                (void)applyFileTimestamp(m_outputs[i].settings->advanced, path, output.current.outputPath);
                outcome.bytes = fileBytes(output.current.outputPath);
                outcome.damage = output.current.damage;
            }
            outcome.milliseconds = milliseconds;
            outcome.recipe = recipe;
            outcome.lens = output.current.lens;
            outcomes.push_back(std::move(outcome));
        }
        const std::string& damage = file.outputs.front().current.damage;
        if (allWritten && !damage.empty() && m_ctx.failureLines && m_ctx.debugLines)
            *m_ctx.failureLines << damageLine(path, damage) << std::endl;
        for (FileOutcome& outcome : outcomes)
            m_ctx.progress.record(std::move(outcome));
    }

    // One worker: the file before, once its sync and rename are done.
    void settleUnsettled(DeferredSaves* deferred)
    {
        if (!deferred || !m_unsettled) return;
        FileInHand file = std::move(*m_unsettled);
        m_unsettled.reset();
        file.outputs.front().failure = deferred->settle();
        finishFile(file);
    }

    // With skipExisting, in the file's turn: a file is kept when every output's path (the one it
    // takes in its turn) is known before decoding, the paths differ, and each output is there and
    // up to date. The paths are taken and the file is counted and named as if written again, said
    // "Skipped" on the failure stream and recorded, one outcome per output.
    bool keptInTurn(const InputFile& file)
    {
        std::vector<std::string> paths;
        for (const RunOutput& output : m_outputs) {
            const std::optional<std::string> natural =
                knownOutputPath(output.settings->advanced, *output.job, file, m_ctx.counters);
            if (!natural) return false;
            std::string path = m_run.claims.firstFree(*natural);
            // Two outputs of one name: the later is numbered when written, so it is not this one.
            if (std::find(paths.begin(), paths.end(), path) != paths.end()) return false;
            if (!outputUpToDate(path, file.path)) return false;
            paths.push_back(std::move(path));
        }
        keep(file, paths);
        return true;
    }

    // In the file's turn: the ledger's outputs of an unchanged input, when each is still there.
    bool keptByLedger(const InputFile& file)
    {
        const auto it = m_ctx.kept->find(file.path);
        if (it == m_ctx.kept->end() || it->second.size() != m_outputs.size()) return false;
        for (const std::string& path : it->second)
            if (!fileStamp(path)) return false;
        keep(file, it->second);
        return true;
    }

    // Takes the paths of a kept file, counts it like a written one and records its outcomes.
    void keep(const InputFile& file, const std::vector<std::string>& paths)
    {
        std::vector<FileOutcome> outcomes;
        for (std::size_t i = 0; i < m_outputs.size(); ++i) {
            m_run.claims.take(paths[i]);
            FileOutcome outcome{file.path, paths[i], Failure{}};
            outcome.bytes = fileBytes(paths[i]);
            outcome.skipped = true;
            outcome.recipe = m_outputs[i].recipe;
            outcomes.push_back(std::move(outcome));
        }
        m_written.count();
        if (m_ctx.failureLines && m_ctx.debugLines)
            *m_ctx.failureLines << "Skipped: " << platform::escapeControls(file.path) << std::endl;
        for (FileOutcome& outcome : outcomes)
            m_ctx.progress.record(std::move(outcome));
    }

    const WorkerContext& m_ctx;
    RunCopy& m_run;
    const std::vector<RunOutput> m_outputs; // the run's own first, then one per recipe
    const unsigned m_workers;
    const bool m_defersSaves;
    // Each worker's resizes get its share of the processors the run may use, as its decoder does:
    // two workers on two cores resize on one thread each.
    const unsigned m_resizeThreads;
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
    WorkerRun(ctx, run).run();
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
    long long wanted = std::min<long long>(s.advanced.threads, kMostWorkers);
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
            {
                const std::lock_guard lock(m_finishLock);
                m_finished = true;
            }
            m_finishedSignal.notify_all();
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

bool ConversionThread::waitFinished(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_finishLock);
    return m_finishedSignal.wait_for(lock, limit, [this] { return m_finished.load(); });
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
