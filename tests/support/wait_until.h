// Waiting in tests for a state of another thread or process that nothing here can wait on
// directly (a file another process writes, a helper's descriptors).
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Waits until `ready` holds, looking every 20 ms; false after `limit` (a failing test must end;
// the limit is no measure of speed).
template <typename Ready>
bool waitUntil(Ready&& ready, std::chrono::seconds limit = std::chrono::seconds(120))
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace testsupport
