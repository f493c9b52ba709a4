// Values that describe the current run rather than the user's choices: where the program lives,
// whether the console batch is to run and the debug marker. The full reset, which also clears the
// engine's run records, is engine::resetRunState.
#pragma once

#include <string>

namespace settings {

struct RunValues {
    std::string programFolder; // folder of the running executable, ending in "/"
    bool consoleRun = false;   // the command line named an input: the batch is to run
    std::string runMarker;     // "" normally, "T" in the screenshot mode, "DEBUG" after -d
};

// Sets the program folder and clears the console flag. The run marker is left alone: it belongs
// to the whole process (the screenshot mode sets it before the main window's first reset).
void resetRunValues(RunValues& run);

} // namespace settings
