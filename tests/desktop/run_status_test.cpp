// What a run shows of every file: the status column, the failed list of the progress window, the
// output folder opened afterwards, the question when the output folder goes away, and that no
// second run or list change can start while one runs.
#include "desktop_fixtures.h"

#include "desktop/progress_windows.h"
#include "support/app_run_program.h"
#include "support/engine_dng_fixture.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

using desktop::Command;
using desktop::RowStatus;
using desktoptest::DesktopBench;
using testsupport::TempFolder;
namespace fs = std::filesystem;

// Small DNGs named photo0.dng .. in `folder`/in, plus the damaged ones named in `damaged`.
std::vector<std::string> makeInputs(const fs::path& folder, int good, const std::vector<std::string>& damaged)
{
    // Inputs go under `folder`/in, so the Folder column checked in the first test ends in "in/".
    fs::create_directories(folder / "in");
    std::vector<std::string> paths;
    for (int i = 0; i < good; ++i) {
        const std::string path = (folder / "in" / ("photo" + std::to_string(i) + ".dng")).string();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
        // void; a failed write still marks the test failed, and the path is still pushed, so the
        // result always holds good + damaged.size() paths.
        EXPECT_TRUE(fixtures::writeTestDng(path, {.width = 320, .height = 240}));
        paths.push_back(path);
    }
    for (const std::string& name : damaged) {
        const std::string path = (folder / "in" / name).string();
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before any run. Good files are pushed first, so damaged ones take the last rows. The
        // tests rely on this order, for example broken.dng at row 2 of three.
        std::ofstream(path, std::ios::binary) << std::string(4096, '\x5A'); // no decoder takes it
        paths.push_back(path);
    }
    return paths;
}

// addFiles takes Qt strings, so the standard paths are converted one by one, keeping their order
// and therefore the row order.
QStringList toList(const std::vector<std::string>& paths)
{
    QStringList out;
    for (const std::string& p : paths)
        out << QString::fromStdString(p);
    return out;
}

// The folder is created before it is offered, so tests can place blockers inside it. Dispatching
// SelectOutputFolder consumes the primed answer, which makes the folder chooser the first entry of
// prompts.asked in every test that calls this.
void chooseOutput(DesktopBench& bench, const fs::path& out)
{
    fs::create_directories(out);
    // One answer holding one path; the chooser takes it instead of showing a dialog.
    bench.prompts.fileAnswers = {{QString::fromStdString(out.string())}};
    bench.window->dispatch(Command::SelectOutputFolder);
}

// What the dialog showed at its end; the dialog is then closed with OK.
struct EndSeen {
    QString title, status, counts, failedTitle;
    QStringList failed;
    bool openEnabled = false, cancelEnabled = true;
};

// Only the first dialog is watched, because the outer connection is single-shot. `seen` is
// captured by reference, so it must outlive the run; every test keeps it on the stack until after
// dispatch returns.
void closeAtEnd(desktop::MainWindow& w, EndSeen& seen,
                const std::function<void(desktop::ConversionDialog*)>& more = {})
{
    QObject::connect(
        &w, &desktop::MainWindow::conversionDialogOpened, &w,
        [&seen, more](desktop::ConversionDialog* d) {
            // The dialog is the context object, so this connection goes away with the dialog and
            // cannot fire for a later one.
            QObject::connect(d, &desktop::ConversionDialog::ended, d, [&seen, d, more] {
                seen.title = d->windowTitle();
                seen.status = d->statusLine();
                seen.counts = d->countsLine()->text();
                // isVisibleTo(d) judges visibility relative to the dialog, so it works although
                // the main window is usually never shown. An empty failedTitle therefore means the
                // failed list was hidden.
                seen.failedTitle = d->failedList()->isVisibleTo(d) ? d->failedTitle()->text() : QString();
                for (int i = 0; i < d->failedList()->count(); ++i)
                    seen.failed << d->failedList()->item(i)->text();
                seen.openEnabled = d->openFolderButton()->isEnabled();
                seen.cancelEnabled = d->cancelButton()->isEnabled();
                if (more) more(d);
                // The OK click is deferred to the event loop, so the dialog is not closed from
                // inside its own `ended` emission, and `more` can act first while it is still
                // open.
                QTimer::singleShot(0, d->okButton(), &QPushButton::click);
            });
        },
        Qt::SingleShotConnection);
}

// Two good files and one damaged: photo0 converts, photo1 fails at writing, broken.dng fails at
// decoding. That gives 1 converted and 2 failed of 3.
TEST(RunStatus, EveryFileShowsHowItEndedAndTheFailuresAreListed)
{
    TempFolder folder;
    DesktopBench bench;
    const std::vector<std::string> inputs = makeInputs(folder.path(), 2, {"broken.dng"});
    bench.window->addFiles(toList(inputs));
    chooseOutput(bench, folder.path() / "out");
    // A file whose output name is taken by a folder cannot be written.
    fs::create_directories(folder.path() / "out" / "photo1.jpg");

    // The opener is replaced, so clicking Open Folder records the URL instead of launching
    // anything outside the test.
    QList<QUrl> opened;
    bench.window->setOpener([&opened](const QUrl& url) { opened << url; });
    EndSeen seen;
    // The button is clicked while the dialog is still open, before the deferred OK.
    closeAtEnd(*bench.window, seen, [](desktop::ConversionDialog* d) { d->openFolderButton()->click(); });
    bench.window->dispatch(Command::Convert);

    // The closing texts stay as they were; the additions are below them.
    EXPECT_EQ(seen.title, "Conversion complete (3/3)");
    // The title counts files processed (3/3), while this line counts only those converted (1 of
    // 3).
    EXPECT_EQ(seen.status, "Files converted: 1 of 3");
    EXPECT_EQ(seen.counts, "Converted: 1    Failed: 2");
    EXPECT_EQ(seen.failedTitle, "Failed: 2");
    ASSERT_EQ(seen.failed.size(), 2);
    // Only the prefixes are pinned: photo1's write reason comes from the folder that occupies
    // photo1.jpg, and broken.dng's decode reason is left open.
    EXPECT_TRUE(seen.failed[0].startsWith("photo1.dng: cannot write")) << seen.failed[0].toStdString();
    EXPECT_TRUE(seen.failed[1].startsWith("broken.dng: ")) << seen.failed[1].toStdString();
    EXPECT_TRUE(seen.openEnabled);
    EXPECT_FALSE(seen.cancelEnabled);
    ASSERT_EQ(opened.size(), 1);
    // The opened URL is the output folder with a trailing slash, given as a local file URL.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString((folder.path() / "out").string() + "/")));

    // The list keeps the statuses after the run: icons, words, the reason as in "Not OK:" lines.
    desktop::FileRowsModel& rows = *bench.window->rows();
    // Columns are name (0), Folder (1) and Status (2); the index(r, 2) lookups below all address
    // the status column.
    EXPECT_EQ(rows.columnCount(), 3);
    EXPECT_EQ(rows.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Folder");
    EXPECT_EQ(rows.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Status");
    EXPECT_EQ(rows.status(0), RowStatus::Converted);
    EXPECT_EQ(rows.statusText(0), "Converted");
    // The status tooltip begins with the output name and a comma; the size that follows is checked
    // in the kept-damage test ("photo0.jpg, 2.0 KB").
    EXPECT_EQ(rows.data(rows.index(0, 2), Qt::ToolTipRole).toString().left(11), "photo0.jpg,");
    EXPECT_EQ(rows.status(1), RowStatus::Failed);
    EXPECT_TRUE(rows.statusText(1).startsWith("Failed: cannot write")) << rows.statusText(1).toStdString();
    EXPECT_EQ(rows.status(2), RowStatus::Failed);
    // Every row carries an icon whatever its status, converted or failed.
    for (int r = 0; r < 3; ++r)
        EXPECT_FALSE(rows.data(rows.index(r, 2), Qt::DecorationRole).value<QIcon>().isNull()) << r;
    EXPECT_EQ(rows.data(rows.index(0, 0), Qt::DisplayRole).toString(), "photo0.dng");
    // The Folder column shows the directory with a trailing slash; its tooltip gives the full
    // input path.
    EXPECT_EQ(rows.data(rows.index(0, 1), Qt::DisplayRole).toString(),
              QString::fromStdString((folder.path() / "in").string() + "/"));
    EXPECT_EQ(rows.data(rows.index(0, 1), Qt::ToolTipRole).toString(), QString::fromStdString(inputs[0]));

    // Edit > Select Failed selects the two failed rows.
    bench.window->show();
    bench.window->action(Command::SelectFailed)->trigger();
    // Triggered commands may arrive queued, as the busy test notes, so events are processed before
    // the selection is read.
    QApplication::processEvents();
    QList<int> selected;
    for (const QModelIndex& i : bench.window->listView()->selectionModel()->selectedRows())
        selected << i.row();
    // The order of selectedRows is not fixed, so it is sorted before comparing with rows 1 and 2.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (QList<int>{1, 2}));
}

TEST(RunStatus, AVanishedOutputFolderAsksOnceWhetherToStop)
{
    TempFolder folder;
    DesktopBench bench;
    // Twelve files leave room to see the run stop well before the end.
    bench.window->addFiles(toList(makeInputs(folder.path(), 12, {})));
    const fs::path out = folder.path() / "out";
    chooseOutput(bench, out);
    // The folder is renamed after the first file is written.
    QObject::connect(
        bench.window.get(), &desktop::MainWindow::conversionDialogOpened, bench.window.get(),
        [&](desktop::ConversionDialog* d) {
            // The rename happens once, after the first file finishes. Every later write then
            // targets a folder that no longer exists.
            QObject::connect(
                d, &desktop::ConversionDialog::fileFinished, d,
                [&](const engine::FileOutcome&) { fs::rename(out, folder.path() / "renamed"); },
                Qt::SingleShotConnection);
        },
        Qt::SingleShotConnection);
    // Answers yes to the stop question.
    bench.prompts.answers = {true};
    EndSeen seen;
    closeAtEnd(*bench.window, seen);
    bench.window->dispatch(Command::Convert);

    // Several files can fail after the rename, yet the question is asked exactly once.
    ASSERT_EQ(bench.prompts.asked.size(), 2u); // the folder chooser, then the one question
    // The question names the lost folder with its trailing slash on its own line.
    EXPECT_TRUE(bench.prompts.asked[1].text.startsWith("The output folder cannot be written to:\n" +
                                                       QString::fromStdString(out.string() + "/\n")))
        << bench.prompts.asked[1].text.toStdString();
    EXPECT_TRUE(bench.prompts.asked[1].text.endsWith("Do you want to stop the conversion?"));
    EXPECT_TRUE(seen.title.startsWith("Conversion stopped (")) << seen.title.toStdString();
    EXPECT_EQ(seen.status, "Conversion stopped");
    // Stopped soon after the first failure (small files may pass several between two polls),
    // not after all twelve.
    EXPECT_GE(seen.failed.size(), 1);
    // With 12 files and the first converted, at most 11 can fail. Fewer than 11 proves the run
    // stopped instead of failing the rest.
    EXPECT_LT(seen.failed.size(), 11);
    // The main window's status text matches the dialog's status line.
    EXPECT_EQ(bench.window->statusText(), "Conversion stopped");
}

TEST(RunStatus, NothingElseStartsWhileARunGoes)
{
    TempFolder folder;
    DesktopBench bench;
    bench.window->addFiles(toList(makeInputs(folder.path(), 6, {})));
    chooseOutput(bench, folder.path() / "out");
    const std::string list = (folder.path() / "list.txt").string();
    // The file chooser is primed with this list, so an import or drop that slipped through would
    // have a real file to read rather than stopping at an empty answer.
    std::ofstream(list) << (folder.path() / "in" / "photo0.dng").string() << "\n";
    int dialogs = 0;
    bool busyDuringRun = false;
    // This connection is not single-shot, so a second dialog opened by any of the attempts below
    // would raise `dialogs` to 2.
    QObject::connect(bench.window.get(), &desktop::MainWindow::conversionDialogOpened, bench.window.get(),
                     [&](desktop::ConversionDialog* d) {
                         ++dialogs;
                         QObject::connect(
                             d, &desktop::ConversionDialog::indexShown, d,
                             [&] {
                                 busyDuringRun = bench.window->busy();
                                 // Every way in: the menu's actions (as an accessibility action
                                 // triggers them), the toolbar, the button, the dispatcher, a drop.
                                 bench.prompts.fileAnswers = {{QString::fromStdString(list)}};
                                 bench.window->action(Command::Convert)->trigger();
                                 bench.window->toolbarAction(Command::Convert)->trigger();
                                 bench.window->action(Command::New)->trigger();
                                 bench.window->action(Command::ImportInputFiles)->trigger();
                                 bench.window->dispatch(Command::Delete);
                                 bench.window->dispatch(Command::Preferences);
                                 bench.window->convertButton()->click();
                                 bench.window->dropPaths(QString::fromStdString(list));
                                 // Processing events here delivers any queued command while the
                                 // run is still going, so a refused command cannot slip in
                                 // afterwards.
                                 QApplication::processEvents(); // the queued commands arrive now
                             },
                             Qt::SingleShotConnection);
                     });
    EndSeen seen;
    closeAtEnd(*bench.window, seen);
    bench.window->dispatch(Command::Convert);
    // Drains anything queued by the attempts before the checks, so a command that got through
    // would show in the counts.
    QApplication::processEvents();

    EXPECT_TRUE(busyDuringRun);
    // One dialog means neither Convert path, the toolbar nor the button, started a second run.
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(seen.title, "Conversion complete (6/6)");
    EXPECT_EQ(bench.window->rows()->rowCount(), 6);
    EXPECT_EQ(bench.session.files.size(), 6u);
    // Only one prompt was ever asked: New, ImportInputFiles, Preferences and the drop never
    // reached a question or the file chooser.
    EXPECT_EQ(bench.prompts.asked.size(), 1u) << "only the folder chooser before the run";
    EXPECT_FALSE(bench.window->busy());
}

TEST(RunStatus, CancelButtonAsksTheBreakQuestion)
{
    TempFolder folder;
    DesktopBench bench;
    bench.window->addFiles(toList(makeInputs(folder.path(), 8, {})));
    chooseOutput(bench, folder.path() / "out");
    // Answers yes to the break question raised by Cancel.
    bench.prompts.answers = {true};
    QObject::connect(
        bench.window.get(), &desktop::MainWindow::conversionDialogOpened, bench.window.get(),
        [](desktop::ConversionDialog* d) {
            // Cancel is clicked as soon as the first index is shown, so the question comes while
            // files remain.
            QObject::connect(
                d, &desktop::ConversionDialog::indexShown, d, [d] { d->cancelButton()->click(); },
                Qt::SingleShotConnection);
        },
        Qt::SingleShotConnection);
    EndSeen seen;
    closeAtEnd(*bench.window, seen);
    bench.window->dispatch(Command::Convert);
    ASSERT_EQ(bench.prompts.asked.size(), 2u);
    // The Cancel button's question differs from the lost-folder stop question.
    EXPECT_EQ(bench.prompts.asked[1].text, "Do you want to break the conversion?");
    EXPECT_TRUE(seen.title.startsWith("Conversion stopped (")) << seen.title.toStdString();
}

TEST(RunStatus, TimesAndReasonsForPeople)
{
    // Milliseconds become m:ss or h:mm:ss with the remainder dropped: 61500 ms is 61 s, giving
    // "1:01", and 3725000 ms is 3725 s, which is 1 h 2 min 5 s.
    EXPECT_EQ(desktop::durationText(0), "0:00");
    EXPECT_EQ(desktop::durationText(61'500), "1:01");
    EXPECT_EQ(desktop::durationText(3'725'000), "1:02:05");
    // No file done yet gives -1, meaning unknown. With 2 of 10 done in 10000 ms, 8 files remain at
    // 5000 ms each, giving 40000; with all 10 done, 0.
    EXPECT_EQ(desktop::timeLeft(10'000, 0, 10), -1);
    EXPECT_EQ(desktop::timeLeft(10'000, 2, 10), 40'000);
    EXPECT_EQ(desktop::timeLeft(10'000, 10, 10), 0);

    TempFolder folder;
    const std::string here = folder.path().string() + "/";
    const engine::Failure full = engine::systemFailure(engine::FailureKind::CannotWrite, ENOSPC);
    const engine::Failure denied = engine::systemFailure(engine::FailureKind::CannotWrite, EACCES);
    const engine::Failure damaged{engine::FailureKind::CorruptData, "bad"};
    // A full disk (ENOSPC) counts as losing the folder even when it exists. EACCES counts only
    // when the folder is gone, and corrupt input never counts, even with the folder gone.
    EXPECT_TRUE(desktop::outputFolderLost(full, here));
    EXPECT_FALSE(desktop::outputFolderLost(denied, here));
    EXPECT_TRUE(desktop::outputFolderLost(denied, here + "gone/"));
    EXPECT_FALSE(desktop::outputFolderLost(damaged, here + "gone/"));
}

} // namespace

namespace {

// A picture kept from a damaged decode (Keep Damaged) is converted, and its row says so: the
// status names the damage, the tooltip keeps the output beside it; a new run clears it.
TEST(RunStatus, AKeptDamagedPictureShowsItsDamage)
{
    TempFolder folder;
    DesktopBench bench;
    const std::vector<std::string> inputs = makeInputs(folder.path(), 1, {});
    bench.window->addFiles(toList(inputs));
    desktop::FileRowsModel& rows = *bench.window->rows();
    // The outcome is set on the model directly, without a run; outputPath need not exist for the
    // row texts.
    engine::FileOutcome outcome;
    outcome.inputPath = inputs[0];
    outcome.outputPath = (folder.path() / "out" / "photo0.jpg").string();
    outcome.bytes = 2048;
    outcome.damage = "damaged data: data corrupted at 120521";
    rows.setOutcome(outcome);
    EXPECT_EQ(rows.status(0), RowStatus::Converted);
    // The damage text follows "Converted: ", so a kept picture still counts as converted.
    EXPECT_EQ(rows.statusText(0), "Converted: damaged data: data corrupted at 120521");
    // 2048 bytes show as "2.0 KB", and the damage follows on its own line.
    EXPECT_EQ(rows.data(rows.index(0, 2), Qt::ToolTipRole).toString(),
              "photo0.jpg, 2.0 KB\ndamaged data: data corrupted at 120521");
    // After resetting the rows, an outcome without damage shows plain "Converted".
    rows.setAllWaiting();
    outcome.damage.clear();
    rows.setOutcome(outcome);
    EXPECT_EQ(rows.statusText(0), "Converted");
}

TEST(RunStatus, AFileCountsOnceAndFailsWhenOneOfItsOutputsFails)
{
    // Two files with an added output each; photo1's added output cannot be written.
    TempFolder folder;
    // The bench takes a settings editor. Here one recipe writes a 100 by 100 copy into the "small"
    // subfolder, named by the mask, so photo1 gives small/photo1_s.jpg.
    DesktopBench bench([](settings::ConversionSettings& s) {
        s.recipes = {{"Small",
                      "small",
                      {{"Do Image Resize", "1"},
                       {"Image Width", "100"},
                       {"Image Height", "100"},
                       {"Filename Mask", "%filename%_s.%ext%"}}}};
    });
    const std::vector<std::string> inputs = makeInputs(folder.path(), 2, {});
    bench.window->addFiles(toList(inputs));
    chooseOutput(bench, folder.path() / "out");
    // A folder occupying photo1's added output name makes only that output fail; photo1's main
    // output still writes.
    fs::create_directories(folder.path() / "out" / "small" / "photo1_s.jpg");
    EndSeen seen;
    closeAtEnd(*bench.window, seen);
    bench.window->dispatch(Command::Convert);

    // photo1 counts once, as failed, although its main output was written.
    EXPECT_EQ(seen.status, "Files converted: 1 of 2");
    EXPECT_EQ(seen.counts, "Converted: 1    Failed: 1");
    ASSERT_EQ(seen.failed.size(), 1);
    // The failed line names the recipe in parentheses after the input name.
    EXPECT_TRUE(seen.failed[0].startsWith("photo1.dng (Small): cannot write"))
        << seen.failed[0].toStdString();
    desktop::FileRowsModel& rows = *bench.window->rows();
    EXPECT_EQ(rows.statusText(0), "Converted");
    EXPECT_TRUE(rows.data(rows.index(0, 2), Qt::ToolTipRole).toString().contains("\nSmall: photo0_s.jpg, "));
    EXPECT_EQ(rows.status(1), RowStatus::Failed);
    const QString failed = rows.statusText(1);
    // The failed row lists its written main output first, then the recipe's failure on its own
    // line.
    EXPECT_TRUE(failed.startsWith("Failed: photo1.jpg, ") && failed.contains("\nSmall: cannot write"))
        << failed.toStdString();
}

} // namespace

namespace {

// With two workers every file either holds shows "Converting..." as soon as it is taken, and
// the rows agree with the progress window's counts whenever either changes.
TEST(RunStatus, RowsFollowEveryWorkerAndAgreeWithTheCounts)
{
    TempFolder folder;
    // Two workers, with five good files and one damaged file, give six files in all.
    DesktopBench bench([](settings::ConversionSettings& s) { s.advanced.threads = 2; });
    const std::vector<std::string> inputs = makeInputs(folder.path(), 5, {"broken.dng"});
    bench.window->addFiles(toList(inputs));
    chooseOutput(bench, folder.path() / "out");
    desktop::FileRowsModel& rows = *bench.window->rows();
    // Counts the rows holding one status by scanning all of them; it is recomputed at every check.
    const auto count = [&rows](RowStatus status) {
        int n = 0;
        for (int r = 0; r < rows.rowCount(); ++r)
            n += rows.status(r) == status ? 1 : 0;
        return n;
    };
    int checks = 0;
    QObject::connect(
        bench.window.get(), &desktop::MainWindow::conversionDialogOpened, bench.window.get(),
        [&](desktop::ConversionDialog* d) {
            // Connected after the window's own handlers: the rows have taken the news already.
            QObject::connect(d, &desktop::ConversionDialog::fileInHand, d, [&](const std::string& path) {
                // Each row up to the one just taken has left Waiting. Files are taken in row
                // order, so a row still waiting means a worker's file was missed.
                const int taken = rows.rowOf(path);
                for (int r = 0; r <= taken; ++r)
                    EXPECT_NE(rows.status(r), RowStatus::Waiting) << r << " of " << taken;
                // Refused meanwhile, and seen to be: off wherever they are offered, and said why.
                for (const Command c : {Command::Convert, Command::New, Command::AddInputFiles,
                                        Command::ImportInputFiles, Command::Preferences}) {
                    EXPECT_FALSE(bench.window->action(c)->isEnabled()) << static_cast<int>(c);
                    // Not every command has a toolbar button, so a null action is skipped.
                    if (QAction* button = bench.window->toolbarAction(c))
                        EXPECT_FALSE(button->isEnabled()) << static_cast<int>(c);
                }
                EXPECT_FALSE(bench.window->convertButton()->isEnabled());
                // A non-empty busy note is the reason shown for the disabled commands.
                EXPECT_FALSE(bench.window->busyNote().isEmpty());
                ++checks;
            });
            QObject::connect(d, &desktop::ConversionDialog::fileFinished, d,
                             [&, d](const engine::FileOutcome&) {
                                 // After each finished file, the row counts equal the dialog's
                                 // counts for both statuses.
                                 EXPECT_EQ(count(RowStatus::Converted), d->convertedCount());
                                 EXPECT_EQ(count(RowStatus::Failed), d->failedCount());
                                 ++checks;
                             });
            QObject::connect(d, &desktop::ConversionDialog::indexShown, d, [&, d](int) {
                EXPECT_EQ(count(RowStatus::Converted), d->convertedCount());
                EXPECT_EQ(count(RowStatus::Failed), d->failedCount());
            });
        },
        Qt::SingleShotConnection);
    EndSeen seen;
    closeAtEnd(*bench.window, seen);
    bench.window->dispatch(Command::Convert);
    // Six fileInHand checks and six fileFinished checks make 12; the indexShown handler does not
    // count.
    EXPECT_EQ(checks, 12); // six files taken, six finished
    // Once the run ends, the commands and the busy note return.
    EXPECT_TRUE(bench.window->action(Command::Convert)->isEnabled());
    EXPECT_TRUE(bench.window->convertButton()->isEnabled());
    EXPECT_TRUE(bench.window->busyNote().isEmpty());
    EXPECT_EQ(seen.counts, "Converted: 5    Failed: 1");
    EXPECT_EQ(count(RowStatus::Converted), 5);
    EXPECT_EQ(count(RowStatus::Failed), 1);
}

// A damaged file with two added outputs is one line of the failed list, its other outputs
// under it.
TEST(RunStatus, OneFailedLinePerFile)
{
    TempFolder folder;
    DesktopBench bench([](settings::ConversionSettings& s) {
        // Two recipes give the damaged file three outputs, all failing because its decode fails.
        s.recipes = {
            {"Small", "small", {{"Do Image Resize", "1"}, {"Image Width", "100"}, {"Image Height", "100"}}},
            {"Tiny", "tiny", {{"Do Image Resize", "1"}, {"Image Width", "20"}, {"Image Height", "20"}}}};
    });
    bench.window->addFiles(toList(makeInputs(folder.path(), 1, {"broken.dng"})));
    chooseOutput(bench, folder.path() / "out");
    EndSeen seen;
    closeAtEnd(*bench.window, seen);
    bench.window->dispatch(Command::Convert);
    // The damaged file counts once among the failures although all three of its outputs failed.
    EXPECT_EQ(seen.counts, "Converted: 1    Failed: 1");
    ASSERT_EQ(seen.failed.size(), 1) << seen.failed.join("|").toStdString();
    const QStringList lines = seen.failed[0].split('\n');
    // One entry, three lines: the file's reason, then each recipe indented under it.
    ASSERT_EQ(lines.size(), 3) << seen.failed[0].toStdString();
    EXPECT_TRUE(lines[0].startsWith("broken.dng: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("    Small: ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("    Tiny: ")) << lines[2].toStdString();
    // The list's row says the same as text a screen reader reads, not only as its tooltip.
    desktop::FileRowsModel& rows = *bench.window->rows();
    // Row 1 is broken.dng, since damaged inputs follow the good ones.
    const QString description = rows.data(rows.index(1, 0), Qt::AccessibleDescriptionRole).toString();
    EXPECT_TRUE(description.contains("\nFailed: ")) << description.toStdString();
    EXPECT_EQ(rows.data(rows.index(1, 2), Qt::AccessibleTextRole).toString(), rows.statusText(1));
}

// A folder nothing can be written into is found before the first decode and asked about with
// the stop question; stopping there converts nothing.
TEST(RunStatus, AnUnwritableOutputFolderIsAskedAboutBeforeTheFirstDecode)
{
    TempFolder folder;
    const std::string here = folder.path().string() + "/";
    // An empty result means the folder is usable; otherwise the result is the system's error text.
    EXPECT_EQ(desktop::outputFolderProblem(here), "");
    EXPECT_EQ(desktop::outputFolderProblem(here + "gone/"), std::strerror(ENOENT));
    std::ofstream(folder.path() / "file") << "x";
    EXPECT_EQ(desktop::outputFolderProblem(here + "file"), std::strerror(ENOTDIR));
    // Permissions do not stop root, so the unwritable-folder part cannot be tested then.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";

    DesktopBench bench;
    bench.window->addFiles(toList(makeInputs(folder.path(), 3, {})));
    const fs::path out = folder.path() / "out";
    chooseOutput(bench, out);
    // Read and enter only: files cannot be created inside.
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(desktop::outputFolderProblem(out.string()), std::strerror(EACCES));
    const engine::Failure denied = engine::systemFailure(engine::FailureKind::CannotWrite, EACCES);
    // A denied write into this folder counts as losing it, which leads to the stop question.
    EXPECT_TRUE(desktop::outputFolderLost(denied, out.string()));
    bench.prompts.answers = {true};
    EndSeen seen;
    closeAtEnd(*bench.window, seen);
    bench.window->dispatch(Command::Convert);
    // Write permission is restored before any ASSERT can return early, so the temporary folder can
    // still be removed.
    fs::permissions(out, fs::perms::owner_all);
    ASSERT_EQ(bench.prompts.asked.size(), 2u);
    EXPECT_TRUE(bench.prompts.asked[1].text.contains(std::strerror(EACCES)));
    // "(0/3)" shows that stopping at the question happened before any file was processed.
    EXPECT_TRUE(seen.title.startsWith("Conversion stopped (0/3)")) << seen.title.toStdString();
    // Nothing was written into the folder.
    EXPECT_TRUE(fs::is_empty(out));
}

} // namespace
