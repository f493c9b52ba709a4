#include "app/program.h"
#include "platform/executable_folder.h"
#include "platform/stop_request.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

// pixelvane-console: the program proper, which pixelvane becomes (exec) for everything but the
// version. It works from pixelvane's folder, which pixelvane names; the name is not passed on to
// the programs this one starts.
int main(int argc, char** argv)
{
    // A write past a file-size limit fails with EFBIG, and that file fails (saving.h); the signal
    // the system sends with it would end the whole batch without its closing lines.
    ::signal(SIGXFSZ, SIG_IGN);
    if (const char* folder = std::getenv("PIXELVANE_PROGRAM_FOLDER")) {
        const std::string given(folder);
        if (given.starts_with('/') && given.ends_with('/')) platform::useExecutableFolder(given);
        ::unsetenv("PIXELVANE_PROGRAM_FOLDER");
    }
    int endSignal = 0;
    const int status = app::runProgram(argc, argv, std::cout, &endSignal);
    // A run stopped by a signal has written its closing lines and report; it now ends by that
    // signal, so that a shell loop, make or a job scheduler sees an interrupted job.
    std::cout.flush();
    std::cerr.flush();
    platform::endBySignal(endSignal);
    return status;
}
