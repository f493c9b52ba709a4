#include "cli/batch_steps.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include "cli/progress_display.h"
#include "cli/run_report.h"
#include "engine/worker.h"
#include "filelist/file_list.h"
#include "filelist/list_file.h"
#include "platform/stop_request.h"
#include "platform/text.h"

namespace cli {
namespace {

// How often a waiting batch looks for a stop request and the progress.
constexpr std::chrono::milliseconds kStopPoll{10};

// Before every background job: a fresh count and the running flag set. Only a stop request
// (SIGINT, SIGTERM) clears the flag during a console run.
void resetProgress(engine::ProgressState& progress)
{
    std::lock_guard lock(progress.lock);
    progress.currentIndex = 0;
    progress.currentFile.clear();
    progress.listedCount = 0;
    progress.running = true;
}

bool isListFile(std::string_view path)
{
    const std::string extension = platform::asciiLower(filelist::extensionOf(path));
    return extension == "txt" || extension == "lst";
}

// The report lines of the files finished since the last call, to standard error as they come.
class ReportStream {
  public:
    explicit ReportStream(engine::ProgressState& progress) : m_progress(progress) {}

    // The progress display, when one is on the same terminal, is taken off before the lines.
    void flushNew(ProgressDisplay* display)
    {
        std::vector<engine::FileOutcome> fresh;
        {
            std::lock_guard lock(m_progress.lock);
            const auto& outcomes = m_progress.outcomes;
            if (m_written < outcomes.size()) fresh.assign(outcomes.begin() + m_written, outcomes.end());
            m_written = outcomes.size();
        }
        if (fresh.empty()) return;
        if (display) display->clear();
        for (const engine::FileOutcome& outcome : fresh)
            std::cerr << reportLine(outcome) << std::endl;
    }

  private:
    engine::ProgressState& m_progress;
    std::size_t m_written = 0;
};

// The report at the end of a run: the files never reached (a stop) go to standard error as well
// when it streams there; a file report is written whole. A report that cannot be written is said
// on standard error; the run's own outcome stands.
void finishReport(const BatchContext& ctx, const std::vector<engine::FileOutcome>& outcomes)
{
    if (ctx.reportFile.empty()) return;
    const auto& files = ctx.files.entries();
    if (reportToStandardError(ctx.reportFile)) {
        for (std::size_t i = outcomes.size(); i < files.size(); ++i)
            std::cerr << reportLine(notReachedOutcome(files[i].path)) << std::endl;
        return;
    }
    const std::string path = reportPath(ctx);
    if (const int error = writeReport(path, files, outcomes); error != 0)
        std::cerr << "Error: cannot write the report " << path << ": " << std::strerror(error) << std::endl;
}

} // namespace

// A relative report path is taken against the working folder, like the input and output.
std::string reportPath(const BatchContext& ctx)
{
    if (ctx.reportFile.starts_with('/') || reportToStandardError(ctx.reportFile)) return ctx.reportFile;
    return ctx.workingFolder + ctx.reportFile;
}

int importInput(BatchContext& ctx)
{
    const filelist::AddContext add{ctx.files, ctx.job, ctx.registry};
    const std::string& inputFile = ctx.job.inputFile;
    if (!inputFile.empty() && !isListFile(inputFile)) return filelist::addFile(add, inputFile) ? 1 : 0;

    // The import runs on a thread of its own so that a stop request can reach it while it reads.
    resetProgress(ctx.progress);
    std::atomic<bool> done{false};
    std::string refusal; // a file that is no list: said on standard error, nothing imported
    std::thread import([&] {
        if (!inputFile.empty())
            filelist::importList(add, inputFile, ctx.progress, &refusal);
        else
            filelist::importFolder(add, ctx.progress);
        done.store(true);
    });
    // A long import (a whole disk) stops at a signal like the conversion does.
    while (!done.load()) {
        if (platform::stopRequested()) {
            std::lock_guard lock(ctx.progress.lock);
            ctx.progress.running = false;
        }
        std::this_thread::sleep_for(kStopPoll);
    }
    import.join();
    if (!refusal.empty()) std::cerr << "Error: " << refusal << std::endl;
    std::lock_guard lock(ctx.progress.lock);
    return ctx.progress.listedCount;
}

int convertFiles(BatchContext& ctx, BatchResources& resources, bool debug, bool quiet)
{
    // A shard whose slice is empty: nothing to start, an empty report.
    if (ctx.files.empty()) {
        finishReport(ctx, {});
        return 0;
    }
    // In debug mode a failed file's reason follows its "Not OK" on standard error.
    const engine::WorkerContext work{ctx.settings,
                                     ctx.job,
                                     ctx.files.entries(),
                                     ctx.progress,
                                     ctx.counters,
                                     ctx.registry,
                                     &resources.fonts,
                                     debug ? &ctx.out : nullptr,
                                     debug ? &std::cerr : nullptr,
                                     ctx.skipExisting};
    // The display shares the terminal with nothing else: debug lines and quiet runs go without it.
    std::optional<TerminalSize> terminal;
    std::optional<ProgressDisplay> display;
    if (ctx.progressOut != nullptr && !debug && !quiet) {
        terminal.emplace(STDERR_FILENO);
        display.emplace(*ctx.progressOut, terminal->columns());
    }
    const int total = static_cast<int>(ctx.files.size());
    // Drawn at once, before any file is done: a slow first file shows the bar all the same.
    if (display) display->show({0, total, {}}, {});
    engine::ConversionThread worker(work);
    bool started = false;
    {
        // The workers leave a size change to this thread.
        const ResizeSignalBlocked blocked;
        started = worker.start();
    }
    if (!started) {
        finishReport(ctx, {});
        return 0;
    }
    std::optional<ReportStream> reportStream;
    if (reportToStandardError(ctx.reportFile)) reportStream.emplace(ctx.progress);

    const auto start = std::chrono::steady_clock::now();
    std::string file;
    while (!worker.finished()) {
        // A signal cancels the run: the file in hand ends (its writer gives up the temporary
        // file), no further one starts.
        if (platform::stopRequested()) worker.cancel();
        if (display) {
            if (terminal->changed()) display->resize(terminal->columns());
            int done = 0;
            {
                std::lock_guard lock(ctx.progress.lock);
                done = static_cast<int>(ctx.progress.outcomes.size());
                // Several workers finish in list order: the file shown is the next to finish, the
                // one with the lowest index of those in hand.
                file = done < ctx.progress.currentIndex && done < total
                           ? ctx.files.entries()[static_cast<std::size_t>(done)].path
                           : ctx.progress.currentFile;
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            display->show({done, total, file}, elapsed);
        }
        if (reportStream) reportStream->flushNew(display ? &*display : nullptr);
        std::this_thread::sleep_for(kStopPoll);
    }
    if (display) display->clear();
    const int converted = worker.wait();
    if (reportStream) reportStream->flushNew(nullptr);
    finishReport(ctx, worker.outcomes());
    return converted;
}

} // namespace cli
