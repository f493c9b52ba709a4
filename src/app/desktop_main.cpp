#include "app/desktop_part.h"
#include "settings/run_state.h"

#include <iostream>

#include <fcntl.h>

int main(int argc, char** argv)
{
    const std::optional<app::DesktopStart> start =
        app::parseDesktopArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!start) {
        std::cerr << "pixelvane-desktop is started by pixelvane: run pixelvane without parameters to "
                     "open the window\n";
        return 2;
    }
    // The single-instance lock came with the exec; the programs this one starts (the decoder
    // helpers, a browser) must not keep it after the window is closed.
    if (start->guardFd >= 0) {
        const int flags = ::fcntl(start->guardFd, F_GETFD);
        if (flags >= 0) (void)::fcntl(start->guardFd, F_SETFD, flags | FD_CLOEXEC);
    }
    settings::useExecutableFolder(start->programFolder);
    return app::runDesktopPart(*start);
}
