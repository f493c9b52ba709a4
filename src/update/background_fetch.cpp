#include "update/background_fetch.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace update {

struct BackgroundFetch::Shared {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    FetchResult result; // written by the thread before `done`, read by the owner after it
};

BackgroundFetch::BackgroundFetch(std::string url, std::string agent, FetchLimits limits)
    : m_shared(std::make_shared<Shared>())
{
    try {
        std::thread([shared = m_shared, url = std::move(url), agent = std::move(agent), limits] {
            shared->result = fetchReply(url, agent, limits, &shared->cancel);
            shared->done.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: a fetch that found nothing, said why.
        m_shared->result.problem = e.what();
        m_shared->done.store(true, std::memory_order_release);
    }
}

BackgroundFetch::~BackgroundFetch()
{
    m_shared->cancel.store(true, std::memory_order_relaxed);
}

bool BackgroundFetch::finished() const
{
    return m_shared->done.load(std::memory_order_acquire);
}

FetchResult BackgroundFetch::result() const
{
    return finished() ? m_shared->result : FetchResult{};
}

} // namespace update
