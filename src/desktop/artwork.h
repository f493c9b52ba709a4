// The program's own pictures: the Convert button, the two add-chooser buttons, the menu and
// toolbar icons, the About banner and the application icon, drawn as SVG (kept in artwork/) and
// rendered by Qt at the size asked for. A name without a picture gives an empty icon. These are
// the built-in pictures; windows ask the session's IconImages, which an icon set overlays.
#pragma once

#include <QIcon>
#include <QPixmap>

#include "settings/conversion_settings.h"

#include <string_view>

namespace desktop {

// A menu or toolbar icon by its registry name ("OutFolder").
[[nodiscard]] QIcon menuIcon(std::string_view name);
// A large button image by its registry name ("Convert", "InFiles", "InFolder").
[[nodiscard]] QIcon buttonImage(std::string_view name);
[[nodiscard]] QIcon applicationIcon();
// The About window's 360 x 40 banner.
[[nodiscard]] QPixmap aboutBanner();

// The toolbar's icon side for `UI Size` (see iconset::toolbarPictureSize).
[[nodiscard]] int toolbarIconSize(settings::UiSize uiSize);

} // namespace desktop
