// The program's entry: brings the process up in a fixed order, keeps a second copy out, and
// chooses between the console tool (parameters that name something to do) and the desktop.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/icon_registries.h"
#include "catalogue/message_catalogue.h"
#include "engine/output/format_registry.h"
#include "settings/conversion_settings.h"

namespace app {

// What the program keeps for its whole run. One instance, owned by runProgram(); everything
// below it receives the parts it needs by reference.
struct ProgramState {
    std::string title;                   // appTitle: "Pixelvane 2.8"
    std::string programName;             // the executable's name, for the help text
    std::vector<std::string> parameters; // the program's parameters, argv[1..]
    catalogue::IconRegistries icons;
    engine::FormatRegistry formats;
    catalogue::MessageCatalogue messages;
    settings::ConversionSettings settings;
};

// The start-up values: title, names, icon registries and format tables. `startPath` is argv[0].
[[nodiscard]] ProgramState createProgramState(std::string_view startPath,
                                              std::vector<std::string> parameters);

// The console side. Without parameters it returns nothing at once: the desktop is to run. With
// parameters it prepares the command-line run and handles it; the exit status it returns ends
// the process, nothing means the desktop is to run after all.
// `endSignal`, when given, receives the signal that stopped the run (0 when none did).
[[nodiscard]] std::optional<int> runCommandLine(ProgramState& state, std::ostream& out,
                                                int* endSignal = nullptr);

// The whole program: start-up, single-instance guard, console or desktop. Returns the exit status.
// `endSignal`, when given, receives the signal a console run was stopped by (SIGINT, SIGTERM,
// SIGHUP), which the process is to end by after everything is written; 0 otherwise.
[[nodiscard]] int runProgram(int argc, char** argv, std::ostream& out, int* endSignal = nullptr);
// The desktop runs in a program of its own (pixelvane-desktop), which this process becomes (exec)
// once the desktop is chosen, so that a console run never loads the window system's libraries.

// "Open with" from a file manager: parameters that are all paths, none an option (none starts
// with "-"), open the window with those files and folders added.
[[nodiscard]] bool opensFiles(const std::vector<std::string>& parameters);

// What the desktop program shows once the program chose the desktop.
enum class DesktopPart { Window, Screenshots, UninstallPage };

// How the program hands over to the desktop program: the part to show, the program's own folder
// (ending in "/"; the desktop works as if it ran from there: icon sets, manual, decoder helper),
// the descriptor of the single-instance lock it inherits (-1: none), and the program's own
// arguments, argv[0] first.
struct DesktopStart {
    DesktopPart part = DesktopPart::Window;
    std::string programFolder;
    int guardFd = -1;
    std::vector<std::string> programArguments;
    friend bool operator==(const DesktopStart&, const DesktopStart&) = default;
};

// The desktop program's arguments for `start` ("--part=window", "--program-folder=...",
// "--guard-fd=N", "--", then the program's arguments), and back. Parsing gives nothing for
// arguments the program did not make (the desktop program started by hand).
[[nodiscard]] std::vector<std::string> desktopArguments(const DesktopStart& start);
[[nodiscard]] std::optional<DesktopStart> parseDesktopArguments(const std::vector<std::string>& arguments);

// The desktop program for a program in `programFolder`: beside it (the build tree), else in the
// folder of installed helper programs (<prefix>/libexec/pixelvane/). Empty when neither exists.
[[nodiscard]] std::string desktopProgram(const std::string& programFolder);

} // namespace app
