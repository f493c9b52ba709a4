#include "desktop/desktop.h"

#include "catalogue/product.h"
#include "desktop/artwork.h"
#include "desktop/aux_windows.h"
#include "desktop/main_window.h"
#include "desktop/open_with_listener.h"
#include "desktop/prompts.h"
#include "desktop/update_check.h"
#include "platform/executable_folder.h"
#include "platform/open_with.h"
#include "platform/stop_request.h"
#include "settings/settings_file.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace desktop {
namespace {

// Qt ends the process when it finds no window system; say so in words instead.
bool windowSystemReachable()
{
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

settings::DesktopSize primaryDesktop()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    const QRect r = screen->availableGeometry();
    return {r.width(), r.height()};
}

// The frame a window manager usually draws around a window, for fitting before the window has one.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 48;

void placeWindow(MainWindow& window, const settings::WindowSettings& w)
{
    // A placement stored on a larger screen (or at a smaller scale) is fitted to this one.
    Placement placement{w.x, w.y, w.width, w.height};
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect r = primary->availableGeometry();
        placement = fittedPlacement(placement, {r.x(), r.y(), r.width(), r.height()}, kFrameAllowanceWidth,
                                    kFrameAllowanceHeight);
    }
    window.resize(placement.width, placement.height);
    std::vector<ScreenRect> screens;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect r = primary->availableGeometry();
        screens.push_back({r.x(), r.y(), r.width(), r.height()});
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->availableGeometry();
        screens.push_back({r.x(), r.y(), r.width(), r.height()});
    }
    const auto [x, y] = reachablePosition(placement.x, placement.y, window.width(), window.height(), screens);
    window.move(x, y);
}

// The start-up's icon sets: scan the folders once and put the chosen set's pictures in place.
void useIconSets(Session& session)
{
    session.iconSets = iconset::scanIconSets(iconset::iconSetFolders(platform::executableFolder()));
    (void)applyIconSet(session.images, session.iconSets, session.icons, session.settings,
                       iconset::ApplyParts{true, true, true});
}

} // namespace

int runDesktop(int argc, char** argv, ProgramRecords records, const std::vector<std::string>& openPaths)
{
    if (!windowSystemReachable()) {
        std::cerr << "Error: no window system to open the " << catalogue::kProductName
                  << " window on (run it with -h for the command line)\n";
        return 1;
    }
    // SIGTERM (a session logging out) and SIGINT end the program as closing its window does:
    // open work is cancelled and the settings are saved.
    const platform::StopOnSignals stopOnSignals;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(std::string(catalogue::kProductName)));
    QApplication::setApplicationDisplayName(QString::fromStdString(catalogue::appTitle()));
    QGuiApplication::setDesktopFileName(QStringLiteral("pixelvane"));

    settings::ConversionSettings& s = records.settings;
    const std::string settingsPath = settings::settingsFolder() + "config.ini";
    s.settingsPath = settingsPath;
    // A file that is there but cannot be read is the user's, unread: the session runs on the
    // defaults and writes no settings file at all (no Preferences save, no save at exit).
    const bool keepSettingsFile =
        settings::loadSettingsFile(s, settingsPath, primaryDesktop()) == settings::SettingsLoad::Unreadable;
    if (keepSettingsFile) s.settingsPath.clear();
    records.texts = catalogue::buildCatalogue();

    Session session{
        .settings = s, .formats = records.formats, .texts = records.texts, .icons = records.icons};
    useIconSets(session);
    QtPrompts prompts;
    MainWindow window(session, prompts);
    placeWindow(window, s.window);
    window.initialise();
    if (s.window.isMaximized)
        window.showMaximized();
    else
        window.show();
    // The scheduled update check, as the first thing the event loop does: the window is drawn
    // before its question, and a signal to stop reaches the question's loop too. An unreadable
    // settings file is said once before it, over the drawn window.
    // Files the program was opened with ("Open with" of a file manager) join the list first.
    QTimer::singleShot(0, &window, [&window, &prompts, &session, &settingsPath, keepSettingsFile, openPaths] {
        if (keepSettingsFile) {
            const std::string text =
                catalogue::formatText(session.text("Msg", "Settings unreadable").toStdString(), settingsPath);
            prompts.warn(&window, session.text("Msg", "Warning"), QString::fromStdString(text));
            if (platform::stopRequested()) return;
        }
        if (!openPaths.empty()) window.addPaths(platform::absolutePaths(openPaths));
        window.updateCheck().scheduledCheck(&window);
    });

    // "Open with" while this window is open hands its files over here.
    OpenWithListener openWith(window, platform::openWithSocketPath(catalogue::appTitle()));

    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &app, [] {
        // Leaves every event loop, those of open dialogs included; their work is cancelled.
        if (platform::stopRequested()) QCoreApplication::exit(0);
    });
    stopWatch.start(100);
    (void)app.exec();
    stopWatch.stop();
    // The stop was for the work in hand; the settings are still to be saved.
    platform::clearStopRequest();

    storePlacement(s.window, window.windowState());
    applyHistoryRuleAtExit(s);
    if (!keepSettingsFile) (void)settings::saveSettings(s, settingsPath);
    return 0;
}

int runScreenshots(int argc, char** argv, ProgramRecords records, const std::string& folderGiven)
{
    // The pictures need no screen: without a window system the window is drawn off-screen.
    if (!windowSystemReachable()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    settings::ConversionSettings& s = records.settings;
    settings::resetToDefaults(s, true);
    records.texts = catalogue::buildCatalogue();

    Session session{
        .settings = s, .formats = records.formats, .texts = records.texts, .icons = records.icons};
    session.run.runMarker = std::string(1, 'T');
    useIconSets(session);
    std::string folder = folderGiven.empty() ? platform::executableFolder() : folderGiven;
    if (!folder.ends_with('/')) folder += '/';
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return 0;

    QtPrompts prompts;
    MainWindow window(session, prompts);
    window.move(400, 400);
    window.resize(510, 330);
    window.initialise();
    window.show();
    window.activateWindow();

    const std::vector<std::string> samples = {"pic0102",     "picture_a", "picture_b", "vorndale",
                                              "layout-haus", "summer",    "winter"};
    std::vector<std::string> rows;
    for (const std::string& name : samples)
        rows.push_back("/home/user/images/" + name + "." + settings::inputFormatList().front());
    window.rows()->appendRows(rows); // shown only: they are not entries of the list
    window.listView()->scrollTo(window.rows()->index(5, 0));
    QComboBox* folders = window.outputFolderBox();
    folders->addItem(session.images.menuIcon("FavFolder"), QStringLiteral("/tmp/converted/"));
    folders->setCurrentIndex(folders->count() - 1);
    window.outputFormatBox()->setFocus();
    folders->setFocus();
    window.convertButton()->setFocus();

    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();

    // The window as shown, frame included where the window system draws one.
    QImage picture;
    if (QScreen* screen = window.screen();
        screen != nullptr && QGuiApplication::platformName() != "offscreen") {
        const QRect frame = window.frameGeometry();
        picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    }
    if (picture.isNull() || picture.size() != window.frameGeometry().size())
        picture = window.grab().toImage();
    picture = picture.convertToFormat(QImage::Format_RGB32);

    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(QStringLiteral("Tahoma"));
        font.setPointSize(8);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QString address = QString::fromStdString(std::string(catalogue::kMakerHomepage));
        const QFontMetrics metrics(font);
        const int x = picture.width() - metrics.horizontalAdvance(address) - 35;
        const int y = picture.height() - 26;
        painter.drawText(x, y + metrics.ascent(), address);
    }
    const QString base = QString::fromStdString(folder);
    (void)picture.save(base + QStringLiteral("pxvconv1.jpg"), "JPG", 90);
    const double ratio = static_cast<double>(picture.width()) / picture.height();
    const int smallHeight = static_cast<int>(std::lround(180.0 / ratio));
    const QImage small = picture.scaled(180, smallHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    (void)small.save(base + QStringLiteral("pxvconv1x.jpg"), "JPG", 90);
    return 0;
}

int runUninstallPage(int argc, char** argv, ProgramRecords records)
{
    if (!windowSystemReachable()) {
        std::cerr << "Error: no window system to open the " << catalogue::kProductName
                  << " window on (run it with -h for the command line)\n";
        return 1;
    }
    QApplication app(argc, argv);
    // No display name: the window system shows the page's own title, "Uninstall", alone.
    QApplication::setApplicationName(QString::fromStdString(std::string(catalogue::kProductName)));
    QGuiApplication::setDesktopFileName(QStringLiteral("pixelvane"));
    QApplication::setWindowIcon(applicationIcon());
    records.texts = catalogue::buildCatalogue();
    UninstallPage page(records.texts);
    return page.run();
}

} // namespace desktop
