// Where the running program lives: the decoder helper, the icon sets and the manual are found
// beside it.
#pragma once

#include <string>

namespace platform {

// The folder of the running executable (from /proc/self/exe), ending in "/"; the current
// folder when the link cannot be read.
std::string executableFolder();

// Makes executableFolder() answer `folder` ("/"-ended) from now on. The desktop program, which
// pixelvane starts from the folder of installed helpers, works as if it ran from pixelvane's own
// folder. Called once, before any other thread exists.
void useExecutableFolder(std::string folder);

// A private helper file `name` (the decoder helper, a module) where the program looks for them:
// the value of the environment variable `environment` when one is given and set (as it stands,
// unchecked: a wrong path fails where the file is used, with the reason); else beside the helper
// PIXELVANE_DECODER names, when that is set (tests and diagnostics run with the helpers of a build
// tree); else beside the program in the build tree; else in the package's own libexec folder next
// to bin/ (/usr/bin/pixelvane -> /usr/libexec/pixelvane/NAME). `mode` as for access(): X_OK for a
// program, R_OK for a module. Empty when none of these is there.
[[nodiscard]] std::string findHelperFile(const std::string& name, int mode,
                                         const char* environment = nullptr);

} // namespace platform
