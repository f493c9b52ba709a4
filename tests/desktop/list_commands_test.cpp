/*
 * Drives the main window's list commands through ScriptedPrompts: exporting the rows to a text
 * list, importing a list or a folder, and stopping either half way. A command started with
 * dispatch or a direct call has finished when the call returns, so the checks read the written
 * file, the status text, the rows and the session's file set right after it. For the stop
 * questions the task progress window is closed as soon as it opens, which asks the scripted Yes/No
 * question while the worker is running. The last test follows a file name that is not valid UTF-8
 * through a drop, an export, a delete and an add.
 */
#include "desktop_fixtures.h"

#include "support/app_run_program.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using desktop::Command;
using desktoptest::DesktopBench;
using desktoptest::touchFile;
using testsupport::TempFolder;

std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Closes the next progress window as soon as it runs: the stop question is asked at once.
void closeNextTaskWindow(desktop::MainWindow& w)
{
    // The connection is single-shot, so only the next window is closed; the close is queued with
    // the window as context, so it runs once the window's events are processed and is dropped if
    // the window is gone first.
    QObject::connect(
        &w, &desktop::MainWindow::taskWindowOpened, &w,
        [](desktop::TaskProgressWindow* t) { QTimer::singleShot(0, t, &QWidget::close); },
        Qt::SingleShotConnection);
}

std::vector<std::string> manyFiles(const std::filesystem::path& folder, int count)
{
    std::vector<std::string> files;
    // 10000 + i keeps five digits for the counts used here, so the names sort in the order they
    // were made.
    for (int i = 0; i < count; ++i)
        files.push_back(touchFile(folder / ("f" + std::to_string(10000 + i) + ".nef")));
    return files;
}

class ListCommands : public ::testing::Test {
  protected:
    // The linger time is a static of TaskProgressWindow, shared by every window, so each test sets
    // it to 0 before a window is made.
    void SetUp() override { desktop::TaskProgressWindow::s_lingerMs = 0; }
    TempFolder m_folder;
    const std::filesystem::path& folder() const { return m_folder.path(); }
};

TEST_F(ListCommands, ExportWritesTheRowsAndAsksBeforeOverwriting)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    const std::string a = touchFile(folder() / "a.nef"), b = touchFile(folder() / "b.cr2");
    w.addFiles({QString::fromStdString(a), QString::fromStdString(b)});
    // The export writes a UTF-8 byte-order mark and ends every line, the last one too, with CR LF.
    const std::string expected = "\xEF\xBB\xBF" + a + "\r\n" + b + "\r\n";

    // A name without an extension gets ".txt".
    bench.prompts.fileAnswers = {{QString::fromStdString((folder() / "list").string())}};
    w.dispatch(Command::ExportInputFiles);
    EXPECT_EQ(bench.prompts.asked.back().title, "Export Input Files");
    EXPECT_EQ(readAll(folder() / "list.txt"), expected);
    EXPECT_EQ(w.statusText(), "Export complete, entries saved: 2");

    // An existing list: No leaves it as it was, Yes replaces it.
    const auto old = folder() / "old.lst";
    std::ofstream(old) << "keep me\n";
    bench.prompts.fileAnswers = {{QString::fromStdString(old.string())},
                                 {QString::fromStdString(old.string())}};
    // Both dialogs pick old.lst; the first overwrite question is answered No, the second Yes.
    bench.prompts.answers = {false, true};
    w.setStatus("untouched");
    w.dispatch(Command::ExportInputFiles);
    EXPECT_EQ(bench.prompts.asked.back().text, "The file already exist. Do you want to overwrite it?");
    EXPECT_EQ(bench.prompts.asked.back().title, "Warning");
    EXPECT_EQ(readAll(old), "keep me\n");
    // A refused overwrite leaves the status text as it was set before the command.
    EXPECT_EQ(w.statusText(), "untouched");
    w.dispatch(Command::ExportInputFiles);
    EXPECT_EQ(readAll(old), expected);

    // An empty file is replaced without a question.
    const auto empty = folder() / "empty.txt";
    std::ofstream{empty};
    bench.prompts.asked.clear();
    bench.prompts.fileAnswers = {{QString::fromStdString(empty.string())}};
    w.dispatch(Command::ExportInputFiles);
    // The empty file is replaced without a question, so the save dialog is the only prompt.
    ASSERT_EQ(bench.prompts.asked.size(), 1u);
    EXPECT_EQ(bench.prompts.asked[0].kind, "saveFile");
    EXPECT_EQ(readAll(empty), expected);
    // The next dialog starts beside the last list.
    bench.prompts.fileAnswers = {{}};
    // An empty answer cancels the dialog; only the start path it was opened with is checked.
    w.dispatch(Command::ExportInputFiles);
    EXPECT_EQ(bench.prompts.asked.back().text, QString::fromStdString(folder().string() + "/list.txt"));
}

TEST_F(ListCommands, ExportStopQuestion)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Yes" : "No");
        DesktopBench bench;
        desktop::MainWindow& w = *bench.window;
        // Rows enough that writing them outlasts the question (the rows are only shown, not checked).
        std::vector<std::string> rows;
        // The rows go straight into the model, so the named files need not exist.
        for (int i = 0; i < 300000; ++i)
            rows.push_back("/photos/some/longer/folder/name/picture_" + std::to_string(i) + ".nef");
        w.rows()->appendRows(rows);
        const auto list = folder() / (stop ? "stopped.txt" : "whole.txt");
        bench.prompts.fileAnswers = {{QString::fromStdString(list.string())}};
        bench.prompts.answers = {stop};
        closeNextTaskWindow(w);
        w.dispatch(Command::ExportInputFiles);
        // asked[0] is the save dialog, asked[1] the stop question raised by closing the progress
        // window.
        ASSERT_EQ(bench.prompts.asked.size(), 2u);
        EXPECT_EQ(bench.prompts.asked[1].text, "Do you want to break the export?");
        const std::string written = readAll(list);
        if (stop) {
            EXPECT_EQ(w.statusText(), "Export stopped");
            // Whatever was written is whole lines (or the byte-order mark alone).
            EXPECT_TRUE(written.empty() || written == "\xEF\xBB\xBF" || written.ends_with("\r\n"));
            // A stop never leaves a half line, and the last row is not written.
            EXPECT_FALSE(written.ends_with("picture_299999.nef\r\n"));
        } else {
            EXPECT_EQ(w.statusText(), "Export complete, entries saved: 300000");
            EXPECT_TRUE(written.ends_with("picture_299999.nef\r\n"));
        }
    }
}

TEST_F(ListCommands, ImportReadsAListAndSkipsEmptyFiles)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    const std::string a = touchFile(folder() / "in/a.nef");
    touchFile(folder() / "in/sub/b.cr2");
    const std::string c = touchFile(folder() / "c.arw");
    const auto list = folder() / "photos.lst";
    // The list names c.arw, the folder "in" (whose files, also those in its sub folder, are added)
    // and a file that does not exist, which is skipped: 3 files in all.
    std::ofstream(list) << c << "\n" << (folder() / "in").string() << "\n/no/such/file.nef\n";
    const auto empty = folder() / "empty.txt";
    std::ofstream{empty};

    bench.prompts.fileAnswers = {{QString::fromStdString(empty.string())}};
    w.dispatch(Command::ImportInputFiles);
    // "Ready" is the status after start-up; an empty list leaves it.
    EXPECT_EQ(w.statusText(), "Ready"); // an empty list file changes nothing
    EXPECT_EQ(bench.prompts.asked.back().title, "Import Input Files From A List");

    bench.prompts.fileAnswers = {{QString::fromStdString(list.string())}};
    w.dispatch(Command::ImportInputFiles);
    EXPECT_EQ(w.statusText(), "Import complete, new files added: 3");
    // Rows keep the list's order, with the folder's files in place of the folder line.
    EXPECT_EQ(bench.rowTexts(), (QStringList{QString::fromStdString(c), QString::fromStdString(a),
                                             QString::fromStdString((folder() / "in/sub/b.cr2").string())}));
    // The imported list is remembered in the session's job.
    EXPECT_EQ(bench.session.job.inputFile, list.string());
}

TEST_F(ListCommands, ImportStopQuestion)
{
    const std::vector<std::string> files = manyFiles(folder() / "many", 3000);
    const auto list = folder() / "many.txt";
    {
        std::ofstream out(list);
        for (const std::string& f : files)
            out << f << "\n";
    }
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Yes" : "No");
        DesktopBench bench;
        desktop::MainWindow& w = *bench.window;
        bench.prompts.fileAnswers = {{QString::fromStdString(list.string())}};
        bench.prompts.answers = {stop};
        closeNextTaskWindow(w);
        w.dispatch(Command::ImportInputFiles);
        ASSERT_EQ(bench.prompts.asked.size(), 2u);
        EXPECT_EQ(bench.prompts.asked[1].title, "Warning");
        EXPECT_EQ(bench.prompts.asked[1].text, "Do you want to break the import?");
        // The rows always mirror the list, also after a stop.
        EXPECT_EQ(static_cast<std::size_t>(w.rows()->rowCount()), bench.session.files.size());
        if (stop) {
            EXPECT_EQ(w.statusText(), "Import stopped");
            // After Yes fewer than all 3000 rows remain.
            EXPECT_LT(w.rows()->rowCount(), 3000);
        } else {
            EXPECT_EQ(w.statusText(), "Import complete, new files added: 3000");
            EXPECT_EQ(w.rows()->rowCount(), 3000);
        }
    }
}

TEST_F(ListCommands, FolderImportStoppedKeepsWhatWasAdded)
{
    manyFiles(folder() / "many", 3000);
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    bool heldWhileAsking = false;
    // Runs inside the stop question: it records the worker's current index, waits up to 10 seconds
    // for the worker to be held at the pause gate, and requires that the index moved on by at most
    // one file meanwhile.
    bench.prompts.whileAsking = [&] {
        // The import waits after the file it has just added while the question is open.
        const auto index = [&] { return bench.session.progress.snapshot().currentIndex; };
        const int asked = index();
        heldWhileAsking = w.pauseGate().waitForHeldWorker(std::chrono::seconds(10)) && index() <= asked + 1;
    };
    bench.prompts.answers = {true};
    closeNextTaskWindow(w);
    w.importFolder(QString::fromStdString((folder() / "many").string()));
    EXPECT_TRUE(heldWhileAsking);
    EXPECT_EQ(w.statusText(), "Import stopped");
    EXPECT_LT(w.rows()->rowCount(), 3000);
    EXPECT_EQ(static_cast<std::size_t>(w.rows()->rowCount()), bench.session.files.size());
    // The folder is stored with a trailing slash.
    EXPECT_EQ(bench.session.job.inputFolder, (folder() / "many").string() + "/");
}

TEST_F(ListCommands, AFileThatIsNoListImportsNothingAndSaysSo)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    touchFile(folder() / "photo.nef");
    // Random bytes holding lines "/" and ".", which would name whole disks.
    std::string junk = "/\n.\n" + folder().string() + "\n";
    for (int i = 0; i < 4096; ++i)
        junk.push_back(static_cast<char>((i * 7919) & 0xFF));
    const auto list = folder() / "junk.txt";
    std::ofstream(list, std::ios::binary) << junk;
    bench.prompts.fileAnswers = {{QString::fromStdString(list.string())}};
    // The whole file is refused: its readable lines, including the folder that holds photo.nef,
    // add nothing.
    w.dispatch(Command::ImportInputFiles);
    EXPECT_EQ(w.rows()->rowCount(), 0);
    EXPECT_TRUE(bench.session.files.empty());
    ASSERT_EQ(bench.prompts.asked.size(), 2u);
    EXPECT_EQ(bench.prompts.asked[1].kind, "warn");
    EXPECT_EQ(bench.prompts.asked[1].text, QString::fromStdString("Not a list file: " + list.string()));
    EXPECT_EQ(w.outputFolderBox()->currentText(), "") << "no folder of the disk became the output folder";
}

TEST_F(ListCommands, RelativeLinesAndMixedEncodingsImportEachFile)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    const std::string relative = touchFile(folder() / "lists/photos/a.nef");
    const std::string utf8 = touchFile(folder() / "lists/caf\xC3\xA9.nef");
    const std::string raw = touchFile(folder() / "lists/bad\xFFname.nef");
    // Relative lines, a Latin-1 line naming the UTF-8 file, a line of raw bytes.
    const auto list = folder() / "lists" / "mixed.txt";
    // Lines are resolved from the list's own folder, lists/; the Latin-1 line is expected to find
    // the UTF-8 name on disk, and the raw-byte line to be used with its bytes as they are.
    std::ofstream(list, std::ios::binary) << "photos/a.nef\r\ncaf\xE9.nef\r\n./bad\xFFname.nef\r\n";
    bench.prompts.fileAnswers = {{QString::fromStdString(list.string())}};
    w.dispatch(Command::ImportInputFiles);
    EXPECT_EQ(w.statusText(), "Import complete, new files added: 3");
    ASSERT_EQ(w.rows()->rowCount(), 3);
    // rowPath gives each name's bytes, in the list's order.
    EXPECT_EQ(w.rows()->rowPath(0), relative);
    EXPECT_EQ(w.rows()->rowPath(1), utf8);
    EXPECT_EQ(w.rows()->rowPath(2), raw);
}

TEST_F(ListCommands, ANameThatIsNotUtf8KeepsItsBytesThroughDropDeleteAndExport)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    const std::string odd = touchFile(folder() / "bad\xFFname.dng");
    const std::string plain = touchFile(folder() / "good.dng");
    w.show();
    // A file manager drops the name percent-encoded.
    const QUrl dropped(
        QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(folder().string()), "/")) +
        QStringLiteral("/bad%FFname.dng"));
    // The folder is percent-encoded with "/" kept and the odd byte written as %FF, as a file
    // manager sends it; the second URL is an ordinary local file.
    ASSERT_TRUE(
        desktoptest::dropUrls(w, {QUrl(QStringLiteral("file://") + dropped.toString(QUrl::FullyEncoded)),
                                  QUrl::fromLocalFile(QString::fromStdString(plain))}));
    // The drop is handled through the event loop, so the rows are waited for.
    ASSERT_TRUE(desktoptest::waitUntil([&] { return w.rows()->rowCount() == 2; }, 5000));
    EXPECT_EQ(w.rows()->rowPath(0), odd);
    // The shown text carries a replacement character, while rowPath and the file set keep the
    // original bytes.
    EXPECT_TRUE(w.rows()->rowText(0).contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(bench.session.files.contains(odd));

    // Export writes the name's own bytes.
    const auto list = folder() / "names.txt";
    bench.prompts.fileAnswers = {{QString::fromStdString(list.string())}};
    w.dispatch(Command::ExportInputFiles);
    EXPECT_EQ(readAll(list), "\xEF\xBB\xBF" + odd + "\r\n" + plain + "\r\n");

    // Delete removes exactly that entry: it is not converted afterwards.
    w.listView()->setFocus();
    // Selects row 0, the odd name, as the only selected row before deleteSelection.
    w.listView()->selectionModel()->select(w.rows()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w.deleteSelection();
    EXPECT_EQ(w.rows()->rowCount(), 1);
    EXPECT_FALSE(bench.session.files.contains(odd));
    EXPECT_EQ(bench.session.files.paths(), std::vector<std::string>{plain});

    // The file dialog hands the name out with a replacement character; it is found again.
    w.addFiles({QString::fromStdString(odd)});
    // fromStdString turns the 0xFF byte into a replacement character; the check requires that name
    // to lead back to the file with the original bytes.
    EXPECT_TRUE(bench.session.files.contains(odd));
}

} // namespace
