/*
 * Drives the main window through its actions, keys, mouse events, drops and a local socket, and
 * checks command dispatch, shortcuts, list editing, the output folder history, help links, the
 * open-with handover and the layout. Each test builds a DesktopBench that owns the window together
 * with the session, the settings and the recorded prompts that the checks read back. Commands run
 * from the event loop, so most steps trigger something and then call processEvents before
 * checking. Tests that open modal windows register an onNextModal handler before the trigger, so
 * that each dialog closes itself.
 */
#include "desktop/preview_pane.h"
#include "desktop_fixtures.h"

#include "desktop/open_with_listener.h"
#include "desktop/preferences_dialog.h"
#include "platform/open_with.h"

#include "support/app_run_program.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

namespace {

using desktop::Command;
using desktoptest::DesktopBench;
using desktoptest::touchFile;
using testsupport::TempFolder;

// Converts each std::string to a QString and keeps the order, so file lists built with touchFile
// can go to addFiles or be compared with rowTexts.
QStringList toList(const std::vector<std::string>& v)
{
    QStringList l;
    for (const auto& s : v)
        l << QString::fromStdString(s);
    return l;
}

// Gives the list the focus first, because Copy acts only while the list has it. Then it clears any
// selection and adds each given row as a whole row. An empty list of rows leaves nothing selected.
// Each row number goes straight to the model's index, so it must be below rowCount.
void selectRows(desktop::MainWindow& w, std::initializer_list<int> rows)
{
    w.listView()->setFocus();
    w.listView()->clearSelection();
    for (int r : rows)
        w.listView()->selectionModel()->select(w.rows()->index(r, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Checks that each command's action stores its own number in data(), and that the menus, the popup
// and the toolbar reuse those same actions.
TEST(MainWindowCommands, EveryActionCarriesItsNumberAndTheMenusShareThem)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    EXPECT_EQ(w.windowTitle(), "Pixelvane 2.8");
    for (Command c : desktop::kAllCommands) {
        QAction* a = w.action(c);
        // The ASSERT stops at the first command that has no action and prints its number, because
        // the data check below would otherwise dereference null.
        ASSERT_NE(a, nullptr) << static_cast<int>(c);
        EXPECT_EQ(a->data().toInt(), static_cast<int>(c));
    }
    // The menus and the toolbar hold the same actions, so a number means one command everywhere.
    // The texts are the catalogue's, with "&" before each one's keyboard letter.
    const auto plain = [](QString text) { return text.remove('&'); };
    // Collects the top-level titles with the mnemonic markers removed, and counts every item in
    // all menus except separators.
    QStringList menuTitles;
    int inMenus = 0;
    for (QAction* top : w.menuBar()->actions()) {
        menuTitles << plain(top->text());
        for (QAction* item : top->menu()->actions())
            if (!item->isSeparator()) ++inMenus;
    }
    EXPECT_EQ(menuTitles, (QStringList{"File", "Edit", "View", "Converter", "Help"}));
    // Every command but 8, which its small button sends, and the View menu's three choices.
    EXPECT_EQ(inMenus, 18 + 3);
    EXPECT_EQ(plain(w.action(Command::New)->text()), "New");
    EXPECT_EQ(plain(w.action(Command::CustomConverter)->text()), "Find a File Converter...");
    EXPECT_EQ(plain(w.action(Command::Copy)->text()), "Copy");
    EXPECT_EQ(w.action(Command::Copy)->shortcut(), QKeySequence("Ctrl+C")); // shown in the menu
    // The popup and the toolbar are recorded as command numbers in order, with -1 for each
    // separator, so one comparison checks both which commands appear and how they are grouped.
    QList<int> popup;
    for (QAction* a : w.listMenu()->actions())
        popup << (a->isSeparator() ? -1 : a->data().toInt());
    EXPECT_EQ(popup, (QList<int>{11, 12, -1, 13, 30}));
    QList<int> toolbar;
    for (QAction* a : w.findChild<QToolBar*>("toolbar")->actions())
        toolbar << (a->isSeparator() ? -1 : a->data().toInt());
    EXPECT_EQ(toolbar, (QList<int>{0, 4, 7, -1, 17, -1, 14, -1, 18, 21, 22, 23}));
    // Accessible names: what a screen reader and a test robot find.
    EXPECT_EQ(w.outputFolderBox()->accessibleName(), "Output Folder:");
    EXPECT_EQ(w.outputFormatBox()->accessibleName(), "Output Format:");
    EXPECT_EQ(w.convertButton()->accessibleName(), "Convert");
    EXPECT_EQ(w.listView()->accessibleName(), "Input files");
}

// Triggers each action in turn and checks the single prompt it raised by kind, title and text, or
// checks that it raised none.
TEST(MainWindowCommands, DispatchRoutesEachNumber)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    auto& asked = bench.prompts.asked;
    struct Case {
        Command command;
        QString kind; // what the command asked for, "" when it asks nothing
        QString title;
        QString text;
    };
    // The cases run in this order. The final start-page check relies on it: OutputFormatOptions
    // runs before Preferences, so the page is set to 3 and then reset to 0.
    const Case cases[] = {
        {Command::SelectOutputFolder, "folder", "Select Output Folder", ""},
        {Command::ImportInputFiles, "openFile", "Import Input Files From A List", "list.txt"},
        {Command::ExportInputFiles, "warn", "Warning",
         "No input file(s) found. Please, add valid file(s) and try again!"},
        {Command::Convert, "warn", "Warning",
         "No input file(s) found. Please, add valid file(s) and try again!"},
        {Command::New, "", "", ""},
        {Command::Copy, "", "", ""},
        {Command::Delete, "", "", ""},
        {Command::SelectAll, "", "", ""},
        {Command::OutputFormatOptions, "", "", ""}, // Preferences, closed at once (below)
        {Command::Preferences, "", "", ""},
        {Command::CustomConverter, "", "", ""},
#ifdef PIXELVANE_NO_UPDATE_CHECK
        {Command::CheckForNewVersion, "", "", ""}, // built without it: nothing happens
#else
        {Command::CheckForNewVersion, "error", "Error",
         "Internet connection problems!"}, // no address in tests
#endif
        {Command::About, "", "", ""},
    };
    // The Preferences dialog asks nothing on its own; Cancel it as soon as it runs.
    QObject::connect(&w, &desktop::MainWindow::preferencesOpened, &w,
                     [](desktop::PreferencesDialog* d) { QTimer::singleShot(0, d, &QDialog::reject); });
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        // Cleared for each case, so each check sees only what this one trigger asked.
        asked.clear();
        // About and Find a File Converter open their windows; Escape closes them.
        if (c.command == Command::About || c.command == Command::CustomConverter)
            desktoptest::onNextModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        w.action(c.command)->trigger();
        QApplication::processEvents(); // commands run from the event loop
        // An empty kind means the command must ask nothing; the title and text fields are then not
        // used.
        if (c.kind.isEmpty()) {
            EXPECT_TRUE(asked.empty());
            continue;
        }
        // Exactly one prompt is expected, and the ASSERT keeps the index reads below from running
        // past an empty list.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, c.kind);
        EXPECT_EQ(asked[0].title, c.title);
        EXPECT_EQ(asked[0].text, c.text);
    }
    EXPECT_EQ(bench.session.preferencesStartPage, 0); // 8 set it to 3, 17 back to 0

    // Numbers that name no command do nothing.
    asked.clear();
    // None of these numbers is in the command catalogue checked above, including one past the
    // range and a negative one. Dispatch must ignore them without asking anything.
    for (int number : {1, 2, 5, 6, 15, 19, 20, 25, 99, -1})
        w.dispatch(number);
    EXPECT_TRUE(asked.empty());

    // Exit comes last and goes through dispatch with the enum value. The window is shown first
    // because hiding it is the only visible effect.
    w.show();
    ASSERT_TRUE(w.isVisible());
    w.dispatch(Command::Exit);
    EXPECT_FALSE(w.isVisible());
}

// The Copy, Delete and Select All shortcuts start confined to their own widget and become
// window-wide once the list gets its first event; the other shortcuts work from the start.
TEST(MainWindowCommands, ShortcutsBeforeAndAfterTheFirstListEvent)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    EXPECT_EQ(w.action(Command::New)->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_EQ(w.action(Command::Exit)->shortcut(), QKeySequence("Alt+X"));
    EXPECT_EQ(w.action(Command::Convert)->shortcut(), QKeySequence("F5"));
    EXPECT_EQ(w.action(Command::Manual)->shortcut(), QKeySequence("F1"));
    // Before the window is shown the list has had no event: the three keys only label the menu.
    EXPECT_FALSE(w.listShortcutsRegistered());
    for (Command c : {Command::Copy, Command::Delete, Command::SelectAll})
        EXPECT_EQ(w.action(c)->shortcutContext(), Qt::WidgetShortcut);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // With an empty list, F5 reaches Convert, and its only effect is the no-files warning.
    QTest::keyClick(&w, Qt::Key_F5);
    QApplication::processEvents();
    ASSERT_EQ(bench.prompts.asked.size(), 1u);
    EXPECT_EQ(bench.prompts.asked[0].text,
              "No input file(s) found. Please, add valid file(s) and try again!");
    // A different status is set first, so that New, sent by Ctrl+N, visibly resets it to Ready.
    w.setStatus("changed");
    QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(w.statusText(), "Ready");

    // A click on the list's viewport is the list's first event, and it registers the three list
    // keys.
    QTest::mouseClick(w.listView()->viewport(), Qt::LeftButton);
    EXPECT_TRUE(w.listShortcutsRegistered());
    EXPECT_EQ(w.action(Command::Copy)->shortcut(), QKeySequence("Ctrl+C"));
    EXPECT_EQ(w.action(Command::Delete)->shortcut(), QKeySequence("Ctrl+Del"));
    EXPECT_EQ(w.action(Command::SelectAll)->shortcut(), QKeySequence("Ctrl+A"));
    for (Command c : {Command::Copy, Command::Delete, Command::SelectAll})
        EXPECT_EQ(w.action(c)->shortcutContext(), Qt::WindowShortcut);

    TempFolder folder;
    w.addFiles(toList({touchFile(folder.path() / "a.nef"), touchFile(folder.path() / "b.nef")}));
    w.listView()->setFocus();
    // The keys go to the list itself: Ctrl+A selects both rows, and Ctrl+Del then removes them
    // from the view and from the session.
    QTest::keyClick(w.listView(), Qt::Key_A, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(w.listView()->selectionModel()->selectedRows().size(), 2);
    QTest::keyClick(w.listView(), Qt::Key_Delete, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(w.rows()->rowCount(), 0);
    EXPECT_TRUE(bench.session.files.empty());

    // Alt+X is Exit's key, so the window hides.
    QTest::keyClick(&w, Qt::Key_X, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
}

// Checks the mnemonic letters, the extra platform keys, Tab focus on the buttons, opening the menu
// by key, plain Delete and Ctrl+Q.
TEST(MainWindowCommands, EveryCommandIsReachableFromTheKeyboard)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    // Every menu and every item has its own keyboard letter within its menu.
    QStringList titles;
    for (QAction* top : w.menuBar()->actions()) {
        titles << top->text();
        // Reset for each menu, because a mnemonic only has to differ from the others within the
        // same menu.
        QList<QKeySequence> letters;
        for (QAction* item : top->menu()->actions()) {
            if (item->isSeparator()) continue;
            // QKeySequence::mnemonic returns the Alt key for the letter after '&', or an empty
            // sequence when the text has no marker.
            const QKeySequence letter = QKeySequence::mnemonic(item->text());
            EXPECT_FALSE(letter.isEmpty()) << item->text().toStdString();
            EXPECT_FALSE(letters.contains(letter)) << item->text().toStdString();
            letters << letter;
        }
    }
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Converter", "&Help"}));
    EXPECT_EQ(w.action(Command::Exit)->text(), "E&xit");
    // The Linux keys beside the program's own.
    EXPECT_TRUE(w.action(Command::Exit)->shortcuts().contains(QKeySequence("Ctrl+Q")));
    EXPECT_EQ(w.action(Command::AddInputFiles)->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_TRUE(w.action(Command::Delete)->shortcuts().contains(QKeySequence(Qt::Key_Delete)));
    // The toolbar's buttons and the two small buttons take the focus by Tab.
    QToolBar* toolbar = w.findChild<QToolBar*>("toolbar");
    for (QAction* a : toolbar->actions()) {
        if (!a->isSeparator())
            EXPECT_TRUE(toolbar->widgetForAction(a)->focusPolicy() & Qt::TabFocus) << a->text().toStdString();
    }
    for (QToolButton* b : w.centralWidget()->findChildren<QToolButton*>())
        EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << b->accessibleName().toStdString();

    // Alt+F and F10 open the File menu (a window of its own for each: the offscreen platform
    // does not hand the activation back after a menu closes).
    for (const auto& [name, key, modifiers] :
         {std::tuple{"Alt+F", Qt::Key_F, Qt::AltModifier}, std::tuple{"F10", Qt::Key_F10, Qt::NoModifier}}) {
        SCOPED_TRACE(name);
        // Each key gets a fresh bench, so each starts from a newly activated window.
        DesktopBench keys;
        keys.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(keys.window.get()));
        QMenu* file = keys.window->menuBar()->actions().front()->menu();
        QTest::keyClick(keys.window.get(), key, modifiers);
        // Polls for up to 3000 ms until the File menu is the active popup.
        EXPECT_TRUE(desktoptest::waitUntil([&] { return QApplication::activePopupWidget() == file; }, 3000));
        // Closing the menu and processing events leaves no popup open for the next key or for the
        // steps after the loop.
        file->close();
        QApplication::processEvents();
    }

    // The test's own window is shown and activated only now, after the per-key windows have done
    // their checks.
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Delete without Ctrl deletes the selected rows of the list.
    TempFolder folder;
    w.addFiles(toList({touchFile(folder.path() / "a.nef"), touchFile(folder.path() / "b.nef")}));
    // The click is the list's first event and registers its window-wide keys; before it, plain
    // Delete would only label the menu.
    QTest::mouseClick(w.listView()->viewport(), Qt::LeftButton);
    // The rows are selected after the click, so the click cannot change the selection the Delete
    // acts on.
    selectRows(w, {0});
    QTest::keyClick(w.listView(), Qt::Key_Delete);
    QApplication::processEvents();
    EXPECT_EQ(w.rows()->rowCount(), 1);
    EXPECT_EQ(bench.session.files.size(), 1u);
    // Ctrl+Q is the extra Exit key checked above.
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
}

// Rows are selected out of order as 3, 0 and 2. The clipboard then holds their paths in row order
// (0, 2, 3), joined by single line feeds, with none at the end.
TEST(MainWindowList, CopyPutsTheSelectedPathsWithLineFeeds)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    TempFolder folder;
    const std::vector<std::string> files = {
        touchFile(folder.path() / "1.nef"), touchFile(folder.path() / "2.cr2"),
        touchFile(folder.path() / "3.dng"), touchFile(folder.path() / "4.arw")};
    w.addFiles(toList(files));
    ASSERT_EQ(w.rows()->rowCount(), 4);

    // The clipboard is seeded so that an unchanged clipboard can be told apart from a copy.
    QApplication::clipboard()->setText("before");
    selectRows(w, {3, 0, 2});
    w.dispatch(Command::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromStdString(files[0] + "\n" + files[2] + "\n" + files[3]));

    // Not while another control has the focus, and not with nothing selected.
    QApplication::clipboard()->setText("before");
    // With the focus on the folder box, Copy leaves the clipboard alone even though rows 0, 2 and
    // 3 are still selected.
    w.outputFolderBox()->setFocus();
    w.dispatch(Command::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    // selectRows gives the list its focus back but selects nothing, so this checks the
    // empty-selection case alone.
    selectRows(w, {});
    w.dispatch(Command::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

// After Delete, one row is selected: the row that now stands where the last removed row was, or
// the row before it when the removed rows were at the end.
TEST(MainWindowList, DeleteSelectsTheRowThatTakesThePlace)
{
    struct Case {
        const char* name;
        std::initializer_list<int> selected;
        QStringList remaining;
        int current;
    };
    // Example: removing 3 and 4 leaves 0, 1 and 2, and index 2 is selected. With nothing selected,
    // nothing is removed and row 0 ends up selected. Removing everything leaves no selection.
    const Case cases[] = {
        {"middle rows", {1, 3}, {"0", "2", "4"}, 2},   // the last removed row stood at 2
        {"the last rows", {3, 4}, {"0", "1", "2"}, 2}, // the row before them
        {"nothing selected", {}, {"0", "1", "2", "3", "4"}, 0},
        {"everything", {0, 1, 2, 3, 4}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bench and folder for each case, so every case starts with the five files 0.nef
        // to 4.nef.
        DesktopBench bench;
        desktop::MainWindow& w = *bench.window;
        TempFolder folder;
        std::vector<std::string> files;
        for (int i = 0; i < 5; ++i)
            files.push_back(touchFile(folder.path() / (std::to_string(i) + ".nef")));
        w.addFiles(toList(files));
        selectRows(w, c.selected);
        w.dispatch(Command::Delete);
        QStringList names;
        // Each row text is cut down to its bare name: the part after the last slash, up to the
        // first dot, so ".../3.nef" gives "3".
        for (const QString& row : bench.rowTexts())
            names << row.section('/', -1).section('.', 0, 0);
        EXPECT_EQ(names, c.remaining);
        // The session's file set must shrink in step with the view.
        EXPECT_EQ(bench.session.files.size(), static_cast<std::size_t>(c.remaining.size()));
        const QModelIndexList now = w.listView()->selectionModel()->selectedRows();
        if (c.current < 0) {
            EXPECT_TRUE(now.isEmpty());
        } else {
            ASSERT_EQ(now.size(), 1);
            EXPECT_EQ(now[0].row(), c.current);
        }
    }
}

// Starting from a history with one folder, the folder of the first accepted file becomes the
// output folder and goes to the front of the history. New then clears the list and the field but
// keeps the history.
TEST(MainWindowList, FirstFileFillsTheEmptyOutputFolderAndNewClearsIt)
{
    DesktopBench bench([](settings::ConversionSettings& s) { s.file.recentOutFolders = "/old/"; });
    desktop::MainWindow& w = *bench.window;
    EXPECT_EQ(w.statusText(), "Ready");
    EXPECT_EQ(w.outputFolderBox()->currentText(), ""); // New empties the field
    EXPECT_EQ(w.outputFolderBox()->count(), 1);

    TempFolder folder;
    // The files lie in two folders, plus a text file. Only the folder of the first file, "in",
    // becomes the output folder.
    w.addFiles(toList({touchFile(folder.path() / "in/a.nef"), touchFile(folder.path() / "other/b.nef"),
                       touchFile(folder.path() / "c.txt")}));
    EXPECT_EQ(w.rows()->rowCount(), 2); // the text file is refused
    // Output folders are stored with a trailing slash.
    const QString first = QString::fromStdString((folder.path() / "in").string() + "/");
    EXPECT_EQ(w.outputFolderBox()->currentText(), first);
    // The history is separated by tabs, newest first: the new folder is put in front of "/old/".
    EXPECT_EQ(bench.settings.file.recentOutFolders, first.toStdString() + "\t/old/");
    EXPECT_EQ(bench.session.job.outputFolder, first.toStdString());

    w.dispatch(Command::New);
    EXPECT_EQ(w.rows()->rowCount(), 0);
    EXPECT_TRUE(bench.session.files.empty());
    EXPECT_EQ(w.outputFolderBox()->currentText(), "");
    EXPECT_EQ(w.outputFolderBox()->count(), 2); // the history stays to choose from
    EXPECT_EQ(w.statusText(), "Ready");
}

// With a history limit of two, choosing a new folder puts it in front and drops the oldest entry,
// so "/1/\t/2/" becomes "out/\t/1/".
TEST(MainWindowList, SelectOutputFolderAddsToTheHistory)
{
    TempFolder folder;
    const std::string out = (folder.path() / "out").string();
    std::filesystem::create_directories(out);
    DesktopBench bench([](settings::ConversionSettings& s) {
        s.file.recentOutFolders = "/1/\t/2/";
        s.advanced.outFoldersNumber = 2;
    });
    desktop::MainWindow& w = *bench.window;
    // The prompt stub answers the two folder requests in order: first a folder that exists, then
    // one that does not.
    bench.prompts.fileAnswers = {{QString::fromStdString(out)}, {QStringLiteral("/no/such/folder")}};
    w.dispatch(Command::SelectOutputFolder);
    EXPECT_EQ(bench.settings.file.recentOutFolders, out + "/\t/1/");
    EXPECT_EQ(w.outputFolderBox()->currentText(), QString::fromStdString(out + "/"));
    w.dispatch(Command::SelectOutputFolder); // a folder that does not exist changes nothing
    EXPECT_EQ(bench.settings.file.recentOutFolders, out + "/\t/1/");
    // The second request's text is the folder the dialog starts from, which is the current output
    // folder with its slash.
    EXPECT_EQ(bench.prompts.asked.back().text,
              QString::fromStdString(out + "/")); // starts at the current one
}

// An unknown format in the settings shows the first entry (data 0) without rewriting the setting.
// Choosing index 5 writes that entry's short name.
TEST(MainWindowList, OutputFormatChoiceSetsTheSetting)
{
    DesktopBench bench([](settings::ConversionSettings& s) { s.output.format = "nothing-known"; });
    desktop::MainWindow& w = *bench.window;
    ASSERT_EQ(w.outputFormatBox()->count(), 6);
    EXPECT_EQ(w.outputFormatBox()->currentText(), "JPG (JPEG File Format)");
    EXPECT_EQ(w.outputFormatBox()->currentData().toInt(), 0);
    // Only a choice of the user changes the setting; the run converts to the shown format.
    EXPECT_EQ(bench.settings.output.format, "nothing-known");
    w.outputFormatBox()->setCurrentIndex(5);
    EXPECT_EQ(w.outputFormatBox()->currentText(), "JXL (JPEG XL Image)");
    EXPECT_EQ(bench.settings.output.format, "jxl");
}

TEST(MainWindowList, DropImportsFoldersAndAddsFiles)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    TempFolder folder;
    const auto in = folder.path() / "dropped";
    touchFile(in / "x1.nef");
    touchFile(in / "sub/x2.cr2");
    touchFile(in / "notes.txt");
    const std::string loose1 = touchFile(folder.path() / "loose1.dng");
    const std::string loose2 = touchFile(folder.path() / "loose2.nef");

    // Zero linger lets the progress window close as soon as the import ends. The field is static,
    // so the value also applies to later tests in the same process.
    desktop::TaskProgressWindow::s_lingerMs = 0;
    w.show();
    ASSERT_TRUE(desktoptest::dropUrls(w, {QUrl::fromLocalFile(QString::fromStdString(in.string())),
                                          QUrl::fromLocalFile(QString::fromStdString(loose1)),
                                          QUrl::fromLocalFile(QString::fromStdString(loose2))}));
    // Waits up to 10 s for the background import. The text file is skipped, which leaves x1, x2
    // and the two loose files.
    ASSERT_TRUE(desktoptest::waitUntil([&] { return w.rows()->rowCount() == 4; }, 10000));
    // The folder's entries come first, with sub/x2.cr2 before x1.nef, followed by the loose files
    // in the order they were dropped.
    EXPECT_EQ(bench.rowTexts(),
              toList({(in / "sub/x2.cr2").string(), (in / "x1.nef").string(), loose1, loose2}));
    // The status reports 2 although four rows were added; that matches the two raw files found
    // inside the dropped folder.
    EXPECT_EQ(w.statusText(), "Import complete, new files added: 2");
    // The folder's entries go below the output folder by their sub-folder.
    EXPECT_EQ(bench.session.files.find((in / "sub/x2.cr2").string())->subfolder, "sub/");
    // The output folder becomes the dropped folder itself, with a trailing slash.
    EXPECT_EQ(w.outputFolderBox()->currentText(), QString::fromStdString(in.string() + "/"));
}

// A dropped folder is read even when it is a link; links to folders inside it are entered only
// with Follow Links (the Advanced page's box), links to files always.
TEST(MainWindowList, DroppedFoldersFollowLinksInsideOnlyWhenAsked)
{
    TempFolder folder;
    const auto in = folder.path() / "dropped";
    touchFile(in / "x1.nef");
    const std::string outside = touchFile(folder.path() / "elsewhere/x2.nef");
    std::filesystem::create_directory_symlink(folder.path() / "elsewhere", in / "other");
    std::filesystem::create_symlink(outside, in / "x3.nef");
    std::filesystem::create_directory_symlink(in, folder.path() / "dropped-link");
    const auto link = folder.path() / "dropped-link";
    // Without Follow Links, x1 and the file link x3 are listed (2 rows). With it, other/x2.nef is
    // also reached through the folder link (3 rows).
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow);
        DesktopBench bench([follow](settings::ConversionSettings& s) { s.advanced.followLinks = follow; });
        desktop::MainWindow& w = *bench.window;
        desktop::TaskProgressWindow::s_lingerMs = 0;
        w.show();
        ASSERT_TRUE(desktoptest::dropUrls(w, {QUrl::fromLocalFile(QString::fromStdString(link.string()))}));
        const int expected = follow ? 3 : 2;
        ASSERT_TRUE(desktoptest::waitUntil([&] { return w.rows()->rowCount() == expected; }, 10000));
        // The row paths keep the dropped link's path rather than the targets the links resolve to.
        const QStringList rows = follow ? toList({(link / "other/x2.nef").string(),
                                                  (link / "x1.nef").string(), (link / "x3.nef").string()})
                                        : toList({(link / "x1.nef").string(), (link / "x3.nef").string()});
        EXPECT_EQ(bench.rowTexts(), rows);
    }
}

// Add Input Files opens a chooser; its folder button leads to the folder prompt and then to a
// background import.
TEST(MainWindowList, AddChooserLeadsToTheFolderDialogAndTheImport)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    TempFolder folder;
    touchFile(folder.path() / "pics/p1.nef");
    touchFile(folder.path() / "pics/p2.nef");
    desktop::TaskProgressWindow::s_lingerMs = 0;
    bench.prompts.fileAnswers = {{QString::fromStdString((folder.path() / "pics").string())}};
    QString chooserTitle, importTitle;
    // Registered before dispatch so that it runs once the chooser is modal. It clicks the folder
    // button, which it finds by its accessible name.
    desktoptest::onNextModal([&](QWidget* chooser) {
        chooserTitle = chooser->windowTitle();
        for (QPushButton* b : chooser->findChildren<QPushButton*>())
            if (b->accessibleName() == "Add Input Folder...") b->click();
    });
    // Records the title of the progress window that the import opens.
    QObject::connect(&w, &desktop::MainWindow::taskWindowOpened, &w,
                     [&](desktop::TaskProgressWindow* t) { importTitle = t->windowTitle(); });
    w.show();
    // The checks that follow run without any wait: by the time dispatch returns, the chooser, the
    // prompt and the import have all finished.
    w.dispatch(Command::AddInputFiles);
    EXPECT_EQ(chooserTitle, "Add Input Files...");
    ASSERT_EQ(bench.prompts.asked.size(), 1u);
    EXPECT_EQ(bench.prompts.asked[0].title, "Select Input Folder");
    EXPECT_EQ(importTitle, "Importing");
    EXPECT_EQ(w.rows()->rowCount(), 2);
    EXPECT_EQ(w.statusText(), "Import complete, new files added: 2");

    // Closing the chooser does nothing else; a double-click on the list opens it too.
    QString reopened;
    desktoptest::onNextModal([&](QWidget* chooser) {
        reopened = chooser->windowTitle();
        chooser->close();
    });
    // Emitting doubleClicked on the first row opens the same chooser without a mouse event. The
    // test then waits until the handler has recorded the title.
    emit w.listView()->doubleClicked(w.rows()->index(0, 0));
    ASSERT_TRUE(desktoptest::waitUntil([&] { return !reopened.isEmpty(); }, 10000));
    EXPECT_EQ(reopened, "Add Input Files...");
    // Still one prompt: closing the chooser asked for no folder.
    EXPECT_EQ(bench.prompts.asked.size(), 1u);
}

// The popup menu opens only when a row is both current and selected; with rows present but none
// selected, the request is ignored.
TEST(MainWindowList, PopUpMenuOnlyOverASelectedRow)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    TempFolder folder;
    w.addFiles({QString::fromStdString(touchFile(folder.path() / "a.nef"))});
    w.show();
    emit w.listView()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_FALSE(w.listMenu()->isVisible());
    w.listView()->selectionModel()->setCurrentIndex(
        w.rows()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(w.listView()->currentIndex().isValid());
    ASSERT_EQ(w.listView()->selectionModel()->selectedRows().size(), 1);
    emit w.listView()->customContextMenuRequested(QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_TRUE(w.listMenu()->isVisible());
    // Hidden so the popup does not stay open for later tests.
    w.listMenu()->hide();
}

// With the preview on, growing the window from 600x400 to 800x550 gives 200 px more width and 150
// px more height to share out.
TEST(MainWindowLayout, GrowingWidensTheListAndDropDownsAndKeepsButtonsAtTheEdges)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    // The preview is turned on by hand because it starts off at the window's first size.
    w.previewPaneAction()->setChecked(true); // off in the window's first, smaller size
    w.resize(600, 400);
    w.show();
    QApplication::processEvents();
    const QRect list = w.listView()->geometry(), folders = w.outputFolderBox()->geometry(),
                formats = w.outputFormatBox()->geometry(), convert = w.convertButton()->geometry(),
                preview = w.previewPane()->geometry();
    w.resize(800, 550);
    QApplication::processEvents();
    // The list and the preview pane beside it share the width gained, three parts to two.
    EXPECT_EQ(w.listView()->width() - list.width(), 120);
    EXPECT_EQ(w.previewPane()->width() - preview.width(), 80);
    EXPECT_EQ(w.previewPane()->height() - preview.height(), 150);
    EXPECT_EQ(w.outputFolderBox()->width() - folders.width(), 200);
    EXPECT_EQ(w.outputFormatBox()->width() - formats.width(), 200);
    // The Convert button moves right by the full 200 px and keeps its size, staying at the right
    // edge.
    EXPECT_EQ(w.convertButton()->x() - convert.x(), 200);
    EXPECT_EQ(w.convertButton()->size(), convert.size());
    EXPECT_EQ(w.listView()->height() - list.height(), 150);
    // The drop-downs sit below the list, so they move down by the whole 150 px the list grew.
    EXPECT_EQ(w.outputFolderBox()->y() - folders.y(), 150);
    EXPECT_EQ(w.outputFormatBox()->y() - formats.y(), 150);
    EXPECT_EQ(w.convertButton()->y(), convert.y()); // stays at the top
}

} // namespace

namespace {

// Takes the addresses the program hands to the desktop instead of opening them.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Every address handed over, in call order.
    QList<QUrl> urls;
  public slots:
    // Must stay a slot named "open", because setUrlHandler looks up the method by that name.
    void open(const QUrl& url) { urls << url; }
};

// Handlers for the three schemes catch the addresses from Manual, Send Feedback and Visit Homepage
// instead of opening them. They are removed before the checks, so a failing assertion leaves no
// handler installed.
TEST(MainWindowHelp, ManualFeedbackAndHomepageGoToTheDesktop)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    UrlCatcher catcher;
    for (const char* scheme : {"file", "mailto", "https"})
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    // The manual lies beside the program in the build tree.
    bench.session.run.programFolder = std::filesystem::path(PIXELVANE_BINARY).parent_path().string() + "/";
    w.dispatch(Command::Manual);
    w.dispatch(Command::SendFeedback);
    w.dispatch(Command::VisitHomepage);
    for (const char* scheme : {"file", "mailto", "https"})
        QDesktopServices::unsetUrlHandler(scheme);
    // Exactly three, in dispatch order, so indexes 0 to 2 match the three commands.
    ASSERT_EQ(catcher.urls.size(), 3);
    EXPECT_TRUE(catcher.urls[0].isLocalFile());
    EXPECT_TRUE(catcher.urls[0].toLocalFile().endsWith("/manual/index.html"));
    // The manual must actually exist at the path built from the program folder.
    EXPECT_TRUE(QFileInfo::exists(catcher.urls[0].toLocalFile()));
    EXPECT_EQ(catcher.urls[1].scheme(), "mailto");
    EXPECT_TRUE(catcher.urls[1].toString().endsWith("?subject=Pixelvane 2.8 Feedback"))
        << catcher.urls[1].toString().toStdString();
    EXPECT_EQ(catcher.urls[2].toString(), "https://www.vorndale.com/pixelvane");
}

} // namespace

#include "main_window_test.moc"

namespace {

// "Open with" while the window is open: a second start hands its files over and they join the
// list, instead of the second start ending with a refusal no file manager shows.
TEST(OpenWithRunningWindow, HandedOverFilesJoinTheList)
{
    // The listener accepts forwarded paths on a socket in the temp folder. The second start runs
    // on its own thread because forwardOpenWith waits up to 10 s for an answer, while the listener
    // needs this thread's event loop, which qWaitFor keeps running.
    DesktopBench bench;
    TempFolder dir;
    const std::string a = touchFile(dir.path() / "one.CR2");
    // A name with a space and upper-case extensions checks that the paths arrive unchanged.
    const std::string b = touchFile(dir.path() / "two words.NEF");
    const std::filesystem::path socket = dir.path() / "Pixelvane.open";
    desktop::OpenWithListener listener(*bench.window, socket);
    ASSERT_TRUE(listener.listening());
    QSignalSpy added(&listener, &desktop::OpenWithListener::pathsAdded);

    bool taken = false;
    std::thread secondStart([&] {
        taken = platform::forwardOpenWith(socket, {a, b}, std::chrono::seconds(10));
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return added.count() == 1; }, 10000));
    // Joined only after the signal, so taken holds the result once it is read.
    secondStart.join();
    EXPECT_TRUE(taken);
    // The handed-over files become rows in the order they were sent.
    ASSERT_EQ(bench.window->rows()->rowCount(), 2);
    EXPECT_EQ(bench.window->rows()->rowPath(0), a);
    EXPECT_EQ(bench.window->rows()->rowPath(1), b);

    // Whatever else connects is answered with nothing and adds nothing.
    QLocalSocket stranger;
    stranger.connectToServer(QString::fromStdString(socket.string()));
    ASSERT_TRUE(stranger.waitForConnected(2000));
    stranger.write("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return stranger.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(stranger.readAll(), QByteArray());
    EXPECT_EQ(bench.window->rows()->rowCount(), 2);
}

} // namespace

namespace {

// The preview pane is off in the window's default size, which has no room for it beside the
// list; turned on, it makes the window wider (within the screen), the list keeping its width.
TEST(MainWindowLayout, ThePreviewPaneWaitsForRoomAndMakesIt)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    // At 510x330 there is no room for the preview beside the list, so the action starts unchecked.
    w.resize(510, 330);
    w.show();
    QApplication::processEvents();
    EXPECT_FALSE(w.previewPaneAction()->isChecked());
    EXPECT_FALSE(w.previewPane()->isVisible());
    const int list = w.listView()->width();
    w.previewPaneAction()->setChecked(true);
    QApplication::processEvents();
    EXPECT_TRUE(w.previewPane()->isVisible());
    // Turning the preview on widens the window, but the frame's right edge stays within the
    // screen's available area.
    const QRect room = w.screen()->availableGeometry();
    EXPECT_GT(w.width(), 510);
    EXPECT_LE(w.frameGeometry().right(), room.right());
    // The splitter's handle comes out of the list's side.
    EXPECT_GE(w.listView()->width(), std::min(list, desktop::MainWindow::kListRoom) - 8);
    // The preview gets at least 160 px of width.
    EXPECT_GE(w.previewPane()->width(), 160);
    // Off again: the window keeps its size, the list takes the room.
    w.previewPaneAction()->setChecked(false);
    QApplication::processEvents();
    // Turning it off again hides the pane; the window is left at its widened size.
    EXPECT_FALSE(w.previewPane()->isVisible());
}

} // namespace
