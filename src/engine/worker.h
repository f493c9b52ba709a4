// The conversion worker: walks the input files of a run one by one through the image pipeline,
// publishing progress under the lock of ProgressState, and the small driver API that the console
// batch and the desktop run use to start it on a thread of its own, watch it, suspend, cancel and
// wait for it.
#pragma once

#include "engine/format_registry.h"
#include "engine/job.h"
#include "settings/conversion_settings.h"

#include <atomic>
#include <iosfwd>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class FontRegistry;
}

namespace engine {

// What one run reads and writes besides the files. The worker copies the settings, the job and the
// file list when the run starts (ConversionThread::start, or the start of ConversionWorker) and works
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
    // A debug console run: one line per failed file, after its "Not OK" (standard error):
    // "Not OK: <input path>: <describe(failure)>"; and one per file written from a damaged
    // decode (Keep Damaged), after its "OK": damageLine().
    std::ostream* failureLines = nullptr;
    // Keep an output that exists and is not older than its input: the file counts as converted
    // without being read, moves the naming counters like a written file (so the names after it
    // are those a whole run gives), and says "Skipped: <input path>" on `failureLines`. Only for
    // a filename mask whose name is known before loading (engine/resume.h); other files convert.
    // With several workers the decision is taken in the file's turn, so the counters are those of
    // one worker; a file likely kept is not loaded ahead.
    bool skipExisting = false;
};

// The line written to `failureLines` for a failed file, without the line end.
[[nodiscard]] std::string failureLine(const std::string& inputPath, const Failure& failure);

// The line written to `failureLines` for a file converted from a damaged decode, without the line
// end: "OK: <input path>: converted with damage: damaged data: <the decoder's words>".
[[nodiscard]] std::string damageLine(const std::string& inputPath, const std::string& damage);

// The worker loop, on the calling thread: converts the files in order while `running` stays set,
// checking it (and waiting while suspended) before each file, records each file's outcome, and sets
// the converted count at the end. Nothing a file throws ends the run: the file fails with a reason.
// Expects the progress prepared (prepareProgress). Returns 0.
int ConversionWorker(const WorkerContext& ctx);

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
};

} // namespace engine
