// A request to stop the work in hand, made by SIGINT or SIGTERM (or by code) and read by whoever
// can stop cleanly: the console run cancels its worker, the file writer gives up a temporary file
// instead of renaming it into place. One flag for the process, since signals are per process.
#pragma once

namespace platform {

// Sets the flag. Safe in a signal handler.
void requestStop() noexcept;

// True once a stop has been requested and until clearStopRequest().
[[nodiscard]] bool stopRequested() noexcept;

void clearStopRequest() noexcept;

// While one exists, SIGINT and SIGTERM request a stop instead of ending the process; a second
// such signal ends it as usual. The flag is cleared on construction, and the previous handlers
// are put back on destruction. One at a time per process.
class StopOnSignals {
  public:
    StopOnSignals() noexcept;
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
};

} // namespace platform
