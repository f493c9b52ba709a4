#include "desktop/update_check.h"

#include "catalogue/product.h"
#include "desktop/prompts.h"
#ifndef PIXELVANE_NO_UPDATE_CHECK
#include "update/background_fetch.h"
#endif

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <iostream>
#include <optional>

namespace desktop {
#ifndef PIXELVANE_NO_UPDATE_CHECK
namespace {

// Beyond the fetch's own limits: the name lookup, which no limit of ours reaches, and the
// thread's start.
constexpr std::chrono::milliseconds kLookupAllowance{2000};

// Runs the fetch on its thread and the event loop meanwhile, so that the window keeps drawing;
// user input is held back until the answer is in, but never longer than the fetch's limits (plus
// the lookup's allowance): a fetch still going then is left to end by itself and counts as a
// connection problem. Nothing when the loop was ended from outside (the program is closing).
std::optional<update::FetchResult> fetchWhileDrawing(const std::string& address,
                                                     const update::FetchLimits& limits)
{
    update::BackgroundFetch fetch(address, catalogue::appTitle(), limits);
    const auto deadline = std::chrono::steady_clock::now() + limits.connect + limits.wait + kLookupAllowance;
    bool late = false;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        late = !fetch.finished() && std::chrono::steady_clock::now() >= deadline;
        if (fetch.finished() || late) loop.quit();
    });
    look.start(static_cast<int>(limits.pollEvery.count()));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    (void)loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    if (late) {
        update::FetchResult gaveUp;
        gaveUp.problem = "no answer in time";
        return gaveUp;
    }
    if (!fetch.finished()) return std::nullopt;
    return fetch.result();
}

} // namespace
#endif

UpdateCheck::UpdateCheck(Session& session, Prompts& prompts)
    : openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }), now(settings::localTimeNow),
      m_session(session), m_prompts(prompts)
{
}

void UpdateCheck::checkNow(QWidget* parent)
{
#ifdef PIXELVANE_NO_UPDATE_CHECK
    // Built without the update check (a distribution updates the program itself): nothing
    // connects anywhere.
    (void)parent;
#else
    const std::optional<update::FetchResult> fetched = fetchWhileDrawing(update::updateFileAddress(), limits);
    if (!fetched) return;
    if (fetched->badAddress)
        std::cerr << catalogue::kProductName << ": " << update::kAddressVariable << ": " << fetched->problem
                  << "\n";
    switch (update::judge(update::replyVersion(fetched->text))) {
    case update::Verdict::ConnectionProblems:
        m_prompts.showError(parent, m_session.text("Msg", "Error"),
                            m_session.text("Msg", "Internet connection problems"));
        break;
    case update::Verdict::NoUpdate:
        m_prompts.inform(parent, m_session.text("Msg", "No Update"), m_session.text("Msg", "No Update Text"));
        break;
    case update::Verdict::NewVersion:
        if (m_prompts.askQuestion(parent, m_session.text("Msg", "New Update"),
                                  m_session.text("Msg", "New Update Text")))
            openUrl(QUrl(QString::fromStdString(std::string(catalogue::kMakerHomepage))));
        break;
    }
#endif
}

void UpdateCheck::scheduledCheck(QWidget* parent)
{
#ifdef PIXELVANE_NO_UPDATE_CHECK
    (void)parent; // nothing is due: there is nothing to check with
#else
    settings::GeneralSettings& general = m_session.settings.general;
    if (!update::scheduledCheckDue(general.updateRange, general.updateDate, now())) return;
    if (m_prompts.askQuestion(parent, m_session.text("Msg", "Check for Updates"),
                              m_session.text("Msg", "Ask check for updates")))
        checkNow(parent);
    // A declined question counts as a check too: it is asked again only after the next period.
    general.updateDate = now();
#endif
}

} // namespace desktop
