// What the desktop works on: the program-wide records it is handed (settings, format tables,
// texts, icon names) and the run records it keeps for the length of the session (job, counters,
// file list, progress, the run's fonts).
#pragma once

#include "catalogue/icon_registries.h"
#include "catalogue/message_catalogue.h"
#include "engine/format_registry.h"
#include "engine/job.h"
#include "filelist/file_list.h"
#include "platform/fonts.h"
#include "settings/conversion_settings.h"
#include "settings/run_state.h"

#include <QString>

#include <string_view>

namespace desktop {

struct Session {
    settings::ConversionSettings& settings;
    engine::FormatRegistry& formats;
    const catalogue::MessageCatalogue& texts;
    const catalogue::IconRegistries& icons;

    settings::RunState run;
    engine::ConversionJob job;
    engine::NamingCounters counters;
    filelist::FileList files;
    engine::ProgressState progress;
    platform::FontRegistry fonts;

    // A catalogue text as Qt text. Message texts carry Windows line breaks; the desktop shows
    // plain line feeds.
    [[nodiscard]] QString text(std::string_view group, std::string_view key) const;
};

// Catalogue text with "\r\n" made "\n".
[[nodiscard]] QString uiText(const std::string& text);

} // namespace desktop
