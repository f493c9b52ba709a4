// The one way a front end starts a conversion: it names the job (a JobRequest) and hands over
// its records; the engine checks the job (checkJob) and either refuses it, naming the step and the
// catalogue key of the refusal, or completes it, and then runs the files on the engine's worker on
// a thread of its own. The front end only renders: the refusal, the debug echo of the checked
// job, the progress and the outcomes.
#pragma once

#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "engine/run/job_check.h"
#include "engine/run/naming_claims.h"
#include "engine/run/worker.h"
#include "settings/conversion_settings.h"

#include <chrono>
#include <iosfwd>
#include <memory>
#include <vector>

namespace platform {
class FontRegistry;
}

namespace engine {

// What a front end asks for: the job it names and the records the run works with. The records
// are the front end's and outlive the conversion.
struct ConversionRequest {
    JobRequest named;
    const settings::ConversionSettings& settings;
    const FormatRegistry& registry;
    platform::FontRegistry& fonts; // the check loads the text watermark's face into its slot
    ProgressState& progress;
    NamingCounters& counters;
    // The job as the front end holds it: what the check does not decide is kept (the input
    // folder and file of a desktop list).
    ConversionJob job;
};

// Where the lines of a run go, and how it treats its files beyond the settings; see
// WorkerContext for each.
struct RunOptions {
    std::ostream* debugLines = nullptr;
    std::ostream* failureLines = nullptr;
    std::ostream* noteLines = nullptr;
    bool skipExisting = false;
    const OutputClaims* claimedBefore = nullptr;
    // Outputs beside the run's own, each made from the same decode (engine/run/recipe.h).
    const std::vector<OutputRecipe>* recipes = nullptr;
    const KeptOutputs* kept = nullptr;
    unsigned mostWorkers = 0;        // as WorkerContext::mostWorkers
    bool stopWhenOutputGone = false; // as WorkerContext::stopWhenOutputGone
};

// One checked job and, once started, its run. The check runs when the object is made.
class Conversion {
  public:
    explicit Conversion(const ConversionRequest& request);
    // A run still going is cancelled (after its current file) and joined.
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // The check's outcome: passed, or the step, catalogue key and value of the refusal.
    [[nodiscard]] const JobVerdict& verdict() const { return m_verdict; }
    [[nodiscard]] bool refused() const { return !m_verdict.passed(); }
    // The job as the check left it: complete once it passed, up to the failed step otherwise.
    [[nodiscard]] const ConversionJob& job() const { return m_job; }
    [[nodiscard]] ProgressState& progress() const { return m_progress; }

    // Runs `files` in this order on a thread of its own; the files, the settings and the job are
    // copied now. False when the job was refused, a run was already started or no thread could be
    // made (then nothing is converted and the progress says the run is over).
    bool start(const std::vector<InputFile>& files, const RunOptions& options = {});

    // The run's driver API (ConversionThread); before a start: nothing runs, finished.
    [[nodiscard]] ProgressSnapshot poll() const;
    [[nodiscard]] bool finished() const;
    // Waits until the run has ended, at most `limit`; true when it has (or never started).
    bool waitFinished(std::chrono::milliseconds limit);
    void suspend();
    void resume();
    void cancel();
    int wait();
    [[nodiscard]] std::vector<FileOutcome> outcomes() const;

  private:
    const settings::ConversionSettings& m_settings;
    const FormatRegistry& m_registry;
    const platform::FontRegistry& m_fonts;
    ProgressState& m_progress;
    NamingCounters& m_counters;
    ConversionJob m_job;
    JobVerdict m_verdict;
    std::unique_ptr<ConversionThread> m_thread;
};

// Checks the request and, when the job passes, starts the run of `files`: a running conversion,
// or a refused one whose verdict names the catalogue key.
[[nodiscard]] std::unique_ptr<Conversion> startConversion(const ConversionRequest& request,
                                                          const std::vector<InputFile>& files,
                                                          const RunOptions& options = {});

} // namespace engine
