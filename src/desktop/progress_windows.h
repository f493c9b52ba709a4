// The modal progress windows: the one of a folder import, a list import and a list export (a
// bar and a stop question, on a thread of its own), and the conversion dialog (file name, bar,
// OK). Both poll the shared progress every 15 ms and ask before they stop the worker.
#pragma once

#include "engine/run/conversion.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

namespace desktop {

class Prompts;

// Holds a worker at its next file boundary while the driver asks its question. The worker
// calls waitWhileHeld(); nothing waits while it holds a lock of the run.
class PauseGate {
  public:
    void hold();
    void release();
    void waitWhileHeld();
    // Waits until a worker is held at the gate, or `timeout` has passed; whether one is.
    [[nodiscard]] bool waitForHeldWorker(std::chrono::milliseconds timeout);

  private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_held = false;
    int m_waiting = 0; // workers held now
};

// What a task progress window shows and asks.
struct TaskTexts {
    QString title;    // "Importing"
    QString askTitle; // "Warning"
    QString askBreak; // "Do you want to break the import?"
};

// A folder import, list import or list export under a small modal window with a bar. The job runs
// on a thread of its own and reports through `progress` (running flag, current index); a close
// request asks the stop question with the gate held, and on Yes clears the running flag under the
// lock. `tick` runs on the main thread at every poll and once more at the end (the list view takes
// its new rows there). The finished window stays up for 0.7 s.
class TaskProgressWindow final : public QDialog {
    Q_OBJECT
  public:
    TaskProgressWindow(QWidget* parent, Prompts& prompts, TaskTexts texts, engine::ProgressState& progress,
                       PauseGate* gate);
    ~TaskProgressWindow() override;

    // Runs `job` with the bar's maximum `maximum` until it has ended and the window has closed.
    // Returns true when the user stopped it.
    bool run(qint64 maximum, std::function<void()> job, std::function<void()> tick = {});

    // How long the finished window stays; tests shorten it.
    static int s_lingerMs;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void poll();
    void askToStop();

    Prompts& m_prompts;
    TaskTexts m_texts;
    engine::ProgressState& m_progress;
    PauseGate* m_gate;
    QProgressBar* m_bar;
    QTimer m_timer;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::function<void()> m_tick;
    bool m_stopped = false;
    bool m_finished = false;
    bool m_asking = false;
    int m_lastShown = 0;
};

// Texts of the conversion dialog, from the catalogue.
struct ConversionTexts {
    QString title;          // Dialog / Convert Progress: "Converting"
    QString progress;       // Msg / Progress: "(%s1%/%s2%)"
    QString ok;             // Dialog / OK
    QString warning;        // Msg / Warning
    QString askBreak;       // Msg / Ask break conversion
    QString stopped;        // Msg / Conversion is not complete
    QString complete;       // Msg / Conversion complete
    QString filesConverted; // Msg / Files converted
    QString cancel;         // Dialog / Cancel
    QString counts;         // Msg / Run counts: "Converted: %s1%    Failed: %s2%"
    QString times;          // Msg / Run times: "Elapsed: %s1%    Left: %s2%"
    QString failedFiles;    // Msg / Failed files: "Failed: %s1%"
    QString openFolder;     // Dialog / Open Output Folder
    QString askStopFolder;  // Msg / Ask stop output folder (%s1% the folder, %s2% the reason)
};

// "m:ss", or "h:mm:ss" from an hour on.
[[nodiscard]] QString durationText(qint64 milliseconds);

// The time a run still needs, from the time `done` of `total` files took; -1 before the first
// file has finished.
[[nodiscard]] qint64 timeLeft(qint64 elapsedMs, int done, int total);

// Whether a failure says that the output folder itself is gone or full, so every later file will
// fail the same way: a file that could not be written while `outputFolder` is no folder any more,
// or for want of space or quota.
[[nodiscard]] bool outputFolderLost(const engine::Failure& failure, const std::string& outputFolder);

// Why nothing can be written into `outputFolder` (it is gone, no folder, or closed to this user:
// the system's words, "Permission denied"), or empty when files can be written there.
[[nodiscard]] std::string outputFolderProblem(const std::string& outputFolder);

// The conversion run's dialog: starts the worker, polls it every 15 ms, shows "Converting (3/10)"
// and the shortened file name, the counts of converted and failed files and the time elapsed and
// left, asks before it cancels (Cancel, Escape, the close box; the worker held at its next file
// boundary meanwhile) and shows the result with OK enabled: below the result, when files failed,
// "Failed: K" and a list of their names and reasons, and a button that opens the output folder.
// When a file fails because the output folder is gone or full, it asks once whether to stop.
class ConversionDialog final : public QDialog {
    Q_OBJECT
  public:
    // `conversion` has passed its check; run() starts it on `files`.
    ConversionDialog(QWidget* parent, Prompts& prompts, ConversionTexts texts, engine::Conversion& conversion,
                     const std::vector<engine::InputFile>& files);
    ~ConversionDialog() override;

    // Starts the worker and runs the dialog until it is closed. Returns whether it was cancelled.
    bool run();

    // Who opens the output folder (the shell by default).
    void setFolderOpener(std::function<void(const QString& folder)> opener)
    {
        m_openFolder = std::move(opener);
    }

    // The run's added outputs (engine/run/recipe.h), before run(): each file then ends with one
    // outcome per output, and counts as converted when all of them were written. They outlive
    // the dialog's run.
    void setRecipes(const std::vector<engine::OutputRecipe>* recipes);

    [[nodiscard]] bool cancelled() const { return m_cancelled; }
    [[nodiscard]] int convertedCount() const { return m_converted; }
    [[nodiscard]] int failedCount() const { return m_failed; }
    [[nodiscard]] QString statusLine() const;
    [[nodiscard]] int characterBudget() const { return m_budget; }
    [[nodiscard]] QPushButton* okButton() const { return m_ok; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QPushButton* openFolderButton() const { return m_openButton; }
    [[nodiscard]] QProgressBar* bar() const { return m_bar; }
    [[nodiscard]] QLabel* countsLine() const { return m_counts; }
    [[nodiscard]] QLabel* timesLine() const { return m_times; }
    [[nodiscard]] QLabel* failedTitle() const { return m_failedTitle; }
    [[nodiscard]] QListWidget* failedList() const { return m_failedList; }

  signals:
    // A new file index was shown (1-based).
    void indexShown(int index);
    // A worker took this file in hand (every file taken is announced, in list order).
    void fileInHand(const std::string& path);
    // A file finished (written or failed).
    void fileFinished(const engine::FileOutcome& outcome);
    // The worker has ended and the result is shown.
    void ended();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void poll();
    void takeOutcomes();
    void showCounts();
    void closeRequested();
    void askAboutLostFolder(const engine::Failure& failure);
    // The result: title, status line, counts, OK.
    void showEnd();
    [[nodiscard]] QString progressText(int index) const;

    Prompts& m_prompts;
    ConversionTexts m_texts;
    engine::ProgressState& m_progress;
    std::string m_outputFolder;
    engine::Conversion& m_worker;
    const std::vector<engine::InputFile>& m_files;
    int m_total;
    QLabel* m_status;
    QProgressBar* m_bar;
    QLabel* m_counts;
    QLabel* m_times;
    QLabel* m_failedTitle;
    QListWidget* m_failedList;
    QPushButton* m_openButton;
    QPushButton* m_cancel;
    QPushButton* m_ok;
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::function<void(const QString&)> m_openFolder;
    std::size_t m_outcomesSeen = 0;
    int m_taken = 0; // files shown in hand so far (in list order)
    int m_budget = 40;
    int m_lastShown = 0;
    int m_converted = 0;
    int m_failed = 0;
    int m_done = 0;
    engine::RunOptions m_options;
    std::size_t m_outputs = 1;             // outcomes per file
    std::size_t m_outputsOfFile = 0;       // outcomes of the file being finished, seen so far
    bool m_fileFailed = false;             // one of them failed
    QListWidgetItem* m_fileItem = nullptr; // its line in the failed list
    bool m_running = false;
    bool m_cancelled = false;
    bool m_asking = false;
    bool m_askedAboutFolder = false;
};

} // namespace desktop
