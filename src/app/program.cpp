#include "app/program.h"

#include "app/instance_guard.h"
#include "catalogue/product.h"
#include "cli/driver.h"
#include "cli/help_text.h"
#include "cli/options.h"
#include "cli/shard_option.h"
#include "cli/watch_run.h"
#include "engine/decode/library_messages.h"
#include "platform/executable_folder.h"
#include "platform/open_with.h"
#include "platform/stop_request.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <ostream>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace app {

namespace {

constexpr std::string_view kPartOption = "--part=";
constexpr std::string_view kFolderOption = "--program-folder=";
constexpr std::string_view kGuardOption = "--guard-fd=";

std::string_view partName(DesktopPart part)
{
    switch (part) {
    case DesktopPart::Screenshots:
        return "screenshots";
    case DesktopPart::UninstallPage:
        return "uninstall";
    case DesktopPart::Window:
        break;
    }
    return "window";
}

// Blocks the stop signals (SIGINT, SIGTERM, SIGHUP) for this thread; returns the mask before.
sigset_t holdStopSignals()
{
    const sigset_t stops = platform::stopSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    return previous;
}

#ifdef PIXELVANE_DESKTOP
// Becomes the desktop program, handing it the single-instance lock and the arguments. Returns only
// when that program cannot be started: then with 1, said on standard error.
int startDesktop(DesktopPart part, InstanceGuard& guard, int argc, char** argv, std::ostream& out)
{
    DesktopStart start;
    start.part = part;
    start.programFolder = platform::executableFolder();
    start.programArguments.assign(argv, argv + argc);
    if (start.programArguments.empty()) start.programArguments.emplace_back("pixelvane");
    const std::string program = desktopProgram(start.programFolder);
    if (program.empty()) {
        // The console package alone: the window comes in a package of its own.
        std::cerr << "pixelvane: the window is not installed, only the console: \"pixelvane --help\" "
                     "lists its options (the window is in the package pixelvane; looked for "
                     "pixelvane-desktop in "
                  << start.programFolder << " and " << start.programFolder << "../libexec/pixelvane/)"
                  << std::endl;
        return 1;
    }
    start.guardFd = guard.keepAcrossExec();
    std::vector<std::string> arguments = desktopArguments(start);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& a : arguments)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    out.flush(); // what is buffered would be lost with this process image
    std::cout.flush();
    std::fflush(nullptr);
    // SIGINT and SIGTERM wait (blocked, across the exec) until the desktop can stop cleanly and
    // save its settings; the desktop program lets them in once its handlers are in place.
    const sigset_t previous = holdStopSignals();
    ::execv(program.c_str(), pointers.data());
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::cerr << "pixelvane: cannot start " << program << ": " << std::strerror(error) << std::endl;
    return 1;
}
#endif

// The desktop start-up, event loop and exit. A console-only build explains its command line instead.
int continueAsDesktop(ProgramState& state, InstanceGuard& guard, int argc, char** argv, std::ostream& out)
{
#ifdef PIXELVANE_DESKTOP
    (void)state;
    return startDesktop(DesktopPart::Window, guard, argc, argv, out);
#else
    (void)guard;
    (void)argc;
    (void)argv;
    out << cli::helpText(state.programName) << std::flush;
    return 0;
#endif
}

// The screenshot mode (-T [FOLDER]) when the first parameter asks for it; nothing otherwise.
std::optional<int> screenshotMode(ProgramState& state, InstanceGuard& guard, int argc, char** argv,
                                  std::ostream& out)
{
    if (state.parameters.empty() || cli::optionName(state.parameters.front()) != "-T") return std::nullopt;
#ifdef PIXELVANE_DESKTOP
    return startDesktop(DesktopPart::Screenshots, guard, argc, argv, out);
#else
    (void)guard;
    (void)argc;
    (void)argv;
    (void)out;
    return 0;
#endif
}

// The uninstall page (-U) when the first parameter asks for it; nothing otherwise. A build
// without the desktop leaves it to the console side, which ends quietly.
std::optional<int> uninstallPage(ProgramState& state, InstanceGuard& guard, int argc, char** argv,
                                 std::ostream& out)
{
#ifdef PIXELVANE_DESKTOP
    if (!cli::asksForUninstallPage(state.parameters)) return std::nullopt;
    return startDesktop(DesktopPart::UninstallPage, guard, argc, argv, out);
#else
    (void)state;
    (void)guard;
    (void)argc;
    (void)argv;
    (void)out;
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

} // namespace

// "Open with" from a file manager: parameters that are all paths, none an option (none starts
// with "-"), open the window with those files and folders added.
bool opensFiles(const std::vector<std::string>& parameters)
{
    if (parameters.empty()) return false;
    return std::none_of(parameters.begin(), parameters.end(),
                        [](const std::string& p) { return p.empty() || p.starts_with('-'); });
}

std::vector<std::string> desktopArguments(const DesktopStart& start)
{
    std::vector<std::string> arguments{std::string(kPartOption) + std::string(partName(start.part)),
                                       std::string(kFolderOption) + start.programFolder};
    if (start.guardFd >= 0) arguments.push_back(std::string(kGuardOption) + std::to_string(start.guardFd));
    arguments.emplace_back("--");
    arguments.insert(arguments.end(), start.programArguments.begin(), start.programArguments.end());
    return arguments;
}

std::optional<DesktopStart> parseDesktopArguments(const std::vector<std::string>& arguments)
{
    DesktopStart start;
    bool havePart = false;
    bool haveFolder = false;
    std::size_t i = 0;
    for (; i < arguments.size() && arguments[i] != "--"; ++i) {
        const std::string_view a = arguments[i];
        if (a.starts_with(kPartOption)) {
            const std::string_view name = a.substr(kPartOption.size());
            havePart = true;
            if (name == partName(DesktopPart::Window))
                start.part = DesktopPart::Window;
            else if (name == partName(DesktopPart::Screenshots))
                start.part = DesktopPart::Screenshots;
            else if (name == partName(DesktopPart::UninstallPage))
                start.part = DesktopPart::UninstallPage;
            else
                return std::nullopt;
        } else if (a.starts_with(kFolderOption)) {
            start.programFolder = std::string(a.substr(kFolderOption.size()));
            haveFolder = !start.programFolder.empty() && start.programFolder.back() == '/';
        } else if (a.starts_with(kGuardOption)) {
            const std::string_view digits = a.substr(kGuardOption.size());
            if (digits.empty() || digits.size() > 9) return std::nullopt;
            int fd = 0;
            for (const char c : digits) {
                if (c < '0' || c > '9') return std::nullopt;
                fd = fd * 10 + (c - '0');
            }
            start.guardFd = fd;
        } else {
            return std::nullopt;
        }
    }
    if (!havePart || !haveFolder || i >= arguments.size() || i + 1 >= arguments.size()) return std::nullopt;
    start.programArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    return start;
}

std::string desktopProgram(const std::string& programFolder)
{
    for (const std::string& candidate :
         {programFolder + "pixelvane-desktop", programFolder + "../libexec/pixelvane/pixelvane-desktop"}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

ProgramState createProgramState(std::string_view startPath, std::vector<std::string> parameters)
{
    ProgramState state;
    state.title = catalogue::appTitle();
    state.programName = cli::programName(startPath);
    state.parameters = std::move(parameters);
    state.icons = catalogue::buildIconRegistries();
    state.formats = engine::buildFormatRegistry();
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
    ProgramState state = createProgramState(argc > 0 ? argv[0] : "",
                                            std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));

    // The version and the help only print: they answer even while another copy runs.
    if (const std::optional<int> answered =
            cli::answerVersionOrHelp(state.parameters, out, state.programName))
        return *answered;
    engine::initialiseLibraries(); // before any thread of the program uses them

    // A second desktop start ends silently; a command line is told why nothing happened. The
    // shards of one job are copies of their own: each takes a lock named after its shard.
    // From the lock on, SIGINT and SIGTERM wait while the desktop may still be chosen: the desktop
    // program takes them once it can stop cleanly and save its settings (see startDesktop).
    // A watch holds the guard of its folder instead (cli/watch_run.h): a service beside the user
    // never keeps the window or a console run out.
    const sigset_t unheld = holdStopSignals();
    InstanceGuard guard = cli::isWatchRun(state.parameters)
                              ? InstanceGuard::acquire({})
                              : takeInstanceGuard(cli::instanceTitle(state.parameters, state.title));
    if (guard.outcome() == InstanceGuard::Outcome::AnotherCopy) {
        ::pthread_sigmask(SIG_SETMASK, &unheld, nullptr);
        if (state.parameters.empty()) return 0;
        // "Open with" while the window is open: the files join its list.
        if (opensFiles(state.parameters) &&
            platform::forwardOpenWith(platform::openWithSocketPath(state.title),
                                      platform::absolutePaths(state.parameters), std::chrono::seconds(5)))
            return 0;
        out << "Error: another copy of " << catalogue::kProductName << " is running\n" << std::flush;
        return 1;
    }

    if (const std::optional<int> status = uninstallPage(state, guard, argc, argv, out)) return *status;
    if (const std::optional<int> status = screenshotMode(state, guard, argc, argv, out)) return *status;
    if (opensFiles(state.parameters)) return continueAsDesktop(state, guard, argc, argv, out);
    // Without parameters the console side returns at once; with them it may run, and ask, for long.
    if (!state.parameters.empty()) ::pthread_sigmask(SIG_SETMASK, &unheld, nullptr);
    if (const std::optional<int> status = runCommandLine(state, out, endSignal)) return *status;
    return continueAsDesktop(state, guard, argc, argv, out);
}

} // namespace app
