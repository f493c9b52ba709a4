/*
 * Holds the desktop's rules that need no window: the tab-separated output folder history,
 * shortening text to a character budget, fitting and checking window placements against screen
 * rectangles, file dialog filters, export names and the message chosen for a refused job.
 * historyEntries is the reader of the stored history that addToHistory rewrites, so both rely on
 * the same tab-separated form of recentOutFolders. desktop.cpp first fits a stored placement with
 * fittedPlacement and then checks the result with reachablePosition.
 */
#include "desktop/desktop_rules.h"

#include "platform/text.h"

#include <algorithm>
#include <map>

namespace desktop {
namespace {

using platform::trimSpaces;

// Byte positions where the UTF-8 characters of `text` start.
std::vector<std::size_t> characterStarts(std::string_view text)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

} // namespace

std::vector<std::string> historyEntries(std::string_view stored, int maxEntries)
{
    std::vector<std::string> entries;
    // Empty fields count toward maxEntries, so "a\t\tb" with maxEntries 2 gives only "a".
    int fields = 0;
    while (fields < maxEntries) {
        const auto tab = stored.find('\t');
        const std::string_view field = trimSpaces(stored.substr(0, tab));
        ++fields;
        if (!field.empty()) entries.emplace_back(field);
        if (tab == std::string_view::npos) break;
        stored.remove_prefix(tab + 1);
    }
    return entries;
}

bool addToHistory(settings::ConversionSettings& s, const std::string& folder)
{
    if (folder.empty()) return false;
    // At least one entry is kept even when the setting is zero or negative.
    const int limit = std::max<int>(1, s.advanced.outFoldersNumber);
    std::string text = folder;
    // The new folder goes first, older entries follow in order without its duplicate, and the
    // total stays at limit: limit 3, stored "b\ta\tc" and folder "a" give "a\tb\tc".
    int count = 1;
    for (const std::string& entry : historyEntries(s.file.recentOutFolders, limit)) {
        if (count >= limit) break;
        if (entry == folder) continue;
        text += '\t';
        text += entry;
        ++count;
    }
    s.file.recentOutFolders = std::move(text);
    return true;
}

std::string shortenMiddle(std::string_view text, int budget)
{
    const std::vector<std::size_t> starts = characterStarts(text);
    const auto length = static_cast<int>(starts.size());
    if (text.empty() || length <= budget) return std::string(text);
    // Equal halves around "..." are counted in characters, not bytes: budget 9 on a 12-character
    // text keeps 3 at each end. A budget below 5 keeps nothing, and "..." alone is returned.
    const int keep = std::max(0, (budget - 3) / 2);
    const std::size_t headEnd = starts[static_cast<std::size_t>(keep)];
    const std::size_t tailStart = keep == 0 ? text.size() : starts[static_cast<std::size_t>(length - keep)];
    return std::string(text.substr(0, headEnd)) + "..." + std::string(text.substr(tailStart));
}

int characterBudget(int sampleWidthPixels)
{
    // The character width is the sample width divided by 9, or 7 when that is zero. The budget is
    // how many characters fit in 280 pixels: a 63-pixel sample gives 7, so 40 characters.
    int cw = sampleWidthPixels / 9;
    if (cw <= 0) cw = 7;
    return (300 - 20) / cw;
}

std::string clipboardText(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& p : paths) {
        if (!text.empty()) text += '\n';
        text += p;
    }
    return text;
}

std::pair<int, int> reachablePosition(int x, int y, int width, int height,
                                      const std::vector<ScreenRect>& screens)
{
    if (screens.empty()) return {x, y};
    // Only a corner area of at most 100 by 30 pixels must lie wholly on one screen. Otherwise the
    // window is centred on the first screen, or put at its corner when larger.
    const int grabW = std::min(width, 100), grabH = std::min(height, 30);
    for (const ScreenRect& s : screens) {
        const int left = std::max(x, s.x), right = std::min(x + grabW, s.x + s.width);
        const int top = std::max(y, s.y), bottom = std::min(y + grabH, s.y + s.height);
        if (right - left >= grabW && bottom - top >= grabH) return {x, y};
    }
    const ScreenRect& first = screens.front();
    return {first.x + std::max(0, (first.width - width) / 2),
            first.y + std::max(0, (first.height - height) / 2)};
}

Placement fittedPlacement(Placement stored, const ScreenRect& screen, int frameWidth, int frameHeight)
{
    // A screen without area leaves the stored placement as it is.
    if (screen.width <= 0 || screen.height <= 0) return stored;
    const int roomW = screen.width - frameWidth, roomH = screen.height - frameHeight;
    if (stored.width <= roomW && stored.height <= roomH) return stored;
    // A placement too large for the screen less the frame is shrunk to at least 1 pixel, then
    // moved so the framed window lies on the screen: 1920x1040 at 0,0 with frame 16x48 turns
    // 2000x900 at x 100 into 1904 wide at x 0.
    stored.width = std::max(1, std::min(stored.width, roomW));
    stored.height = std::max(1, std::min(stored.height, roomH));
    const int outerW = stored.width + frameWidth, outerH = stored.height + frameHeight;
    stored.x = std::clamp(stored.x, screen.x, std::max(screen.x, screen.x + screen.width - outerW));
    stored.y = std::clamp(stored.y, screen.y, std::max(screen.y, screen.y + screen.height - outerH));
    return stored;
}

void storePlacement(settings::WindowSettings& w, const WindowState& state)
{
    // A minimized window changes nothing. A maximized one records only the flag, so the earlier
    // normal size and position stay for restoring.
    if (state.minimized) return;
    if (state.maximized) {
        w.isMaximized = true;
        return;
    }
    w.isMaximized = false;
    w.x = state.x;
    w.y = state.y;
    w.width = state.width;
    w.height = state.height;
}

void applyHistoryRuleAtExit(settings::ConversionSettings& s)
{
    if (s.advanced.outFoldersHistory == settings::FoldersHistory::CleanOnExit)
        s.file.recentOutFolders.clear();
}

std::vector<std::string> inputFileFilters(const catalogue::MessageCatalogue& texts,
                                          const engine::FormatRegistry& registry)
{
    std::string all;
    std::map<std::string, std::string> groups; // description -> patterns, newest first
    for (const std::string& extension : registry.acceptedInputExtensions) {
        const std::string pattern = "*." + extension;
        all += all.empty() ? pattern : " " + pattern;
        const engine::InputExtension* row = engine::findInputExtension(registry, extension);
        // Extensions without a registry row are grouped under the extension itself. The map orders
        // groups by description.
        std::string& group = groups[row != nullptr ? row->description : extension];
        group = group.empty() ? pattern : pattern + " " + group;
    }
    std::vector<std::string> filters;
    filters.push_back(catalogue::lookupText(texts, "Dialog", "All Supported Files") + " (" + all + ")");
    for (const auto& [description, patterns] : groups)
        filters.push_back(description + " (" + patterns + ")");
    filters.push_back(catalogue::lookupText(texts, "Dialog", "All Files") + " (*)");
    return filters;
}

std::vector<std::string> listFileFilters(const catalogue::MessageCatalogue& texts)
{
    return {catalogue::lookupText(texts, "Dialog", "Text Files") + " (*.txt *.lst)",
            catalogue::lookupText(texts, "Dialog", "All Files") + " (*)"};
}

std::string exportFileName(std::string chosen)
{
    const auto slash = chosen.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(chosen) : std::string_view(chosen).substr(slash + 1);
    // A leading dot names a hidden file, not an extension.
    const auto dot = name.rfind('.');
    // A name with no dot, only a leading dot, or a trailing dot gets ".txt", the trailing dot
    // dropped first: "list." gives "list.txt", ".hidden" gives ".hidden.txt", and "a.lst" is kept.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        if (!chosen.empty() && chosen.back() == '.') chosen.pop_back();
        chosen += ".txt";
    }
    return chosen;
}

RefusalText refusalText(const engine::JobVerdict& verdict, const settings::ConversionSettings& s)
{
    using engine::JobStep;
    switch (verdict.step) {
    case JobStep::Output:
        return {"Msg", "Invalid output folder", verdict.outputNamed, true};
    case JobStep::Width:
        return {"Msg", "Invalid width", {}, true};
    case JobStep::Height:
        return {"Msg", "Invalid height", {}, true};
    case JobStep::WatermarkFont:
        return {"Msg", "Invalid watermark font", verdict.value, false};
    case JobStep::WatermarkImage:
        // An empty watermark image path gets its own message instead of naming the value.
        if (s.watermark.image.empty()) return {"Msg", "Empty watermark image", {}, false};
        return {"Msg", "Invalid watermark image", verdict.value, false};
    default:
        // Every other step uses the job check group with the verdict's own key.
        return {engine::kJobCheckGroup, verdict.key, verdict.value, true};
    }
}

std::string folderPart(std::string_view path)
{
    const auto slash = path.rfind('/');
    // The trailing slash is kept: "/a/b.png" gives "/a/", and a path without a slash gives an
    // empty string.
    return slash == std::string_view::npos ? std::string{} : std::string(path.substr(0, slash + 1));
}

} // namespace desktop
