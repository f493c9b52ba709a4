/*
 * Refreshes the program folder and console flag of RunValues, leaving runMarker as it is.
 */
#include "settings/run_values.h"

#include "platform/executable_folder.h"

namespace settings {

void resetRunValues(RunValues& run)
{
    run.programFolder = platform::executableFolder();
    run.consoleRun = false;
}

} // namespace settings
