/*
 * Holds run progress shared between the workers and whatever displays or drives the run. Every
 * change goes through `change`, and reads copy the state under `m_lock`. Workers call beginFile or
 * waitWhileSuspended, which block while the run is suspended and return false once it is
 * cancelled. begin resets everything for a conversion run, while beginTask resets only the
 * position and listed count and keeps the earlier outcomes.
 */
#include "engine/run/job.h"

namespace engine {

void ProgressState::begin()
{
    change([this] {
        m_currentIndex = 0;
        m_currentFile.clear();
        m_convertedCount = 0;
        m_outcomes.clear();
        m_running = true;
        m_suspended = false;
    });
}

// Outcomes, the converted count and suspension are left as they were.
void ProgressState::beginTask()
{
    change([this] {
        m_currentIndex = 0;
        m_currentFile.clear();
        m_listedCount = 0;
        m_running = true;
    });
}

// The caller must already hold `m_lock`.
ProgressState::Snapshot ProgressState::snapshotLocked() const
{
    return Snapshot{m_currentIndex, m_currentFile, m_convertedCount,  m_listedCount,
                    m_running,      m_suspended,   m_outcomes.size(), m_waitingWorkers};
}

ProgressState::Snapshot ProgressState::snapshot() const
{
    std::lock_guard lock(m_lock);
    return snapshotLocked();
}

bool ProgressState::running() const
{
    std::lock_guard lock(m_lock);
    return m_running;
}

void ProgressState::suspend()
{
    change([this] { m_suspended = true; });
}

void ProgressState::resume()
{
    change([this] { m_suspended = false; });
}

void ProgressState::cancel()
{
    change([this] {
        m_running = false;
        m_suspended = false;
    });
}

// Returns the outcomes from index `first` on, so a reader can fetch only new ones. A `first` at or
// past the end gives an empty list.
std::vector<FileOutcome> ProgressState::outcomes(std::size_t first) const
{
    std::lock_guard lock(m_lock);
    if (first >= m_outcomes.size()) return {};
    return {m_outcomes.begin() + static_cast<std::ptrdiff_t>(first), m_outcomes.end()};
}

// When the run was cancelled, either before or during the wait, the position is not recorded and
// false is returned. The notify happens after the lock is released.
bool ProgressState::beginFile(int position, const std::string& path)
{
    {
        std::unique_lock lock(m_lock);
        if (!waitWhileSuspendedLocked(lock)) return false;
        m_currentIndex = position;
        m_currentFile = path;
    }
    m_wake.notify_all();
    return true;
}

bool ProgressState::waitWhileSuspended()
{
    std::unique_lock lock(m_lock);
    return waitWhileSuspendedLocked(lock);
}

bool ProgressState::waitWhileSuspendedLocked(std::unique_lock<std::mutex>& lock)
{
    // Waiting happens only while suspended and still running. The wait ends on resume or on
    // cancel, since cancel clears both flags. The count of waiting workers reaches readers through
    // the snapshot.
    if (m_suspended && m_running) {
        ++m_waitingWorkers;
        m_wake.notify_all(); // a driver may wait for the run to be held
        m_wake.wait(lock, [this] { return !m_suspended || !m_running; });
        --m_waitingWorkers;
    }
    // Returns whether the run is still going, whether or not it waited.
    return m_running;
}

void ProgressState::step()
{
    change([this] { ++m_currentIndex; });
}

void ProgressState::setIndex(int index)
{
    change([this, index] { m_currentIndex = index; });
}

void ProgressState::addListed(int count)
{
    change([this, count] { m_listedCount += count; });
}

void ProgressState::setListedCount(int count)
{
    change([this, count] { m_listedCount = count; });
}

void ProgressState::record(FileOutcome outcome)
{
    // The outcome is captured by reference and moved into the list inside the change.
    change([this, &outcome] { m_outcomes.push_back(std::move(outcome)); });
}

void ProgressState::finish(int converted)
{
    change([this, converted] { m_convertedCount = converted; });
}

// The converted count becomes the number of recorded outcomes whose failure is ok.
void ProgressState::finishAsRecorded()
{
    change([this] {
        int written = 0;
        for (const FileOutcome& outcome : m_outcomes)
            written += outcome.failure.ok() ? 1 : 0;
        m_convertedCount = written;
    });
}

} // namespace engine
