// What the desktop works on: the program-wide records it is handed (settings, format tables,
// texts, icon names) and the run records it keeps for the length of the session (job, counters,
// file list, progress, the run's fonts) and the icon sets with the pictures they put in place.
#pragma once

#include "catalogue/icon_registries.h"
#include "catalogue/message_catalogue.h"
#include "desktop/icon_images.h"
#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "filelist/file_list.h"
#include "iconset/icon_set.h"
#include "platform/fonts.h"
#include "settings/conversion_settings.h"
#include "settings/run_values.h"

#include <QString>

#include <string_view>

namespace desktop {

struct Session {
    settings::ConversionSettings& settings;
    engine::FormatRegistry& formats;
    const catalogue::MessageCatalogue& texts;
    const catalogue::IconRegistries& icons;

    settings::RunValues run{};
    // Signals of the Preferences dialog, kept only by the window.
    int iconChange = 0;           // Preferences left: 0 nothing, 1 icon set changed, 2 icon size changed
    int preferencesStartPage = 0; // page the Preferences dialog opens on; 0 is General
    engine::ConversionJob job{};
    engine::NamingCounters counters{};
    filelist::FileList files{};
    engine::ProgressState progress{};
    platform::FontRegistry fonts{};
    // The icon sets the start-up scan found, and the pictures shown for the icon names.
    iconset::IconSetList iconSets{};
    IconImages images{icons};

    // A catalogue text as Qt text. Message texts carry Windows line breaks; the desktop shows
    // plain line feeds.
    [[nodiscard]] QString text(std::string_view group, std::string_view key) const;
};

// Catalogue text with "\r\n" made "\n".
[[nodiscard]] QString uiText(const std::string& text);

} // namespace desktop
