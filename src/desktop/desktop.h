// The desktop program: start-up, the event loop and the exit sequence, the screenshot mode and
// the uninstall page.
// Called by the program entry once the command line has found nothing to do.
#pragma once

#include "catalogue/icon_registries.h"
#include "catalogue/message_catalogue.h"
#include "engine/output/format_registry.h"
#include "settings/conversion_settings.h"

#include <string>
#include <vector>

namespace desktop {

// The program-wide records the desktop works on; they outlive it.
struct ProgramRecords {
    settings::ConversionSettings& settings;
    engine::FormatRegistry& formats;
    catalogue::MessageCatalogue& texts;
    const catalogue::IconRegistries& icons;
};

// Loads config.ini (defaults when it is missing or unreadable, without a message), builds the
// texts, opens the main window at the stored placement (fitted to the screen) and runs until it
// is closed; then stores the placement and saves the settings. `openPaths` (files and folders the
// program was opened with, relative ones against the working folder) are added to the list once
// the window shows. Returns the exit status: 0, or 1 when no window system can be reached (said
// on standard error).
int runDesktop(int argc, char** argv, ProgramRecords records, const std::vector<std::string>& openPaths = {});

// The screenshot mode: renders the main window with sample rows and saves pxvconv1.jpg (the
// window's outer size) and pxvconv1x.jpg (180 pixels wide) into `folder` (the program folder
// when empty). Nothing is saved when the folder does not exist. Without a window system the
// window is drawn on Qt's offscreen platform. Returns 0.
int runScreenshots(int argc, char** argv, ProgramRecords records, const std::string& folder);

// The uninstall page (`-U`): shows it centred on the screen and waits until Next or its close box
// ends it; Next with the box ticked opens the maker's uninstall feedback page in the browser.
// Nothing is removed. Returns 0, or 1 when no window system can be reached (said on standard
// error).
int runUninstallPage(int argc, char** argv, ProgramRecords records);

} // namespace desktop
