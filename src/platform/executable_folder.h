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

} // namespace platform
