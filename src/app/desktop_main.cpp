#include "app/desktop_part.h"
#include "platform/executable_folder.h"
#include "platform/stop_request.h"

#include <iostream>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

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
    platform::useExecutableFolder(start->programFolder);
    // pixelvane blocked SIGINT and SIGTERM for the hand-over; the window lets them in once it can
    // stop cleanly, the other parts end by them as before.
    if (start->part != app::DesktopPart::Window) {
        const sigset_t stops = platform::stopSignalSet();
        ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    }
    return app::runDesktopPart(*start);
}
