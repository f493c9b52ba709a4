// The input list as thumbnail rows and the preview pane beside it: the View choice and its
// Interface key, thumbnails made off the window's thread through the decoder helper and kept in
// the shared cache, a failed thumbnail's reason, and the preview of the current file following the
// settings.
#include "desktop/preferences_dialog.h"
#include "desktop/preview_pane.h"
#include "desktop/thumbnail_loader.h"
#include "desktop_fixtures.h"
#include "engine/decode/decoder.h"
#include "settings/settings_file.h"
#include "support/engine_dng_fixture.h"
#include "support/filelist_fixtures.h"
#include "thumbnails/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using desktoptest::DesktopBench;
using desktoptest::waitUntil;
using filelist_fixtures::TempFolder;

// Counts what a widget draws, so that a test can wait until it has drawn again.
class PaintCounter final : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    // Asks the widget to draw and lets the event loop run until it has: whatever was posted before
    // (layouts, data changes) has been handled by then. False when it never draws.
    [[nodiscard]] bool again()
    {
        const int before = m_paints;
        m_widget->update();
        return waitUntil([&] { return m_paints > before; }, 60000);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++m_paints;
        return false;
    }

  private:
    QWidget* m_widget;
    int m_paints = 0;
};

// The thumbnail cache of the test, not the user's.
class CacheHome {
  public:
    CacheHome() : m_old(std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "")
    {
        ::setenv("XDG_CACHE_HOME", m_dir.path().c_str(), 1);
    }
    ~CacheHome()
    {
        if (m_old.empty())
            ::unsetenv("XDG_CACHE_HOME");
        else
            ::setenv("XDG_CACHE_HOME", m_old.c_str(), 1);
    }
    [[nodiscard]] std::string root() const { return m_dir / "thumbnails/"; }

  private:
    std::string m_old;
    TempFolder m_dir;
};

TEST(ThumbnailRows, TheViewChoiceIsAnInterfaceKeyWrittenOnlyOnceChanged)
{
    settings::ConversionSettings s;
    const std::string plain = settings::settingsFileText(s);
    EXPECT_EQ(plain.find("Show Thumbnails"), std::string::npos);
    s.interface.showThumbnails = true;
    const std::string chosen = settings::settingsFileText(s);
    const std::size_t at = chosen.find("Show Thumbnails = 1");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(chosen.find("[Interface]"), at);
    EXPECT_GT(chosen.find("UI Size = "), chosen.find("[Interface]"));
    EXPECT_LT(chosen.find("UI Size = "), at);
    // The rest of the file is as it was.
    std::string without = chosen;
    without.erase(at, without.find('\n', at) + 1 - at);
    EXPECT_EQ(without, plain);

    const TempFolder dir;
    ASSERT_TRUE(settings::saveSettings(s, dir / "config.ini"));
    settings::ConversionSettings back;
    ASSERT_TRUE(settings::loadSettings(back, dir / "config.ini"));
    EXPECT_TRUE(back.interface.showThumbnails);
}

TEST(ThumbnailRows, TheViewMenuSwitchesBetweenTheCompactListAndThumbnailRows)
{
    const CacheHome cache;
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    QTest::qWait(1); // the menu takes the setting once the window is built
    ASSERT_NE(w.thumbnailRowsAction(), nullptr);
    EXPECT_FALSE(w.thumbnailRowsAction()->isChecked());
    EXPECT_FALSE(w.rows()->thumbnails());
    EXPECT_EQ(w.thumbnailLoader(), nullptr); // the compact list starts no worker

    w.thumbnailRowsAction()->trigger();
    EXPECT_TRUE(w.rows()->thumbnails());
    EXPECT_TRUE(bench.settings.interface.showThumbnails);
    EXPECT_NE(w.thumbnailLoader(), nullptr);
    EXPECT_EQ(w.listView()->iconSize().height(), 80);

    // The table keeps its three columns for screen readers: the thumbnail is the name's picture.
    EXPECT_EQ(w.rows()->columnCount(), 3);

    QList<QAction*> viewItems;
    for (QAction* top : w.menuBar()->actions())
        if (top->text().remove('&') == "View") viewItems = top->menu()->actions();
    ASSERT_FALSE(viewItems.isEmpty());
    viewItems.front()->trigger(); // Compact List
    EXPECT_FALSE(w.rows()->thumbnails());
    EXPECT_FALSE(bench.settings.interface.showThumbnails);

    // A window opened with the choice made shows thumbnail rows at once.
    DesktopBench again([](settings::ConversionSettings& s) { s.interface.showThumbnails = true; });
    QTest::qWait(1);
    EXPECT_TRUE(again.window->rows()->thumbnails());
    EXPECT_TRUE(again.window->thumbnailRowsAction()->isChecked());
}

TEST(ThumbnailRows, ThumbnailsComeFromTheHelperIntoTheSharedCacheAndFailuresSayWhy)
{
    const CacheHome cache;
    const TempFolder dir;
    const std::string photo = dir / "IMG_0042.dng";
    ASSERT_TRUE(fixtures::writeTestDng(photo, {.width = 640, .height = 480, .previewLongSide = 640}));
    const std::string plain = dir / "IMG_0043.dng";
    ASSERT_TRUE(fixtures::writeTestDng(plain, {.width = 320, .height = 240}));
    const std::string broken = dir.write("IMG_0044.dng", "no picture in here");

    DesktopBench bench([](settings::ConversionSettings& s) { s.interface.showThumbnails = true; });
    desktop::MainWindow& w = *bench.window;
    w.show();
    w.addFiles(
        {QString::fromStdString(photo), QString::fromStdString(plain), QString::fromStdString(broken)});
    desktop::FileRowsModel& rows = *w.rows();
    ASSERT_EQ(rows.rowCount(), 3);
    ASSERT_TRUE(waitUntil(
        [&] {
            return !rows.thumbnail(0).isNull() && !rows.thumbnail(1).isNull() &&
                   !rows.thumbnailFailure(2).isEmpty();
        },
        20000));
    EXPECT_EQ(rows.thumbnail(0).width(), 80); // the square every row has
    EXPECT_TRUE(rows.thumbnailFailure(0).isEmpty());
    // The failure shows the failed status's picture and its reason beside the path.
    EXPECT_TRUE(rows.thumbnailFailure(2).startsWith("unknown format"))
        << rows.thumbnailFailure(2).toStdString();
    const QString tip = rows.data(rows.index(2, 0), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(rows.thumbnailFailure(2))) << tip.toStdString();
    EXPECT_FALSE(rows.data(rows.index(2, 0), Qt::DecorationRole).value<QPixmap>().isNull());

    // One PNG per file in each size, with the file's URI in it; the failure is marked too.
    const std::unique_ptr<engine::Decoder> reader = engine::makeDecoder(false);
    // (The small DNG without a preview gives a 160-pixel half-size decode, never enlarged.)
    for (const auto& [made, largeWidth] : {std::pair{photo, 256U}, std::pair{plain, 160U}}) {
        const std::optional<thumbnails::SourceFile> file = thumbnails::describeFile(made);
        ASSERT_TRUE(file);
        const engine::Bitmap normal =
            thumbnails::readThumbnail(cache.root(), *file, thumbnails::ThumbSize::Normal, *reader);
        ASSERT_TRUE(normal) << made;
        EXPECT_EQ(FreeImage_GetWidth(normal.get()), 128U);
        const engine::Bitmap large =
            thumbnails::readThumbnail(cache.root(), *file, thumbnails::ThumbSize::Large, *reader);
        ASSERT_TRUE(large) << made;
        EXPECT_EQ(FreeImage_GetWidth(large.get()), largeWidth);
    }
    EXPECT_TRUE(thumbnails::hasFailure(cache.root(), *thumbnails::describeFile(broken)));

    // A second list reads the cache (its pixels decoded by the helper too): a cached thumbnail
    // of the file's version put in its place, in pure red, is what shows, not a new decode.
    {
        const std::optional<thumbnails::SourceFile> file = thumbnails::describeFile(photo);
        ASSERT_TRUE(file);
        engine::Bitmap red{FreeImage_Allocate(128, 96, 24)};
        for (unsigned y = 0; y < 96; ++y) {
            BYTE* p = FreeImage_GetScanLine(red.get(), static_cast<int>(y));
            for (unsigned x = 0; x < 128; ++x, p += 3) {
                p[FI_RGBA_RED] = 255;
                p[FI_RGBA_GREEN] = p[FI_RGBA_BLUE] = 0;
            }
        }
        ASSERT_EQ(thumbnails::storeThumbnail(cache.root(), *file, red.get(), thumbnails::ThumbSize::Normal),
                  0);
    }
    desktop::ThumbnailLoader fromCache(1, cache.root());
    QImage seen;
    QObject::connect(&fromCache, &desktop::ThumbnailLoader::ready,
                     [&](const QByteArray&, const QImage& image, const QString&) { seen = image; });
    fromCache.request(photo);
    ASSERT_TRUE(waitUntil([&] { return !seen.isNull(); }, 60000));
    EXPECT_EQ(seen.width(), 128);
    EXPECT_EQ(seen.pixel(64, 48), qRgb(255, 0, 0));

    // A file changed since is made again (here: by a helper that cannot start, which says so).
    desktop::ThumbnailLoader noHelper(1, cache.root(), "/nonexistent/pixelvane-decoder");
    ASSERT_TRUE(fixtures::writeTestDng(photo, {.width = 640, .height = 480}));
    QString failure;
    QObject::connect(&noHelper, &desktop::ThumbnailLoader::ready,
                     [&](const QByteArray&, const QImage&, const QString& why) { failure = why; });
    const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), later, 0), 0);
    noHelper.request(photo);
    ASSERT_TRUE(waitUntil([&] { return !failure.isEmpty(); }, 60000));
    EXPECT_TRUE(failure.startsWith("decoder could not start")) << failure.toStdString();
}

// The helper checks the file's headers against the user's Max Megapixels before it decodes, as a
// conversion does; a file refused so is not marked as failed in the cache, so a raised limit makes
// its thumbnail.
TEST(ThumbnailRows, LoaderHoldsFilesToMaxMegapixels)
{
    (void)desktoptest::application(); // the loader answers through the event loop
    const CacheHome cache;
    const TempFolder dir;
    const std::string photo = dir / "IMG_0050.dng";
    ASSERT_TRUE(fixtures::writeTestDng(photo, {.width = 640, .height = 480, .previewLongSide = 640}));
    desktop::ThumbnailLoader loader(1, cache.root());
    QImage seen;
    QString failure;
    QObject::connect(&loader, &desktop::ThumbnailLoader::ready,
                     [&](const QByteArray&, const QImage& image, const QString& why) {
                         seen = image;
                         failure = why;
                     });
    engine::LoadLimits limits;
    limits.maxPixels = 640 * 480 - 1;
    loader.setLimits(limits);
    loader.request(photo);
    ASSERT_TRUE(waitUntil([&] { return !failure.isEmpty() || !seen.isNull(); }, 60000));
    EXPECT_TRUE(seen.isNull());
    EXPECT_TRUE(failure.startsWith("picture too large")) << failure.toStdString();
    EXPECT_FALSE(thumbnails::hasFailure(cache.root(), *thumbnails::describeFile(photo)));

    limits.maxPixels = 640 * 480;
    loader.setLimits(limits);
    failure.clear();
    loader.request(photo);
    ASSERT_TRUE(waitUntil([&] { return !seen.isNull(); }, 60000));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

TEST(ThumbnailRows, AddingManyFilesAsksOnlyForTheRowsOnScreen)
{
    const CacheHome cache;
    const TempFolder dir;
    DesktopBench bench([](settings::ConversionSettings& s) { s.interface.showThumbnails = true; });
    desktop::MainWindow& w = *bench.window;
    w.show();
    ASSERT_TRUE(waitUntil([&] { return w.thumbnailLoader() != nullptr; }, 60000));
    // Each request noted on its way to the loader.
    std::set<std::string> asked;
    w.rows()->setThumbnailRequest([&, loader = w.thumbnailLoader()](const std::string& path) {
        asked.insert(path);
        loader->request(path);
    });
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i)
        paths.push_back(dir / ("photo" + std::to_string(i) + ".dng"));
    w.rows()->appendRows(paths);
    EXPECT_TRUE(asked.empty()); // nothing was asked for while the rows went in
    EXPECT_EQ(w.rows()->rowCount(), 5000);
    // Once the list has drawn its first row, only the rows it drew (and the few its column
    // sizing looked at) were asked for.
    ASSERT_TRUE(waitUntil([&] { return asked.contains(paths.front()); }, 60000));
    EXPECT_LE(asked.size(), 60u);
    EXPECT_LE(w.thumbnailLoader()->pending(), static_cast<int>(asked.size()));
}

TEST(ThumbnailRows, TheRowsOnScreenAreAskedForLastSoTheyAreMadeFirst)
{
    // The list sizes its name column from the pictures of many rows before it draws the ones on
    // screen; the newest request is served first, so those drawn must be the newest.
    const TempFolder dir;
    DesktopBench bench([](settings::ConversionSettings& s) { s.interface.showThumbnails = true; });
    desktop::MainWindow& w = *bench.window;
    w.show();
    ASSERT_TRUE(waitUntil([&] { return w.thumbnailLoader() != nullptr; }, 60000));
    std::vector<std::string> asked;
    w.rows()->setThumbnailRequest([&](const std::string& path) { asked.push_back(path); });
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back(dir / ("photo" + std::to_string(i) + ".dng"));
    PaintCounter painted(w.listView()->viewport());
    w.rows()->appendRows(paths);
    ASSERT_TRUE(waitUntil([&] { return !asked.empty(); }, 60000));
    ASSERT_TRUE(painted.again());
    // Thumbnails of rows off screen come back meanwhile, the list drawn again after each.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    for (int row = 299; row > 280; --row) {
        w.rows()->setThumbnail(paths[static_cast<std::size_t>(row)], picture, {});
        ASSERT_TRUE(painted.again());
    }

    std::vector<int> onScreen;
    for (int y = 1; y < w.listView()->viewport()->height(); ++y) {
        const QModelIndex at = w.listView()->indexAt(QPoint(5, y));
        if (!at.isValid()) break;
        if (onScreen.empty() || onScreen.back() != at.row()) onScreen.push_back(at.row());
    }
    ASSERT_FALSE(onScreen.empty());
    ASSERT_LT(onScreen.size(), 300u);
    // Where each path was last asked for.
    std::map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < asked.size(); ++i)
        last[asked[i]] = i;
    std::size_t newestOffScreen = 0, oldestOnScreen = asked.size();
    for (int row = 0; row <= 280; ++row) {
        const auto it = last.find(paths[static_cast<std::size_t>(row)]);
        const bool shown = std::find(onScreen.begin(), onScreen.end(), row) != onScreen.end();
        if (shown) {
            ASSERT_NE(it, last.end()) << "row " << row << " on screen was never asked for";
            oldestOnScreen = std::min(oldestOnScreen, it->second);
        } else if (it != last.end()) {
            newestOffScreen = std::max(newestOffScreen, it->second + 1);
        }
    }
    EXPECT_GE(oldestOnScreen, newestOffScreen)
        << asked.size() << " requests for " << onScreen.size() << " rows on screen";
}

TEST(PreviewPane, ShowsTheCurrentFileWithTheSettingsAndFollowsThem)
{
    const CacheHome cache;
    const TempFolder dir;
    const std::string photo = dir / "IMG_0042.dng";
    ASSERT_TRUE(fixtures::writeTestDng(photo, {.width = 640, .height = 480, .previewLongSide = 640}));
    const std::string broken = dir.write("IMG_0044.dng", std::string(4096, '\x11'));

    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    w.resize(900, 600);
    w.previewPaneAction()->setChecked(true); // off in the window's first, smaller size
    w.show();
    desktop::PreviewPane& pane = *w.previewPane();
    pane.setDelay(20);
    EXPECT_EQ(pane.accessibleName(), "Preview");
    w.addFiles({QString::fromStdString(photo), QString::fromStdString(broken)});
    w.listView()->setCurrentIndex(w.rows()->index(0, 0));
    ASSERT_TRUE(waitUntil([&] { return !pane.working() && !pane.picture().isNull(); }, 20000))
        << pane.failure().toStdString();
    EXPECT_EQ(pane.accessibleName(), "Preview of IMG_0042.dng with the current settings");
    const QImage before = pane.picture();
    EXPECT_GT(before.width(), before.height()); // landscape, as loaded

    // A quarter turn, previewed before anything is kept (as Preferences does while a page is edited).
    settings::ConversionSettings turned = bench.settings;
    turned.transform.doImageRotation = true;
    turned.transform.imageRotation = 90;
    w.previewWith(turned);
    ASSERT_TRUE(waitUntil([&] { return !pane.working(); }, 20000));
    EXPECT_LT(pane.picture().width(), pane.picture().height());
    // Back to the kept settings (Cancel).
    w.previewWith(bench.settings);
    ASSERT_TRUE(waitUntil([&] { return !pane.working(); }, 20000));
    EXPECT_GT(pane.picture().width(), pane.picture().height());

    // A file that gives no picture says why instead.
    w.listView()->setCurrentIndex(w.rows()->index(1, 0));
    ASSERT_TRUE(waitUntil([&] { return !pane.working() && !pane.failure().isEmpty(); }, 20000));
    EXPECT_TRUE(pane.picture().isNull());
    EXPECT_EQ(pane.accessibleName(), "Preview of IMG_0044.dng with the current settings");
    EXPECT_TRUE(pane.accessibleDescription().startsWith("No preview: "))
        << pane.accessibleDescription().toStdString();
}

} // namespace

namespace {

TEST(PreviewPane, FollowsAWatermarkEditedInPreferencesBeforeOkAndCancelPutsItBack)
{
    const CacheHome cache;
    const TempFolder dir;
    const std::string photo = dir / "IMG_0042.dng";
    ASSERT_TRUE(fixtures::writeTestDng(photo, {.width = 640, .height = 480, .previewLongSide = 640}));
    DesktopBench bench([](settings::ConversionSettings& s) {
        s.watermark.doWatermark = settings::WatermarkKind::Text;
        s.watermark.text = "Kept";
        s.watermark.fontSize = 40;
        s.watermark.backOpacity = 255;
    });
    desktop::MainWindow& w = *bench.window;
    w.resize(900, 600);
    w.previewPaneAction()->setChecked(true); // off in the window's first, smaller size
    w.show();
    desktop::PreviewPane& pane = *w.previewPane();
    pane.setDelay(20);
    w.addFiles({QString::fromStdString(photo)});
    w.listView()->setCurrentIndex(w.rows()->index(0, 0));
    ASSERT_TRUE(waitUntil(
        [&] { return !pane.working() && (!pane.picture().isNull() || !pane.failure().isEmpty()); }, 20000));
    if (pane.picture().isNull()) GTEST_SKIP() << pane.failure().toStdString();
    const QImage kept = pane.picture();

    QImage edited;
    bool recordUntouched = false;
    desktoptest::onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<desktop::PreferencesDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->showPage(static_cast<int>(desktop::PreferencesPage::Watermark));
        QLineEdit* text = nullptr;
        for (QLineEdit* l : dialog->findChildren<QLineEdit*>())
            if (l->text() == "Kept") text = l;
        ASSERT_NE(text, nullptr);
        text->setText("Edited, not kept yet");
        if (waitUntil([&] { return !pane.working() && pane.picture() != kept; }, 20000))
            edited = pane.picture();
        recordUntouched = bench.settings.watermark.text == "Kept";
        dialog->reject();
    });
    w.openPreferences();
    EXPECT_FALSE(edited.isNull());
    EXPECT_TRUE(recordUntouched);
    // Cancel: the kept settings, the same pixels as before.
    ASSERT_TRUE(waitUntil([&] { return !pane.working(); }, 20000));
    EXPECT_EQ(bench.settings.watermark.text, "Kept");
    EXPECT_TRUE(pane.picture() == kept);
}

} // namespace
