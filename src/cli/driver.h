// The console side of the program: decides from the parameters whether the desktop starts, and
// otherwise prints the version or the help, reports an option error, or runs the batch.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "engine/output/format_registry.h"
#include "settings/conversion_settings.h"

namespace cli {

// The process's records and console the driver works with; owned by the program entry. The
// records of the run itself (job, file list, progress, counters) live inside the driver.
struct DriverContext {
    settings::ConversionSettings& settings;
    engine::FormatRegistry& registry;       // its accepted extensions are rebuilt for the run
    catalogue::MessageCatalogue& catalogue; // built by the driver when it has work
    std::ostream& out;                      // the console
    std::string programName;                // the program's file name, for the help text
    std::string workingFolder;           // relative paths resolve here ("/"-ended); empty: the current folder
    std::ostream* progressOut = nullptr; // the progress display; empty: standard error when a terminal
    // Set by a run that SIGINT, SIGTERM or SIGHUP stopped: the signal the program is to end by
    // once everything is written (platform::endBySignal). 0 otherwise.
    int endSignal = 0;
    // Standard error: warnings, failure and debug notes, the streamed report. Empty: std::cerr.
    std::ostream* err = nullptr;
};

// Prints the version or the help and returns 0 when the first parameter asks for one ("-v",
// "--version", "-h", "-?", "--help", any letter case); nothing otherwise. Reads no setting and
// touches no file, so it may answer while another copy of the program runs.
[[nodiscard]] std::optional<int> answerVersionOrHelp(const std::vector<std::string>& parameters,
                                                     std::ostream& out, const std::string& programName);

// True when the first parameter asks for the uninstall page ("-U", any letter case); the
// parameters after it are not looked at.
[[nodiscard]] bool asksForUninstallPage(const std::vector<std::string>& parameters);

// Runs the console side for `parameters` (the program's own path not included). Returns the
// process exit status, or nothing when the desktop is to start. The uninstall page is the
// desktop's to show: here it ends the run with 0 and prints nothing.
[[nodiscard]] std::optional<int> runCommandLine(const std::vector<std::string>& parameters,
                                                DriverContext& ctx);

// Waits for one key from the terminal, without echo; when standard input is not a terminal, one
// byte or its end counts as the key.
void waitForKey();

} // namespace cli
