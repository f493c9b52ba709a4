// fetchReply() on a thread of its own, so that a window can go on drawing while the update check
// waits for the server. The caller looks at finished() now and then and takes the result.
#pragma once

#include "update/update_check.h"

#include <memory>
#include <string>

namespace update {

class BackgroundFetch {
  public:
    // Starts the fetch at once.
    BackgroundFetch(std::string url, std::string agent, FetchLimits limits = {});
    // Cancels a fetch still running without waiting for it: the thread ends on its own within one
    // poll step (or when the name lookup it may be in returns) and frees what it used.
    ~BackgroundFetch();
    BackgroundFetch(const BackgroundFetch&) = delete;
    BackgroundFetch& operator=(const BackgroundFetch&) = delete;

    [[nodiscard]] bool finished() const;
    // The fetch's result once finished() is true; an empty result before.
    [[nodiscard]] FetchResult result() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace update
