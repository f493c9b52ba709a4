#include "engine/run/recipe.h"

#include "engine/decode/decoder.h"
#include "engine/decode/library_messages.h"
#include "engine/output/format_registry.h"
#include "engine/run/naming.h"
#include "engine/run/pipeline.h"
#include "engine/run/resume.h"
#include "engine/run/worker.h"
#include "engine/steps/geometry.h"
#include "platform/cpu_count.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <system_error>
#include <thread>

namespace engine {

namespace {

// One output of the run: its settings and its own job (the automatic depth is chosen per image
// in the job, so each output has its copy).
struct Output {
    const settings::ConversionSettings* settings = nullptr;
    ConversionJob job;
    std::string allowedDepths;
    std::string recipe; // empty for the run's own output
    const platform::FontRegistry* fonts = nullptr;
};

void debugLine(std::ostream* out, const std::string& label, const std::string& value = {})
{
    if (out) *out << label << platform::escapeControls(value) << std::endl;
}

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

std::int64_t fileBytes(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

Size sizeOf(FIBITMAP* image)
{
    if (image == nullptr) return {};
    return {static_cast<int>(FreeImage_GetWidth(image)), static_cast<int>(FreeImage_GetHeight(image))};
}

// One input in the making: the picture of each output, from its decode to its encoded bytes.
struct FileWork {
    std::vector<CurrentImage> current;
    std::vector<PreparedImage> prepared;
    std::vector<Failure> failures;
    std::chrono::steady_clock::time_point started;
    bool made = false; // decoded and encoded ahead of its turn
};

class Outputs {
  public:
    Outputs(const WorkerContext& ctx, RecipeRun& run) : m_ctx(ctx), m_run(run)
    {
        m_outputs.push_back(Output{
            &run.settings, run.job, outputBitDepths(ctx.registry, run.job.outputExtension), {}, ctx.fonts});
        for (const OutputRecipe& recipe : run.recipes)
            m_outputs.push_back(Output{&recipe.settings, recipe.job,
                                       outputBitDepths(ctx.registry, recipe.job.outputExtension),
                                       recipe.source, recipe.fonts ? recipe.fonts.get() : ctx.fonts});
        for (const Output& output : m_outputs)
            m_all.push_back(output.settings);
        m_workers = recipeWorkerCount(run.settings, run.recipes, run.files.size());
    }

    void run()
    {
        std::vector<std::thread> threads;
        if (m_workers > 1) {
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
                // Fewer threads than asked: those started take every file.
            }
        }
        if (threads.empty()) worker();
        for (std::thread& t : threads)
            t.join();
        m_ctx.progress.finish(m_converted);
    }

  private:
    // Each worker has its own decoder and its own copies of the outputs' jobs (the automatic
    // depth is chosen per image in them). Files are taken in list order and made ahead; they are
    // named, written, counted and recorded in list order, one after the other, as one worker does.
    void worker()
    {
        initialiseLibraries();
        const LibraryMessageRoute route(m_ctx.debugLines != nullptr);
        std::unique_ptr<Decoder> decoder;
        std::optional<std::vector<Output>> outputs;
        try {
            decoder = makeDecoder(m_ctx.debugLines != nullptr,
                                  m_workers > 1 ? std::max(1u, platform::usableCpuCount() / m_workers) : 0u);
            outputs.emplace(m_outputs);
        } catch (const std::exception&) {
            // No means to convert: the files this worker takes fail in their turn.
        }
        for (int index = take(); index >= 0; index = take()) {
            const InputFile& file = m_run.files[static_cast<std::size_t>(index)];
            FileWork work;
            HeldLibraryMessages held;
            try {
                work.started = std::chrono::steady_clock::now();
                if (outputs && !likelyKept(file)) make(*outputs, file, decoder.get(), work);
            } catch (const std::exception&) {
                work = FileWork{};
            }
            waitForTurn(index);
            try {
                if (!(m_ctx.skipExisting && keptAsTheyAre(file))) {
                    if (!outputs) {
                        failAll(file, work, Failure{FailureKind::OutOfMemory, {}});
                    } else {
                        if (!work.made) make(*outputs, file, decoder.get(), work);
                        finish(*outputs, file, decoder.get(), work, held);
                    }
                }
            } catch (...) {
                // Only the bookkeeping around a file gets here: its lines or records may be
                // missing; the run goes on with the next file.
            }
            passTurn();
        }
    }

    // The next file in list order, published as the one in hand; -1 when the run is cancelled or
    // every file is taken. Waits while the run is suspended.
    int take()
    {
        std::lock_guard lock(m_takeLock); // one taker at a time: an index taken is always worked
        if (m_next >= m_run.files.size()) return -1;
        if (!m_ctx.progress.beginFile(static_cast<int>(m_next) + 1, m_run.files[m_next].path)) return -1;
        return static_cast<int>(m_next++);
    }

    void waitForTurn(int index)
    {
        std::unique_lock lock(m_turnLock);
        m_turnWake.wait(lock, [this, index] { return m_turn == index; });
    }

    void passTurn()
    {
        {
            std::lock_guard lock(m_turnLock);
            ++m_turn;
        }
        m_turnWake.notify_all();
    }

    // The input counts as written: the converted count and the naming counters move.
    void countWritten()
    {
        ++m_converted;
        m_ctx.counters.randomNumber = m_randomNumber(m_random);
        ++m_ctx.counters.sequenceNumber;
    }

    // With skipExisting, before a file is made ahead: whether all its outputs look up to date
    // (decided again in its turn). Not for names that hang on the count of files written.
    bool likelyKept(const InputFile& file) const
    {
        if (!m_ctx.skipExisting) return false;
        for (const Output& output : m_outputs) {
            if (platform::asciiLower(output.settings->advanced.filenameMask).find("%n%") != std::string::npos)
                return false;
            const std::optional<std::string> path =
                knownOutputPath(output.settings->advanced, output.job, file, NamingCounters{});
            if (!path || !outputUpToDate(*path, file.path)) return false;
        }
        return true;
    }

    // With skipExisting, in the file's turn: every output's path is known before decoding, they
    // differ, and each is there and up to date. The paths are taken and the input counts as written.
    bool keptAsTheyAre(const InputFile& file)
    {
        std::vector<std::string> paths;
        for (const Output& output : m_outputs) {
            const std::optional<std::string> natural =
                knownOutputPath(output.settings->advanced, output.job, file, m_ctx.counters);
            if (!natural) return false;
            std::string path = m_run.claims.firstFree(*natural);
            // Two outputs of one name: the later is numbered when written, so it is not this one.
            for (const std::string& earlier : paths)
                if (earlier == path) return false;
            if (!outputUpToDate(path, file.path)) return false;
            paths.push_back(std::move(path));
        }
        countWritten();
        if (m_ctx.failureLines && m_ctx.debugLines)
            *m_ctx.failureLines << "Skipped: " << platform::escapeControls(file.path) << std::endl;
        std::vector<FileOutcome> outcomes;
        for (std::size_t i = 0; i < m_outputs.size(); ++i) {
            m_run.claims.take(paths[i]);
            FileOutcome outcome{file.path, paths[i], Failure{}};
            outcome.bytes = fileBytes(paths[i]);
            outcome.skipped = true;
            outcome.recipe = m_outputs[i].recipe;
            outcomes.push_back(std::move(outcome));
        }
        publish(std::move(outcomes));
        return true;
    }

    void publish(std::vector<FileOutcome>&& outcomes)
    {
        for (FileOutcome& outcome : outcomes)
            m_ctx.progress.record(std::move(outcome));
    }

    // As the worker does for one output: a failed output still takes the path its mask gives it
    // without the picture, unless that path hangs on the count of files written.
    void claimUnsaved(const Output& output, const InputFile& file, const CurrentImage& current)
    {
        if (current.claimed) return;
        const settings::AdvancedSettings& s = output.settings->advanced;
        const std::optional<std::string> natural = knownOutputPath(s, output.job, file, m_ctx.counters);
        if (!natural) return;
        NamingCounters next = m_ctx.counters;
        ++next.sequenceNumber;
        if (knownOutputPath(s, output.job, file, next) != natural) return;
        (void)m_run.claims.claim(*natural);
    }

    PipelineContext pipeline(Output& output, CurrentImage& current, Decoder* decoder, bool naming)
    {
        return PipelineContext{*output.settings,     output.job,   current, m_ctx.counters,
                               output.allowedDepths, output.fonts, decoder, naming ? &m_run.claims : nullptr};
    }

    // Every output of a file that could not be taken in hand fails alike.
    void failAll(const InputFile& file, FileWork& work, const Failure& failure)
    {
        std::vector<FileOutcome> outcomes;
        for (const Output& output : m_outputs) {
            if (m_ctx.failureLines) *m_ctx.failureLines << failureLine(file.path, failure) << std::endl;
            FileOutcome outcome{file.path, {}, failure};
            outcome.recipe = output.recipe;
            outcomes.push_back(std::move(outcome));
        }
        (void)work;
        debugLine(m_ctx.debugLines, "Processing: ", file.path);
        debugLine(m_ctx.debugLines, "Not OK");
        publish(std::move(outcomes));
    }

    // One decode, then every output's steps and encoding; nothing is named yet.
    void make(std::vector<Output>& outputs, const InputFile& file, Decoder* decoder, FileWork& work)
    {
        const std::size_t count = outputs.size();
        work.current.assign(count, CurrentImage{});
        work.prepared.clear();
        work.prepared.resize(count);
        work.failures.assign(count, Failure{});
        for (CurrentImage& c : work.current) {
            c.inputPath = file.path;
            c.subfolder = file.subfolder;
        }
        DecodedPicture decoded = decodePicture(pipeline(outputs[0], work.current[0], decoder, false), m_all);
        // The outputs that shrink the picture (without rotating it) rescale straight from it; the
        // others need a picture of their own, and the last of them takes the decoded one.
        std::vector<std::size_t> order;
        std::vector<std::size_t> whole;
        const Size decodedSize = decoded.fullSize ? *decoded.fullSize : sizeOf(decoded.image.get());
        for (std::size_t i = 0; i < count; ++i) {
            const settings::TransformSettings& t = outputs[i].settings->transform;
            if (t.doImageRotation == 0 && resizeTarget(t, decodedSize))
                order.push_back(i);
            else
                whole.push_back(i);
        }
        order.insert(order.end(), whole.begin(), whole.end());
        for (const std::size_t i : order) {
            const bool lastUse = !whole.empty() && i == whole.back();
            const PipelineContext ctx = pipeline(outputs[i], work.current[i], decoder, false);
            work.failures[i] = guarded([&] {
                work.prepared[i] = prepareOutput(ctx, decoded, lastUse);
                // Encoded now: besides the decoded picture only one output's picture is held.
                encodeAhead(ctx, work.prepared[i]);
                return work.prepared[i].failure;
            });
        }
        work.made = true;
    }

    // In the file's turn: each output named (the run's own first) and written, then the file
    // counted, its lines printed and its outcomes recorded.
    void finish(std::vector<Output>& outputs, const InputFile& file, Decoder* decoder, FileWork& work,
                HeldLibraryMessages& held)
    {
        const std::size_t count = outputs.size();
        for (const Output& output : outputs) {
            // As one output does it: the folders are made for a file that then fails too.
            if (output.settings->advanced.keepSubfolders && !file.subfolder.empty()) {
                std::error_code ec;
                std::filesystem::create_directories(
                    std::filesystem::path(output.job.outputFolder) / file.subfolder, ec);
            }
        }
        debugLine(m_ctx.debugLines, "Processing: ", file.path);
        held.release();

        bool allWritten = true;
        for (std::size_t i = 0; i < count; ++i) {
            const PipelineContext ctx = pipeline(outputs[i], work.current[i], decoder, true);
            work.failures[i] = guarded([&] { return finishImage(ctx, work.prepared[i]); });
            work.prepared[i] = PreparedImage{};
            claimUnsaved(outputs[i], file, work.current[i]);
            debugLine(m_ctx.debugLines, "Saving As: ", work.current[i].outputPath);
            if (work.current[i].renamed && m_ctx.noteLines)
                *m_ctx.noteLines << "Renamed: " << platform::escapeControls(work.current[i].outputPath)
                                 << std::endl;
            allWritten = allWritten && work.failures[i].ok();
        }
        debugLine(m_ctx.debugLines, allWritten ? "OK" : "Not OK");
        if (allWritten) countWritten();

        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - work.started)
                                      .count();
        std::vector<FileOutcome> outcomes;
        for (std::size_t i = 0; i < count; ++i) {
            const Failure& failure = work.failures[i];
            const Output& output = outputs[i];
            const CurrentImage& current = work.current[i];
            if (failure.failed() && m_ctx.failureLines) {
                *m_ctx.failureLines << failureLine(file.path, failure);
                if (!output.recipe.empty())
                    *m_ctx.failureLines << " (recipe " << platform::escapeControls(output.recipe) << ")";
                *m_ctx.failureLines << std::endl;
            }
            FileOutcome outcome{file.path, current.outputPath, failure, current.width, current.height};
            if (failure.ok()) {
                (void)applyFileTimestamp(output.settings->advanced, file.path, current.outputPath);
                outcome.bytes = fileBytes(current.outputPath);
                outcome.damage = current.damage;
            }
            outcome.milliseconds = milliseconds;
            outcome.recipe = output.recipe;
            outcomes.push_back(std::move(outcome));
        }
        if (allWritten && !work.current[0].damage.empty() && m_ctx.failureLines && m_ctx.debugLines)
            *m_ctx.failureLines << damageLine(file.path, work.current[0].damage) << std::endl;
        publish(std::move(outcomes));
    }

    const WorkerContext& m_ctx;
    RecipeRun& m_run;
    std::vector<Output> m_outputs;
    std::vector<const settings::ConversionSettings*> m_all;
    unsigned m_workers = 1;
    std::mutex m_takeLock;
    std::size_t m_next = 0; // under m_takeLock
    std::mutex m_turnLock;
    std::condition_variable m_turnWake;
    int m_turn = 0;
    // In turn only:
    int m_converted = 0;
    std::mt19937 m_random{std::random_device{}()};
    std::uniform_int_distribution<std::int32_t> m_randomNumber{1, 99999};
};

} // namespace

void runRecipeOutputs(const WorkerContext& ctx, RecipeRun& run)
{
    Outputs(ctx, run).run();
}

unsigned recipeWorkerCount(const settings::ConversionSettings& s, const std::vector<OutputRecipe>& recipes,
                           std::size_t files)
{
    unsigned workers = workerCount(s, files);
    for (const OutputRecipe& recipe : recipes)
        workers = std::min(workers, workerCount(recipe.settings, files));
    return workers;
}

OutputClaims claimsOfFirstOutputs(const settings::ConversionSettings& s, const ConversionJob& job,
                                  const std::vector<OutputRecipe>& recipes,
                                  const std::vector<InputFile>& files, std::size_t count,
                                  const NamingCounters& counters)
{
    OutputClaims claims;
    count = std::min(count, files.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (const std::optional<std::string> natural = knownOutputPath(s.advanced, job, files[i], counters))
            (void)claims.claim(*natural);
        for (const OutputRecipe& recipe : recipes)
            if (const std::optional<std::string> natural =
                    knownOutputPath(recipe.settings.advanced, recipe.job, files[i], counters))
                (void)claims.claim(*natural);
    }
    return claims;
}

} // namespace engine
