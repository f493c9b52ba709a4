// Shared by the desktop tests: one QApplication for the test program (offscreen platform), a
// window with its session, and prompts that answer from a script and remember what was asked.
#pragma once

#include "desktop/main_window.h"
#include "desktop/prompts.h"
#include "desktop/session.h"
#include "engine/output/format_registry.h"

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace desktoptest {

inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: widgets of a failed test may still hang around at exit.
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // No update check of a test reaches the maker: without an address none connects at all.
        qputenv("PIXELVANE_UPDATE_URL", "");
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct Asked {
    QString
        kind; // "warn", "ask", "inform", "error", "question", "openFiles", "openFile", "saveFile", "folder"
    QString title;
    QString text; // the message, or the start path of a chooser
};

class ScriptedPrompts final : public desktop::Prompts {
  public:
    std::vector<Asked> asked;
    std::deque<bool> answers;            // Yes/No answers in order; No when the script runs out
    std::deque<QStringList> fileAnswers; // for the file and folder choosers, in order
    std::function<void()> whileAsking;   // runs inside a Yes/No question (the worker is held)

    void warn(QWidget*, const QString& title, const QString& text) override
    {
        asked.push_back({"warn", title, text});
    }
    bool askYesNo(QWidget*, const QString& title, const QString& text) override
    {
        asked.push_back({"ask", title, text});
        if (whileAsking) whileAsking();
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void inform(QWidget*, const QString& title, const QString& text) override
    {
        asked.push_back({"inform", title, text});
    }
    void showError(QWidget*, const QString& title, const QString& text) override
    {
        asked.push_back({"error", title, text});
    }
    bool askQuestion(QWidget*, const QString& title, const QString& text) override
    {
        asked.push_back({"question", title, text});
        if (whileAsking) whileAsking();
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    QStringList openFiles(QWidget*, const QString& title, const QString& start, const QStringList&) override
    {
        asked.push_back({"openFiles", title, start});
        return next();
    }
    QString openFile(QWidget*, const QString& title, const QString& start, const QStringList&) override
    {
        asked.push_back({"openFile", title, start});
        return next().value(0);
    }
    QString saveFile(QWidget*, const QString& title, const QString& start, const QStringList&) override
    {
        asked.push_back({"saveFile", title, start});
        return next().value(0);
    }
    QString folder(QWidget*, const QString& title, const QString& start) override
    {
        asked.push_back({"folder", title, start});
        return next().value(0);
    }

  private:
    QStringList next()
    {
        if (fileAnswers.empty()) return {};
        QStringList a = fileAnswers.front();
        fileAnswers.pop_front();
        return a;
    }
};

// A main window over a session of its own, initialised as at start-up.
struct DesktopBench {
    settings::ConversionSettings settings;
    engine::FormatRegistry formats = engine::buildFormatRegistry();
    catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    catalogue::IconRegistries icons = catalogue::buildIconRegistries();
    desktop::Session session{.settings = settings, .formats = formats, .texts = texts, .icons = icons};
    ScriptedPrompts prompts;
    std::unique_ptr<desktop::MainWindow> window;

    explicit DesktopBench(const std::function<void(settings::ConversionSettings&)>& adjust = {})
    {
        application();
        if (adjust) adjust(settings);
        window = std::make_unique<desktop::MainWindow>(session, prompts);
        window->resize(600, 400);
        window->initialise();
    }
    [[nodiscard]] QStringList rowTexts() const
    {
        QStringList rows;
        for (int r = 0; r < window->rows()->rowCount(); ++r)
            rows << window->rows()->rowText(r);
        return rows;
    }
};

// A small file with an accepted extension: enough for the list, not a picture.
inline std::string touchFile(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path.string();
}

// Lets the event loop run until `done` holds or `ms` milliseconds have passed; true when it holds.
// (QTRY_* report through QTest, which a GoogleTest program does not see.)
inline bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// Runs `answer` on the next modal window once it is open (it polls; a window opened from a queued
// command appears only after the events before it have run).
inline void onNextModal(std::function<void(QWidget*)> answer)
{
    QTimer::singleShot(10, [answer = std::move(answer)]() mutable {
        if (QWidget* modal = QApplication::activeModalWidget())
            answer(modal);
        else
            onNextModal(std::move(answer));
    });
}

// Drags `urls` over `target` and drops them there, as a file manager does; true when accepted.
inline bool dropUrls(QWidget& target, const QList<QUrl>& urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    return drop.isAccepted();
}

} // namespace desktoptest
