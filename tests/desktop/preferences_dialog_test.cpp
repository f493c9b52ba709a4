/*
 * Drives the preferences dialog end to end through the main window: each test builds a PrefsBench
 * whose settings file sits in a temporary folder, dispatches a command that opens the dialog, acts
 * on its controls from inside the dialog's event loop, then checks the settings record, the
 * written config.ini and the window. Controls are found by accessible name and by visibility to
 * the dialog, so the shown page (and chosen panel) decides which of several same-named controls
 * answers. Colour, font and file choosers and yes/no prompts are replaced by injected callbacks
 * and queued answers, so no real chooser opens. Later tests cover icon sets packed as zips, output
 * recipes, keyboard accept and cancel, screen-reader labels and fitting on the screen.
 */
#include "desktop_fixtures.h"
#include "settings/vocabulary.h"

#include "desktop/preferences_dialog.h"
#include "settings/settings_file.h"
#include "support/app_run_program.h"
#include "support/engine_dng_fixture.h"
#include "support/zip_fixture.h"

#include "desktop/progress_windows.h"
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using desktop::Command;
using desktop::PreferencesDialog;
using desktoptest::DesktopBench;
using testsupport::TempFolder;

// Reads the whole file as bytes, so the "\r\n" line ends survive for exact comparisons with
// settingsFileText; a file that does not exist yields an empty string rather than an error.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A bench whose settings file lives in a temporary folder.
struct PrefsBench {
    // Declaration order matters: temp is built before bench, whose adjuster reads temp's path, and
    // ini names the same file the bench is told to save to.
    TempFolder temp;
    std::filesystem::path ini = temp.path() / "config.ini";
    DesktopBench bench;

    // The adjuster sets settingsPath first, then applies the caller's changes, then recomputes the
    // colour-correction flag so it matches the adjusted values; the Gamma edit later relies on
    // doImageColorCorrection following a changed gamma.
    explicit PrefsBench(const std::function<void(settings::ConversionSettings&)>& adjust = {})
        : bench([&](settings::ConversionSettings& s) {
              s.settingsPath = (temp.path() / "config.ini").string();
              if (adjust) adjust(s);
              settings::updateColorCorrectionFlag(s);
          })
    {
    }

    // Dispatches `command` and runs `act` inside the open dialog; `act` ends it (OK, Cancel...).
    // False when no dialog opened.
    bool run(Command command, const std::function<void(PreferencesDialog&)>& act)
    {
        // Set by the signal handler; stays false when the window refuses to open the dialog, which
        // is what run reports.
        bool opened = false;
        const QMetaObject::Connection c =
            QObject::connect(bench.window.get(), &desktop::MainWindow::preferencesOpened, bench.window.get(),
                             [&](PreferencesDialog* d) {
                                 opened = true;
                                 // The zero-delay timer defers act until events are processed
                                 // inside the open dialog, instead of acting from within the
                                 // signal before the dialog runs; with d as the timer's context
                                 // the call is dropped if the dialog is gone first.
                                 QTimer::singleShot(0, d, [d, &act] {
                                     act(*d);
                                     if (d->isVisible()) d->reject(); // a step that left it open: close it
                                 });
                             });
        bench.window->dispatch(command);
        // Disconnecting keeps a later dispatch in the same test from firing this handler, which
        // holds references to this call's locals `opened` and `act`.
        QObject::disconnect(c);
        return opened;
    }
};

// The control of `type` on the shown page (and shown panel) whose accessible name is `name`.
template <class T> T* control(PreferencesDialog& d, const QString& name, int nth = 0)
{
    // Only children visible to the dialog count, so a name used on two pages (such as "Image
    // Width:" on Input and Transform) resolves to the one on the shown page; nth counts down over
    // matches only, so nth = 1 returns the second visible match, and nullptr comes back when there
    // are fewer.
    for (T* w : d.findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(&d) && nth-- == 0) return w;
    return nullptr;
}

// The row's label with that text on the shown page.
QLabel* label(PreferencesDialog& d, const QString& text)
{
    // The text must match exactly, colon included, and it is the label's buddy whose visibility is
    // checked, so labels of hidden rows and labels without a buddy are skipped.
    for (QLabel* l : d.findChildren<QLabel*>())
        if (l->text() == text && l->buddy() && l->buddy()->isVisibleTo(&d)) return l;
    return nullptr;
}

void press(PreferencesDialog& d, const char* button)
{
    // Buttons are looked up by object name ("ok", "cancel", "defaults"), not by the text shown on
    // them.
    d.findChild<QPushButton*>(QString::fromLatin1(button))->click();
}

TEST(PreferencesDialog, OpensAtTheOutputPageForFormatOptionsAndAtGeneralForPreferences)
{
    // The Output Format Options command opens at the Output page (row 3 of the ten), Preferences
    // at General (row 0).
    PrefsBench p;
    QString title;
    int row = -1;
    QString windowTitle;
    ASSERT_TRUE(p.run(Command::OutputFormatOptions, [&](PreferencesDialog& d) {
        title = d.titleText();
        row = d.pageSelector()->currentRow();
        windowTitle = d.windowTitle();
        EXPECT_TRUE(d.isModal());
        EXPECT_EQ(d.pageSelector()->count(), 10);
        QStringList names;
        for (int i = 0; i < d.pageSelector()->count(); ++i)
            names << d.pageSelector()->item(i)->text();
        EXPECT_EQ(names.join(','),
                  "General,Interface,Input,Output,Transform,Adjustment,Frame,Watermark,Advanced,Outputs");
        // Selecting row 6 in the page list moves both the title and currentPage, showing the list
        // and the page stack stay in step.
        d.pageSelector()->setCurrentRow(6);
        EXPECT_EQ(d.titleText(), "Frame");
        EXPECT_EQ(d.currentPage(), 6);
        // With ten pages the valid indices run 0 to 9, so 10 is one past the end and the page
        // stays at 6.
        d.showPage(10); // no such page: nothing changes
        EXPECT_EQ(d.currentPage(), 6);
        QTest::keyClick(&d, Qt::Key_Escape);
    }));
    EXPECT_EQ(title, "Output");
    EXPECT_EQ(row, 3);
    EXPECT_EQ(windowTitle, "Preferences...");
    // preferencesStartPage stays 0 after opening at Output, so that start page applies to that one
    // opening only.
    EXPECT_EQ(p.bench.session.preferencesStartPage, 0);
    EXPECT_FALSE(std::filesystem::exists(p.ini)); // Escape is Cancel: nothing saved

    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        title = d.titleText();
        row = d.pageSelector()->currentRow();
        press(d, "cancel");
    }));
    EXPECT_EQ(title, "General");
    EXPECT_EQ(row, 0);
}

TEST(PreferencesDialog, DoesNotOpenWhileAProgressWindowIsOpen)
{
    PrefsBench p;
    // Any visible child dialog of the main window is enough to keep both commands from opening
    // preferences; the act lambdas in the next two calls never run.
    auto* busy = new QDialog(p.bench.window.get()); // stands for the conversion's progress window
    busy->show();
    EXPECT_FALSE(p.run(Command::Preferences, [](PreferencesDialog& d) { d.reject(); }));
    EXPECT_FALSE(p.run(Command::OutputFormatOptions, [](PreferencesDialog& d) { d.reject(); }));
    // Once the blocking dialog is gone the same command opens normally, so the refusal depends on
    // the open dialog and not on an earlier refusal.
    delete busy;
    EXPECT_TRUE(p.run(Command::Preferences, [](PreferencesDialog& d) { d.reject(); }));
}

// Values at the ends of their ranges and away from the defaults in every group.
void unusual(settings::ConversionSettings& s)
{
    // Every group gets values off their defaults, so an OK that silently rewrote any control's
    // value would change the record and fail the comparison below.
    s.general.updateRange = settings::UpdateRange::Never;
    s.general.saveWindowPosition = false;
    s.interface.uiSize = settings::UiSize::Huge;
    s.input.rawLoadAs = settings::RawLoadAs::Rgb48;
    s.input.rawHeaderSize = 123;
    s.input.rawImageWidth = 4000;
    s.input.rawImageHeight = 3000;
    s.input.rawToneMapping = settings::RawToneMapping::Fattal;
    s.input.gifFrameLoading = settings::FrameLoading::Last;
    s.output.jpgQuality = 1;
    s.output.jpgChroma = settings::JpegChroma::High;
    s.output.jpgSaveAs = settings::JpegSaveAs::Progressive;
    s.output.jpgBpp = 24;
    s.output.pngCompression = settings::PngCompression::Zlib9;
    s.output.pngInterlaced = true;
    s.output.tiffCompression = settings::TiffCompression::LogLuv;
    s.output.tiffColorModel = settings::TiffColorModel::Cmyk;
    s.output.bmpBpp = 8;
    s.transform.doImageRotation = true;
    s.transform.imageRotationType = settings::RotationType::Advanced;
    s.transform.imageRotation = 360;
    s.transform.imageRotationBackColor = "123ABC"; // not a named colour
    s.transform.doImageResize = true;
    s.transform.imageWidth = 50;
    s.transform.imageWidthUnit = settings::SizeUnit::Percent;
    s.transform.imageHeight = 70;
    s.transform.imageHeightUnit = settings::SizeUnit::Percent;
    s.transform.keepAspectRatio = false;
    s.transform.imageResizeType = settings::ResizeType::LargeImagesOnly;
    s.transform.imageResizeAlgorithm = settings::ResizeAlgorithm::Lanczos;
    s.transform.doImageFlipHorizontal = true;
    s.transform.doImageFlipVertical = true;
    s.adjustment.imageBrightness = -100;
    s.adjustment.imageContrast = 100;
    s.adjustment.imageGamma = 0.01f;
    s.adjustment.imageInvert = true;
    s.adjustment.doImageGreyscale = true;
    s.adjustment.doImageThreshold = true;
    s.adjustment.imageThreshold = 255;
    s.frame.doFrame = settings::FrameKind::Solid;
    s.frame.solidLeft = 1;
    s.frame.solidRight = 2;
    s.frame.solidTop = 3;
    s.frame.solidBottom = 4;
    s.frame.solidLeftColor = "FF0000";
    s.frame.solidRightColor = "00FF00";
    s.frame.solidTopColor = "0000FF";
    s.frame.solidBottomColor = "ABCDEF";
    s.frame.solidOpacity = 1;
    s.watermark.doWatermark = settings::WatermarkKind::Image;
    s.watermark.text = "(c) me";
    s.watermark.fonts = "Arial,Tahoma,Verdana";
    s.watermark.font = "Tahoma";
    s.watermark.fontSize = 99;
    s.watermark.fontLeading = 7;
    s.watermark.fontColor = "FF8000";
    s.watermark.fontStyle = settings::FontStyle::BoldItalic;
    s.watermark.fontEffect = settings::FontEffect::Strikethrough;
    s.watermark.textAntialiasing = true;
    s.watermark.textAlignment = settings::TextAlignment::Right;
    s.watermark.textPadding = 5;
    s.watermark.textOpacity = 1;
    s.watermark.backColor = "8000FF";
    s.watermark.backOpacity = 255;
    s.watermark.textPlacement.boundary = settings::Boundary::Frame;
    s.watermark.textPlacement.position = settings::OverlayAnchor::TopLeft;
    s.watermark.textPlacement.xOffset = 0;
    s.watermark.textPlacement.yOffset = 99;
    s.watermark.textPlacement.rotation = 360;
    s.watermark.image = "/tmp/mark.png";
    s.watermark.imageGreyscale = true;
    s.watermark.imageOpacity = 1;
    s.watermark.imagePlacement.boundary = settings::Boundary::Frame;
    s.watermark.imagePlacement.position = settings::OverlayAnchor::MiddleCenter;
    s.watermark.imagePlacement.xOffset = 3;
    s.watermark.imagePlacement.yOffset = 4;
    s.watermark.imagePlacement.rotation = 90;
    s.advanced.filenameMask = "%filename%_x.%ext%";
    s.advanced.fileTimestamp = settings::Timestamp::Custom;
    s.advanced.customTimestamp = 1700000000;
    s.advanced.outFoldersHistory = settings::FoldersHistory::CleanOnExit;
    s.advanced.outFoldersNumber = 50;
    s.advanced.keepSubfolders = false;
    s.advanced.threads = 200; // beyond the box: kept while the box is left alone
    s.advanced.fastDownscale = true;
}

TEST(PreferencesDialog, OkWithoutEditsKeepsEveryFieldAndSavesTheRecord)
{
    // Three starting records: the defaults, the unusual values, and the unusual values with the
    // opposite ends of gamma, brightness and contrast plus a text watermark, so each end of each
    // range passes through the controls once.
    for (const auto& adjust : std::vector<std::function<void(settings::ConversionSettings&)>>{
             [](settings::ConversionSettings&) {}, unusual,
             [](settings::ConversionSettings& s) {
                 unusual(s);
                 s.adjustment.imageGamma = 9.99f;
                 s.adjustment.imageBrightness = 100;
                 s.adjustment.imageContrast = -100;
                 s.watermark.doWatermark = settings::WatermarkKind::Text;
             }}) {
        PrefsBench p(adjust);
        const settings::ConversionSettings before = p.bench.settings;
        ASSERT_TRUE(p.run(Command::Preferences, [](PreferencesDialog& d) { press(d, "ok"); }));
        // The whole-record comparison is backed by two single-field checks, gamma (a float shown
        // with two decimals) and the rotation colour (a code not among the named colours), so a
        // failure names those fields directly.
        EXPECT_TRUE(p.bench.settings == before);
        EXPECT_EQ(p.bench.settings.adjustment.imageGamma, before.adjustment.imageGamma);
        EXPECT_EQ(p.bench.settings.transform.imageRotationBackColor, before.transform.imageRotationBackColor);
        // OK always writes the file, even with no edits, and its text is exactly what
        // settingsFileText makes of the record.
        EXPECT_EQ(readFile(p.ini), settings::settingsFileText(p.bench.settings));
    }
}

// One edit of one control and what it must leave in the record.
struct Edit {
    // Index of the page to show before the edit; the accessible name picks the control on that
    // page.
    int page;
    const char* name;
    std::function<void(PreferencesDialog&, const QString&)> change;
    // Tested after OK against the record the window kept; each predicate checks only its own
    // field.
    std::function<bool(const settings::ConversionSettings&)> holds;
};

// Wraps a typed action into an Edit step that finds its control by name; the ASSERT_NE inside the
// lambda only ends this one step, so the remaining edits still run and report.
template <class T> std::function<void(PreferencesDialog&, const QString&)> with(std::function<void(T*)> f)
{
    return [f](PreferencesDialog& d, const QString& name) {
        T* w = control<T>(d, name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        f(w);
    };
}

// All the edits are made in one dialog session and a single OK; each predicate then checks its
// field and the file is read back and compared with the record.
TEST(PreferencesDialog, EveryKindOfControlReachesTheRecordAndTheFileOnOk)
{
    using S = const settings::ConversionSettings&;
    // Examples of how typed text becomes a value: "12ab" keeps its leading digits as 12, an empty
    // field stores 0, and the watermark text drops every space, tab and line end, so "  two\twords
    // \n" becomes "twowords".
    const std::vector<Edit> edits = {
#ifndef PIXELVANE_NO_UPDATE_CHECK
        {0, "Check for Updates:", with<QComboBox>([](auto* c) { c->setCurrentIndex(0); }),
         [](S s) { return s.general.updateRange == settings::UpdateRange::Day; }},
#endif
        {0, "Save Window's Coords:", with<QCheckBox>([](auto* c) { c->setChecked(false); }),
         [](S s) { return !s.general.saveWindowPosition; }},
        {1, "Icon Size:", with<QComboBox>([](auto* c) { c->setCurrentIndex(0); }),
         [](S s) { return s.interface.uiSize == settings::UiSize::Small; }},
        {2, "Load As:", with<QComboBox>([](auto* c) { c->setCurrentIndex(1); }),
         [](S s) { return s.input.rawLoadAs == settings::RawLoadAs::RawBits8; }},
        {2, "Header Size:", with<QLineEdit>([](auto* c) { c->setText("4096"); }),
         [](S s) { return s.input.rawHeaderSize == 4096; }},
        {2, "Image Width:", with<QLineEdit>([](auto* c) { c->setText(""); }), // empty reads as 0
         [](S s) { return s.input.rawImageWidth == 0; }},
        {2, "Image Height:", with<QLineEdit>([](auto* c) { c->setText("12ab"); }),
         [](S s) { return s.input.rawImageHeight == 12; }},
        {3, "Bits Per Pixel:", with<QComboBox>([](auto* c) { c->setCurrentIndex(c->count() - 1); }),
         [](S s) { return s.output.jpgBpp == 24; }},
        {3, "Image Quality:", with<QSpinBox>([](auto* c) { c->setValue(100); }),
         [](S s) { return s.output.jpgQuality == 100; }},
        {3, "Chroma Subsampling:", with<QComboBox>([](auto* c) { c->setCurrentIndex(2); }),
         [](S s) { return s.output.jpgChroma == settings::JpegChroma::Medium; }},
        {4, "Image Rotation:", with<QCheckBox>([](auto* c) { c->setChecked(true); }),
         [](S s) { return s.transform.doImageRotation; }},
        {4, "Rotation Angle:", with<QSlider>([](auto* c) { c->setValue(270); }),
         [](S s) { return s.transform.imageRotation == 270; }},
        {4, "Image Width:", with<QComboBox>([](auto* c) { c->setCurrentIndex(1); }), // its unit list
         [](S s) { return s.transform.imageWidthUnit == settings::SizeUnit::Percent; }},
        {5, "Image Brightness:", with<QSpinBox>([](auto* c) { c->setValue(-100); }),
         [](S s) { return s.adjustment.imageBrightness == -100; }},
        {5, "Image Contrast:", with<QSlider>([](auto* c) { c->setValue(200); }),
         [](S s) { return s.adjustment.imageContrast == 100; }},
        {5, "Gamma Correction:", with<QDoubleSpinBox>([](auto* c) { c->setValue(1.234); }),
         [](S s) { return s.adjustment.imageGamma == 1.23f && s.adjustment.doImageColorCorrection; }},
        {6, "Frame:", with<QComboBox>([](auto* c) { c->setCurrentIndex(1); }),
         [](S s) { return s.frame.doFrame == settings::FrameKind::Solid; }},
        {6, "Opacity:", with<QSpinBox>([](auto* c) { c->setValue(1); }),
         [](S s) { return s.frame.solidOpacity == 1; }},
        {7, "Watermark:", with<QComboBox>([](auto* c) { c->setCurrentIndex(1); }),
         [](S s) { return s.watermark.doWatermark == settings::WatermarkKind::Text; }},
        {7, "Text:", with<QLineEdit>([](auto* c) { c->setText("  two\twords \n"); }),
         [](S s) { return s.watermark.text == "twowords"; }},
        {7, "Font Color:", with<QComboBox>([](auto* c) { c->setCurrentIndex(2); }),
         [](S s) { return s.watermark.fontColor == "FF0000"; }},
        {7, "Font:", with<QComboBox>([](auto* c) { c->setCurrentIndex(2); }),
         [](S s) { return s.watermark.font == "Verdana"; }},
        {8, "Filename Mask:", with<QLineEdit>([](auto* c) { c->setText("%filename%-s.%ext%"); }),
         [](S s) { return s.advanced.filenameMask == "%filename%-s.%ext%"; }},
        {8, "File Timestamp:", with<QComboBox>([](auto* c) { c->setCurrentIndex(2); }),
         [](S s) { return s.advanced.fileTimestamp == settings::Timestamp::Custom; }},
        {8, "Custom Timestamp:", with<QDateTimeEdit>([](auto* c) {
             // The contrast slider has its zero at 100, so setting it to 200 stores contrast 100;
             // gamma keeps two decimals, so 1.234 becomes 1.23 in the record.
             c->setDateTime(QDateTime(QDate(2024, 2, 29), QTime(13, 45), Qt::UTC));
         }),
         [](S s) { return s.advanced.customTimestamp == 1709214300; }},
        {8, "Output Folders Number:", with<QSpinBox>([](auto* c) { c->setValue(50); }),
         [](S s) { return s.advanced.outFoldersNumber == 50; }},
        {8, "Threads:", with<QSpinBox>([](auto* c) { c->setValue(3); }),
         [](S s) { return s.advanced.threads == 3; }},
        {8, "Fast Downscale:", with<QCheckBox>([](auto* c) { c->setChecked(true); }),
         [](S s) { return s.advanced.fastDownscale; }},
        {8, "Follow Links:", with<QCheckBox>([](auto* c) { c->setChecked(true); }),
         [](S s) { return s.advanced.followLinks; }},
        {8, "Keep Damaged Pictures:", with<QCheckBox>([](auto* c) { c->setChecked(true); }),
         [](S s) { return s.advanced.keepDamaged; }},
        {8, "Max Megapixels:", with<QSpinBox>([](auto* c) { c->setValue(400); }),
         [](S s) { return s.advanced.maxMegapixels == 400; }},
    };
    PrefsBench p;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        for (const Edit& e : edits) {
            // Shows the page first, because control() only sees controls visible on the shown
            // page.
            d.showPage(e.page);
            // The text panel must be showing for "Text:", "Font:" and "Font Color:" to be found;
            // setting this combo again is harmless for the "Watermark:" edit, which picks the same
            // entry.
            if (e.page == 7) control<QComboBox>(d, "Watermark:")->setCurrentIndex(1); // show the text panel
            e.change(d, QString::fromLatin1(e.name));
        }
        press(d, "ok");
    }));
    for (const Edit& e : edits)
        EXPECT_TRUE(e.holds(p.bench.settings)) << e.name;
    // The file holds what the record holds.
    settings::ConversionSettings reread;
    // The written file is loaded into a fresh record, which must load without error.
    ASSERT_TRUE(settings::loadSettings(reread, p.ini));
    // These two fields are copied from the kept record before comparing, so every other field of
    // reread comes from the file's text alone.
    reread.settingsPath = p.bench.settings.settingsPath;
    reread.file = p.bench.settings.file;
    EXPECT_TRUE(reread == p.bench.settings);
}

// Stored codes with no matching list entry: a position code beyond the list, a JPEG depth not
// offered, a colour not in Font Colors, and a font with an empty fonts list.
TEST(PreferencesDialog, OutOfRangeCodesShowNoEntryAndOkStoresWhatTheControlsShow)
{
    PrefsBench p([](settings::ConversionSettings& s) {
        // Code 12 is past the end of the Position list, so that combo shows no selection (index
        // -1).
        s.watermark.textPlacement.position = settings::valueOfCode<settings::OverlayAnchor>(12);
        s.output.jpgBpp = 12;             // not a depth JPEG offers
        s.watermark.fontColor = "123456"; // not in Font Colors
        s.watermark.fonts.clear();
        s.watermark.font = "Courier";
    });
    bool noPosition = false;
    // The dialog is opened and accepted without touching the affected controls, so every stored
    // value below comes from what the controls displayed.
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(7);
        control<QComboBox>(d, "Watermark:")->setCurrentIndex(1);
        noPosition = control<QComboBox>(d, "Position:")->currentIndex() == -1;
        press(d, "ok");
    }));
    EXPECT_TRUE(noPosition);
    // With no entry selected, OK stores the code for index -1 rather than keeping the original 12.
    EXPECT_EQ(p.bench.settings.watermark.textPlacement.position,
              settings::valueOfCode<settings::OverlayAnchor>(-1));
    // A depth the list lacks comes back as 0 after OK.
    EXPECT_EQ(p.bench.settings.output.jpgBpp, 0);
    EXPECT_EQ(p.bench.settings.watermark.fontColor, "000000"); // the list's first colour
    // An empty fonts list gains the stored font, so the font combo has something to show.
    EXPECT_EQ(p.bench.settings.watermark.fonts, "Courier");
    EXPECT_EQ(p.bench.settings.watermark.font, "Courier");
}

TEST(PreferencesDialog, CancelChangesNothingButColoursAddedByTheChooserStay)
{
    // Starts from the unusual record so the comparison after Cancel checks non-default values too.
    PrefsBench p(unusual);
    const settings::ConversionSettings before = p.bench.settings;
    QStringList names;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        // The colour chooser is replaced by a callback that always returns the same colour, so
        // both clicks below add or select that colour.
        d.chooseColour = [](QWidget*, const QColor&) -> std::optional<QColor> {
            return QColor(0x12, 0x34, 0x56);
        };
        d.showPage(7);
        control<QComboBox>(d, "Watermark:")->setCurrentIndex(1);
        control<QLineEdit>(d, "Text:")->setText("changed");
        control<QToolButton>(d, "Font Color:")->click();
        // The second click picks a colour already in the list, so it is selected and the count
        // stays at 10.
        control<QToolButton>(d, "Font Color:")->click(); // the same colour again: selected, not added twice
        QComboBox* colours = control<QComboBox>(d, "Font Color:");
        // Collects the last entry's text, the selected text and the entry count, joined below as
        // "Color #123456|Color #123456|10|White".
        names << colours->itemText(colours->count() - 1) << colours->currentText()
              << QString::number(colours->count());
        // The background chooser now returns white, which the list already holds, so it is
        // selected by its name "White" and nothing is added.
        d.chooseColour = [](QWidget*, const QColor&) -> std::optional<QColor> { return QColor(Qt::white); };
        control<QToolButton>(d, "Background Color:")->click(); // already listed
        names << control<QComboBox>(d, "Background Color:")->currentText();
        d.showPage(5);
        control<QSpinBox>(d, "Image Brightness:")->setValue(50);
        // Cancel discards the typed text and the brightness change but not the colour the chooser
        // added.
        press(d, "cancel");
    }));
    EXPECT_EQ(names.join('|'), "Color #123456|Color #123456|10|White");
    settings::ConversionSettings expected = before;
    // The only change Cancel keeps is the chooser's new colour appended to fontColors; no settings
    // file is written.
    expected.watermark.fontColors += ",123456";
    EXPECT_TRUE(p.bench.settings == expected);
    EXPECT_FALSE(std::filesystem::exists(p.ini));
}

TEST(PreferencesDialog, DefaultsAsksFirstAndOnYesResetsSavesAndCloses)
{
    PrefsBench p(unusual);
    // Answers are used in order: the first Defaults press is answered No, the second Yes.
    p.bench.prompts.answers = {false, true};
    bool openAfterNo = false;
    QString keptText;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(7);
        control<QComboBox>(d, "Watermark:")->setCurrentIndex(1);
        control<QLineEdit>(d, "Text:")->setText("kept");
        // Answered No: the dialog stays open and the typed "kept" is still in the field.
        press(d, "defaults"); // No
        openAfterNo = d.isVisible();
        keptText = control<QLineEdit>(d, "Text:")->text();
        // Answered Yes: the settings are reset, saved and the dialog closes, which ends run.
        press(d, "defaults"); // Yes
    }));
    EXPECT_TRUE(openAfterNo);
    EXPECT_EQ(keptText, "kept");
    ASSERT_EQ(p.bench.prompts.asked.size(), 2u);
    EXPECT_EQ(p.bench.prompts.asked[0].title, "Reset to Defaults");
    EXPECT_EQ(p.bench.prompts.asked[0].text,
              "Are you sure you want to reset all your settings to the default values?");
    // Quality 95, keep-proportions on and no watermark are the reset values, overwriting the
    // unusual ones.
    EXPECT_EQ(p.bench.settings.output.jpgQuality, 95);
    EXPECT_TRUE(p.bench.settings.transform.keepAspectRatio); // the desktop's defaults
    EXPECT_EQ(p.bench.settings.watermark.doWatermark, settings::WatermarkKind::None);
    // The reset keeps the bench's settings path, and the file written is exactly the reset
    // record's text.
    EXPECT_EQ(p.bench.settings.settingsPath, p.ini.string());
    EXPECT_EQ(readFile(p.ini), settings::settingsFileText(p.bench.settings));
    // The toolbar follows the reset icon size.
    EXPECT_EQ(p.bench.window->findChild<QToolBar*>()->iconSize().width(), 32);
}

// Each added format shows its own options; only what was changed reaches config.ini.
TEST(PreferencesDialog, OutputPanelsOfTheAddedFormats)
{
    // Opens at the Output page through the format-options command, where the output-format combo
    // lists six formats starting with JPG.
    PrefsBench p;
    ASSERT_TRUE(p.run(Command::OutputFormatOptions, [](PreferencesDialog& d) {
        auto* formats = control<QComboBox>(d, "Output Format:");
        ASSERT_NE(formats, nullptr);
        EXPECT_EQ(formats->count(), 6);
        EXPECT_NE(control<QCheckBox>(d, "Embed sRGB ICC Profile:"), nullptr); // JPG first
        // Switching format shows that format's own panel; AVIF's encoder speed starts at 8 and is
        // changed to 5.
        formats->setCurrentIndex(formats->findText("AVIF"));
        ASSERT_NE(control<QSpinBox>(d, "Encoder Speed:"), nullptr);
        EXPECT_EQ(control<QSpinBox>(d, "Encoder Speed:")->value(), 8);
        control<QSpinBox>(d, "Encoder Speed:")->setValue(5);
        formats->setCurrentIndex(formats->findText("TIF"));
        // Index 5 of the TIF compression list stores AdobeDeflate; the panel's value stays even
        // after another format is chosen.
        control<QComboBox>(d, "Compression:")->setCurrentIndex(5);
        // JXL is the last format chosen, so it becomes the stored output format; its effort shows
        // 4 and is left alone.
        formats->setCurrentIndex(formats->findText("JXL"));
        EXPECT_EQ(control<QSpinBox>(d, "Encoder Effort:")->value(), 4);
        ASSERT_NE(control<QCheckBox>(d, "Lossless:"), nullptr);
        control<QCheckBox>(d, "Lossless:")->setChecked(true);
        press(d, "ok");
    }));
    EXPECT_EQ(p.bench.settings.output.format, "jxl");
    EXPECT_EQ(p.bench.settings.output.avifSpeed, 5);
    EXPECT_TRUE(p.bench.settings.output.jxlLossless);
    EXPECT_EQ(p.bench.settings.output.tiffCompression, settings::TiffCompression::AdobeDeflate);
    const std::string ini = readFile(p.ini);
    // Changed values are written with their exact key and line end; the untouched WEBP options and
    // JXL effort leave no line in the file.
    EXPECT_NE(ini.find("AVIF Speed = 5\r\n"), std::string::npos);
    EXPECT_NE(ini.find("JXL Lossless = 1\r\n"), std::string::npos);
    EXPECT_EQ(ini.find("WEBP"), std::string::npos);
    EXPECT_EQ(ini.find("JXL Effort"), std::string::npos);
}

TEST(PreferencesDialog, AChangedIconSizeResizesTheToolbar)
{
    PrefsBench p;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(1);
        // Index 4 of the Icon Size list is Huge, which sets the toolbar's icons to 64 pixels after
        // OK.
        control<QComboBox>(d, "Icon Size:")->setCurrentIndex(4);
        press(d, "ok");
    }));
    EXPECT_EQ(p.bench.settings.interface.uiSize, settings::UiSize::Huge);
    EXPECT_EQ(p.bench.window->findChild<QToolBar*>()->iconSize().width(), 64);
    // iconChange is zero again after OK, so the window has handled the size change.
    EXPECT_EQ(p.bench.session.iconChange, 0); // acted on and cleared
}

TEST(PreferencesDialog, ChoosersFillTheirRows)
{
    // A text watermark with two fonts listed, so the font chooser's result must join that list.
    PrefsBench p([](settings::ConversionSettings& s) {
        s.watermark.doWatermark = settings::WatermarkKind::Text;
        s.watermark.fonts = "Arial,Tahoma";
        s.watermark.font = "Arial";
    });
    // The queued file answer is what the watermark image chooser returns later in this test.
    p.bench.prompts.fileAnswers = {{"/pictures/mark.png"}};
    QStringList seen;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        // The rotation's background colour: the swatch's code follows the chosen colour.
        d.chooseColour = [&](QWidget*, const QColor& initial) -> std::optional<QColor> {
            seen << initial.name();
            return QColor(0x12, 0xAB, 0xEF);
        };
        d.showPage(4);
        control<QCheckBox>(d, "Image Rotation:")->setChecked(true);
        // On the Transform page the background colour control is a push button paired with a line
        // edit that shows the chosen colour's code without '#', here "12ABEF".
        control<QPushButton>(d, "Background Color:")->click();
        seen << control<QLineEdit>(d, "Background Color:")->text();
        // A new font with a comma in its name joins the list without it; size and style follow.
        d.chooseFont = [&](QWidget*, const QFont& initial) -> std::optional<QFont> {
            seen << initial.family() + ' ' + QString::number(initial.pointSize());
            QFont f;
            f.setFamily(QStringLiteral("Odd, Font"));
            f.setPointSize(31);
            f.setBold(true);
            f.setItalic(true);
            return f;
        };
        d.showPage(7);
        // The font button fills three rows: the comma is dropped from the name ("Odd Font"), the
        // size field shows 31 and the style becomes Bold Italic.
        control<QToolButton>(d, "Font:")->click();
        seen << control<QComboBox>(d, "Font:")->currentText() << control<QLineEdit>(d, "Font Size:")->text()
             << control<QComboBox>(d, "Font Style:")->currentText();
        // Index 2 of the Watermark list shows the image panel, whose button asks for a file with
        // the title checked below.
        control<QComboBox>(d, "Watermark:")->setCurrentIndex(2);
        control<QToolButton>(d, "Image:")->click();
        press(d, "ok");
    }));
    EXPECT_EQ(seen.join('|'), "#000000|12ABEF|Arial 14|Odd Font|31|Bold Italic");
    const settings::WatermarkSettings& w = p.bench.settings.watermark;
    EXPECT_EQ(p.bench.settings.transform.imageRotationBackColor, "12ABEF");
    // The new font is appended to the fonts list and becomes the chosen font.
    EXPECT_EQ(w.fonts, "Arial,Tahoma,Odd Font");
    EXPECT_EQ(w.font, "Odd Font");
    EXPECT_EQ(w.fontSize, 31);
    EXPECT_EQ(w.fontStyle, settings::FontStyle::BoldItalic);
    EXPECT_EQ(w.image, "/pictures/mark.png");
    ASSERT_EQ(p.bench.prompts.asked.size(), 1u);
    EXPECT_EQ(p.bench.prompts.asked[0].title, "Select Watermark Image");
}

// A steering control's state and what it leaves enabled or visible.
struct Rule {
    // Page to show before applying steer; rules run in order on one dialog, so each starts from
    // the state the earlier ones left.
    int page;
    std::function<void(PreferencesDialog&)> steer;
    // Row labels whose label and buddy must both be enabled after steer; for disabled rows both
    // must be disabled.
    std::vector<const char*> enabled;
    std::vector<const char*> disabled;
};

TEST(PreferencesDialog, SteeringControlsEnableTheRowsTheyGovern)
{
    // Builders for the steer actions: one selects an index in a named combo, the other sets a
    // named check box.
    const auto combo = [](const char* name, int at) {
        return [name, at](PreferencesDialog& d) { control<QComboBox>(d, name)->setCurrentIndex(at); };
    };
    const auto check = [](const char* name, bool on) {
        return [name, on](PreferencesDialog& d) { control<QCheckBox>(d, name)->setChecked(on); };
    };
    // For Load As, indices 1 and 2 enable the raw header and size rows, indices 4 and 5 enable
    // only HDR tone mapping, and 0 and 3 enable none of the four.
    const std::vector<Rule> rules = {
        {2, combo("Load As:", 0), {}, {"Header Size:", "Image Width:", "Image Height:", "HDR Tone Mapping:"}},
        {2, combo("Load As:", 1), {"Header Size:", "Image Width:", "Image Height:"}, {"HDR Tone Mapping:"}},
        {2, combo("Load As:", 2), {"Header Size:", "Image Width:", "Image Height:"}, {"HDR Tone Mapping:"}},
        {2, combo("Load As:", 3), {}, {"Header Size:", "Image Width:", "Image Height:", "HDR Tone Mapping:"}},
        {2, combo("Load As:", 4), {"HDR Tone Mapping:"}, {"Header Size:", "Image Width:", "Image Height:"}},
        {2, combo("Load As:", 5), {"HDR Tone Mapping:"}, {"Header Size:", "Image Width:", "Image Height:"}},
        {4, check("Image Rotation:", true), {"Rotation Type:", "Rotation Angle:", "Background Color:"}, {}},
        {4,
         check("Image Rotation:", false),
         {"Flip Horizontal:"},
         {"Rotation Type:", "Rotation Angle:", "Background Color:"}},
        {4,
         check("Image Resize:", true),
         {"Image Width:", "Image Height:", "Keep Proportions:", "Resize Type:", "Resize Algorithm:"},
         {}},
        {4,
         check("Image Resize:", false),
         {"Flip Horizontal:", "Flip Vertical:"},
         {"Image Width:", "Image Height:", "Keep Proportions:", "Resize Type:", "Resize Algorithm:"}},
        {5, check("Image Threshold:", true), {"Threshold Level:"}, {}},
        {5, check("Image Threshold:", false), {}, {"Threshold Level:"}},
        {8, combo("File Timestamp:", 2), {"Custom Timestamp:"}, {}},
        {8, combo("File Timestamp:", 1), {}, {"Custom Timestamp:"}},
        {8, combo("File Timestamp:", 0), {}, {"Custom Timestamp:"}},
    };
    PrefsBench p;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        // SCOPED_TRACE with the rule's index tells which rule a failed check belongs to.
        for (std::size_t i = 0; i < rules.size(); ++i) {
            SCOPED_TRACE(i);
            const Rule& r = rules[i];
            d.showPage(r.page);
            r.steer(d);
            for (const char* name : r.enabled) {
                QLabel* l = label(d, QString::fromLatin1(name));
                ASSERT_NE(l, nullptr) << name;
                // Both the label and its buddy control are checked, so a row whose label and
                // control disagree fails.
                EXPECT_TRUE(l->isEnabled() && l->buddy()->isEnabled()) << name;
            }
            for (const char* name : r.disabled) {
                QLabel* l = label(d, QString::fromLatin1(name));
                ASSERT_NE(l, nullptr) << name;
                EXPECT_FALSE(l->isEnabled() || l->buddy()->isEnabled()) << name;
            }
        }
        press(d, "cancel");
    }));
}

TEST(PreferencesDialog, PanelsFollowTheirChoiceFromTheStart)
{
    // Filled with a solid frame and an image watermark: those panels show at once.
    PrefsBench p([](settings::ConversionSettings& s) {
        // A solid frame, an image watermark and threshold off are set before the dialog opens, so
        // the panels and rows must match these choices at once, not only after a change.
        s.frame.doFrame = settings::FrameKind::Solid;
        s.watermark.doWatermark = settings::WatermarkKind::Image;
        s.adjustment.doImageThreshold = false;
    });
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        const auto shown = [&d](const char* name) {
            // Panels are looked up by object name and checked for visibility relative to the
            // dialog, which works whether or not the dialog is on screen.
            return d.findChild<QScrollArea*>(name)->isVisibleTo(&d);
        };
        d.showPage(6);
        EXPECT_TRUE(shown("solidPanel"));
        control<QComboBox>(d, "Frame:")->setCurrentIndex(0);
        EXPECT_FALSE(shown("solidPanel"));
        d.showPage(7);
        EXPECT_FALSE(shown("textPanel"));
        EXPECT_TRUE(shown("imagePanel"));
        QComboBox* kind = control<QComboBox>(d, "Watermark:");
        // Index 0 hides both watermark panels; index 1 shows the text panel and hides the image
        // panel.
        kind->setCurrentIndex(0);
        EXPECT_FALSE(shown("textPanel") || shown("imagePanel"));
        kind->setCurrentIndex(1);
        EXPECT_TRUE(shown("textPanel"));
        EXPECT_FALSE(shown("imagePanel"));
        // The Scale rows stay hidden: the Size lists offer only "Fixed".
        EXPECT_EQ(label(d, "Scale:"), nullptr);
        d.showPage(5);
        // Threshold starts off, so its level row is already disabled when the page is first shown.
        EXPECT_FALSE(label(d, "Threshold Level:")->isEnabled());
        d.showPage(3); // the edition's one output format shows its panel
        // The Output page shows the JPEG panel at once, so its quality box is found without
        // choosing a format.
        EXPECT_NE(control<QSpinBox>(d, "Image Quality:"), nullptr);
        press(d, "cancel");
    }));
}

TEST(PreferencesDialog, PairedControlsFollowEachOther)
{
    PrefsBench p;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(5);
        // The brightness slider runs 0 to 200 with brightness 0 at 100, so the box's value is the
        // slider's value minus 100.
        QSlider* slider = control<QSlider>(d, "Image Brightness:");
        QSpinBox* spin = control<QSpinBox>(d, "Image Brightness:");
        EXPECT_EQ(slider->value(), 100); // brightness 0
        slider->setValue(0);
        EXPECT_EQ(spin->value(), -100);
        // 150 is past the box's maximum, so the box holds at 100 and the slider moves to its end,
        // 200.
        spin->setValue(150); // held at its end
        EXPECT_EQ(spin->value(), 100);
        EXPECT_EQ(slider->value(), 200);
        QSlider* gammaSlider = control<QSlider>(d, "Gamma Correction:");
        QDoubleSpinBox* gamma = control<QDoubleSpinBox>(d, "Gamma Correction:");
        // The gamma slider counts hundredths: 1.234 shows "1.23" and slider 123, 0.0 is raised to
        // 0.01 and 1, and 12.0 is held at 9.99 and 999.
        for (const auto& [typed, shown, at] :
             {std::tuple{1.234, "1.23", 123}, {0.0, "0.01", 1}, {12.0, "9.99", 999}}) {
            gamma->setValue(typed);
            EXPECT_EQ(gamma->text(), shown);
            EXPECT_EQ(gammaSlider->value(), at);
        }
        press(d, "cancel");
    }));
}

TEST(PreferencesDialog, TypedNumbersLeadTheSliderAndAreBroughtIntoRangeOnLeaving)
{
    PrefsBench p;
    // Types into the box as a user does: the text is replaced key by key.
    const auto type = [](QAbstractSpinBox* box, const QString& text) {
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
    };
    // Sends a focus-out event straight to the box, which makes it settle its typed text without
    // moving focus anywhere.
    const auto leave = [](QAbstractSpinBox* box) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(box, &out);
    };
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(5);
        QSpinBox* brightness = control<QSpinBox>(d, "Image Brightness:");
        QSlider* brightnessSlider = control<QSlider>(d, "Image Brightness:");
        QDoubleSpinBox* gamma = control<QDoubleSpinBox>(d, "Gamma Correction:");
        QSlider* gammaSlider = control<QSlider>(d, "Gamma Correction:");

        // Typing "150" passes through "1" (slider 101) and "15" (slider 115); "150" is beyond the
        // range, so the slider keeps 115 while the box still shows the typed text.
        type(brightness, "150");
        EXPECT_EQ(brightness->text(), "150") << "the box leads while typing";
        EXPECT_EQ(brightnessSlider->value(), 115) << "the slider followed the last value of the range";
        // On leaving, the box brings 150 into range as 100 and the slider follows to 200.
        leave(brightness);
        EXPECT_EQ(brightness->text(), "100");
        EXPECT_EQ(brightnessSlider->value(), 200);

        // Each gamma case lists the text typed, the text while typing, the text after leaving and
        // the slider value; "12" is shown as typed until leaving makes it 9.99, while "1.234"
        // never shows its third decimal.
        for (const auto& [typed, whileTyping, shown, at] : {std::tuple{"2.5", "2.5", "2.50", 250},
                                                            {"12", "12", "9.99", 999},
                                                            {"0", "0", "0.01", 1},
                                                            {"1.234", "1.23", "1.23", 123}}) {
            SCOPED_TRACE(typed);
            type(gamma, QString::fromLatin1(typed));
            EXPECT_EQ(gamma->text(), whileTyping);
            leave(gamma);
            EXPECT_EQ(gamma->text(), shown);
            EXPECT_EQ(gammaSlider->value(), at);
        }
        // Typed and not left: OK takes the value as leaving would.
        type(gamma, "2.5");
        type(brightness, "-250");
        press(d, "ok");
    }));
    EXPECT_FLOAT_EQ(p.bench.settings.adjustment.imageGamma, 2.5f);
    EXPECT_EQ(p.bench.settings.adjustment.imageBrightness, -100);
    const std::string ini = readFile(p.ini);
    // Gamma is written with six decimals in the file.
    EXPECT_NE(ini.find("Image Gamma = 2.500000\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Image Brightness = -100\r\n"), std::string::npos) << ini;
}

TEST(PreferencesDialog, EveryControlIsNamedAndEveryPageFitsItsLabels)
{
    PrefsBench p([](settings::ConversionSettings& s) {
        s.frame.doFrame = settings::FrameKind::Solid;
        s.watermark.doWatermark = settings::WatermarkKind::Text;
    });
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        // Shown on screen so that layout has run and label widths are real before measuring them.
        d.show();
        for (int page = 0; page < desktop::kPreferencesPageCount; ++page) {
            d.showPage(page);
            QApplication::processEvents();
            for (QWidget* w : d.findChildren<QWidget*>()) {
                // Skips hidden widgets, widgets that take no focus, and the inner line edits
                // belonging to spin boxes and combo boxes, which are named through their parent.
                if (!w->isVisibleTo(&d) || !w->focusPolicy() ||
                    qobject_cast<QAbstractSpinBox*>(w->parentWidget()) ||
                    qobject_cast<QComboBox*>(w->parentWidget()))
                    continue; // the line inside a spin box or list
                if (qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                    qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                    qobject_cast<QSlider*>(w)) {
                    // Inputs that are not buttons must carry an accessible name; check boxes and
                    // tool buttons need one too, while a push button may instead be named by its
                    // own text.
                    const bool named = !w->accessibleName().isEmpty() || !qobject_cast<QAbstractButton*>(w) ||
                                       !static_cast<QAbstractButton*>(w)->text().isEmpty();
                    EXPECT_TRUE(named && (!w->accessibleName().isEmpty() || qobject_cast<QPushButton*>(w)))
                        << page << " " << w->metaObject()->className();
                }
            }
            // Each visible row label with a buddy must fit its text in its contents rectangle, so
            // no label is cut short on any page.
            for (QLabel* l : d.findChildren<QLabel*>())
                if (l->isVisibleTo(&d) && l->buddy())
                    EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width())
                        << l->text().toStdString();
            // When the screenshot folder variable is set, each page is also saved as an image;
            // without it the test only checks.
            if (const char* folder = std::getenv("PIXELVANE_PREFS_SHOTS"))
                d.grab().save(QStringLiteral("%1/page%2.png").arg(QString::fromLocal8Bit(folder)).arg(page));
        }
        press(d, "cancel");
    }));
}

// Converts the listed files into `out` and presses OK at the end.
void convertInto(PrefsBench& p, const std::filesystem::path& out)
{
    // The folder is created first and its path queued as the answer for the output-folder chooser
    // that the next dispatch opens.
    std::filesystem::create_directories(out);
    p.bench.prompts.fileAnswers = {{QString::fromStdString(out.string())}};
    p.bench.window->dispatch(Command::SelectOutputFolder);
    const QMetaObject::Connection c =
        QObject::connect(p.bench.window.get(), &desktop::MainWindow::conversionDialogOpened,
                         p.bench.window.get(), [](desktop::ConversionDialog* d) {
                             // When the conversion ends, OK is clicked from a zero-delay timer
                             // with the button as context, so the dialog finishes its own handling
                             // of the end first.
                             QObject::connect(d, &desktop::ConversionDialog::ended, d, [d] {
                                 QTimer::singleShot(0, d->okButton(), &QPushButton::click);
                             });
                         });
    // The handler is removed after the conversion so later conversions in the same test are not
    // clicked twice.
    p.bench.window->dispatch(Command::Convert);
    QObject::disconnect(c);
}

// Mean absolute difference of the grey levels of two pictures inside `area`.
double difference(const QImage& a, const QImage& b, const QRect& area)
{
    // The area must lie inside both images and be non-empty; a 100 by 25 area divides the summed
    // grey differences by 2500.
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (area.width() * area.height());
}

TEST(PreferencesDialog, AConversionAfterOkUsesTheNewSettings)
{
    PrefsBench p;
    TempFolder work;
    const std::string input = (work.path() / "photo.dng").string();
    // A 640 by 480 raw input, converted once with the defaults before any change.
    ASSERT_TRUE(fixtures::writeTestDng(input, {.width = 640, .height = 480}));
    p.bench.window->addFiles({QString::fromStdString(input)});
    convertInto(p, work.path() / "before");

    // Output Format Options opens at the Output page, so the JPEG quality box is already visible
    // for the first change.
    ASSERT_TRUE(p.run(Command::OutputFormatOptions, [](PreferencesDialog& d) {
        control<QSpinBox>(d, "Image Quality:")->setValue(10);
        d.showPage(7);
        control<QComboBox>(d, "Watermark:")->setCurrentIndex(1);
        control<QLineEdit>(d, "Text:")->setText("WWWWWW");
        control<QLineEdit>(d, "Font Size:")->setText("40");
        // Full background opacity makes the text's box stand out from the photo in the corner
        // compared below.
        control<QSpinBox>(d, "Background Opacity:")->setValue(255);
        press(d, "ok");
    }));
    convertInto(p, work.path() / "after");

    const std::filesystem::path before = work.path() / "before" / "photo.jpg";
    const std::filesystem::path after = work.path() / "after" / "photo.jpg";
    ASSERT_TRUE(std::filesystem::exists(before));
    ASSERT_TRUE(std::filesystem::exists(after));
    // The same picture saved at quality 10 must give a smaller file than at the default quality.
    EXPECT_LT(std::filesystem::file_size(after), std::filesystem::file_size(before)); // quality 10
    const QImage a(QString::fromStdString(before.string()));
    const QImage b(QString::fromStdString(after.string()));
    ASSERT_EQ(a.size(), b.size());
    // The text stands in the bottom-right corner; the top-left differs only by the quality.
    const QRect corner(a.width() - 120, a.height() - 40, 100, 25);
    const QRect away(10, 10, 100, 25);
    // The corner must differ by more than four times the top-left difference plus 10 grey levels,
    // so quality loss alone cannot pass it.
    EXPECT_GT(difference(a, b, corner), 4 * difference(a, b, away) + 10);
}

} // namespace

namespace {

// The entries of a drop-down as shown.
QStringList entries(const QComboBox* box)
{
    // The items' texts in list order, including entries not currently selected.
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

unsigned centreColour(const QIcon& icon, int side)
{
    // Renders the icon at the given side and takes the centre pixel with alpha masked off; a null
    // image returns a fixed marker instead of a pixel value.
    const QImage image = icon.pixmap(side, side).toImage();
    return image.isNull() ? 0xDEAD : image.pixel(side / 2, side / 2) & 0xFFFFFF;
}

// A set named `name` whose New picture is `colour` at 16 and 32 pixels and `big` at 64.
testsupport::ZipEntries colourSet(const std::string& name, unsigned colour, unsigned big)
{
    using testsupport::solidPng;
    // The [Theme] section with its display name is added only for a non-empty name, giving sets
    // with and without a display name.
    std::string cfg = "[Icons]\r\nNew=doc\r\n";
    if (!name.empty()) cfg = "[Theme]\r\nName=" + name + "\r\n" + cfg;
    // The 16 and 32 pixel pictures share one colour while the 64 pixel one may differ, so a test
    // can tell which size was taken.
    return {{"theme.cfg", cfg},
            {"doc_16.png", solidPng(16, colour)},
            {"doc_32.png", solidPng(32, colour)},
            {"doc_64.png", solidPng(64, big)}};
}

TEST(PreferencesDialog, TheThemeListOffersTheSetsFoundAndOkAppliesTheChosenOne)
{
    TempFolder sets;
    const std::filesystem::path gfx = sets.path() / "gfx";
    std::filesystem::create_directories(gfx);
    // Four sets: b named Bee, A named Zed (with a different 64 pixel colour), c without a name,
    // and D named Dee.
    ASSERT_TRUE(testsupport::writeZip((gfx / "b.zip").string(), colourSet("Bee", 0xFF0000, 0xFF0000)));
    ASSERT_TRUE(testsupport::writeZip((gfx / "A.zip").string(), colourSet("Zed", 0x00FF00, 0x0000FF)));
    ASSERT_TRUE(testsupport::writeZip((gfx / "c.zip").string(), colourSet("", 0x000000, 0x000000)));
    ASSERT_TRUE(testsupport::writeZip((gfx / "D.zip").string(), colourSet("Dee", 0x000000, 0x000000)));
    // The stored theme "b" names the set by its file name without extension, not by its display
    // name.
    PrefsBench p([](settings::ConversionSettings& s) {
        s.interface.uiTheme = "b";
        s.interface.uiSize = settings::UiSize::Large;
    });
    desktop::Session& session = p.bench.session;
    // The scan runs over the gfx folder; applying the set before opening makes the menu icon show
    // b's colour at 16 pixels.
    session.iconSets = iconset::scanIconSets({gfx.string() + "/"});
    ASSERT_TRUE(desktop::applyIconSet(session.images, session.iconSets, session.icons, session.settings,
                                      {true, true, true}));
    desktop::MainWindow& w = *p.bench.window;
    w.refreshIcons({true, true, true});
    ASSERT_EQ(centreColour(w.action(Command::New)->icon(), 16), 0xFF0000u);

    // By file name ignoring letter case, under the display names; c has none and is left out.
    QStringList shown;
    QString selected;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(1);
        QComboBox* theme = control<QComboBox>(d, "Theme:");
        ASSERT_NE(theme, nullptr);
        shown = entries(theme);
        selected = theme->currentText();
        // Sorted by file name ignoring case (A, b, c, D), the list reads Zed, Bee, Dee, so index 0
        // is Zed.
        theme->setCurrentIndex(0); // Zed, the file A.zip
        press(d, "ok");
    }));
    EXPECT_EQ(shown, (QStringList{"Zed", "Bee", "Dee"}));
    EXPECT_EQ(selected, "Bee");
    // OK stores the chosen set's file name "A", not its display name "Zed", and writes it to the
    // file.
    EXPECT_EQ(session.settings.interface.uiTheme, "A");
    EXPECT_EQ(session.iconChange, 0); // acted on and cleared
    EXPECT_NE(readFile(p.ini).find("UI Theme = A\r\n"), std::string::npos);
    // The menus, the toolbar and the drop-downs show the new set.
    EXPECT_EQ(centreColour(w.action(Command::New)->icon(), 16), 0x00FF00u);
    EXPECT_EQ(centreColour(w.toolbarAction(Command::New)->icon(), 32), 0x00FF00u);
    EXPECT_EQ(centreColour(w.outputFormatBox()->itemIcon(0), 16), 0x00FF00u);

    // A new size alone: the toolbar takes the set's pictures of that size, the menus stay.
    const qint64 menuKey = w.action(Command::New)->icon().cacheKey();
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(1);
        EXPECT_EQ(control<QComboBox>(d, "Theme:")->currentText(), "Zed");
        control<QComboBox>(d, "Icon Size:")->setCurrentIndex(4);
        press(d, "ok");
    }));
    EXPECT_EQ(w.findChild<QToolBar*>("toolbar")->iconSize().width(), 64);
    // At 64 pixels the toolbar takes the set's big picture, whose colour differs from the 16 and
    // 32 pixel ones.
    EXPECT_EQ(centreColour(w.toolbarAction(Command::New)->icon(), 64), 0x0000FFu);
    EXPECT_EQ(w.action(Command::New)->icon().cacheKey(), menuKey);

    // Defaults: the reset name is no set, so the set found last is applied and named.
    p.bench.prompts.answers = {true};
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) { press(d, "defaults"); }));
    EXPECT_EQ(session.settings.interface.uiTheme, "D");
    EXPECT_EQ(centreColour(w.action(Command::New)->icon(), 16), 0x000000u);
}

TEST(PreferencesDialog, WithoutSetsToOfferOkKeepsTheStoredThemeName)
{
    // No set at all: the single entry "None". Sets without a display name: no entry.
    for (const bool unnamedSets : {false, true}) {
        SCOPED_TRACE(unnamedSets ? "sets without names" : "no sets");
        TempFolder sets;
        const std::filesystem::path gfx = sets.path() / "gfx";
        std::filesystem::create_directories(gfx);
        if (unnamedSets) {
            ASSERT_TRUE(testsupport::writeZip((gfx / "x.zip").string(), colourSet("", 0, 0)));
        }
        // A stored theme name that no scanned set matches; OK must keep it unchanged in the record
        // and the file.
        PrefsBench p([](settings::ConversionSettings& s) { s.interface.uiTheme = "handdrawn"; });
        p.bench.session.iconSets = iconset::scanIconSets({gfx.string() + "/"});
        QStringList shown;
        ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
            d.showPage(1);
            shown = entries(control<QComboBox>(d, "Theme:"));
            press(d, "ok");
        }));
        // An empty folder gives the single entry "None"; a folder of unnamed sets gives no entries
        // at all.
        EXPECT_EQ(shown, unnamedSets ? QStringList{} : QStringList{"None"});
        EXPECT_EQ(p.bench.settings.interface.uiTheme, "handdrawn");
        EXPECT_NE(readFile(p.ini).find("UI Theme = handdrawn\r\n"), std::string::npos);
    }
}

TEST(PreferencesDialog, ThreadsAndFastDownscaleOnTheAdvancedPage)
{
    PrefsBench p([](settings::ConversionSettings& s) {
        s.advanced.threads = 2;
        s.advanced.fastDownscale = false;
    });
    int threads = -1;
    bool fast = true;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(8);
        ASSERT_NE(label(d, "Threads:"), nullptr);
        ASSERT_NE(label(d, "Fast Downscale:"), nullptr);
        // Reads the box and check box as first shown, to prove the page starts from the stored 2
        // and false.
        QSpinBox* box = control<QSpinBox>(d, "Threads:");
        threads = box->value();
        fast = control<QCheckBox>(d, "Fast Downscale:")->isChecked();
        // 0 is the box's lowest value and is displayed as the word "Auto" instead of a number.
        box->setValue(0);
        EXPECT_EQ(box->text(), "Auto"); // 0: one per core
        control<QCheckBox>(d, "Fast Downscale:")->setChecked(true);
        press(d, "ok");
    }));
    EXPECT_EQ(threads, 2);
    EXPECT_FALSE(fast);
    EXPECT_EQ(p.bench.settings.advanced.threads, 0);
    EXPECT_TRUE(p.bench.settings.advanced.fastDownscale);
    const std::string file = readFile(p.ini);
    EXPECT_NE(file.find("Fast Downscale = 1\r\n"), std::string::npos);
    // Opened again, the page shows what was stored.
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(8);
        threads = control<QSpinBox>(d, "Threads:")->value();
        fast = control<QCheckBox>(d, "Fast Downscale:")->isChecked();
        press(d, "cancel");
    }));
    EXPECT_EQ(threads, 0);
    EXPECT_TRUE(fast);
}

} // namespace

// The control of `type` in `host` named `name` and not hidden below it.
template <class T> T* shownIn(QWidget& host, const QString& name)
{
    // Like control() without nth, but searching any host widget, such as the recipe editor dialog
    // that is not part of the preferences dialog.
    for (T* w : host.findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(&host)) return w;
    return nullptr;
}

TEST(PreferencesDialog, AnOutputAddedOnTheOutputsPageIsSavedWithWhatItChanges)
{
    PrefsBench p;
    QStringList entries;
    bool editorShowedTheRun = false;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        // The Outputs page is reached through the PreferencesPage enumerator rather than a bare
        // index.
        d.showPage(static_cast<int>(desktop::PreferencesPage::Outputs));
        EXPECT_EQ(d.titleText(), "Outputs");
        QPushButton* edit = control<QPushButton>(d, "Edit");
        ASSERT_NE(edit, nullptr);
        // Edit stays disabled while the list of added outputs is empty.
        EXPECT_FALSE(edit->isEnabled()); // nothing to edit yet
        // The editor: the Output and Transform pages' controls over the recipe's own record.
        d.runRecipeEditor = [&](QDialog& e) {
            e.findChild<QLineEdit*>(QStringLiteral("recipeName"))->setText(QStringLiteral("Web"));
            // The subfolder is typed with spaces around it; the saved recipe and its list entry
            // show it trimmed as "web".
            e.findChild<QLineEdit*>(QStringLiteral("recipeSubfolder"))->setText(QStringLiteral(" web "));
            QComboBox* formats = shownIn<QComboBox>(e, QStringLiteral("Output Format:"));
            EXPECT_EQ(formats->currentText(), "JPG");
            formats->setCurrentIndex(formats->findText(QStringLiteral("WEBP")));
            QSpinBox* quality = shownIn<QSpinBox>(e, QStringLiteral("Image Quality:"));
            // The editor must open on the run's own settings, JPG format and quality 90 once WEBP
            // is chosen; the flag records whether it did.
            editorShowedTheRun = quality != nullptr && quality->value() == 90;
            if (quality) quality->setValue(85);
            // Tab 1 holds the Transform controls, where resize is turned on with 2048 by 2048.
            e.findChild<QTabWidget*>()->setCurrentIndex(1);
            shownIn<QCheckBox>(e, QStringLiteral("Image Resize:"))->setChecked(true);
            shownIn<QLineEdit>(e, QStringLiteral("Image Width:"))->setText(QStringLiteral("2048"));
            shownIn<QLineEdit>(e, QStringLiteral("Image Height:"))->setText(QStringLiteral("2048"));
            if (const char* folder = std::getenv("PIXELVANE_PREFS_SHOTS")) {
                e.show();
                for (int tab : {1, 0}) {
                    e.findChild<QTabWidget*>()->setCurrentIndex(tab);
                    QApplication::processEvents();
                    e.grab().save(
                        QStringLiteral("%1/recipe%2.png").arg(QString::fromLocal8Bit(folder)).arg(tab));
                }
            }
            return true;
        };
        control<QPushButton>(d, "Add")->click();
        // A second one, cancelled: the list keeps one.
        d.runRecipeEditor = [](QDialog&) { return false; };
        control<QPushButton>(d, "Add")->click();
        auto* list = control<QListWidget>(d, "Added Outputs:");
        for (int i = 0; i < list->count(); ++i)
            entries << list->item(i)->text();
        EXPECT_TRUE(edit->isEnabled());
        if (const char* folder = std::getenv("PIXELVANE_PREFS_SHOTS")) {
            d.show();
            QApplication::processEvents();
            d.grab().save(QStringLiteral("%1/outputs.png").arg(QString::fromLocal8Bit(folder)));
        }
        press(d, "ok");
    }));
    EXPECT_TRUE(editorShowedTheRun);
    // The list entry shows the name, two spaces, then the format, size and subfolder in
    // parentheses.
    EXPECT_EQ(entries.join('|'), "Web  (WEBP, 2048 x 2048, web/)");
    const std::string ini = readFile(p.ini);
    // The recipe is saved in its own section after a [Recipes] count, listing only the fields it
    // changes from the run's settings.
    EXPECT_NE(ini.find("\r\n[Recipes]\r\nCount = 1\r\n; \r\n[Recipe 1]\r\nName = Web\r\nSubfolder = web\r\n"
                       "Format = webp\r\nWEBP Quality = 85\r\nDo Image Resize = 1\r\nImage Width = 2048\r\n"
                       "Image Height = 2048\r\n; \r\n"),
              std::string::npos)
        << ini;
    ASSERT_EQ(p.bench.settings.recipes.size(), 1u);

    // Removed again, the file is the one a run without recipes writes.
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.showPage(static_cast<int>(desktop::PreferencesPage::Outputs));
        auto* list = control<QListWidget>(d, "Added Outputs:");
        EXPECT_EQ(list->count(), 1);
        // Remove takes out the selected, and only, entry; after OK the file matches a run with no
        // recipes and contains no "Recipe" at all.
        control<QPushButton>(d, "Remove")->click();
        EXPECT_EQ(list->count(), 0);
        press(d, "ok");
    }));
    EXPECT_TRUE(p.bench.settings.recipes.empty());
    EXPECT_EQ(readFile(p.ini), settings::settingsFileText(p.bench.settings));
    EXPECT_EQ(readFile(p.ini).find("Recipe"), std::string::npos);
}

namespace {

// Enter accepts the dialog from a field being typed in (the typed value is kept and saved);
// Escape leaves it without a change.
TEST(PreferencesDialog, EnterAcceptsWithTheTypedValueAndEscapeCancels)
{
    PrefsBench p;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        // Shown so the line edit can take focus and receive the key presses.
        d.show();
        d.showPage(4);
        QLineEdit* width = control<QLineEdit>(d, "Image Width:");
        ASSERT_NE(width, nullptr);
        width->setFocus();
        width->setText("1234");
        // Return in the width field accepts the dialog, and the typed 1234 reaches both the record
        // and the file.
        QTest::keyClick(width, Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }));
    EXPECT_EQ(p.bench.session.settings.transform.imageWidth, 1234);
    EXPECT_NE(readFile(p.ini).find("Image Width = 1234"), std::string::npos);

    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        d.show();
        d.showPage(4);
        QLineEdit* width = control<QLineEdit>(d, "Image Width:");
        width->setFocus();
        width->setText("99");
        // Escape rejects the dialog, so the typed 99 is dropped and the width stays 1234.
        QTest::keyClick(width, Qt::Key_Escape);
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }));
    EXPECT_EQ(p.bench.session.settings.transform.imageWidth, 1234);
}

// A screen reader names a drop-down (whose own name is its current entry) by the label that
// points to it; that relation is found among the drop-down's siblings only.
TEST(PreferencesDialog, EveryDropDownIsLabelledForScreenReaders)
{
    PrefsBench p;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        int seen = 0;
        // Every combo box in the dialog is checked, including those on pages and panels not shown.
        for (QComboBox* box : d.findChildren<QComboBox*>()) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(box);
            ASSERT_NE(node, nullptr);
            // The Label relation of the combo's accessibility node must point to a label whose
            // name equals the combo's own accessible name.
            const auto labels = node->relations(QAccessible::Label);
            EXPECT_FALSE(labels.isEmpty())
                << box->accessibleName().toStdString() << " " << box->currentText().toStdString();
            if (labels.isEmpty()) continue;
            EXPECT_EQ(labels.front().first->text(QAccessible::Name), box->accessibleName());
            ++seen;
        }
        // More than 30 combo boxes must pass, so a search that missed most of them cannot pass
        // quietly.
        EXPECT_GT(seen, 30);
        press(d, "cancel");
    }));
}

// On a small screen (or a large scale) the dialog is no larger than the screen, and its pages
// scroll rather than push OK off it.
TEST(PreferencesDialog, FitsTheScreen)
{
    PrefsBench p;
    ASSERT_TRUE(p.run(Command::Preferences, [&](PreferencesDialog& d) {
        // The dialog's size must fit the screen area available to it, whatever the screen size or
        // scale.
        const QRect room = d.screen()->availableGeometry();
        EXPECT_LE(d.width(), room.width());
        EXPECT_LE(d.height(), room.height());
        // The minimum size must fit within 624 by 352, so on a small screen the pages scroll
        // rather than push OK off the screen.
        EXPECT_LE(d.minimumSizeHint().width(), 640 - 16);
        EXPECT_LE(d.minimumSizeHint().height(), 400 - 48);
        // fittedSize bounds the wanted size by the available area less 16 wide and 48 high: on a
        // 1920 by 1040 area 680 by 440 is kept, while on a 600 by 400 area it becomes 584 by 352.
        EXPECT_EQ(desktop::fittedSize(QSize(680, 440), &d),
                  QSize(680, 440).boundedTo(room.adjusted(0, 0, -16, -48).size()));
        press(d, "cancel");
    }));
}

} // namespace
