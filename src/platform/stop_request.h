// A request to stop the work in hand, made by SIGINT, SIGTERM or SIGHUP (or by code) and read by
// whoever can stop cleanly: the console run cancels its worker, the file writer gives up a
// temporary file instead of renaming it into place. One flag for the process, since signals are
// per process.
#pragma once

#include <signal.h>

namespace platform {

// Sets the flag. Safe in a signal handler.
void requestStop() noexcept;

// True once a stop has been requested and until clearStopRequest().
[[nodiscard]] bool stopRequested() noexcept;

void clearStopRequest() noexcept;

// The signal that made the last stop request (SIGINT, SIGTERM or SIGHUP), or 0 when none did
// since the last StopOnSignals was made. clearStopRequest() leaves it.
[[nodiscard]] int stopSignal() noexcept;

// While one exists, SIGINT, SIGTERM and SIGHUP request a stop instead of ending the process; a
// second such signal ends it as usual. The flag and the signal are cleared on construction, and
// the previous handlers are put back on destruction. One at a time per process.
class StopOnSignals {
  public:
    StopOnSignals() noexcept;
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
};

// After a run that a signal stopped cleanly: ends the process by that same signal (its default
// action put back first), so that a shell, make or a job scheduler sees an interrupted job rather
// than an ordinary failure. Returns only when `signal` is 0 or cannot end the process.
void endBySignal(int signal) noexcept;

// The signals that stop a run (SIGINT, SIGTERM, SIGHUP) as one set, for blocking them across a
// hand-over to another program and letting them in again.
[[nodiscard]] sigset_t stopSignalSet() noexcept;

} // namespace platform
