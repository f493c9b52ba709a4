// The update check as the window shows it: check now (command 23) with its three boxes, and the
// question at start-up when the schedule says the time has come. The fetch runs on a thread of
// its own while the window goes on drawing (input waits until the answer is in, as in a modal
// wait, but never longer than the fetch's limits).
#pragma once

#include "desktop/session.h"
#include "update/update_check.h"

#include <cstdint>
#include <functional>

class QUrl;
class QWidget;

namespace desktop {

class Prompts;

class UpdateCheck {
  public:
    UpdateCheck(Session& session, Prompts& prompts);

    // Asks the version file's server (PIXELVANE_UPDATE_URL or the maker's) and shows the new-version
    // question (Yes opens the product homepage), the no-update box or the connection-problems box
    // over `parent`. Shows nothing when the program is told to end while it waits.
    void checkNow(QWidget* parent);

    // When Update Range and Update Date say a check is due: asks whether to check, checks on Yes,
    // and whatever the answer sets Update Date to now. Otherwise does nothing.
    void scheduledCheck(QWidget* parent);

    // Seams: the system's browser, the local clock, and how long the fetch waits.
    std::function<void(const QUrl&)> openUrl;
    std::function<std::int32_t()> now;
    update::FetchLimits limits;

  private:
    Session& m_session;
    Prompts& m_prompts;
};

} // namespace desktop
