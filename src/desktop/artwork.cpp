/*
 * Loads the application's SVG artwork by name from Qt's compiled-in resources, registering that
 * resource once before the first lookup.
 */
#include "desktop/artwork.h"

#include "iconset/icon_set.h"

#include <QFile>
#include <QString>

// Outside any namespace, as Qt's resource macro requires.
static void initArtwork()
{
    // A function-local static runs Q_INIT_RESOURCE once, thread-safely, however many icons are
    // asked for.
    static const bool done = [] {
        Q_INIT_RESOURCE(artwork);
        return true;
    }();
    (void)done;
}

namespace desktop {
namespace {

QIcon svgIcon(const QString& file)
{
    initArtwork();
    const QString path = QStringLiteral(":/artwork/") + file + QStringLiteral(".svg");
    // A missing file gives a null QIcon rather than an error.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

} // namespace

QIcon menuIcon(std::string_view name)
{
    return svgIcon(QString::fromLatin1(name.data(), static_cast<int>(name.size())));
}

QIcon buttonImage(std::string_view name)
{
    // Button images carry a "button-" prefix, so `name` loads :/artwork/button-<name>.svg.
    return svgIcon(QStringLiteral("button-") +
                   QString::fromLatin1(name.data(), static_cast<int>(name.size())));
}

QIcon applicationIcon()
{
    return svgIcon(QStringLiteral("pixelvane"));
}

QPixmap aboutBanner()
{
    return svgIcon(QStringLiteral("about-banner")).pixmap(QSize(360, 40));
}

int toolbarIconSize(settings::UiSize uiSize)
{
    return iconset::toolbarPictureSize(uiSize);
}

} // namespace desktop
