/*
 * Finds icon-set zip archives in the program's and the user's data folders, names each one from
 * its theme.cfg, and reads a chosen set into memory for the window to use. iconSetFolders decides
 * the folders and their order, and scanIconSets turns them into an IconSetList in which a set
 * found in a later folder replaces one of the same name found earlier. readIconArchive loads every
 * entry of one archive within fixed limits. picturesToApply then looks each registry name up in
 * theme.cfg through iniValue, which gives the entry name that pictureEntryName completes.
 * chooseIconSet falls back to the last set listed when the configured one is gone.
 */
#include "iconset/icon_set.h"

#include "platform/text.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace iconset {

namespace {

namespace fs = std::filesystem;

// Compared byte for byte with an entry's whole path, so only a top-level entry spelt exactly this
// way counts.
constexpr std::string_view kThemeCfg = "theme.cfg";
// What the display name is read from: the start of theme.cfg.
constexpr std::size_t kDisplayNameBytes = 255;

// Lets every early return in openZip's callers free the libarchive reader.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

// A zip reader on `path`, or nothing when the file is missing, empty or not an archive.
ArchiveReader openZip(const std::string& path)
{
    std::error_code ec;
    // When file_size fails it sets ec and returns a nonzero error value, so the trailing ec test
    // is what refuses that case.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return {};
    ArchiveReader reader(archive_read_new());
    if (!reader) return {};
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) return {};
    return reader;
}

// The current entry's data, at most `limit` bytes when `truncate`, else nothing when it holds
// more than `limit`. Empty optional on a read error.
std::optional<std::string> readEntry(archive* a, std::size_t limit, bool truncate)
{
    std::string data;
    char buffer[16 * 1024];
    for (;;) {
        const la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        // With truncate and limit 255, a first 16 KiB chunk keeps just 255 bytes and stops;
        // without truncate the whole entry is refused.
        if (data.size() + n > limit) {
            if (!truncate) return std::nullopt;
            data.append(buffer, limit - data.size());
            break;
        }
        data.append(buffer, n);
    }
    return data;
}

// Text as the set wrote it: up to the first zero byte.
std::string upToZero(std::string text)
{
    if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return text;
}

// A display name for the window: UTF-8 as it is, anything else read as Latin-1.
std::string readableName(const std::string& value)
{
    return platform::isValidUtf8(value) ? value : platform::latin1ToUtf8(value);
}

std::size_t findIgnoringCase(std::string_view text, std::string_view what, std::size_t from)
{
    // An empty needle or a start past the end finds nothing rather than matching at `from`.
    if (what.empty() || from > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + what.size() <= text.size(); ++i)
        if (platform::equalsIgnoreCase(text.substr(i, what.size()), what)) return i;
    return std::string_view::npos;
}

void trimBoth(std::string_view& s, char c)
{
    while (!s.empty() && s.front() == c)
        s.remove_prefix(1);
    while (!s.empty() && s.back() == c)
        s.remove_suffix(1);
}

bool hasZipExtension(const fs::path& p)
{
    return platform::equalsIgnoreCase(p.extension().string(), ".zip");
}

bool nameOrder(const fs::path& a, const fs::path& b)
{
    const std::string la = platform::asciiLower(a.filename().string());
    const std::string lb = platform::asciiLower(b.filename().string());
    // Case is ignored first, then bytes break ties: "aqua.zip" sorts before "Blue.zip", and
    // "A.zip" before "a.zip".
    if (la != lb) return la < lb;
    return a.filename().string() < b.filename().string();
}

std::string withSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

} // namespace

const IconSet* IconSetList::find(std::string_view name) const
{
    // The first set whose name matches exactly, letter case included.
    const auto it = std::find_if(sets.begin(), sets.end(), [&](const IconSet& s) { return s.name == name; });
    return it == sets.end() ? nullptr : &*it;
}

std::vector<std::string> iconSetFolders(const std::string& programFolder, const std::string& xdgDataHome,
                                        const std::string& home)
{
    std::vector<std::string> folders;
    const auto add = [&folders](const fs::path& folder) {
        // Normalising first makes "bin/../share" and "share" one folder, so duplicates are
        // dropped; e.g. program folder /usr/bin gives /usr/share/pixelvane/gfx/ as its second
        // entry.
        const std::string f = withSlash(folder.lexically_normal().string());
        if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    };
    if (!programFolder.empty()) {
        add(fs::path(programFolder) / "gfx");
        add(fs::path(programFolder) / ".." / "share" / "pixelvane" / "gfx");
    }
    // A relative XDG_DATA_HOME counts as unset, as other desktop programs treat it.
    if (!xdgDataHome.empty() && xdgDataHome.front() == '/')
        add(fs::path(xdgDataHome) / "pixelvane" / "gfx");
    else if (!home.empty())
        add(fs::path(home) / ".local" / "share" / "pixelvane" / "gfx");
    return folders;
}

std::vector<std::string> iconSetFolders(const std::string& programFolder)
{
    const auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr ? std::string(v) : std::string();
    };
    return iconSetFolders(programFolder, env("XDG_DATA_HOME"), env("HOME"));
}

IconSetList scanIconSets(const std::vector<std::string>& folders)
{
    IconSetList list;
    for (const std::string& folder : folders) {
        std::error_code ec;
        std::vector<fs::path> found;
        // An unreadable folder sets ec and ends the loop, so it simply contributes no sets.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            // A link to an archive counts; a folder named like one does not.
            if (it->is_regular_file(typeError) && hasZipExtension(it->path())) found.push_back(it->path());
        }
        std::sort(found.begin(), found.end(), nameOrder);
        for (const fs::path& p : found) {
            std::string name = p.stem().string();
            // Folder order is precedence: a same-named set from a later folder replaces the
            // earlier one and moves to the end of the list.
            std::erase_if(list.sets, [&](const IconSet& s) { return s.name == name; });
            std::string shown = displayName(p.string(), name);
            list.sets.push_back({std::move(name), p.string(), std::move(shown)});
        }
    }
    return list;
}

std::string displayName(const std::string& path, const std::string& setName)
{
    const ArchiveReader reader = openZip(path);
    if (!reader) return setName;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(reader.get(), &entry);
        // An empty name (readable archive without theme.cfg) is kept apart from the set's own
        // name, which is returned only when the archive or its header cannot be read.
        if (r == ARCHIVE_EOF) return {}; // readable, but no theme.cfg: no name
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return setName;
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || name != kThemeCfg) continue;
        // Only the first 255 bytes are read, so a Name key lying beyond them yields an empty name.
        const std::optional<std::string> start = readEntry(reader.get(), kDisplayNameBytes, true);
        if (!start) return setName;
        return readableName(iniValue(upToZero(*start), "Theme", "Name"));
    }
}

std::string iniValue(std::string_view text, std::string_view section, std::string_view key)
{
    std::string header;
    header.reserve(section.size() + 2);
    header.append(1, '[').append(section).append(1, ']');
    const std::size_t at = findIgnoringCase(text, header, 0);
    if (at == std::string_view::npos || key.empty()) return {};
    // Any '[' after the header ends the section, even one inside a value.
    const std::size_t sectionEnd = std::min(text.find('[', at + header.size()), text.size());
    // The first line of the section that starts with the key; a key before the header, or in the
    // next section, is not the section's.
    std::size_t lineStart = std::string_view::npos;
    // The first newline found is the header line's own end, so the search starts with the line
    // after the header.
    for (std::size_t nl = text.find('\n', at); nl != std::string_view::npos && nl < sectionEnd;
         nl = text.find('\n', nl + 1)) {
        // The key is matched as a prefix of the line, letter case ignored.
        if (platform::startsWithIgnoreCase(text.substr(nl + 1), key)) {
            lineStart = nl + 1;
            break;
        }
    }
    if (lineStart == std::string_view::npos) return {};
    std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    if (lineEnd > lineStart && text[lineEnd - 1] == '\r') --lineEnd;
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    std::string_view value = line.substr(eq + 1);
    // The value runs from the first '=' up to any second '='; "Name = Dark\r" gives " Dark",
    // trimmed to "Dark".
    value = value.substr(0, std::min(value.find('='), value.size()));
    // Each character is stripped from both ends once, in this order, so a space left behind after
    // the tabs are removed stays.
    for (const char c : {' ', '\t', '\r', '\n'})
        trimBoth(value, c);
    return std::string(value);
}

std::string pictureEntryName(const std::string& value, int size)
{
    if (value.empty()) return {};
    // A value already naming a .png is used whole; otherwise "open" at size 24 becomes
    // "open_24.png".
    if (findIgnoringCase(value, ".png", 0) != std::string_view::npos) return value;
    return value + "_" + std::to_string(size) + ".png";
}

int toolbarPictureSize(settings::UiSize uiSize)
{
    using settings::UiSize;
    switch (uiSize) {
    case UiSize::Medium:
        return 24;
    case UiSize::Large:
        return 32;
    case UiSize::ExtraLarge:
        return 48;
    case UiSize::Huge:
        return 64;
    // Any size not listed, small included, uses 16-pixel pictures.
    default:
        return 16;
    }
}

std::optional<IconArchive> readIconArchive(const std::string& path)
{
    const ArchiveReader reader = openZip(path);
    if (!reader) return std::nullopt;
    IconArchive out;
    std::size_t total = 0;
    std::size_t count = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::nullopt;
        // Skipped entries count toward the limit too, so many folders or links can also make the
        // archive refused.
        if (++count > kMaxEntries) return std::nullopt;
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
        // Read every entry, even those no key names: damage anywhere leaves the set unused.
        std::optional<std::string> data = readEntry(reader.get(), kMaxEntryBytes, false);
        if (!data) return std::nullopt;
        total += data->size();
        if (total > kMaxArchiveBytes) return std::nullopt;
        // Empty entries are not stored, and a later entry with a name already seen replaces the
        // earlier one.
        if (data->empty()) continue;
        // theme.cfg is also kept whole in entries; this copy, cut at the first zero byte, is what
        // picturesToApply reads.
        if (name == kThemeCfg) out.themeCfg = upToZero(*data);
        out.entries.insert_or_assign(std::string(name), std::move(*data));
    }
    return out;
}

std::vector<Picture> picturesToApply(const IconArchive& archive, const catalogue::IconRegistries& registries,
                                     ApplyParts parts, settings::UiSize uiSize)
{
    std::vector<Picture> out;
    const auto take = [&](const catalogue::IconRegistry& registry, std::string_view section, int size) {
        // Registry order is by name; the image numbers say where each picture goes.
        for (const auto& [name, number] : registry) {
            const std::string entryName = pictureEntryName(iniValue(archive.themeCfg, section, name), size);
            if (entryName.empty()) continue;
            const auto it = archive.entries.find(entryName);
            if (it == archive.entries.end()) continue;
            // The picture points into `archive.entries`, so the archive must stay alive and
            // unchanged while the result is used.
            out.push_back({number, name, entryName, &it->second});
        }
    };
    if (parts.buttons) take(registries.ButtonImages, "Buttons", 16);
    if (parts.menus) take(registries.MenuIcons, "Icons", 16);
    // Menus and toolbar share the Icons section and differ only in the size suffix added to each
    // entry name.
    if (parts.toolbar) take(registries.ToolbarIcons, "Icons", toolbarPictureSize(uiSize));
    return out;
}

const IconSet* chooseIconSet(const IconSetList& list, std::string& uiTheme)
{
    if (const IconSet* named = list.find(uiTheme)) return named;
    if (list.sets.empty()) return nullptr;
    // With the configured set gone, the last listed set is taken and its name written back; an
    // empty list leaves uiTheme untouched.
    uiTheme = list.sets.back().name;
    return &list.sets.back();
}

} // namespace iconset
