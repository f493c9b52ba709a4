/*
 * Runs the modal progress windows and the helpers they share. PauseGate keeps a hold flag and a
 * count of parked workers under one mutex and one condition variable, so the main thread can pause
 * a worker while it asks a question and then wait until the worker is actually parked.
 * TaskProgressWindow starts a job on its own thread, polls the ProgressState on the main thread
 * inside exec(), and asks before it cancels. ConversionDialog starts the Conversion worker, turns
 * its snapshots and outcomes into the title, bar, counts and failed list, and asks whether to stop
 * when the output folder can no longer take files.
 */
#include "desktop/progress_windows.h"

#include "desktop/aux_windows.h"
#include "desktop/desktop_rules.h"
#include "desktop/prompts.h"
#include "desktop/session.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace desktop {
namespace {

// The poll interval of every progress window.
constexpr int kPollMs = 15;

} // namespace

// Only sets the flag and wakes no one. A worker pauses the next time it calls waitWhileHeld(); one
// already past that call carries on.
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
    // Notifies after the lock is released, so the woken workers do not block at once on the mutex.
    // notify_all is used because several workers, and waitForHeldWorker, may be waiting on this
    // one condition variable.
    m_wake.notify_all();
}

void PauseGate::waitWhileHeld()
{
    std::unique_lock guard(m_lock);
    // A worker that is not held returns without changing m_waiting, so waitForHeldWorker counts
    // only workers that are really parked.
    if (!m_held) return;
    ++m_waiting;
    // Wakes any waitForHeldWorker caller, which shares this condition variable, now that the count
    // is above zero.
    m_wake.notify_all();
    // The predicate absorbs spurious wakeups: the worker leaves only once release() has cleared
    // the flag.
    m_wake.wait(guard, [this] { return !m_held; });
    --m_waiting;
}

bool PauseGate::waitForHeldWorker(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    // With a predicate, wait_for returns the predicate's value. It is true as soon as a worker is
    // counted, and false when the timeout passes with none parked.
    return m_wake.wait_for(guard, timeout, [this] { return m_waiting > 0; });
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
    // The timer is only set up here. run() starts it, and poll() then runs inside the dialog's
    // exec() loop.
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &TaskProgressWindow::poll);
}

TaskProgressWindow::~TaskProgressWindow()
{
    // A thread still joinable means the job may be running. Cancelling and releasing the gate
    // before the join lets a worker that is looping or parked at the gate reach its end; a held
    // worker would otherwise keep join() waiting forever.
    if (m_thread.joinable()) {
        m_progress.cancel();
        if (m_gate != nullptr) m_gate->release();
        m_thread.join();
    }
}

bool TaskProgressWindow::run(qint64 maximum, std::function<void()> job, std::function<void()> tick)
{
    m_tick = std::move(tick);
    // QProgressBar takes int, so the maximum is clamped. For example, -5 becomes 0 and
    // 5,000,000,000 becomes INT_MAX.
    m_bar->setRange(0, static_cast<int>(std::clamp<qint64>(maximum, 0, INT_MAX)));
    m_bar->setValue(0);
    m_progress.beginTask();
    m_thread = std::thread([this, job = std::move(job)] {
        job();
        // Written on the worker thread and read by poll() on the main thread, hence the atomic
        // flag.
        m_done.store(true);
    });
    m_timer.start();
    // Blocks in a nested event loop until the lingering accept() or a QDialog::reject() ends it.
    // poll() and the stop question both run inside this loop.
    exec();
    m_timer.stop();
    if (!m_done.load()) {
        // The window was left before the job ended (the program is quitting): stop the job.
        m_progress.cancel();
        if (m_gate != nullptr) m_gate->release();
        m_stopped = true;
    }
    // poll() may already have joined the thread when it saw the job end, so the join happens only
    // if the thread is still joinable.
    if (m_thread.joinable()) m_thread.join();
    return m_stopped;
}

void TaskProgressWindow::poll()
{
    // Once the end has been handled, any later timer tick does nothing.
    if (m_finished) return;
    if (m_tick) m_tick();
    if (!m_done.load()) {
        const int index = m_progress.snapshot().currentIndex;
        // Only forward moves repaint the bar. std::min keeps an index past the maximum at a full
        // bar: with a maximum of 10, an index of 12 shows 10.
        if (index > m_lastShown) {
            m_lastShown = index;
            m_bar->setValue(std::min(index, m_bar->maximum()));
        }
        return;
    }
    m_finished = true;
    m_timer.stop();
    // Joining before the last tick lets the tick see everything the job produced.
    m_thread.join();
    if (m_tick) m_tick();
    // A stopped job leaves the bar where it had got to; only a job that ran out fills it.
    if (!m_stopped) m_bar->setValue(m_bar->maximum());
    QTimer::singleShot(s_lingerMs, this, &QDialog::accept);
}

void TaskProgressWindow::askToStop()
{
    // askYesNo runs its own event loop, in which another close or Escape could arrive; m_asking
    // keeps that from opening a second question.
    if (m_asking || m_finished) return;
    m_asking = true;
    // The gate is held for the whole question and released after either answer. On Yes the cancel
    // comes first, so the released worker sees it.
    if (m_gate != nullptr) m_gate->hold();
    const bool stop = m_prompts.askYesNo(this, m_texts.askTitle, m_texts.askBreak);
    if (stop) {
        m_progress.cancel();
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
    // Ignoring the event keeps the window open while the question decides.
    event->ignore();
    askToStop();
}

// Escape arrives here: before the end it asks the stop question, and afterwards it closes the
// window.
void TaskProgressWindow::reject()
{
    if (m_finished && !m_asking) {
        QDialog::reject();
        return;
    }
    askToStop();
}

QString durationText(qint64 milliseconds)
{
    // Negative input shows as 0:00, and partial seconds are dropped: 59,999 ms gives "0:59".
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
    // For example, 3,661,000 ms is 3,661 s, shown as "1:01:01". 125,000 ms falls to the next line
    // as "2:05", with the minutes unpadded.
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(sec, 2, 10, QChar('0'));
    return QStringLiteral("%1:%2").arg(m).arg(sec, 2, 10, QChar('0'));
}

qint64 timeLeft(qint64 elapsedMs, int done, int total)
{
    // -1 means "no estimate yet", which showCounts displays as "--:--".
    if (done <= 0 || total <= 0) return -1;
    if (done >= total) return 0;
    // A linear estimate: 30,000 ms for 3 of 10 files gives 30,000 × 7 / 3 = 70,000 ms left.
    return elapsedMs * (total - done) / done;
}

bool outputFolderLost(const engine::Failure& failure, const std::string& outputFolder)
{
    if (failure.kind != engine::FailureKind::CannotWrite) return false;
    // The failure's detail is matched against the exact system message for no space, quota
    // exceeded and a read-only file system.
    for (const int error : {ENOSPC, EDQUOT, EROFS})
        if (failure.detail == std::strerror(error)) return true;
    // Permission denied on one file (an output that exists read-only) is that file's; on the
    // folder itself it is every later file's too.
    for (const int error : {EACCES, EPERM})
        if (failure.detail == std::strerror(error)) return !outputFolderProblem(outputFolder).empty();
    // In every other case the folder counts as lost when it is no longer a directory. The
    // error_code overload does not throw; a failed check yields false, so the folder counts as
    // lost. An empty folder name is never lost.
    std::error_code ec;
    return !outputFolder.empty() && !std::filesystem::is_directory(outputFolder, ec);
}

std::string outputFolderProblem(const std::string& outputFolder)
{
    if (outputFolder.empty()) return {};
    struct stat info {};
    // A missing path yields the system's message for the stat error, for example the one for
    // ENOENT.
    if (::stat(outputFolder.c_str(), &info) != 0) return std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return std::strerror(ENOTDIR);
    // Creating files in a directory needs both write and search permission on it.
    if (::access(outputFolder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

namespace {

QString filled(QString text, const QString& one, const QString& two = {})
{
    // The markers match in any case. Without a second argument, %s2% is replaced by nothing.
    text.replace(QStringLiteral("%s1%"), one, Qt::CaseInsensitive);
    text.replace(QStringLiteral("%s2%"), two, Qt::CaseInsensitive);
    return text;
}

QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

ConversionDialog::ConversionDialog(QWidget* parent, Prompts& prompts, ConversionTexts texts,
                                   engine::Conversion& conversion,
                                   const std::vector<engine::InputFile>& files)
    : QDialog(parent), m_prompts(prompts), m_texts(std::move(texts)), m_progress(conversion.progress()),
      m_outputFolder(conversion.job().outputFolder), m_worker(conversion), m_files(files),
      m_total(static_cast<int>(files.size())), m_status(plainLabel(this)), m_bar(new QProgressBar(this)),
      m_counts(plainLabel(this)), m_times(plainLabel(this)), m_failedTitle(plainLabel(this)),
      m_failedList(new QListWidget(this)), m_openButton(new QPushButton(m_texts.openFolder, this)),
      m_cancel(new QPushButton(m_texts.cancel, this)), m_ok(new QPushButton(m_texts.ok, this))
{
    setWindowTitle(m_texts.title);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // One step more than the file count. During the run the bar reaches at most the last index,
    // and only showEnd fills the extra step. With 10 files the maximum is 11, so the bar shows 10
    // while running and 11 once the run completes.
    m_bar->setRange(0, m_total + 1);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(m_texts.title);
    m_ok->setEnabled(false);
    m_ok->setDefault(true);
    m_ok->setAccessibleName(m_texts.ok);
    // OK accepts only after the run has ended, even if it is somehow enabled earlier.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (!m_running) accept();
    });
    m_cancel->setAccessibleName(m_texts.cancel);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] { closeRequested(); });
    m_openButton->setAccessibleName(m_texts.openFolder);
    m_openButton->setAutoDefault(false);
    m_openButton->setEnabled(false);
    // The default opener hands the folder to the desktop shell; setFolderOpener replaces it.
    m_openFolder = [](const QString& folder) { shellOpen(QUrl::fromLocalFile(folder)); };
    connect(m_openButton, &QPushButton::clicked, this, [this] {
        if (m_openFolder) m_openFolder(QString::fromStdString(m_outputFolder));
    });

    m_failedTitle->setBuddy(m_failedList);
    m_failedTitle->hide();
    m_failedList->hide();
    m_failedList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_failedList->setTextElideMode(Qt::ElideMiddle);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    layout->addWidget(m_counts);
    layout->addWidget(m_times);
    layout->addWidget(m_failedTitle);
    layout->addWidget(m_failedList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_openButton);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    // The file line keeps the width the character budget is measured for; a list of failures
    // makes the window wider.
    m_status->setFixedWidth(280);
    setMinimumWidth(300);

    const QFontMetrics metrics(font());
    m_budget = desktop::characterBudget(
        metrics.horizontalAdvance(QString::fromLatin1(kWidthSample.data(), kWidthSample.size())));
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &ConversionDialog::poll);
    // Before run() the clock is invalid and m_running is false, so both times show as 0:00.
    showCounts();
}

ConversionDialog::~ConversionDialog() = default;

QString ConversionDialog::progressText(int index) const
{
    return filled(m_texts.progress, QString::number(index), QString::number(m_total));
}

QString ConversionDialog::statusLine() const
{
    return m_status->text();
}

void ConversionDialog::showCounts()
{
    const QString counts = filled(m_texts.counts, QString::number(m_converted), QString::number(m_failed));
    m_counts->setText(counts);
    m_counts->setAccessibleName(counts);
    const qint64 elapsed = m_clock.isValid() ? m_clock.elapsed() : 0;
    const qint64 left = m_running ? timeLeft(elapsed, m_done, m_total) : 0;
    const QString times =
        filled(m_texts.times, durationText(elapsed), left < 0 ? QStringLiteral("--:--") : durationText(left));
    m_times->setText(times);
    m_times->setAccessibleName(times);
}

bool ConversionDialog::run()
{
    m_clock.start();
    // A folder nothing can be written into would fail every file after its decode: asked first.
    if (const std::string problem = outputFolderProblem(m_outputFolder); !problem.empty()) {
        m_askedAboutFolder = true;
        const QString text = uiText(filled(m_texts.askStopFolder, QString::fromStdString(m_outputFolder),
                                           QString::fromStdString(problem))
                                        .toStdString());
        m_asking = true;
        m_cancelled = m_prompts.askToStop(parentWidget(), m_texts.warning, text);
        m_asking = false;
        // On Yes the worker is never started: the dialog shows the stopped result, emits ended()
        // and stays open until it is closed, then reports that it was cancelled.
        if (m_cancelled) {
            showEnd();
            emit ended();
            exec();
            return m_cancelled;
        }
    }
    // The timer starts even when start() failed. poll() then returns at once, and the dialog
    // simply waits for OK.
    m_running = m_worker.start(m_files, m_options);
    if (!m_running) {
        // No thread: nothing was converted; the dialog shows that like any ended run.
        m_ok->setEnabled(true);
        m_cancel->setEnabled(false);
    }
    m_timer.start();
    exec();
    m_timer.stop();
    return m_cancelled;
}

void ConversionDialog::setRecipes(const std::vector<engine::OutputRecipe>* recipes)
{
    // A null or empty list means one outcome per file. Two recipes mean three outcomes per file.
    const bool any = recipes != nullptr && !recipes->empty();
    m_options.recipes = any ? recipes : nullptr;
    m_outputs = any ? recipes->size() + 1 : 1;
}

void ConversionDialog::takeOutcomes()
{
    // Asks for the outcomes after those already read; advancing by the number returned handles
    // each outcome exactly once.
    const std::vector<engine::FileOutcome> fresh = m_progress.outcomes(m_outcomesSeen);
    m_outcomesSeen += fresh.size();
    if (fresh.empty()) return;
    const engine::Failure* lost = nullptr;
    for (const engine::FileOutcome& o : fresh) {
        // A file taken and finished since the files taken were read is shown in hand first, so
        // that a later poll never puts a finished row back in hand.
        for (; m_taken <= m_done && m_taken < m_total; ++m_taken)
            emit fileInHand(m_files[static_cast<std::size_t>(m_taken)].path);
        // A file is counted once its last output is in: converted when every output was written.
        if (o.failure.failed()) {
            m_fileFailed = true;
            const std::string reason = engine::describe(o.failure);
            if (m_fileItem == nullptr) {
                // One line per file: its first failing output, the others under it.
                const std::size_t slash = o.inputPath.rfind('/');
                std::string name = slash == std::string::npos ? o.inputPath : o.inputPath.substr(slash + 1);
                if (!o.recipe.empty()) name += " (" + o.recipe + ")";
                m_fileItem = new QListWidgetItem(QString::fromStdString(name + ": " + reason));
                m_fileItem->setToolTip(QString::fromStdString(o.inputPath));
                m_failedList->addItem(m_fileItem);
            } else {
                const std::string output = o.recipe.empty() ? std::string() : o.recipe + ": ";
                m_fileItem->setText(m_fileItem->text() + QString::fromStdString("\n    " + output + reason));
            }
            // Only the first outcome in this batch that points to a lost folder leads to a
            // question.
            if (lost == nullptr && outputFolderLost(o.failure, m_outputFolder)) lost = &o.failure;
        }
        // With m_outputs at 3, the third outcome of a file closes it: the file counts as failed if
        // any of its three outcomes failed, and as converted otherwise.
        if (++m_outputsOfFile >= m_outputs) {
            ++m_done;
            ++(m_fileFailed ? m_failed : m_converted);
            m_outputsOfFile = 0;
            m_fileFailed = false;
            m_fileItem = nullptr;
        }
        emit fileFinished(o);
    }
    if (m_failed > 0 && m_failedList->isHidden()) {
        m_failedTitle->show();
        m_failedList->show();
        // The failed list appears at the first failure, and the window grows to at least 520
        // pixels wide and tall enough for the list.
        resize(std::max(width(), 520), std::max(height(), sizeHint().height()));
    }
    const QString title = filled(m_texts.failedFiles, QString::number(m_failed));
    m_failedTitle->setText(title);
    m_failedList->setAccessibleName(title);
    if (lost != nullptr) {
        showCounts(); // the counts behind the question are those of the list
        askAboutLostFolder(engine::Failure(*lost));
    }
}

void ConversionDialog::askAboutLostFolder(const engine::Failure& failure)
{
    // The question is asked at most once per run, never during another question, and never after
    // the run has ended or been cancelled.
    if (m_askedAboutFolder || m_asking || !m_running || m_cancelled) return;
    m_askedAboutFolder = true;
    m_asking = true;
    // Suspending before the question keeps the worker at its next file boundary while the user
    // answers; resume() or cancel() then sets it going again.
    m_worker.suspend();
    const QString text = uiText(filled(m_texts.askStopFolder, QString::fromStdString(m_outputFolder),
                                       QString::fromStdString(engine::describe(failure)))
                                    .toStdString());
    const bool stop = m_prompts.askToStop(this, m_texts.warning, text);
    m_cancelled = stop;
    if (stop)
        m_worker.cancel();
    else
        m_worker.resume();
    m_asking = false;
}

void ConversionDialog::poll()
{
    if (!m_running) return;
    // The files taken first, then the outcomes: every file counted has been shown in hand, no more
    // files are in hand than there are workers (an outcome read before the files taken would let
    // files that finished in between count as held), and the rows and the counts change together,
    // within this one call.
    const engine::ProgressSnapshot now = m_worker.poll();
    // The title, the file line and the bar change only when the index moves forward.
    if (now.currentIndex > m_lastShown) {
        m_lastShown = now.currentIndex;
        setWindowTitle(m_texts.title + ' ' + progressText(m_lastShown));
        // The character budget comes from the font's average width; a name of wide letters may
        // still overrun the line, and is then shortened in its middle to the pixels it has.
        const QString name = QString::fromStdString(shortenMiddle(now.currentFile, m_budget));
        const int room = m_status->contentsRect().width();
        // Before layout the label has no width, so the name goes in shortened only by the
        // character budget.
        m_status->setText(room > 0 ? m_status->fontMetrics().elidedText(name, Qt::ElideMiddle, room) : name);
        m_bar->setValue(m_lastShown);
        emit indexShown(m_lastShown);
    }
    // Files are taken in list order: every one up to the index is held by a worker or done.
    const int taken = std::min(now.currentIndex, m_total);
    for (; m_taken < taken; ++m_taken)
        emit fileInHand(m_files[static_cast<std::size_t>(m_taken)].path);
    takeOutcomes();
    showCounts();
    // While a question is open the end is left to a later poll, so the answer can still change
    // m_cancelled before the result is shown.
    if (!now.finished || m_asking) return;

    m_running = false;
    m_timer.stop();
    m_converted = m_worker.wait();
    // Reads any outcomes that arrived between this poll's first read and the worker's end.
    takeOutcomes();
    showEnd();
    emit ended();
}

void ConversionDialog::showEnd()
{
    showCounts();
    // A cancelled run leaves the bar at the last index shown; only a complete run fills the extra
    // step.
    if (m_cancelled) {
        setWindowTitle(m_texts.stopped + ' ' + progressText(m_lastShown));
        m_status->setText(m_texts.stopped);
    } else {
        setWindowTitle(m_texts.complete + ' ' + progressText(m_lastShown));
        m_status->setText(
            filled(m_texts.filesConverted, QString::number(m_converted), QString::number(m_total)));
        m_bar->setValue(m_total + 1);
    }
    m_status->setAccessibleName(m_status->text());
    m_ok->setEnabled(true);
    m_cancel->setEnabled(false);
    m_openButton->setEnabled(true);
    m_ok->setFocus();
}

void ConversionDialog::closeRequested()
{
    // Once the run has ended, Cancel and the close box simply close the dialog.
    if (!m_running) {
        accept();
        return;
    }
    // A question is already open, so this request is dropped.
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
    // The window stays open; the question decides what happens next.
    event->ignore();
    closeRequested();
}

void ConversionDialog::reject()
{
    // Escape always goes through the stop question while the run is going, and closes the dialog
    // once it has ended.
    closeRequested();
}

} // namespace desktop
