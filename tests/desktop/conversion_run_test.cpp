/*
 * Runs whole conversions through the main window on small DNG files written into a temporary
 * folder, and checks the progress dialog, the output files, the status bar and how bad settings
 * are refused. prepareRun fills the window's file list and answers the output folder prompt, so it
 * has to come before Command::Convert. watch connects to conversionDialogOpened before the run, so
 * each dialog's title changes, shown indices and end are recorded into a DialogWatch. The ended
 * handler clicks OK, so the checks after dispatch read finished state. The cancel tests close the
 * dialog at its first shown index and let ScriptedPrompts answer the break question.
 */
#include "desktop_fixtures.h"

#include "desktop/progress_windows.h"
#include "engine/decode/decoder.h"
#include "support/app_run_program.h"
#include "support/engine_dng_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using desktop::Command;
using desktoptest::DesktopBench;
using desktoptest::touchFile;
using testsupport::TempFolder;

// The input folder: a name of wide letters, longer than the progress line holds.
constexpr const char* kInputs = "Mountains_WWWMMMWWWMMM_Winter_Holidays_MMMWWWMMMWWW";

// `count` small DNGs in the input folder below `folder`, added to the window's list; the output folder
// chosen.
void prepareRun(DesktopBench& bench, const std::filesystem::path& folder, int count)
{
    std::filesystem::create_directories(folder / kInputs);
    std::filesystem::create_directories(folder / "out");
    QStringList files;
    for (int i = 0; i < count; ++i) {
        // Files are numbered from 100, so three files are photo100.dng to photo102.dng.
        const std::string path = (folder / kInputs / ("photo" + std::to_string(100 + i) + ".dng")).string();
        // Large enough that a file takes a few polls, so a close request meets a running worker.
        ASSERT_TRUE(fixtures::writeTestDng(path, {.width = 640, .height = 480}));
        files << QString::fromStdString(path);
    }
    bench.window->addFiles(files);
    // SelectOutputFolder takes this scripted answer and records a "folder" question, which later
    // tests count as the first question asked.
    bench.prompts.fileAnswers = {{QString::fromStdString((folder / "out").string())}};
    bench.window->dispatch(Command::SelectOutputFolder);
}

// Counts only .jpg files directly in the out folder, so outputs written to sub-folders, such as an
// added output's PNGs, are left out.
int outputCount(const std::filesystem::path& folder)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder / "out"))
        n += e.path().extension() == ".jpg" ? 1 : 0;
    return n;
}

// What a run's dialog showed, collected while it was open.
struct DialogWatch {
    QStringList titles;
    QString endTitle, endStatus;
    // -1 means the dialog never ended.
    int endBar = -1, barMax = -1;
    // ORed over every shown index, so a single enabled OK during the run makes it true.
    bool okEnabledBeforeEnd = false;
    // True if any shown file name was wider than its label's content area.
    bool nameOverran = false;
    bool okEnabledAtEnd = false;
    bool mainWindowBlocked = false;
};

void watch(desktop::MainWindow& w, DialogWatch& seen,
           const std::function<void(desktop::ConversionDialog*)>& onFirst = {})
{
    QObject::connect(
        &w, &desktop::MainWindow::conversionDialogOpened, &w, [&, onFirst](desktop::ConversionDialog* d) {
            QObject::connect(d, &QWidget::windowTitleChanged, d,
                             [&seen](const QString& t) { seen.titles << t; });
            // The first index shown may be past 1 when a small file converts within one poll.
            auto first = std::make_shared<bool>(true);
            QObject::connect(d, &desktop::ConversionDialog::indexShown, d, [&seen, d, onFirst, first](int) {
                seen.okEnabledBeforeEnd |= d->okButton()->isEnabled();
                // The shortened file name fits its line.
                const QLabel* line = d->findChild<QLabel*>();
                seen.nameOverran |=
                    line->fontMetrics().horizontalAdvance(line->text()) > line->contentsRect().width();
                if (*first && onFirst) onFirst(d);
                *first = false;
            });
            QObject::connect(d, &desktop::ConversionDialog::ended, d, [&seen, &w, d] {
                seen.endTitle = d->windowTitle();
                seen.endStatus = d->statusLine();
                seen.endBar = d->bar()->value();
                seen.barMax = d->bar()->maximum();
                seen.okEnabledAtEnd = d->okButton()->isEnabled();
                // The dialog must still be the active modal widget when it ends, so the main
                // window stays blocked until OK; the OK click is queued with a zero delay so it
                // happens after the ended handlers return, not inside the signal.
                seen.mainWindowBlocked = QApplication::activeModalWidget() == d;
                // The user reads the result and presses OK.
                QTimer::singleShot(0, d->okButton(), &QPushButton::click);
            });
        });
}

TEST(ConversionRun, WholeRunShowsProgressAndTheResult)
{
    TempFolder folder;
    DesktopBench bench;
    prepareRun(bench, folder.path(), 3);
    DialogWatch seen;
    watch(*bench.window, seen);
    bench.window->show();
    bench.window->dispatch(Command::Convert);

    // Small files may pass several at a time between two polls; at least one is shown on its way.
    ASSERT_FALSE(seen.titles.isEmpty());
    // The first recorded title may be for file 1, 2 or 3 of 3.
    EXPECT_TRUE(QRegularExpression(R"(^Converting \([123]/3\)$)").match(seen.titles.front()).hasMatch())
        << seen.titles.join('|').toStdString();
    EXPECT_EQ(seen.endTitle, "Conversion complete (3/3)");
    EXPECT_EQ(seen.endStatus, "Files converted: 3 of 3");
    // With three files the bar's range ends at 4, one step beyond the file count, and the bar must
    // reach it by the end.
    EXPECT_EQ(seen.barMax, 4);
    EXPECT_EQ(seen.endBar, 4);
    EXPECT_FALSE(seen.okEnabledBeforeEnd);
    EXPECT_FALSE(seen.nameOverran);
    EXPECT_TRUE(seen.okEnabledAtEnd);
    EXPECT_TRUE(seen.mainWindowBlocked);
    EXPECT_EQ(bench.window->statusText(), "Conversion complete");
    EXPECT_EQ(outputCount(folder.path()), 3);
    // The only question is the folder choice from prepareRun; a successful run asks nothing more.
    EXPECT_TRUE(bench.prompts.asked.size() == 1 && bench.prompts.asked[0].kind == "folder");
    // The run's output folder leads the history.
    EXPECT_EQ(bench.settings.file.recentOutFolders,
              (folder.path() / "out").string() + "/\t" + (folder.path() / kInputs).string() + "/");
}

TEST(ConversionRun, CancelAnsweredYesStopsAfterTheFileInHand)
{
    TempFolder folder;
    DesktopBench bench;
    // 24 files of 640 by 480 keep the worker busy long enough that the close at the first shown
    // index meets it running.
    prepareRun(bench, folder.path(), 24);
    bool heldWhileAsking = false;
    // whileAsking runs while the question is open and records whether the session's progress was
    // suspended at that moment.
    bench.prompts.whileAsking = [&] { heldWhileAsking = bench.session.progress.snapshot().suspended; };
    // Yes to the break question.
    bench.prompts.answers = {true};
    DialogWatch seen;
    watch(*bench.window, seen, [](desktop::ConversionDialog* d) { d->close(); });
    bench.window->dispatch(Command::Convert);

    // asked[0] is the folder choice made in prepareRun, so the break question is the second entry.
    ASSERT_EQ(bench.prompts.asked.size(), 2u);
    EXPECT_EQ(bench.prompts.asked[1].title, "Warning");
    EXPECT_EQ(bench.prompts.asked[1].text, "Do you want to break the conversion?");
    EXPECT_TRUE(heldWhileAsking);
    EXPECT_TRUE(seen.endTitle.startsWith("Conversion stopped (")) << seen.endTitle.toStdString();
    // The count inside the title depends on timing, so only its start and end are fixed.
    EXPECT_TRUE(seen.endTitle.endsWith("/24)"));
    EXPECT_EQ(seen.endStatus, "Conversion stopped");
    EXPECT_TRUE(seen.okEnabledAtEnd);
    EXPECT_EQ(bench.window->statusText(), "Conversion stopped");
    const int written = outputCount(folder.path());
    // The file in hand is finished, so at least one output exists, but the run stops before all 24
    // are done.
    EXPECT_GE(written, 1);
    EXPECT_LT(written, 24);
}

TEST(ConversionRun, CancelAnsweredNoRunsOn)
{
    TempFolder folder;
    DesktopBench bench;
    prepareRun(bench, folder.path(), 4);
    // No keeps the run going, so all four files are still converted.
    bench.prompts.answers = {false};
    DialogWatch seen;
    watch(*bench.window, seen, [](desktop::ConversionDialog* d) { d->close(); });
    bench.window->dispatch(Command::Convert);
    ASSERT_EQ(bench.prompts.asked.size(), 2u);
    EXPECT_EQ(seen.endTitle, "Conversion complete (4/4)");
    EXPECT_EQ(seen.endStatus, "Files converted: 4 of 4");
    EXPECT_EQ(outputCount(folder.path()), 4);
}

TEST(ConversionRun, ChecksRunInOrderWithTheirMessages)
{
    TempFolder folder;
    // A file cut to 0 bytes, used as a watermark image that cannot be loaded.
    const std::string emptyImage = touchFile(folder.path() / "x.nef");
    std::filesystem::resize_file(emptyImage, 0);
    struct Case {
        const char* name;
        bool files;
        std::string outputFolder; // "" none; "out" the prepared one
        // Applied to the settings the bench is built with; an empty function leaves them
        // unchanged.
        std::function<void(settings::ConversionSettings&)> adjust;
        QString message;
        QString status; // the status bar afterwards
    };
    const std::string missing = (folder.path() / "missing").string();
    // Each case must raise exactly one refusal; after the three watermark cases the status is
    // still "Preparing...", while the others end with "Conversion stopped".
    const Case cases[] = {
        {"no files",
         false,
         "out",
         {},
         "No input file(s) found. Please, add valid file(s) and try again!",
         "Conversion stopped"},
        {"no output folder",
         true,
         "",
         {},
         "The output folder's field is empty. Please, select existed output folder and try again!",
         "Conversion stopped"},
        {"output folder gone",
         true,
         missing,
         {},
         QString::fromStdString("The following output folder is invalid or doesn't exist:\n" + missing +
                                "\n\nPlease, correct the output path and try again!"),
         "Conversion stopped"},
        {"resize width 0", true, "out",
         [](auto& s) {
             s.transform.doImageResize = true;
             // With width and height both 0 the width is what gets reported, so the width is
             // checked first.
             s.transform.imageWidth = 0;
             s.transform.imageHeight = 0;
         },
         "Invalid resize width value!", "Conversion stopped"},
        {"resize height 0", true, "out",
         [](auto& s) {
             s.transform.doImageResize = true;
             s.transform.imageWidth = 800;
             s.transform.imageHeight = 0;
             // A 0 height is refused even with the aspect ratio kept.
             s.transform.keepAspectRatio = true;
         },
         "Invalid resize height value!", "Conversion stopped"},
        {"a setting the console checks too", true, "out", [](auto& s) { s.output.jpgQuality = 0; },
         "Invalid jpg-quality value", "Conversion stopped"},
        {"watermark font", true, "out",
         [](auto& s) {
             s.watermark.doWatermark = settings::WatermarkKind::Text;
             s.watermark.font = "No Such Face Anywhere";
         },
         "Unable to load selected font for a watermark: No Such Face Anywhere", "Preparing..."},
        {"watermark image empty", true, "out",
         [](auto& s) {
             s.watermark.doWatermark = settings::WatermarkKind::Image;
             s.watermark.image = "";
         },
         "Selected watermark image is invalid/empty!", "Preparing..."},
        {"watermark image of 0 bytes", true, "out",
         [emptyImage](auto& s) {
             s.watermark.doWatermark = settings::WatermarkKind::Image;
             s.watermark.image = emptyImage;
         },
         QString::fromStdString("Unable to load selected file as a watermark image: " + emptyImage),
         "Preparing..."},
        // An added output is checked as the run's own, and named in the refusal.
        {"added output", true, "out",
         [](auto& s) {
             // The recipe's values are given as setting names with text values, and its refusal is
             // the run's own message wrapped with the output's name.
             s.recipes = {
                 {"Web", "", {{"Do Image Resize", "1"}, {"Image Width", "0"}, {"Image Height", "0"}}}};
         },
         "The added output \"Web\" cannot be made:\nInvalid resize width value!", "Conversion stopped"},
        {"added output leaving the folder", true, "out",
         [](auto& s) {
             // A sub-folder of "../up" points above the output folder and is refused by the
             // output's name.
             s.recipes = {{"Up", "../up", {}}};
         },
         "The added output \"Up\" cannot be made:\nThe sub-folder \"../up\" leaves the output folder.",
         "Conversion stopped"},
    };
    std::filesystem::create_directories(folder.path() / "out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bench for each case, built with that case's settings.
        DesktopBench bench(c.adjust);
        if (c.files) bench.window->addFiles({QString::fromStdString(touchFile(folder.path() / "in/a.nef"))});
        const std::string out = c.outputFolder == "out" ? (folder.path() / "out").string() : c.outputFolder;
        QComboBox* box = bench.window->outputFolderBox();
        // The box is left with one entry, empty, missing or the prepared folder, so Convert reads
        // exactly that path.
        box->clear();
        box->addItem(QString::fromStdString(out));
        box->setCurrentIndex(0);
        // Clearing here means only the question raised by Convert is counted.
        bench.prompts.asked.clear();
        bench.window->dispatch(Command::Convert);
        ASSERT_EQ(bench.prompts.asked.size(), 1u);
        EXPECT_EQ(bench.prompts.asked[0].title, "Warning");
        EXPECT_EQ(bench.prompts.asked[0].text, c.message);
        EXPECT_EQ(bench.window->statusText(), c.status);
    }
}

TEST(ConversionRun, DroppedFolderOfRealSamples)
{
    const std::filesystem::path samples = std::filesystem::path(PIXELVANE_SAMPLES_DIR) / "raw";
    std::error_code ec;
    // The samples are looked for under a directory fixed at build time; without them the test is
    // skipped rather than failed.
    if (!std::filesystem::is_directory(samples, ec)) GTEST_SKIP() << "no samples at " << samples;
    const std::string folder = std::filesystem::canonical(samples).string();
    TempFolder out;
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    // Set to 0 for this test and, being static, for any later test in the same process.
    desktop::TaskProgressWindow::s_lingerMs = 0;
    w.show();

    ASSERT_TRUE(desktoptest::dropUrls(w, {QUrl::fromLocalFile(QString::fromStdString(folder))}));
    // Waits up to 30000 ms for the import to report that it is complete.
    ASSERT_TRUE(desktoptest::waitUntil([&] { return w.statusText().startsWith("Import complete"); }, 30000));
    const int files = w.rows()->rowCount();
    ASSERT_GT(files, 0);
    EXPECT_EQ(w.statusText(), QString("Import complete, new files added: %1").arg(files));

    // A separate temporary output folder, so the count below sees only this run's JPEGs.
    bench.prompts.fileAnswers = {{QString::fromStdString(out.path().string())}};
    w.dispatch(Command::SelectOutputFolder);
    DialogWatch seen;
    watch(w, seen);
    w.dispatch(Command::Convert);
    EXPECT_EQ(seen.endTitle, QString("Conversion complete (%1/%1)").arg(files));
    int written = 0;
    for (const auto& e : std::filesystem::directory_iterator(out.path()))
        written += e.path().extension() == ".jpg" ? 1 : 0;
    // The written count comes from the folder and the total from the imported rows.
    EXPECT_EQ(seen.endStatus, QString("Files converted: %1 of %2").arg(written).arg(files));
    EXPECT_GE(written,
              files - 1); // the samples all decode; a stray unreadable one would only count as failed
}

} // namespace

TEST(ConversionRun, AddedOutputsComeFromTheSameDecode)
{
    // The run's own JPEG and a small PNG in a sub-folder, from one decode per file; each row names
    // both outputs and the counts are of files.
    TempFolder folder;
    // The adjust function builds the settings of a new recipe with sub-folder "small" and no name,
    // edits a copy, and keeps that recipe as the only added output.
    DesktopBench bench([](settings::ConversionSettings& s) {
        settings::RecipeSettings small{"", "small", {}}; // named as a new output is
        settings::ConversionSettings edited = settings::settingsOfRecipe(s, small);
        edited.output.format = "png";
        edited.transform.doImageResize = true;
        edited.transform.imageWidth = 100;
        edited.transform.imageHeight = 100;
        edited.transform.keepAspectRatio = true;
        edited.advanced.filenameMask = "%filename%_small.%ext%";
        // takeRecipeValues stores the edited values into small, so the recipe carries the PNG
        // format, the resize and the name mask.
        settings::takeRecipeValues(small, s, edited);
        s.recipes = {small};
    });
    prepareRun(bench, folder.path(), 2);
    DialogWatch seen;
    watch(*bench.window, seen);
    // decodeCount is a running total, so the difference is this run's decodes; 2 for two files
    // means one decode served both outputs of each file.
    const std::uint64_t decodesBefore = engine::decodeCount();
    bench.window->dispatch(Command::Convert);

    EXPECT_EQ(engine::decodeCount() - decodesBefore, 2u);
    EXPECT_EQ(seen.endStatus, "Files converted: 2 of 2");
    // Only the two JPEGs count here; the PNGs were written to out/small.
    EXPECT_EQ(outputCount(folder.path()), 2);
    for (const char* name : {"photo100", "photo101"}) {
        const QImage small(
            QString::fromStdString((folder.path() / "out/small" / name).string() + "_small.png"));
        // 640 by 480 fitted into 100 by 100 with the aspect ratio kept gives 100 by 75.
        EXPECT_EQ(small.width(), 100) << name;
        EXPECT_EQ(small.height(), 75) << name;
    }
    desktop::FileRowsModel& rows = *bench.window->rows();
    ASSERT_EQ(rows.rowCount(), 2);
    const QString detail =
        rows.data(rows.index(0, desktop::FileRowsModel::StatusColumn), Qt::ToolTipRole).toString();
    // The row's tool tip names the main output first, then the added output on its own line as
    // Output 1.
    EXPECT_TRUE(detail.startsWith(QStringLiteral("photo100.jpg, "))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QStringLiteral("\nOutput 1: photo100_small.png, "))) << detail.toStdString();
    // Both rows must show the same status text, as each file gave both outputs.
    EXPECT_EQ(rows.statusText(0), bench.window->rows()->statusText(1));
}
