// Which files that arrive in a watched folder are complete: one closed after writing or moved in
// is; one that stays open (a copy that holds its file, a network share that shows no closes) is
// once its size and time have stayed unchanged for the settle time. A file taken is not taken
// again until it changes. Time comes from the caller, so the rules can be tested without waiting.
#pragma once

#include "engine/run/ledger.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class ArrivalTracker {
  public:
    using Clock = std::chrono::steady_clock;
    // The stamp of a file now; nullopt when it is gone or no regular file.
    using StampReader = std::function<std::optional<FileStamp>(const std::string& path)>;

    explicit ArrivalTracker(std::chrono::milliseconds settle, StampReader stamp = fileStamp);

    // The file is being written: it waits until closed, or unchanged for the settle time.
    void written(const std::string& path, Clock::time_point now);
    // Closed after writing, or moved in: complete at the next ready().
    void closed(const std::string& path);
    // A listing saw the file: it counts from now when it is new or changed since it was taken.
    void found(const std::string& path, Clock::time_point now);

    // The complete files, in the order they became known; each is taken out and remembered with
    // its stamp, so that a listing that finds it unchanged adds nothing. Gone files are dropped.
    [[nodiscard]] std::vector<std::string> ready(Clock::time_point now);
    // Forgets that `path` was taken (its conversion was cut short): the next listing brings it back.
    void untake(const std::string& path);

    // When the next file may be complete; nullopt when none is waiting.
    [[nodiscard]] std::optional<Clock::time_point> nextCheck() const;
    [[nodiscard]] std::size_t waiting() const { return m_waiting.size(); }

  private:
    struct Waiting {
        std::optional<FileStamp> stamp; // as last looked at; none: not yet
        Clock::time_point since;        // unchanged since
        bool closed = false;
        std::size_t order = 0;
    };
    Waiting& entry(const std::string& path, Clock::time_point now);

    std::chrono::milliseconds m_settle;
    StampReader m_stamp;
    std::unordered_map<std::string, Waiting> m_waiting;
    std::unordered_map<std::string, FileStamp> m_taken;
    std::size_t m_order = 0;
};

} // namespace engine
