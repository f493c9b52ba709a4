#include "desktop/update_check.h"

#include "catalogue/product.h"
#include "desktop/prompts.h"
#include "update/background_fetch.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <iostream>
#include <optional>

namespace desktop {
namespace {

// Runs the fetch on its thread and the event loop meanwhile, so that the window keeps drawing;
// user input is held back until the answer is in. Nothing when the loop was ended from outside
// (the program is closing): the fetch is then left to end by itself.
std::optional<update::FetchResult> fetchWhileDrawing(const std::string& address,
                                                     const update::FetchLimits& limits)
{
    update::BackgroundFetch fetch(address, catalogue::AppTitle(), limits);
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (fetch.finished()) loop.quit();
    });
    look.start(static_cast<int>(limits.pollEvery.count()));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    (void)loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    if (!fetch.finished()) return std::nullopt;
    return fetch.result();
}

} // namespace

UpdateCheck::UpdateCheck(Session& session, Prompts& prompts)
    : openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }), now(settings::localTimeNow),
      m_session(session), m_prompts(prompts)
{
}

void UpdateCheck::checkNow(QWidget* parent)
{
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
}

void UpdateCheck::scheduledCheck(QWidget* parent)
{
    settings::GeneralSettings& general = m_session.settings.general;
    if (!update::scheduledCheckDue(general.updateRange, general.updateDate, now())) return;
    if (m_prompts.askQuestion(parent, m_session.text("Msg", "Check for Updates"),
                              m_session.text("Msg", "Ask check for updates")))
        checkNow(parent);
    // A declined question counts as a check too: it is asked again only after the next period.
    general.updateDate = now();
}

} // namespace desktop
