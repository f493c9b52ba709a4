/*
 * Runs the console's watch. run() checks the timing options and the input, locks the watched
 * folder and prepares the batch. It then loops: it feeds FolderEvents through take() into an
 * ArrivalTracker and hands the paths the tracker reports ready to convert(), which runs them as a
 * batch of their own and counts taken and converted files. The loop ends on a stop request or when
 * a renewed conversion no longer passes the job check. watchSeconds parses the settle and poll
 * values, and runWatch keeps the signal handling alive for the whole run.
 */
#include "cli/watch_run.h"

#include "catalogue/product.h"
#include "cli/batch_steps.h"
#include "engine/output/format_registry.h"
#include "engine/run/arrivals.h"
#include "engine/run/job_check.h"
#include "filelist/file_list.h"
#include "platform/atomic_file.h"
#include "platform/folder_lock.h"
#include "platform/folder_watch.h"
#include "platform/stop_request.h"
#include "platform/text.h"

#include <algorithm>
#include <ostream>
#include <span>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// The longest a wait lasts, so that a stop request that came between two waits is seen soon.
constexpr std::chrono::milliseconds kLongestWait{500};
// Where inotify gives out (no watch left), the folder is listed this often instead.
constexpr std::chrono::milliseconds kFallbackPoll{5000};
// Milliseconds in a day: the upper limit of watchSeconds. Comparing the whole-seconds accumulator
// against it also stops that number from growing without bound before the final check.
constexpr long long kOneDay = 24LL * 3600 * 1000;

// take() uses both m_events and m_tracker, so it may run only after run() has created them.
class Watch {
  public:
    Watch(const CommandLine& cl, BatchContext& ctx) : m_cl(cl), m_ctx(ctx) {}

    BatchOutcome run();

  private:
    // quiet silences status lines only; line() still prints refusals.
    void status(std::string_view text)
    {
        if (!m_cl.quiet) line(text);
    }
    void line(std::string_view text) { m_ctx.out << text << std::endl; }
    // Returns Refused so that a caller can return the result directly.
    BatchOutcome refuse(std::string_view key, std::string_view value)
    {
        line("Error: " + platform::escapeControls(catalogue::formatText(
                             catalogue::lookupText(m_ctx.catalogue, engine::kJobCheckGroup, key), value)));
        return BatchOutcome::Refused;
    }
    // A file without an extension, or with one the registry does not accept, is ignored.
    // Extensions are compared in lower case.
    [[nodiscard]] bool wanted(const std::string& path) const
    {
        const std::string_view extension = filelist::extensionOf(path);
        return !extension.empty() && engine::isAcceptedInput(m_ctx.registry, platform::asciiLower(extension));
    }
    void take(const std::vector<platform::FolderEvent>& events);
    // Converts the files that are complete; false when the job no longer passes its check.
    bool convert(const std::vector<std::string>& paths);

    const CommandLine& m_cl;
    BatchContext& m_ctx;
    BatchResources m_resources;
    std::unique_ptr<platform::FolderEvents> m_events;
    std::optional<engine::ArrivalTracker> m_tracker;
    // Files that a conversion took, that is, not skipped as unchanged.
    int m_taken = 0;
    // Taken files whose every outcome succeeded.
    int m_converted = 0;
};

void Watch::take(const std::vector<platform::FolderEvent>& events)
{
    // One timestamp is used for all events of a batch.
    const Clock::time_point now = Clock::now();
    for (const platform::FolderEvent& e : events) {
        if (e.kind == platform::FolderEvent::Kind::Rescan) {
            if (m_cl.debug()) m_ctx.err << "Rescan: events were lost" << std::endl;
            // A lost-events notice is answered with a full listing, whose events go through this
            // same routine.
            take(m_events->rescan());
            continue;
        }
        if (!wanted(e.path)) continue;
        switch (e.kind) {
        case platform::FolderEvent::Kind::Written:
            m_tracker->written(e.path, now);
            break;
        case platform::FolderEvent::Kind::Closed:
            m_tracker->closed(e.path);
            break;
        case platform::FolderEvent::Kind::Found:
            m_tracker->found(e.path, now);
            break;
        // Never reached, because Rescan is handled above. It is listed so that the switch names
        // every kind.
        case platform::FolderEvent::Kind::Rescan:
            break;
        }
    }
}

bool Watch::convert(const std::vector<std::string>& paths)
{
    // Cleared so that each ready group becomes a batch of its own.
    m_ctx.files.clear();
    const filelist::AddContext add{m_ctx.files, m_ctx.job, m_ctx.registry,
                                   m_ctx.settings.advanced.followLinks};
    for (const std::string& path : paths)
        (void)filelist::addFile(add, path);
    // Having nothing to add is no failure; the watch goes on.
    if (m_ctx.files.empty()) return true;
    // A false here ends the watch loop, and the run returns Refused.
    if (!renewConversion(m_cl, m_ctx, m_resources)) return false;
    (void)convertFiles(m_ctx, m_resources, m_cl.debug(), m_cl.quiet);
    // Kept files (unchanged since their outputs were made) are no work of this watch.
    const std::vector<engine::FileOutcome> outcomes = m_resources.conversion->outcomes();
    // Each file owns a consecutive run of recipes+1 outcomes. With 2 recipes and 6 outcomes, the
    // groups start at 0 and 3.
    const std::size_t outputs = m_ctx.recipes.size() + 1;
    for (std::size_t first = 0; first + outputs <= outcomes.size(); first += outputs) {
        const auto file = std::span(outcomes).subspan(first, outputs);
        // Whether a file was skipped is read from its group's first outcome.
        if (file.front().skipped) continue;
        ++m_taken;
        if (std::all_of(file.begin(), file.end(),
                        [](const engine::FileOutcome& o) { return o.failure.ok(); }))
            ++m_converted;
    }
    return true;
}

BatchOutcome Watch::run()
{
    const auto uiText = [this](std::string_view group, std::string_view key) -> const std::string& {
        return catalogue::lookupText(m_ctx.catalogue, group, key);
    };
    status(uiText("General", "Preparing"));
    const std::optional<long long> settle =
        watchSeconds(m_cl.watchSettle.empty() ? "2" : m_cl.watchSettle, false);
    if (!settle) return refuse("Invalid watch-settle value", m_cl.watchSettle);
    std::optional<long long> poll;
    if (!m_cl.watchPoll.empty()) {
        poll = watchSeconds(m_cl.watchPoll, true);
        if (!poll) return refuse("Invalid watch-poll value", m_cl.watchPoll);
    }
    if (m_cl.input.empty() || engine::isListStream(m_cl.input)) return refuse("Watch input", m_cl.input);

    // The folder's own guard first: a second watch of it is told so, whatever it writes to.
    const std::string named = m_cl.input.starts_with('/') ? m_cl.input : m_ctx.workingFolder + m_cl.input;
    platform::FolderLock guard =
        platform::FolderLock::acquire(platform::watchedFolderLockPath(catalogue::appTitle(), named));
    if (guard.outcome() == platform::FolderLock::Outcome::Held) {
        std::string value = named;
        // The holder's process id is shown only when the lock reports one.
        if (guard.holder() > 0) value += " (process " + std::to_string(guard.holder()) + ")";
        return refuse("Watched folder in use", value);
    }

    std::optional<engine::Shard> shard;
    if (!prepareBatch(m_cl, m_ctx, m_resources, shard)) return BatchOutcome::Refused;
    const std::string folder = m_ctx.job.inputFolder;
    // A single input file, as opposed to a folder, is refused here.
    if (folder.empty() || !m_ctx.job.inputFile.empty()) return refuse("Watch input", m_cl.input);

    // The ledger lives on this frame. m_ctx.ledger is set back to nullptr before the function
    // returns.
    engine::Ledger ledger(m_ctx.job.outputFolder);
    m_ctx.ledger = &ledger;
    // Files whose outputs are already current come back skipped and are not counted.
    m_ctx.skipUnchanged = true;
    m_ctx.watchLines = true;
    // A writer killed before its rename left a temporary file behind; none of them is a user's.
    (void)platform::removeStaleTemporaryFiles(m_ctx.job.outputFolder);

    const bool follow = m_ctx.settings.advanced.followLinks;
    // --watch-poll forces polling at its interval. Otherwise inotify is used, falling back to a
    // listing every kFallbackPoll.
    m_events = poll ? platform::watchByPolling(folder, follow, std::chrono::milliseconds(*poll))
                    : platform::watchWithInotify(folder, follow, kFallbackPoll);
    m_tracker.emplace(std::chrono::milliseconds(*settle));
    status("Watching: " + platform::escapeControls(folder));
    // What is there already is found like a file that arrives: complete once it stays unchanged
    // for the settle time (a copy into the folder may be under way as the watch starts).
    take(m_events->rescan());

    bool passing = true;
    while (passing && !platform::stopRequested()) {
        if (const std::string note = m_events->takeNote(); !note.empty())
            m_ctx.err << "Note: " << platform::escapeControls(note) << std::endl;
        const std::vector<std::string> ready = m_tracker->ready(Clock::now());
        if (!ready.empty()) {
            passing = convert(ready);
            // The loop checks for ready files again before it waits, because a conversion takes
            // time and more files may have settled meanwhile.
            continue;
        }
        std::chrono::milliseconds timeout = kLongestWait;
        if (const auto next = m_tracker->nextCheck()) {
            // The extra millisecond makes the wait end just after the due time, not just before
            // it. Example: 120.4 ms left casts to 120, plus 1 gives 121. An overdue check clamps
            // to 0.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()) +
                              std::chrono::milliseconds(1);
            timeout = std::clamp(left, std::chrono::milliseconds(0), kLongestWait);
        }
        take(m_events->wait(timeout));
    }
    m_ctx.ledger = nullptr;
    // A failed job check ends the run without the summary lines.
    if (!passing) return BatchOutcome::Refused;
    status(uiText("Msg", "Conversion complete"));
    status(catalogue::formatText(uiText("Msg", "Files converted"), std::to_string(m_converted),
                                 std::to_string(m_taken)));
    // When no file was taken (0 of 0), the result is AllConverted.
    return m_converted == m_taken ? BatchOutcome::AllConverted : BatchOutcome::SomeConverted;
}

} // namespace

// Example: "1.25" gives whole 1, thousandths 25, padded to 250, so 1250 ms. ".5" gives 500. Digits
// past the third decimal are dropped, so "0.0005" gives 0, which a poll value refuses as below
// 100.
std::optional<long long> watchSeconds(std::string_view text, bool poll)
{
    text = platform::trimSpaces(text);
    long long whole = 0;
    long long thousandths = 0;
    int fraction = -1; // digits after the point; -1 before it
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        // A second point fails as a non-digit.
        if (c == '.' && fraction < 0) {
            fraction = 0;
        } else if (c >= '0' && c <= '9') {
            if (fraction < 0) {
                whole = whole * 10 + (c - '0');
                if (whole > kOneDay) return std::nullopt;
            } else if (++fraction <= 3) {
                thousandths = thousandths * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    // A lone "." fails here too.
    if (fraction == 0) return std::nullopt; // "2." is no number
    // Pads the digits read to three places; with no point, thousandths stays 0.
    for (int f = std::max(fraction, 0); f < 3; ++f)
        thousandths *= 10;
    const long long ms = whole * 1000 + thousandths;
    if (ms > kOneDay || (poll && ms < 100)) return std::nullopt;
    return ms;
}

bool isWatchRun(const std::vector<std::string>& parameters)
{
    return std::any_of(parameters.begin(), parameters.end(),
                       [](const std::string& p) { return optionName(p) == "--WATCH"; });
}

BatchOutcome runWatch(const CommandLine& cl, BatchContext& ctx)
{
    // The handler lives until run() returns, covering the loop that checks stopRequested.
    const platform::StopOnSignals stopOnSignals;
    return Watch(cl, ctx).run();
}

} // namespace cli
