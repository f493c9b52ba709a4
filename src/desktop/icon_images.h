// The pictures the desktop shows for its named icons: the built-in artwork, overlaid by the
// pictures of an icon set under their image numbers. Menus, the toolbar and the buttons ask here
// by name; applying a set replaces pictures, and the window then refreshes what shows them.
#pragma once

#include "catalogue/icon_registries.h"
#include "iconset/icon_set.h"

#include <QIcon>
#include <QPixmap>

#include <map>
#include <string>
#include <string_view>

namespace settings {
struct ConversionSettings;
}

namespace desktop {

class IconImages {
  public:
    explicit IconImages(const catalogue::IconRegistries& registries) : m_registries(registries) {}

    // The current picture of a menu icon, toolbar icon or large button image by registry name;
    // the built-in one unless a set replaced it, an empty icon for an unknown name.
    [[nodiscard]] QIcon menuIcon(std::string_view name) const;
    [[nodiscard]] QIcon toolbarIcon(std::string_view name) const;
    [[nodiscard]] QIcon buttonImage(std::string_view name) const;

    // The picture under `imageNumber` from PNG bytes; false (and nothing replaced) when they are
    // not a picture.
    bool replace(int imageNumber, const std::string& png);
    // Back to the built-in pictures for the chosen registries.
    void restoreBuiltIn(iconset::ApplyParts parts);
    // The picture of a list status by its name in kStatusIconNames: the set's, else the built-in one.
    [[nodiscard]] QIcon statusIcon(std::string_view name) const;
    // The set's status pictures (name -> PNG bytes) replace the shown ones; names it lacks show
    // the built-in pictures again.
    void replaceStatusPictures(const std::map<std::string, std::string, std::less<>>& pngs);

    // True when a set's picture is shown under `imageNumber`.
    [[nodiscard]] bool replaced(int imageNumber) const { return m_pictures.count(imageNumber) != 0; }

  private:
    [[nodiscard]] QIcon lookup(const catalogue::IconRegistry& registry, std::string_view name,
                               bool button) const;

    const catalogue::IconRegistries& m_registries;
    std::map<int, QPixmap> m_pictures;
    std::map<std::string, QPixmap, std::less<>> m_statusPictures;
};

// Applies the set that `UI Theme` names to the chosen registries: the set of that name, else the
// set the scan found last (which `UI Theme` then names). The chosen registries start again from the
// built-in pictures, so anything the set lacks shows the program's own. An archive that cannot be
// read whole, or has no theme.cfg, changes nothing. True when a set was applied.
bool applyIconSet(IconImages& images, const iconset::IconSetList& sets,
                  const catalogue::IconRegistries& registries, settings::ConversionSettings& settings,
                  iconset::ApplyParts parts);

} // namespace desktop
