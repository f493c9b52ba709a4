#include "platform/stop_request.h"

#include <atomic>
#include <csignal>
#include <utility>

#include <pthread.h>
#include <signal.h>

namespace platform {

namespace {

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};

void onStopSignal(int)
{
    g_stopRequested.store(true);
}

} // namespace

void requestStop() noexcept
{
    g_stopRequested.store(true);
}

bool stopRequested() noexcept
{
    return g_stopRequested.load();
}

void clearStopRequest() noexcept
{
    g_stopRequested.store(false);
}

StopOnSignals::StopOnSignals() noexcept
{
    clearStopRequest();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep the libraries' reads and writes undisturbed; the handler is
    // reset after the first signal, so a second Ctrl-C ends a run that does not stop in time.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    // A signal the program was started with ignored (a background job of a shell without job
    // control) stays ignored.
    for (auto [signal, previous] : {std::pair{SIGINT, &g_previousInt}, std::pair{SIGTERM, &g_previousTerm}}) {
        ::sigaction(signal, nullptr, previous);
        if (previous->sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
    }
    // A program that hands over to this one (exec) keeps both blocked meanwhile, so that a signal
    // sent in between is not lost and does not end it before its work is saved: it arrives now.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

StopOnSignals::~StopOnSignals()
{
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
}

} // namespace platform
