// The desktop program (pixelvane-desktop): what pixelvane becomes once it chose the desktop. Only
// this program links the window system; the console never loads it.
#pragma once

#include "app/program.h"

namespace app {

// Runs the part of the desktop `start` names, as pixelvane would have run it in its own process:
// the window (start-up, event loop, exit), the screenshots (-T [FOLDER]) or the uninstall page
// (-U). Returns the exit status.
[[nodiscard]] int runDesktopPart(const DesktopStart& start);

} // namespace app
