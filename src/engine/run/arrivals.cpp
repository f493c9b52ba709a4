/*
 * Follows files in a watched folder until each is judged complete. The written, closed and found
 * events create or update a Waiting entry keyed by path. ready() is polled with the current time;
 * it moves due entries into the taken map with their stamp and returns them in first-seen order.
 * nextCheck() tells the caller when to poll next.
 */
#include "engine/run/arrivals.h"

#include <algorithm>

namespace engine {

ArrivalTracker::ArrivalTracker(std::chrono::milliseconds settle, StampReader stamp)
    : m_settle(settle), m_stamp(std::move(stamp))
{
}

ArrivalTracker::Waiting& ArrivalTracker::entry(const std::string& path, Clock::time_point now)
{
    // Only a new entry gets a start time and an order number, so repeated events keep the file's
    // place.
    auto [it, added] = m_waiting.try_emplace(path);
    if (added) {
        it->second.since = now;
        it->second.order = m_order++;
    }
    return it->second;
}

void ArrivalTracker::written(const std::string& path, Clock::time_point now)
{
    Waiting& w = entry(path, now);
    // With the stamp cleared, the first due check always sees a change. A file that was written
    // but never closed therefore waits a second settle period before it can be taken.
    w.stamp.reset();
    w.since = now;
    w.closed = false;
}

void ArrivalTracker::closed(const std::string& path)
{
    // A close is due at once, so its time matters only for a new entry's order.
    entry(path, Clock::now()).closed = true;
}

void ArrivalTracker::found(const std::string& path, Clock::time_point now)
{
    if (m_waiting.contains(path)) return; // already counting
    const std::optional<FileStamp> stamp = m_stamp(path);
    if (!stamp) return;
    // A file taken with this same stamp adds nothing; a changed size or time makes it count again.
    if (const auto taken = m_taken.find(path); taken != m_taken.end() && taken->second == *stamp) return;
    Waiting& w = entry(path, now);
    w.stamp = stamp;
    w.since = now;
}

std::vector<std::string> ArrivalTracker::ready(Clock::time_point now)
{
    std::vector<std::pair<std::size_t, std::string>> done;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        Waiting& w = it->second;
        const bool due = w.closed || now - w.since >= m_settle;
        if (!due) {
            ++it;
            continue;
        }
        const std::optional<FileStamp> stamp = m_stamp(it->first);
        if (!stamp) {
            it = m_waiting.erase(it);
            continue;
        }
        // A closed file is taken without the stability comparison.
        if (!w.closed && stamp != w.stamp) {
            // Still changing: counts again from now.
            w.stamp = stamp;
            w.since = now;
            ++it;
            continue;
        }
        m_taken.insert_or_assign(it->first, *stamp);
        done.emplace_back(w.order, it->first);
        it = m_waiting.erase(it);
    }
    // Order numbers are unique, so the result follows first notice, not the hash map's order.
    std::sort(done.begin(), done.end());
    std::vector<std::string> paths;
    paths.reserve(done.size());
    for (auto& [order, path] : done)
        paths.push_back(std::move(path));
    return paths;
}

void ArrivalTracker::untake(const std::string& path)
{
    m_taken.erase(path);
}

std::optional<ArrivalTracker::Clock::time_point> ArrivalTracker::nextCheck() const
{
    std::optional<Clock::time_point> next;
    for (const auto& [path, w] : m_waiting) {
        // A closed entry is due now; min() puts it ahead of any settle deadline.
        const Clock::time_point at = w.closed ? Clock::time_point::min() : w.since + m_settle;
        if (!next || at < *next) next = at;
    }
    return next;
}

} // namespace engine
