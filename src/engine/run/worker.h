// The conversion worker: takes the input files of a run in list order through the image pipeline
// on one worker or several, publishing its progress in ProgressState, and the small driver API
// that a started conversion (engine/run/conversion.h) uses to run it on a thread of its own, watch
// it, suspend, cancel and wait for it.
#pragma once

#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "engine/run/ledger.h"
#include "engine/run/naming_claims.h"
#include "engine/run/recipe.h"
#include "settings/conversion_settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class FontRegistry;
}

namespace engine {

// What one run reads and writes besides the files. The worker copies the settings, the job and the
// file list when the run starts (ConversionThread::start, or the start of runConversionWorker) and works
// on its copies, so a front end may edit its own records during a run; the progress (under its
// lock, including the per-file outcomes) and the counters are written by the worker.
struct WorkerContext {
    const settings::ConversionSettings& settings;
    ConversionJob& job;
    const std::vector<InputFile>& files; // converted in this order
    ProgressState& progress;
    NamingCounters& counters;                      // %rnd% and %n%; move only after a success
    const FormatRegistry& registry;                // the output format's bit depths
    const platform::FontRegistry* fonts = nullptr; // the run's fonts (text watermark)
    std::ostream* debugLines = nullptr;            // a debug console run: the per-file lines go
                                                   // here, library messages to standard error
    // A console run that is not quiet: one line per failed file as it fails (standard error),
    // after its "Not OK" in debug mode: "Not OK: <input path>: <describe(failure)>". Notes of a
    // debug run (`debugLines` set) go here too: "Skipped: ...", and after the "OK" of a file
    // written from a damaged decode (Keep Damaged) damageLine(). Names are printed escaped.
    std::ostream* failureLines = nullptr;
    // Keep an output that exists and is not older than its input: the file counts as converted
    // without being read, moves the naming counters like a written file (so the names after it
    // are those a whole run gives), and says "Skipped: <input path>" on `failureLines`. Only for
    // a filename mask whose name is known before loading (engine/run/resume.h); other files convert.
    // With several workers the decision is taken in the file's turn, so the counters are those of
    // one worker; a file likely kept is not loaded ahead.
    bool skipExisting = false;
    // The output paths taken by the files of the list before this run's files (the earlier
    // shards' part of a whole list, engine/run/naming_claims.h: claimsOfFirst); copied when the run
    // starts. None: the run's files are the whole list. Within the run every file takes its path
    // in list order, whatever the number of workers: a path an earlier file took is written as
    // "name_2.jpg" ("_3", ...) instead.
    const OutputClaims* claimedBefore = nullptr;
    // A debug console run: notes on a file beyond its debug lines (standard error), so far
    // "Renamed: <output path>" after the "Saving As" of a file whose mask's path was taken.
    std::ostream* noteLines = nullptr;
    // Outputs beside the run's own, each from the same decode (engine/run/recipe.h); copied when
    // the run starts. None or empty: one output per input. With recipes an input counts as
    // converted when every output was written; the progress gets one outcome per output
    // (FileOutcome::recipe names the recipe), the run's own first; with skipExisting an input is
    // kept only when every output is there and up to date. A debug run says "Processing: <input>",
    // then "Saving As: <path>" for each output, then one "OK" or "Not OK" for the input; a failed
    // output says failureLine() with " (recipe <file>)" after it on the failure stream. The run
    // has recipeWorkerCount workers.
    const std::vector<OutputRecipe>* recipes = nullptr;
    // Inputs whose outputs stand as the ledger recorded them (engine/run/ledger.h): kept, counted
    // and recorded like skipExisting keeps a file, with the recorded paths (the run's own first),
    // without being read. Not copied: it outlives the run.
    const KeptOutputs* kept = nullptr;
    // The most workers the run may start (the memory the process may use, engine/run/memory_fit.h);
    // 0: no limit beyond recipeWorkerCount.
    unsigned mostWorkers = 0;
    // Stop taking files once the output folder is no folder any more (the console's choice: every
    // file after it would fail the same way); the driver names the files not taken. Otherwise each
    // fails in its turn with the system's words.
    bool stopWhenOutputGone = false;
};

// The line written to `failureLines` for a failed file, without the line end; control characters
// of the name and the reason escaped (platform::escapeControls).
[[nodiscard]] std::string failureLine(const std::string& inputPath, const Failure& failure);

// The most workers a run starts, whatever `Threads` says.
inline constexpr int kMostWorkers = 256;

// The workers a run of `files` files starts: the `Threads` setting, where 0 means the processors
// the process may use (platform::usableCpuCount: affinity and CPU quota); never more than the
// files; one with a text watermark (its tokens count the files written before, and its fonts are
// drawn from one thread).
[[nodiscard]] unsigned workerCount(const settings::ConversionSettings& s, std::size_t files);

// The line written to `failureLines` for a file converted from a damaged decode, without the line
// end: "OK: <input path>: converted with damage: damaged data: <the decoder's words>".
[[nodiscard]] std::string damageLine(const std::string& inputPath, const std::string& damage);

// The worker loop, on the calling thread: converts the files in order while `running` stays set,
// checking it (and waiting while suspended) before each file, records each file's outcome, and sets
// the converted count at the end. Nothing a file throws ends the run: the file fails with a reason.
// Expects the progress prepared (prepareProgress). Returns 0.
int runConversionWorker(const WorkerContext& ctx);

// The state before a start: index 0, no file, count 0, no outcomes, running, not suspended.
void prepareProgress(ProgressState& progress);

// A whole run on the calling thread (tests, tools): prepareProgress, then the worker. Returns the
// number of files converted.
int runConversion(const WorkerContext& ctx);

// What a driver reads while the worker runs.
struct ProgressSnapshot {
    int currentIndex = 0; // 1-based position of the file in hand; 0 before the first
    std::string currentFile;
    int convertedCount = 0; // set when the worker ends
    bool finished = false;  // the worker has returned
};

struct RunCopy;

// The worker on a thread of its own. One run per object. Several objects may run at once, each on
// its own records and output.
class ConversionThread {
  public:
    explicit ConversionThread(const WorkerContext& ctx);
    // A run still going is cancelled (after its current file) and joined.
    ~ConversionThread();
    ConversionThread(const ConversionThread&) = delete;
    ConversionThread& operator=(const ConversionThread&) = delete;

    // Copies the settings, the job and the file list, prepares the progress and starts the worker
    // on the copies. False when the thread cannot be created or a run was already started.
    bool start();
    [[nodiscard]] ProgressSnapshot poll() const;
    [[nodiscard]] bool finished() const { return m_finished.load(); }
    // Waits until the worker has returned, at most `limit`; true when it has.
    bool waitFinished(std::chrono::milliseconds limit);
    // The worker finishes the file in hand and then waits until resume() or cancel().
    void suspend();
    void resume();
    // The file in hand is finished (written or failed); no further file is started.
    void cancel();
    // Waits for the worker to end; returns the converted count.
    int wait();
    // The outcomes of the files finished so far, in order.
    [[nodiscard]] std::vector<FileOutcome> outcomes() const;

  private:
    WorkerContext m_ctx;
    std::unique_ptr<RunCopy> m_copy;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    std::mutex m_finishLock;
    std::condition_variable m_finishedSignal;
};

} // namespace engine
