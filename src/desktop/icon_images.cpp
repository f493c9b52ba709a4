/*
 * Chooses the picture for each menu, toolbar, button and status icon: a picture loaded from an
 * icon set, found by image number or status name, or otherwise the built-in artwork. Names map to
 * image numbers through the catalogue registries, and lookup checks the loaded pictures first.
 * applyIconSet reads the chosen set's archive and forgets the loaded pictures of the parts being
 * applied. When menus are applied it also replaces the status pictures. It then loads every
 * picture the set provides, and a picture that fails to decode leaves the built-in one in place.
 */
#include "desktop/icon_images.h"

#include "desktop/artwork.h"
#include "desktop/status_icons.h"
#include "settings/conversion_settings.h"

#include <QByteArray>

namespace desktop {

QIcon IconImages::lookup(const catalogue::IconRegistry& registry, std::string_view name, bool button) const
{
    const int number = catalogue::imageNumber(registry, name);
    // A name the registry does not know has no icon at all, not even a built-in one.
    if (number < 0) return {};
    if (const auto it = m_pictures.find(number); it != m_pictures.end()) return QIcon(it->second);
    // The button flag picks the built-in source: button artwork or menu artwork.
    return button ? desktop::buttonImage(name) : desktop::menuIcon(name);
}

QIcon IconImages::menuIcon(std::string_view name) const
{
    return lookup(m_registries.MenuIcons, name, false);
}

QIcon IconImages::toolbarIcon(std::string_view name) const
{
    // The built-in toolbar icon is the menu icon's drawing, at the toolbar's size.
    return lookup(m_registries.ToolbarIcons, name, false);
}

QIcon IconImages::buttonImage(std::string_view name) const
{
    return lookup(m_registries.ButtonImages, name, true);
}

QIcon IconImages::statusIcon(std::string_view name) const
{
    if (const auto it = m_statusPictures.find(name); it != m_statusPictures.end()) return QIcon(it->second);
    // The built-in fallback is the menu icon named "Status" plus the name, for example
    // "StatusFailed" for "Failed".
    return desktop::menuIcon(std::string("Status") + std::string(name));
}

void IconImages::replaceStatusPictures(const std::map<std::string, std::string, std::less<>>& pngs)
{
    // Cleared first, so a status the new set has no picture for falls back to the built-in one.
    m_statusPictures.clear();
    for (const auto& [name, png] : pngs) {
        QPixmap picture;
        if (picture.loadFromData(QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size())),
                                 "PNG"))
            m_statusPictures[name] = picture;
    }
}

bool IconImages::replace(int imageNumber, const std::string& png)
{
    QPixmap picture;
    // On failure the picture already stored under this number stays.
    if (!picture.loadFromData(QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size())), "PNG"))
        return false;
    m_pictures[imageNumber] = picture;
    return true;
}

void IconImages::restoreBuiltIn(iconset::ApplyParts parts)
{
    const auto forget = [this](const catalogue::IconRegistry& registry) {
        for (const auto& [name, number] : registry)
            m_pictures.erase(number);
    };
    // Only the chosen parts are forgotten; the loaded pictures of the other parts stay.
    if (parts.buttons) forget(m_registries.ButtonImages);
    if (parts.menus) forget(m_registries.MenuIcons);
    if (parts.toolbar) forget(m_registries.ToolbarIcons);
}

bool applyIconSet(IconImages& images, const iconset::IconSetList& sets,
                  const catalogue::IconRegistries& registries, settings::ConversionSettings& settings,
                  iconset::ApplyParts parts)
{
    const iconset::IconSet* set = iconset::chooseIconSet(sets, settings.interface.uiTheme);
    // No set matches the theme: false, and no picture changes.
    if (set == nullptr) return false;
    const std::optional<iconset::IconArchive> archive = iconset::readIconArchive(set->path);
    // Without its theme.cfg an archive names no picture: it is no set, and the pictures stay.
    if (!archive || archive->themeCfg.empty()) return false;
    // Cleared before loading, so a picture the new set lacks goes back to the built-in one instead
    // of keeping the previous set's picture.
    images.restoreBuiltIn(parts);
    if (parts.menus) {
        std::map<std::string, std::string, std::less<>> status;
        for (const std::string_view name : kStatusIconNames) {
            const std::string entry = iconset::pictureEntryName(
                iconset::iniValue(archive->themeCfg, kStatusSection, name), kStatusIconSize);
            // A status with no entry in theme.cfg, or whose file is missing from the archive, gets
            // no picture and uses the built-in one.
            if (const auto it = archive->entries.find(entry); !entry.empty() && it != archive->entries.end())
                status.emplace(std::string(name), it->second);
        }
        images.replaceStatusPictures(status);
    }
    for (const iconset::Picture& p :
         iconset::picturesToApply(*archive, registries, parts, settings.interface.uiSize))
        (void)images.replace(p.imageNumber,
                             *p.bytes); // a picture that does not decode keeps the built-in one
    return true;
}

} // namespace desktop
