#include "desktop/progress_windows.h"

#include "desktop/desktop_rules.h"
#include "desktop/prompts.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace desktop {
namespace {

// The poll interval of every progress window.
constexpr int kPollMs = 15;

} // namespace

void PauseGate::hold()
{
    std::lock_guard guard(m_lock);
    m_held = true;
}

void PauseGate::release()
{
    {
        std::lock_guard guard(m_lock);
        m_held = false;
    }
    m_wake.notify_all();
}

void PauseGate::waitWhileHeld()
{
    std::unique_lock guard(m_lock);
    m_wake.wait(guard, [this] { return !m_held; });
}

int TaskProgressWindow::s_lingerMs = 700;

TaskProgressWindow::TaskProgressWindow(QWidget* parent, Prompts& prompts, TaskTexts texts,
                                       engine::ProgressState& progress, PauseGate* gate)
    : QDialog(parent), m_prompts(prompts), m_texts(std::move(texts)), m_progress(progress), m_gate(gate),
      m_bar(new QProgressBar(this))
{
    setWindowTitle(m_texts.title);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(m_texts.title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_bar);
    setMinimumWidth(300);
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &TaskProgressWindow::poll);
}

TaskProgressWindow::~TaskProgressWindow()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard guard(m_progress.lock);
            m_progress.running = false;
        }
        if (m_gate != nullptr) m_gate->release();
        m_thread.join();
    }
}

bool TaskProgressWindow::run(qint64 maximum, std::function<void()> job, std::function<void()> tick)
{
    m_tick = std::move(tick);
    m_bar->setRange(0, static_cast<int>(std::clamp<qint64>(maximum, 0, INT_MAX)));
    m_bar->setValue(0);
    {
        std::lock_guard guard(m_progress.lock);
        m_progress.currentIndex = 0;
        m_progress.currentFile.clear();
        m_progress.running = true;
    }
    m_thread = std::thread([this, job = std::move(job)] {
        job();
        m_done.store(true);
    });
    m_timer.start();
    exec();
    m_timer.stop();
    if (!m_done.load()) {
        // The window was left before the job ended (the program is quitting): stop the job.
        {
            std::lock_guard guard(m_progress.lock);
            m_progress.running = false;
        }
        if (m_gate != nullptr) m_gate->release();
        m_stopped = true;
    }
    if (m_thread.joinable()) m_thread.join();
    return m_stopped;
}

void TaskProgressWindow::poll()
{
    if (m_finished) return;
    if (m_tick) m_tick();
    if (!m_done.load()) {
        int index = 0;
        {
            std::lock_guard guard(m_progress.lock);
            index = m_progress.currentIndex;
        }
        if (index > m_lastShown) {
            m_lastShown = index;
            m_bar->setValue(std::min(index, m_bar->maximum()));
        }
        return;
    }
    m_finished = true;
    m_timer.stop();
    m_thread.join();
    if (m_tick) m_tick();
    if (!m_stopped) m_bar->setValue(m_bar->maximum());
    QTimer::singleShot(s_lingerMs, this, &QDialog::accept);
}

void TaskProgressWindow::askToStop()
{
    if (m_asking || m_finished) return;
    m_asking = true;
    if (m_gate != nullptr) m_gate->hold();
    const bool stop = m_prompts.askYesNo(this, m_texts.askTitle, m_texts.askBreak);
    if (stop) {
        std::lock_guard guard(m_progress.lock);
        m_progress.running = false;
        m_stopped = true;
    }
    if (m_gate != nullptr) m_gate->release();
    m_asking = false;
}

void TaskProgressWindow::closeEvent(QCloseEvent* event)
{
    // The window closes itself once the job has ended; before that a close is a stop request.
    if (m_finished && !m_asking) {
        event->accept();
        return;
    }
    event->ignore();
    askToStop();
}

void TaskProgressWindow::reject()
{
    if (m_finished && !m_asking) {
        QDialog::reject();
        return;
    }
    askToStop();
}

ConversionDialog::ConversionDialog(QWidget* parent, Prompts& prompts, ConversionTexts texts,
                                   const engine::WorkerContext& work, int fileCount)
    : QDialog(parent), m_prompts(prompts), m_texts(std::move(texts)), m_worker(work), m_total(fileCount),
      m_status(new QLabel(this)), m_bar(new QProgressBar(this)), m_ok(new QPushButton(m_texts.ok, this))
{
    setWindowTitle(m_texts.title);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_status->setTextFormat(Qt::PlainText); // a file name is never markup
    m_bar->setRange(0, m_total + 1);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(m_texts.title);
    m_ok->setEnabled(false);
    m_ok->setDefault(true);
    m_ok->setAccessibleName(m_texts.ok);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (!m_running) accept();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addStretch();
    layout->addLayout(buttons);
    setFixedWidth(300);

    const QFontMetrics metrics(font());
    m_budget = desktop::characterBudget(
        metrics.horizontalAdvance(QString::fromLatin1(kWidthSample.data(), kWidthSample.size())));
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &ConversionDialog::poll);
}

ConversionDialog::~ConversionDialog() = default;

QString ConversionDialog::progressText(int index) const
{
    QString t = m_texts.progress;
    t.replace(QStringLiteral("%s1%"), QString::number(index), Qt::CaseInsensitive);
    t.replace(QStringLiteral("%s2%"), QString::number(m_total), Qt::CaseInsensitive);
    return t;
}

QString ConversionDialog::statusLine() const
{
    return m_status->text();
}

bool ConversionDialog::run()
{
    m_running = m_worker.start();
    if (!m_running) {
        // No thread: nothing was converted; the dialog shows that like any ended run.
        m_ok->setEnabled(true);
    }
    m_timer.start();
    exec();
    m_timer.stop();
    return m_cancelled;
}

void ConversionDialog::poll()
{
    if (!m_running) return;
    const engine::ProgressSnapshot now = m_worker.poll();
    if (now.currentIndex > m_lastShown) {
        m_lastShown = now.currentIndex;
        setWindowTitle(m_texts.title + ' ' + progressText(m_lastShown));
        // The character budget comes from the font's average width; a name of wide letters may
        // still overrun the line, and is then shortened in its middle to the pixels it has.
        const QString name = QString::fromStdString(shortenMiddle(now.currentFile, m_budget));
        const int room = m_status->contentsRect().width();
        m_status->setText(room > 0 ? m_status->fontMetrics().elidedText(name, Qt::ElideMiddle, room) : name);
        m_bar->setValue(m_lastShown);
        emit indexShown(m_lastShown);
    }
    if (!now.finished || m_asking) return;

    m_running = false;
    m_timer.stop();
    m_converted = m_worker.wait();
    if (m_cancelled) {
        setWindowTitle(m_texts.stopped + ' ' + progressText(m_lastShown));
        m_status->setText(m_texts.stopped);
    } else {
        setWindowTitle(m_texts.complete + ' ' + progressText(m_lastShown));
        QString t = m_texts.filesConverted;
        t.replace(QStringLiteral("%s1%"), QString::number(m_converted), Qt::CaseInsensitive);
        t.replace(QStringLiteral("%s2%"), QString::number(m_total), Qt::CaseInsensitive);
        m_status->setText(t);
        m_bar->setValue(m_total + 1);
    }
    m_ok->setEnabled(true);
    m_ok->setFocus();
    emit ended();
}

void ConversionDialog::closeRequested()
{
    if (!m_running) {
        accept();
        return;
    }
    if (m_asking) return;
    m_asking = true;
    // The worker finishes the file in hand and waits; the question never holds the lock.
    m_worker.suspend();
    const bool stop = m_prompts.askYesNo(this, m_texts.warning, m_texts.askBreak);
    m_cancelled = stop;
    if (stop)
        m_worker.cancel();
    else
        m_worker.resume();
    m_asking = false;
}

void ConversionDialog::closeEvent(QCloseEvent* event)
{
    if (!m_running && !m_asking) {
        event->accept();
        return;
    }
    event->ignore();
    closeRequested();
}

void ConversionDialog::reject()
{
    closeRequested();
}

} // namespace desktop
