#include "cli/driver.h"

#include "engine/decode/decoder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>

#include <termios.h>
#include <unistd.h>

#include "catalogue/product.h"
#include "cli/batch_run.h"
#include "cli/help_text.h"
#include "cli/options.h"
#include "cli/watch_run.h"
#include "engine/run/run_reset.h"
#include "filelist/file_list.h"
#include "platform/stop_request.h"

namespace cli {
namespace {

void printLine(std::ostream& out, std::string_view text)
{
    out << text << '\n';
    out.flush();
}

// The maker's notice for the console: "(c)" in place of the copyright sign, which not every
// terminal can show.
std::string consoleNotice(std::string text)
{
    static constexpr std::string_view kCopyright = "\u00A9";
    for (auto at = text.find(kCopyright); at != std::string::npos; at = text.find(kCopyright, at + 3))
        text.replace(at, kCopyright.size(), "(c)");
    return text;
}

// A terminal that cannot move the cursor back (TERM "dumb": editors' shells, some CI logs) or one
// whose kind is not known would show every drawing of the progress display as text.
bool terminalDrawsLines()
{
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// What the option loop skipped or misread, on standard error: standard output keeps its lines.
void printNotices(std::ostream& err, const std::vector<OptionNotice>& notices)
{
    for (const OptionNotice& notice : notices)
        err << "Warning: " << notice.warning << '\n';
    err.flush();
}

} // namespace

void waitForKey()
{
    if (isatty(STDIN_FILENO) == 0) {
        // Not a terminal: one byte or the end stands for the key, so a pipe or a script can
        // answer, and an input that never ends (/dev/zero, a busy pipe) cannot hold the run.
        char byte = 0;
        while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
        }
        return;
    }
    termios saved{};
    const bool haveSaved = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveSaved) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key = 0;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (haveSaved) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

std::optional<int> answerVersionOrHelp(const std::vector<std::string>& parameters, std::ostream& out,
                                       const std::string& programName)
{
    if (parameters.empty()) return std::nullopt;
    const std::string first = optionName(parameters.front());
    // Only the first parameter selects these; "--help" further on is an unknown option. The
    // uninstall page (-U) and the screenshot mode (-T) belong to the desktop.
    if (first == "-V" || first == "--VERSION") {
        printLine(out, catalogue::versionText());
        return 0;
    }
    if (first == "-H" || first == "-?" || first == "--HELP") {
        out << helpText(programName);
        out.flush();
        return 0;
    }
    if (first == "--LIST-CAMERAS") {
        // The list of the LibRaw inside the decoder helper: the program has none of its own.
        std::string why;
        const std::optional<std::string> cameras = engine::listCameras(why);
        if (!cameras) {
            std::cerr << programName << ": " << why << '\n';
            return 2;
        }
        out << *cameras;
        out.flush();
        return 0;
    }
    return std::nullopt;
}

bool asksForUninstallPage(const std::vector<std::string>& parameters)
{
    return !parameters.empty() && optionName(parameters.front()) == "-U";
}

std::optional<int> runCommandLine(const std::vector<std::string>& parameters, DriverContext& ctx)
{
    if (parameters.empty()) return std::nullopt;
    // A build without the desktop has no page to show; the removal goes on without it.
    if (asksForUninstallPage(parameters)) return 0;
    if (const std::optional<int> answered = answerVersionOrHelp(parameters, ctx.out, ctx.programName))
        return answered;

    // The records of this run; the process ends with it.
    settings::RunValues run;
    engine::ConversionJob job;
    engine::NamingCounters counters;
    filelist::FileList files;
    engine::ProgressState progress;
    engine::resetRunState(run, job, counters, ctx.registry);
    settings::resetToDefaults(ctx.settings, true);
    ctx.catalogue = catalogue::buildCatalogue();

    std::ostream& err = ctx.err != nullptr ? *ctx.err : std::cerr;
    CommandLine cl;
    runOptionLoop(parameters, ctx.settings, cl);
    if (!cl.errorText.empty() || (cl.strict && cl.consoleRun && !cl.notices.empty())) {
        if (cl.errorText.empty()) {
            // --strict: whatever would be skipped or misread refuses the job, before any work.
            for (const OptionNotice& notice : cl.notices)
                printLine(ctx.out, "Error: " + notice.error);
        } else {
            printNotices(err, cl.notices);
            printLine(ctx.out, "Error: " + cl.errorText);
        }
        if (cl.pause) waitForKey();
        return 1;
    }
    if (!cl.consoleRun) return std::nullopt; // the desktop loads its own settings over what the options set
    run.consoleRun = true;
    printNotices(err, cl.notices);

    if (!cl.quiet) {
        printLine(ctx.out, catalogue::appTitle());
        printLine(ctx.out, consoleNotice(settings::defaultWatermarkText()));
        printLine(ctx.out, catalogue::kMakerHomepage);
        printLine(ctx.out, " ");
    }

    std::string workingFolder = ctx.workingFolder;
    if (workingFolder.empty()) {
        std::error_code ec;
        workingFolder = std::filesystem::current_path(ec).string();
    }
    if (!workingFolder.ends_with('/')) workingFolder += '/';
    std::ostream* progressOut = ctx.progressOut;
    if (progressOut == nullptr && isatty(STDERR_FILENO) != 0 && terminalDrawsLines())
        progressOut = &std::cerr;

    BatchContext batch{ctx.settings,  ctx.registry,  ctx.catalogue,   job, files,
                       progress,      counters,      ctx.out,         err, progressOut,
                       workingFolder, cl.reportFile, cl.skipExisting, {}};
    batch.skipUnchanged = cl.skipUnchanged;
    const BatchOutcome outcome = cl.watch ? runWatch(cl, batch) : runBatch(cl, batch);
    if (outcome == BatchOutcome::Stopped) ctx.endSignal = platform::stopSignal();

    if (cl.pause) {
        printLine(ctx.out, "Press any key to exit.");
        waitForKey();
    }
    return exitStatus(outcome);
}

} // namespace cli
