#include "app/program.h"

#include "app/instance_guard.h"
#include "catalogue/product.h"
#include "cli/driver.h"
#include "cli/help_text.h"
#include "cli/options.h"
#include "cli/shard_option.h"
#include "engine/library_messages.h"

#include <algorithm>
#include <ostream>

#ifdef PIXELVANE_DESKTOP
#include "desktop/desktop.h"
#endif

namespace app {

namespace {

#ifdef PIXELVANE_DESKTOP
desktop::ProgramRecords desktopRecords(ProgramState& state)
{
    return {state.settings, state.formats, state.messages, state.icons};
}
#endif

// The desktop start-up, event loop and exit, with the files it was opened with. A console-only
// build explains its command line instead.
int continueAsDesktop(ProgramState& state, int argc, char** argv, std::ostream& out,
                      const std::vector<std::string>& openPaths = {})
{
#ifdef PIXELVANE_DESKTOP
    (void)out;
    return desktop::runDesktop(argc, argv, desktopRecords(state), openPaths);
#else
    (void)argc;
    (void)argv;
    (void)openPaths;
    out << cli::helpText(state.programName) << std::flush;
    return 0;
#endif
}

// The screenshot mode (-T [FOLDER]) when the first parameter asks for it; nothing otherwise.
std::optional<int> screenshotMode(ProgramState& state, int argc, char** argv)
{
    if (state.parameters.empty() || cli::OptionName(state.parameters.front()) != "-T") return std::nullopt;
#ifdef PIXELVANE_DESKTOP
    const std::string folder =
        state.parameters.size() > 1 ? cli::OptionValue(state.parameters[1]) : std::string();
    return desktop::runScreenshots(argc, argv, desktopRecords(state), folder);
#else
    (void)argc;
    (void)argv;
    return 0;
#endif
}

// The uninstall page (-U) when the first parameter asks for it; nothing otherwise. A build
// without the desktop leaves it to the console side, which ends quietly.
std::optional<int> uninstallPage(ProgramState& state, int argc, char** argv)
{
#ifdef PIXELVANE_DESKTOP
    if (!cli::asksForUninstallPage(state.parameters)) return std::nullopt;
    return desktop::runUninstallPage(argc, argv, desktopRecords(state));
#else
    (void)state;
    (void)argc;
    (void)argv;
    return std::nullopt;
#endif
}

// Takes the single-instance lock, in the user's runtime folder or, when that cannot hold it, in
// the temp folder. When neither can, the program runs unguarded rather than refuse to start.
InstanceGuard takeInstanceGuard(const std::string& title)
{
    InstanceGuard guard = InstanceGuard::acquire(instanceLockPath(title));
    if (guard.outcome() != InstanceGuard::Outcome::Unavailable) return guard;
    return InstanceGuard::acquire(fallbackInstanceLockPath(title));
}

// "Open with" from a file manager: parameters that are all paths, none an option (none starts
// with "-"), open the window with those files and folders added.
bool opensFiles(const std::vector<std::string>& parameters)
{
    if (parameters.empty()) return false;
    return std::none_of(parameters.begin(), parameters.end(),
                        [](const std::string& p) { return p.empty() || p.starts_with('-'); });
}

} // namespace

ProgramState createProgramState(std::string_view startPath, std::vector<std::string> parameters)
{
    ProgramState state;
    state.title = catalogue::AppTitle();
    state.programName = cli::programName(startPath);
    state.parameters = std::move(parameters);
    state.icons = catalogue::BuildIconRegistries();
    state.formats = engine::BuildFormatRegistry();
    return state;
}

std::optional<int> runCommandLine(ProgramState& state, std::ostream& out, int* endSignal)
{
    cli::DriverContext console{state.settings,       state.formats,          state.messages, out,
                               state.programName,
                               /*workingFolder=*/{}, /*progressOut=*/nullptr};
    std::optional<int> status = cli::runCommandLine(state.parameters, console);
    if (endSignal != nullptr) *endSignal = console.endSignal;
    return status;
}

int runProgram(int argc, char** argv, std::ostream& out, int* endSignal)
{
    if (endSignal != nullptr) *endSignal = 0;
    engine::initialiseLibraries(); // before any thread of the program uses them
    ProgramState state = createProgramState(argc > 0 ? argv[0] : "",
                                            std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));

    // The version and the help only print: they answer even while another copy runs.
    if (const std::optional<int> answered =
            cli::answerVersionOrHelp(state.parameters, out, state.programName))
        return *answered;

    // A second desktop start ends silently; a command line is told why nothing happened. The
    // shards of one job are copies of their own: each takes a lock named after its shard.
    const InstanceGuard guard = takeInstanceGuard(cli::instanceTitle(state.parameters, state.title));
    if (guard.outcome() == InstanceGuard::Outcome::AnotherCopy) {
        if (state.parameters.empty()) return 0;
        out << "Error: another copy of " << catalogue::kProductName << " is running\n" << std::flush;
        return 1;
    }

    if (const std::optional<int> status = uninstallPage(state, argc, argv)) return *status;
    if (const std::optional<int> status = screenshotMode(state, argc, argv)) return *status;
    if (opensFiles(state.parameters)) return continueAsDesktop(state, argc, argv, out, state.parameters);
    if (const std::optional<int> status = runCommandLine(state, out, endSignal)) return *status;
    return continueAsDesktop(state, argc, argv, out);
}

} // namespace app
