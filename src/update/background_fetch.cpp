#include "update/background_fetch.h"

#include <atomic>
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
    std::thread([shared = m_shared, url = std::move(url), agent = std::move(agent), limits] {
        shared->result = fetchReply(url, agent, limits, &shared->cancel);
        shared->done.store(true, std::memory_order_release);
    }).detach();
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
