#include "cli/batch_steps.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/product.h"
#include "cli/progress_display.h"
#include "cli/run_report.h"
#include "engine/decode/decoder.h"
#include "engine/decode/loading_limits.h"
#include "engine/run/job_check.h"
#include "engine/run/memory_fit.h"
#include "engine/run/worker.h"
#include "filelist/file_list.h"
#include "filelist/list_file.h"
#include "platform/cpu_count.h"
#include "platform/stop_request.h"
#include "platform/text.h"

namespace cli {
namespace {

// How often a waiting batch looks for a stop request and the progress.
constexpr std::chrono::milliseconds kStopPoll{10};

bool isListFile(std::string_view path)
{
    const std::string extension = platform::asciiLower(filelist::extensionOf(path));
    return extension == "txt" || extension == "lst";
}

// Standard error shared by the worker's failure lines, the streamed report and the progress
// display: each line is written whole, from any thread, and the display (drawn on the same
// terminal) is taken off before it; the display's next drawing puts it back. The worker writes
// its lines through the stream buffer, one thread at a time (the files end in list order).
class StandardErrorLines : public std::streambuf {
  public:
    explicit StandardErrorLines(std::ostream& err) : m_err(err) {}

    // The display to take off before a line, or nullptr.
    void setDisplay(ProgressDisplay* display)
    {
        std::lock_guard lock(m_lock);
        m_display = display;
    }

    void writeLine(std::string_view line)
    {
        std::lock_guard lock(m_lock);
        writeLocked(line);
    }

    // Runs `draw` on the display with no line being written meanwhile.
    template <typename Draw> void withDisplay(Draw&& draw)
    {
        std::lock_guard lock(m_lock);
        if (m_display) draw(*m_display);
    }

  protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        std::lock_guard lock(m_lock);
        takeLocked(std::string_view(&one, 1));
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        std::lock_guard lock(m_lock);
        takeLocked(std::string_view(text, static_cast<std::size_t>(count)));
        return count;
    }

  private:
    // Collects the text and writes each finished line.
    void takeLocked(std::string_view text)
    {
        for (const char c : text) {
            if (c != '\n') {
                m_pending += c;
                continue;
            }
            writeLocked(m_pending);
            m_pending.clear();
        }
    }
    void writeLocked(std::string_view line)
    {
        if (m_display) m_display->clear();
        m_err << line << '\n';
        m_err.flush();
    }

    std::ostream& m_err;
    std::mutex m_lock;
    std::string m_pending;
    ProgressDisplay* m_display = nullptr;
};

// The report lines of the files finished since the last call, to standard error as they come.
class ReportStream {
  public:
    explicit ReportStream(engine::ProgressState& progress) : m_progress(progress) {}

    void flushNew(StandardErrorLines& err)
    {
        const std::vector<engine::FileOutcome> fresh = m_progress.outcomes(m_written);
        m_written += fresh.size();
        for (const engine::FileOutcome& outcome : fresh)
            err.writeLine(reportLine(outcome));
    }

  private:
    engine::ProgressState& m_progress;
    std::size_t m_written = 0;
};

// The outcomes of the files finished since the last call, each file's outputs together (the run's
// own first), handed to `each` in list order.
class FinishedFiles {
  public:
    FinishedFiles(engine::ProgressState& progress, std::size_t outputs)
        : m_progress(progress), m_outputs(outputs)
    {
    }

    template <typename Each> void take(Each&& each)
    {
        std::vector<engine::FileOutcome> fresh = m_progress.outcomes(m_taken);
        m_taken += fresh.size();
        for (engine::FileOutcome& outcome : fresh) {
            m_partial.push_back(std::move(outcome));
            if (m_partial.size() < m_outputs) continue;
            each(std::as_const(m_partial));
            m_partial.clear();
        }
    }

  private:
    engine::ProgressState& m_progress;
    std::size_t m_outputs;
    std::size_t m_taken = 0;
    std::vector<engine::FileOutcome> m_partial;
};

// Appends `lines` to the report file at `path` with one write; false when it cannot.
bool appendToReport(const std::string& path, const std::string& lines)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ssize_t n;
    do {
        n = ::write(fd, lines.data(), lines.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(lines.size());
}

// What a run does with each file as it ends besides the counts: the ledger's record of its
// outputs, and a watch's line and report line.
class FileEnds {
  public:
    FileEnds(const BatchContext& ctx, const engine::UnchangedPlan* plan) : m_ctx(ctx), m_plan(plan) {}

    void operator()(const std::vector<engine::FileOutcome>& file)
    {
        if (m_plan && m_ctx.ledger)
            if (std::optional<engine::LedgerEntry> entry = engine::writtenEntry(*m_plan, file))
                (void)m_ctx.ledger->record(std::move(*entry));
        if (!m_ctx.watchLines || file.front().skipped) return;
        std::string report;
        for (const engine::FileOutcome& outcome : file) {
            std::string line = outcome.failure.ok()
                                   ? "OK: " + platform::escapeControls(outcome.inputPath) + " -> " +
                                         platform::escapeControls(outcome.outputPath)
                                   : engine::failureLine(outcome.inputPath, outcome.failure);
            if (!outcome.recipe.empty()) line += " (recipe " + platform::escapeControls(outcome.recipe) + ")";
            m_ctx.out << line << std::endl;
            report += reportLine(outcome) + '\n';
        }
        if (!m_ctx.reportFile.empty() && !reportToStandardError(m_ctx.reportFile) &&
            !appendToReport(reportPath(m_ctx), report) && !m_reportFailed) {
            m_reportFailed = true;
            m_ctx.err << "Error: cannot write the report " << platform::escapeControls(reportPath(m_ctx))
                      << ": " << std::strerror(errno) << std::endl;
        }
    }

  private:
    const BatchContext& m_ctx;
    const engine::UnchangedPlan* m_plan;
    bool m_reportFailed = false;
};

// The report at the end of a run: the files never reached (a stop) go to standard error as well
// when it streams there; a file report is written whole. A report that cannot be written is said
// on standard error; the run's own outcome stands.
// The detail of the files a run stopped before because its output folder went away.
constexpr std::string_view kOutputFolderGone = "output folder gone";

// Whether `folder` (the run's output folder) is still a folder; an empty name is the input's.
bool folderStillThere(const std::string& folder)
{
    struct stat info {};
    return folder.empty() || (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

void finishReport(const BatchContext& ctx, const std::vector<engine::FileOutcome>& outcomes)
{
    if (ctx.reportFile.empty()) return;
    if (ctx.watchLines && !reportToStandardError(ctx.reportFile)) return; // appended as files ended
    const auto& files = ctx.files.entries();
    const std::size_t outputs = ctx.recipes.size() + 1; // outcomes per file
    if (reportToStandardError(ctx.reportFile)) {
        for (std::size_t i = outcomes.size() / outputs; i < files.size(); ++i)
            ctx.err << reportLine(notReachedOutcome(files[i].path)) << std::endl;
        return;
    }
    const std::string path = reportPath(ctx);
    if (const int error = writeReport(path, files, outcomes, outputs); error != 0)
        ctx.err << "Error: cannot write the report " << platform::escapeControls(path) << ": "
                << std::strerror(error) << std::endl;
}

// Bytes no list of paths holds: NUL and the control characters other than the white space that
// editors write. "find -print0" output, a picture or random data piped in by mistake.
bool isBinaryByte(unsigned char b)
{
    return (b < 0x20 && (b < 0x09 || b > 0x0D)) || b == 0x7F;
}

// Reads a list of paths from a stream ("-": standard input) line by line as it arrives, each
// line on its own, relative ones against `base`. Waits in poll(), so a stop request is seen while
// nothing comes. The first line holding a byte no text holds ends the list, and that is said on
// standard error; the lines before it stay imported.
void importStream(const filelist::AddContext& add, const std::string& input, const std::string& base,
                  engine::ProgressState& progress, std::ostream& err)
{
    const bool standardInput = input == kStandardInput;
    const int fd = standardInput ? STDIN_FILENO : ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        err << "Not a list: " << platform::escapeControls(input) << ": " << std::strerror(errno) << std::endl;
        return;
    }
    // No path is longer than this: a longer line is junk and names nothing.
    constexpr std::size_t kMaxLine = 64 * 1024;
    filelist::LineImport lines(add, base, progress);
    std::string pending;
    bool tooLong = false;
    bool lastWasCarriageReturn = false;
    bool binary = false;
    const auto running = [&progress] { return progress.running(); };
    bool firstLine = true;
    const auto endLine = [&] {
        std::string_view line = pending;
        // A list saved by an editor that marks UTF-8, then piped in.
        if (firstLine && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        if (!tooLong) lines.addLine(line);
        pending.clear();
        tooLong = false;
        firstLine = false;
    };
    std::array<char, 64 * 1024> block{};
    while (!binary && running()) {
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !binary; ++i) {
            const char c = block[static_cast<std::size_t>(i)];
            // Lines end in LF, CR LF or CR.
            if (c == '\n' && lastWasCarriageReturn) {
                lastWasCarriageReturn = false;
                continue;
            }
            lastWasCarriageReturn = c == '\r';
            if (c == '\n' || c == '\r') {
                endLine();
            } else if (isBinaryByte(static_cast<unsigned char>(c))) {
                binary = true;
            } else if (!tooLong) {
                pending += c;
                if (pending.size() > kMaxLine) {
                    tooLong = true;
                    pending.clear();
                }
            }
        }
    }
    if (!binary && !pending.empty() && running()) endLine();
    if (!standardInput) ::close(fd);
    if (binary)
        err << "Not a list: "
            << (standardInput ? std::string("standard input") : platform::escapeControls(input))
            << " holds a byte no list of paths holds (NUL?); the rest is not read" << std::endl;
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
    const filelist::AddContext add{ctx.files, ctx.job, ctx.registry, ctx.settings.advanced.followLinks};
    const std::string& inputFile = ctx.job.inputFile;
    const bool stream = !inputFile.empty() && engine::isListStream(inputFile);
    if (!inputFile.empty() && !stream && !isListFile(inputFile))
        return filelist::addFile(add, inputFile) ? 1 : 0;

    // The import runs on a thread of its own so that a stop request can reach it while it reads.
    // A fresh count and the run going: only a stop request (SIGINT, SIGTERM, SIGHUP) cancels it.
    ctx.progress.beginTask();
    bool done = false;
    std::mutex doneLock;
    std::condition_variable doneSignal;
    std::string refusal; // a file that is no list: said on standard error, nothing imported
    std::thread import([&] {
        if (stream)
            importStream(add, inputFile, ctx.workingFolder, ctx.progress, ctx.err);
        else if (!inputFile.empty())
            filelist::importList(add, inputFile, ctx.progress, &refusal);
        else
            filelist::importFolder(add, ctx.progress);
        const std::lock_guard lock(doneLock);
        done = true;
        doneSignal.notify_all();
    });
    // A long import (a whole disk) stops at a signal like the conversion does; a short one is
    // waited for no longer than it takes.
    for (std::unique_lock lock(doneLock); !doneSignal.wait_for(lock, kStopPoll, [&] { return done; });) {
        if (platform::stopRequested()) ctx.progress.cancel();
    }
    import.join();
    if (!refusal.empty()) ctx.err << "Error: " << refusal << std::endl;
    return ctx.progress.snapshot().listedCount;
}

int convertFiles(BatchContext& ctx, BatchResources& resources, bool debug, bool quiet)
{
    // A shard whose slice is empty: nothing to start, an empty report.
    if (ctx.files.empty()) {
        finishReport(ctx, {});
        return 0;
    }
    // Every run that is not quiet names each failed file and its reason on standard error as it
    // fails (in debug mode right after its "Not OK"); a debug run adds its notes there.
    StandardErrorLines errLines(ctx.err);
    std::ostream failureLines(&errLines);
    engine::RunOptions options;
    options.debugLines = debug ? &ctx.out : nullptr;
    options.failureLines = debug || (!quiet && !ctx.watchLines) ? &failureLines : nullptr;
    options.noteLines = debug ? &failureLines : nullptr;
    options.skipExisting = ctx.skipExisting;
    options.claimedBefore = &ctx.claimedBefore;
    options.recipes = ctx.recipes.empty() ? nullptr : &ctx.recipes;
    // A run with recipes records one outcome per output of each file.
    const std::size_t outputs = ctx.recipes.size() + 1;
    // The ledger: read for this run unless the caller keeps one; what it says is decided now.
    std::optional<engine::Ledger> ownLedger;
    std::optional<engine::UnchangedPlan> plan;
    if (ctx.skipUnchanged) {
        if (ctx.ledger == nullptr) ctx.ledger = &ownLedger.emplace(ctx.job.outputFolder);
        plan = engine::planUnchanged(
            *ctx.ledger, ctx.files.entries(),
            engine::shapingKey(ctx.settings, ctx.job, ctx.recipes, catalogue::appTitle()), outputs);
        options.kept = &plan->kept;
    }
    FinishedFiles finished(ctx.progress, outputs);
    FileEnds fileEnds(ctx, plan ? &*plan : nullptr);
    // As many workers as the memory the process may use holds at the run's largest picture.
    const unsigned wanted = engine::recipeWorkerCount(ctx.settings, ctx.recipes, ctx.files.size());
    const platform::MemoryAvailable memory =
        wanted > 1 ? platform::availableMemory() : platform::MemoryAvailable{};
    const engine::DecoderOptions decoderDefaults;
    std::unique_ptr<engine::Decoder> probe;
    const engine::MemoryFit fit = engine::fitWorkersToMemory(
        wanted, ctx.files.entries(), engine::loadLimits(ctx.settings.advanced),
        decoderDefaults.addressSpaceLimit, memory.bytes, [&](const std::string& path) {
            if (!probe) probe = engine::makeDecoder(false);
            return engine::headerPictureSize(*probe, path, ctx.settings.input);
        });
    probe.reset();
    options.mostWorkers = fit.workers;
    options.stopWhenOutputGone = true;
    if (debug) {
        std::string line = "Threads: " + std::to_string(fit.workers);
        if (fit.lowered)
            line += " (not " + std::to_string(wanted) + ": " + std::to_string(memory.bytes >> 20) +
                    " MiB of " + std::string(memory.source) + ", up to " +
                    std::to_string(fit.perWorker >> 20) + " MiB for one file)";
        errLines.writeLine(line);
    }
    // The display shares the terminal with nothing else: debug lines and quiet runs go without it.
    std::optional<TerminalSize> terminal;
    std::optional<ProgressDisplay> display;
    if (ctx.progressOut != nullptr && !debug && !quiet) {
        terminal.emplace(STDERR_FILENO);
        display.emplace(*ctx.progressOut, terminal->columns());
        errLines.setDisplay(&*display);
    }
    const int total = static_cast<int>(ctx.files.size());
    // Drawn at once, before any file is done: a slow first file shows the bar all the same.
    errLines.withDisplay([&](ProgressDisplay& d) { d.show({0, total, {}}, {}); });
    engine::Conversion& worker = *resources.conversion;
    bool started = false;
    {
        // The workers leave a size change to this thread.
        const ResizeSignalBlocked blocked;
        started = worker.start(ctx.files.entries(), options);
    }
    if (!started) {
        errLines.setDisplay(nullptr);
        finishReport(ctx, {});
        if (ownLedger) ctx.ledger = nullptr;
        return 0;
    }
    std::optional<ReportStream> reportStream;
    if (reportToStandardError(ctx.reportFile)) reportStream.emplace(ctx.progress);

    const auto start = std::chrono::steady_clock::now();
    std::string file;
    bool outputGone = false;
    while (!worker.finished()) {
        // A signal cancels the run: the file in hand ends (its writer gives up the temporary
        // file), no further one starts.
        if (platform::stopRequested()) worker.cancel();
        // So does an output folder that went away (a disk unmounted, a folder deleted): every
        // file after it would fail the same way, one by one.
        if (!outputGone && !folderStillThere(ctx.job.outputFolder)) {
            outputGone = true;
            worker.cancel();
        }
        if (display) {
            const bool resized = terminal->changed();
            engine::ProgressState::Snapshot now = ctx.progress.snapshot();
            const int done = static_cast<int>(now.finishedCount / outputs);
            // Several workers finish in list order: the file shown is the next to finish, the one
            // with the lowest index of those in hand.
            file = done < now.currentIndex && done < total
                       ? ctx.files.entries()[static_cast<std::size_t>(done)].path
                       : std::move(now.currentFile);
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            errLines.withDisplay([&](ProgressDisplay& d) {
                if (resized) d.resize(terminal->columns());
                d.show({done, total, file}, elapsed);
            });
        }
        if (reportStream) reportStream->flushNew(errLines);
        finished.take(fileEnds);
        // Woken as soon as the run ends: a small file's run does not wait out the interval.
        (void)worker.waitFinished(kStopPoll);
    }
    errLines.withDisplay([](ProgressDisplay& d) { d.clear(); });
    errLines.setDisplay(nullptr);
    const int converted = worker.wait();
    std::vector<engine::FileOutcome> outcomes = worker.outcomes();
    // The worker stops by itself before a file once the folder is gone.
    outputGone = outputGone || (!platform::stopRequested() && !folderStillThere(ctx.job.outputFolder));
    if (outputGone) {
        // The files the run did not come to are named with the reason, as failed files are.
        const engine::Failure gone{engine::FailureKind::NotAttempted, std::string(kOutputFolderGone)};
        for (std::size_t i = outcomes.size() / outputs; i < ctx.files.entries().size(); ++i) {
            const std::string& path = ctx.files.entries()[i].path;
            for (std::size_t n = 0; n < outputs; ++n)
                outcomes.push_back(engine::FileOutcome{.inputPath = path, .failure = gone});
            if (options.failureLines) *options.failureLines << engine::failureLine(path, gone) << std::endl;
        }
    }
    if (reportStream) reportStream->flushNew(errLines);
    finished.take(fileEnds);
    if (ownLedger) ctx.ledger = nullptr;
    finishReport(ctx, outcomes);
    return converted;
}

} // namespace cli
