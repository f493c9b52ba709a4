// Thumbnail rows on a large drop: a window as at start-up with thumbnail rows on (offscreen) is
// given a folder, and the clock says when the rows are listed, when the thumbnails of the rows on
// screen are there and when all are; a 10 ms timer measures how late the event loop answers
// meanwhile. Then the cache is checked (one PNG per file in both sizes, naming the file), a second
// window lists the same folder from the cache, and the helper's thumbnail reads alone (two
// workers, as the window has) give the time the pictures cost without the window.
//
//   thumbnail_bench FOLDER      with XDG_CACHE_HOME naming an empty folder (bench/thumbnails.sh)
#include "catalogue/icon_registries.h"
#include "catalogue/message_catalogue.h"
#include "desktop/file_rows_model.h"
#include "desktop/main_window.h"
#include "desktop/prompts.h"
#include "desktop/session.h"
#include "desktop/thumbnail_loader.h"
#include "engine/decode/decoder.h"
#include "engine/output/format_registry.h"
#include "settings/conversion_settings.h"
#include "thumbnails/thumbnail_cache.h"

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Prompts that answer nothing: the bench asks no questions, and a question asked is a fault.
class SilentPrompts final : public desktop::Prompts {
  public:
    int asked = 0;
    void warn(QWidget*, const QString&, const QString& text) override { note(text); }
    bool askYesNo(QWidget*, const QString&, const QString& text) override { return note(text), false; }
    void inform(QWidget*, const QString&, const QString& text) override { note(text); }
    void showError(QWidget*, const QString&, const QString& text) override { note(text); }
    bool askQuestion(QWidget*, const QString&, const QString& text) override { return note(text), false; }
    QStringList openFiles(QWidget*, const QString&, const QString&, const QStringList&) override
    {
        return {};
    }
    QString openFile(QWidget*, const QString&, const QString&, const QStringList&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&, const QStringList&) override { return {}; }
    QString folder(QWidget*, const QString&, const QString&) override { return {}; }

  private:
    void note(const QString& text)
    {
        ++asked;
        std::fprintf(stderr, "prompt: %s\n", text.toUtf8().constData());
    }
};

// A window over a session of its own, with thumbnail rows on, shown at a desktop size.
struct Window {
    settings::ConversionSettings settings;
    engine::FormatRegistry formats = engine::buildFormatRegistry();
    catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    catalogue::IconRegistries icons = catalogue::buildIconRegistries();
    desktop::Session session{.settings = settings, .formats = formats, .texts = texts, .icons = icons};
    SilentPrompts prompts;
    std::unique_ptr<desktop::MainWindow> window;

    Window()
    {
        settings.interface.showThumbnails = true;
        window = std::make_unique<desktop::MainWindow>(session, prompts);
        window->resize(1280, 800);
        window->initialise();
        window->show();
    }
};

// How late a 10 ms timer fires while the event loop runs: the longest wait of the window.
class StallMeter {
  public:
    StallMeter()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, (now - m_last) / 1e6 - 10.0);
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return m_worst;
    }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_worst = 0;
};

// Runs the event loop until `done` holds (true) or `seconds` have passed (false).
bool runUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool thumbnailIn(const desktop::FileRowsModel& rows, int row)
{
    return !rows.thumbnail(row).isNull() || !rows.thumbnailFailure(row).isEmpty();
}

// The rows the list shows on screen.
std::vector<int> visibleRows(const QTreeView& view)
{
    std::vector<int> rows;
    const int height = view.viewport()->height();
    for (int y = 1; y < height; ++y) {
        const QModelIndex index = view.indexAt(QPoint(5, y));
        if (!index.isValid()) break;
        if (rows.empty() || rows.back() != index.row()) rows.push_back(index.row());
    }
    return rows;
}

struct Timings {
    double listedMs = 0;
    double screenfulMs = 0;
    double allMs = 0;
    double worstStallMs = 0;
    int screenful = 0;
    int shown = 0;
    int failed = 0;
    int askedAtOnce = 0; // thumbnails asked for by the time the list is first drawn
    int inAtOnce = 0;    // rows with their thumbnail in by the time the drop returns
};

// Drops `folder` on a new window and times it; every row's thumbnail is asked for the way the
// list asks for the rows it draws.
Timings dropAndTime(const std::string& folder, std::size_t expected)
{
    Window w;
    runUntil([&] { return w.window->thumbnailLoader() != nullptr; }, 5);
    // The window's first drawing (fonts, icons) is over before the drop.
    QElapsedTimer settle;
    settle.start();
    runUntil([&] { return settle.elapsed() > 1000; }, 2);
    desktop::FileRowsModel& rows = *w.window->rows();
    QTreeView& view = *w.window->listView();
    Timings t;
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    w.window->dropPaths(std::vector<std::string>{folder});
    t.listedMs = clock.nsecsElapsed() / 1e6;
    for (int r = 0; r < rows.rowCount(); ++r)
        if (thumbnailIn(rows, r)) ++t.inAtOnce;
    QApplication::processEvents();
    t.askedAtOnce = w.window->thumbnailLoader()->pending();
    if (static_cast<std::size_t>(rows.rowCount()) != expected)
        std::fprintf(stderr, "listed %d rows, expected %zu\n", rows.rowCount(), expected);
    stalls.start();
    std::vector<int> screen;
    runUntil(
        [&] {
            screen = visibleRows(view);
            return !screen.empty() &&
                   std::all_of(screen.begin(), screen.end(), [&](int r) { return thumbnailIn(rows, r); });
        },
        120);
    t.screenfulMs = clock.nsecsElapsed() / 1e6;
    t.screenful = static_cast<int>(screen.size());
    // The rest, asked for as drawing them would (the newest request is served first, so from
    // the bottom up, as a view scrolled down row by row would have asked last for the last).
    for (int r = rows.rowCount() - 1; r >= 0; --r)
        (void)rows.data(rows.index(r, desktop::FileRowsModel::NameColumn), Qt::DecorationRole);
    runUntil(
        [&] {
            for (int r = 0; r < rows.rowCount(); ++r)
                if (!thumbnailIn(rows, r)) return false;
            return true;
        },
        1800);
    t.allMs = clock.nsecsElapsed() / 1e6;
    t.worstStallMs = stalls.stop();
    for (int r = 0; r < rows.rowCount(); ++r) {
        if (!rows.thumbnail(r).isNull()) ++t.shown;
        if (!rows.thumbnailFailure(r).isEmpty()) {
            if (t.failed++ == 0)
                std::fprintf(stderr, "failed: %s\n", rows.thumbnailFailure(r).toUtf8().constData());
        }
    }
    return t;
}

void print(const char* what, const Timings& t)
{
    std::printf("%s: listed %.0f ms; first screenful (%d rows) %.0f ms; all %.0f ms; worst event-loop "
                "stall %.0f ms; %d shown, %d failed; %d in as the drop returned, %d asked for then\n",
                what, t.listedMs, t.screenful, t.screenfulMs, t.allMs, t.worstStallMs, t.shown, t.failed,
                t.inAtOnce, t.askedAtOnce);
}

// Inode of every PNG in the cache folder.
std::map<std::string, ino_t> cacheInodes(const std::string& folder)
{
    std::map<std::string, ino_t> inodes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        struct stat st {};
        if (entry.path().extension() == ".png" && ::stat(entry.path().c_str(), &st) == 0)
            inodes[entry.path().string()] = st.st_ino;
    }
    return inodes;
}

// The helper's thumbnail reads alone, on two threads with a helper each as the window's workers.
double helperReadsMs(const std::vector<std::string>& files)
{
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    auto work = [&] {
        engine::DecoderOptions options;
        options.helper = engine::defaultDecoderHelper();
        options.decoderThreads = 1;
        engine::IsolatedDecoder decoder(options);
        for (std::size_t i = next++; i < files.size(); i = next++) {
            engine::Failure why;
            if (!decoder.loadThumbnail(files[i], thumbnails::pixels(thumbnails::ThumbSize::Large), {}, &why))
                ++failed;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::thread a(work), b(work);
    a.join();
    b.join();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (failed) std::fprintf(stderr, "helper reads: %d failed\n", failed.load());
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: thumbnail_bench FOLDER (with XDG_CACHE_HOME naming an empty folder)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PIXELVANE_UPDATE_URL", "");
    QApplication app(argc, argv);

    const std::string folder = fs::absolute(argv[1]).lexically_normal().string();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    const std::string root = thumbnails::cacheRoot();
    if (root.empty() || fs::exists(root + "normal")) {
        std::fprintf(stderr, "XDG_CACHE_HOME must name an empty folder (the cache is %s)\n", root.c_str());
        return 2;
    }
    std::printf("%zu files in %s; cache %s\n", files.size(), folder.c_str(), root.c_str());

    const Timings first = dropAndTime(folder, files.size());
    print("first start (empty cache)", first);

    // One valid PNG per file in both sizes, made from this version of the file and naming it.
    int normal = 0, large = 0;
    const std::unique_ptr<engine::Decoder> reader = engine::makeDecoder(false);
    for (const std::string& path : files) {
        const std::optional<thumbnails::SourceFile> source = thumbnails::describeFile(path);
        if (!source) continue;
        if (thumbnails::readThumbnail(root, *source, thumbnails::ThumbSize::Normal, *reader)) ++normal;
        if (thumbnails::readThumbnail(root, *source, thumbnails::ThumbSize::Large, *reader)) ++large;
    }
    const std::map<std::string, ino_t> before = cacheInodes(root + "normal");
    std::printf("cache: %d of %zu normal and %d large thumbnails valid for their Thumb::URI and MTime; "
                "%zu PNGs in normal/, %zu in large/\n",
                normal, files.size(), large, before.size(), cacheInodes(root + "large").size());

    const Timings second = dropAndTime(folder, files.size());
    print("second start (from the cache)", second);
    std::printf("cache files rewritten by the second start: %s\n",
                cacheInodes(root + "normal") == before ? "none" : "some");

    const double reads = helperReadsMs(files);
    std::printf("helper thumbnail reads alone (2 workers): %.0f ms; window's all / reads alone = %.2f\n",
                reads, first.allMs / reads);
    const bool ok = first.failed == 0 && normal == static_cast<int>(files.size()) &&
                    large == static_cast<int>(files.size()) && second.failed == 0;
    return ok ? 0 : 1;
}
