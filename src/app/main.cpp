#include "app/program.h"
#include "platform/stop_request.h"

#include <iostream>

int main(int argc, char** argv)
{
    int endSignal = 0;
    const int status = app::runProgram(argc, argv, std::cout, &endSignal);
    // A run stopped by a signal has written its closing lines and report; it now ends by that
    // signal, so that a shell loop, make or a job scheduler sees an interrupted job.
    std::cout.flush();
    std::cerr.flush();
    platform::endBySignal(endSignal);
    return status;
}
