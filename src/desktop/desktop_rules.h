// The desktop's rules that need no widget: the output-folder history, the middle shortening of
// long file names, the clipboard text, the placement stored at exit, the filters of the file
// dialogs and the message a refused job shows. Plain functions over plain values, so that each
// rule has its own tests.
#pragma once

#include "catalogue/message_catalogue.h"
#include "engine/output/format_registry.h"
#include "engine/run/job_check.h"
#include "settings/conversion_settings.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

// The stored history (TAB-separated, most recent first) as entries: at most `maxEntries` fields
// are read, each without surrounding spaces; empty fields are left out.
[[nodiscard]] std::vector<std::string> historyEntries(std::string_view stored, int maxEntries);

// Puts `folder` at the front of `Recent Out Folders`, drops an older entry naming the same folder
// (compared exactly: Linux folder names are case-sensitive) and keeps at most `Out Folders Number`
// entries. False, and nothing changed, when the folder is empty.
bool addToHistory(settings::ConversionSettings& s, const std::string& folder);

// `text` shortened in its middle to `budget` characters when it is longer: (budget - 3) / 2
// characters from each end around "...". Counts characters (UTF-8 sequences), never splits one.
[[nodiscard]] std::string shortenMiddle(std::string_view text, int budget);

// The characters the progress dialog's 280-pixel status line holds: (300 - 20) / cw, where cw is
// the width of the sample "abc123:\-" divided by 9, and 7 when that is not positive.
[[nodiscard]] int characterBudget(int sampleWidthPixels);
inline constexpr std::string_view kWidthSample = "abc123:\\-";

// The paths of the selected rows for the clipboard: "\n" between them, nothing after the last.
[[nodiscard]] std::string clipboardText(const std::vector<std::string>& paths);

// What the main window looks like when it is closed.
struct WindowState {
    bool maximized = false;
    bool minimized = false;
    int x = 0, y = 0;          // outer frame, on the screen
    int width = 0, height = 0; // inner (client) size
};

// A rectangle on the desktop, in pixels.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where a window stored at (x, y) with the given size opens: there when a useful part of its
// title area (100 x 30 pixels from its top-left corner, or all of it when smaller) lies on one of
// `screens`; otherwise centred on the first screen, so that a window last closed on a monitor
// that is gone can still be reached. No screens: (x, y) as stored.
[[nodiscard]] std::pair<int, int> reachablePosition(int x, int y, int width, int height,
                                                    const std::vector<ScreenRect>& screens);

// A stored placement larger than `screen` (the space windows may take on it) fitted to it: the
// inner size shrinks so that the window with its frame (`frameWidth` and `frameHeight` added to
// the inner size) fits, and a window that had to shrink is moved onto the screen. A placement that
// fits is returned as it is.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0; // frame position, inner size
};
[[nodiscard]] Placement fittedPlacement(Placement stored, const ScreenRect& screen, int frameWidth,
                                        int frameHeight);

// The placement rules at exit: maximised sets IsMaximized and keeps the stored normal placement,
// minimised changes nothing, a normal window stores its frame position and inner size.
void storePlacement(settings::WindowSettings& w, const WindowState& state);

// The history rule at exit: with `Out Folders History` 0 the recent folders are forgotten.
void applyHistoryRuleAtExit(settings::ConversionSettings& s);

// The add-files dialog's filter entries in Qt's form ("Description (*.a *.b)"): all supported
// extensions first, then one entry per format description (in description order), then all files.
[[nodiscard]] std::vector<std::string> inputFileFilters(const catalogue::MessageCatalogue& texts,
                                                        const engine::FormatRegistry& registry);

// The list import and export filters: text files (*.txt, *.lst) and all files.
[[nodiscard]] std::vector<std::string> listFileFilters(const catalogue::MessageCatalogue& texts);

// The file a list export writes: `.txt` appended when the chosen name has no extension.
[[nodiscard]] std::string exportFileName(std::string chosen);

// A refused job as its warning message box shows it: the catalogue group and key of the text and
// the value for %s1%. The checks the desktop table names use their "Msg" texts (the invalid output
// folder, the resize width and height, the watermark font and image); the others show the core's
// own text.
struct RefusalText {
    std::string_view group;
    std::string_view key;
    std::string value;
    bool setsStatus = true; // the status bar then reads "Conversion stopped"
};
[[nodiscard]] RefusalText refusalText(const engine::JobVerdict& verdict,
                                      const settings::ConversionSettings& s);

// The folder part of a path: everything up to and including the last "/"; empty without one.
[[nodiscard]] std::string folderPart(std::string_view path);

} // namespace desktop
