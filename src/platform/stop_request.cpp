#include "platform/stop_request.h"

#include <array>
#include <atomic>
#include <csignal>
#include <utility>

#include <pthread.h>
#include <signal.h>

namespace platform {

namespace {

std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the signal is kept from a signal handler");

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kStopSignals.size()> g_previous{};

void onStopSignal(int signal)
{
    g_stopSignal.store(signal);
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

int stopSignal() noexcept
{
    return g_stopSignal.load();
}

StopOnSignals::StopOnSignals() noexcept
{
    clearStopRequest();
    g_stopSignal.store(0);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep the libraries' reads and writes undisturbed; the handler is
    // reset after the first signal, so a second Ctrl-C ends a run that does not stop in time.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    // A signal the program was started with ignored (a background job of a shell without job
    // control, nohup) stays ignored.
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        ::sigaction(kStopSignals[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(kStopSignals[i], &action, nullptr);
    }
    // A program that hands over to this one (exec) keeps both blocked meanwhile, so that a signal
    // sent in between is not lost and does not end it before its work is saved: it arrives now.
    const sigset_t stops = stopSignalSet();
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

StopOnSignals::~StopOnSignals()
{
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

sigset_t stopSignalSet() noexcept
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : kStopSignals)
        sigaddset(&stops, signal);
    return stops;
}

void endBySignal(int signal) noexcept
{
    if (signal <= 0) return;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

} // namespace platform
