// Icon sets: zip archives of PNG pictures with a small theme.cfg that names the picture for each
// button image, menu icon and toolbar icon. This unit finds the sets, reads an archive into memory
// and says which picture goes under which image number; turning the bytes into icons is the
// desktop's part.
#pragma once

#include "catalogue/icon_registries.h"
#include "settings/conversion_settings.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace iconset {

// One set found by the scan: `name` is the archive's file name without ".zip", `path` the archive,
// `displayName` the Name of its theme.cfg (empty when the archive has none; the set name when the
// archive cannot be read).
struct IconSet {
    std::string name;
    std::string path;
    std::string displayName;
};

// The sets in the order the scan found them, each name once.
struct IconSetList {
    std::vector<IconSet> sets;

    // The set named exactly `name`, or nullptr.
    [[nodiscard]] const IconSet* find(std::string_view name) const;
};

// Where sets are looked for, in scan order: gfx/ beside the program, the installed data folder
// (<prefix>/share/pixelvane/gfx/ for a program in <prefix>/bin/), and the user's own
// $XDG_DATA_HOME/pixelvane/gfx/ (~/.local/share/pixelvane/gfx/ when that is unset or relative).
// `programFolder` ends in "/"; empty `xdgDataHome` and `home` leave their folders out.
[[nodiscard]] std::vector<std::string>
iconSetFolders(const std::string& programFolder, const std::string& xdgDataHome, const std::string& home);
// The same with XDG_DATA_HOME and HOME from the environment.
[[nodiscard]] std::vector<std::string> iconSetFolders(const std::string& programFolder);

// Every "*.zip" file (any letter case of the extension) in `folders`, folder by folder and within
// a folder by name ignoring letter case. A name found again in a later folder replaces the earlier
// find and counts as found later. Missing folders are skipped.
[[nodiscard]] IconSetList scanIconSets(const std::vector<std::string>& folders);

// The display name of the set in `path`: the Name of section Theme in the first 255 bytes of its
// theme.cfg, empty when not there; `setName` itself when the archive cannot be read.
[[nodiscard]] std::string displayName(const std::string& path, const std::string& setName);

// The value of `key` in `section` of theme.cfg text: the first line of the section that starts
// with the key (letter case ignored, so "NewX=" matches "New"), from its first "=" to the next
// "=" or the line's end, trimmed of spaces, TABs, CR and LF in that order. Lines end with CR LF or
// a bare LF; the last line needs no end. Empty when the section or the key is missing.
[[nodiscard]] std::string iniValue(std::string_view text, std::string_view section, std::string_view key);

// The archive entry of a picture: the value itself when it holds ".png" (any letter case),
// otherwise value + "_" + size + ".png". Empty for an empty value (the set has no such picture).
[[nodiscard]] std::string pictureEntryName(const std::string& value, int size);

// The toolbar's picture size for `UI Size`: small 16, medium 24, large 32, extra large 48, huge 64;
// 16 for a code no choice lists.
[[nodiscard]] int toolbarPictureSize(settings::UiSize uiSize);

// Limits on what is read from one archive: an archive beyond them counts as damaged.
inline constexpr std::size_t kMaxEntryBytes = 8u << 20;
inline constexpr std::size_t kMaxArchiveBytes = 64u << 20;
inline constexpr std::size_t kMaxEntries = 4096;

// An archive read completely: every regular entry with more than 0 bytes by its exact name, and
// its theme.cfg as text (up to its first zero byte; empty when it has none).
struct IconArchive {
    std::map<std::string, std::string, std::less<>> entries;
    std::string themeCfg;
};

// Reads the zip archive at `path`. Empty when it is missing, empty, not a zip archive, damaged
// anywhere, or beyond the limits above: a set that cannot be read whole is not used at all.
[[nodiscard]] std::optional<IconArchive> readIconArchive(const std::string& path);

// Which pictures to take: button images (size 16 names, section Buttons), menu icons (size 16,
// section Icons), toolbar icons (the toolbar size of `uiSize`, section Icons).
struct ApplyParts {
    bool buttons = false;
    bool menus = false;
    bool toolbar = false;
};

// One picture of the set and the image number it replaces.
struct Picture {
    int imageNumber = -1;
    std::string registryName;           // "New"
    std::string entry;                  // "new_32.png"
    const std::string* bytes = nullptr; // into the archive's entries
};

// The pictures `archive` supplies for the chosen registries, in registry order. A name without a
// key, or whose entry the archive lacks, gives no picture. The pointers live as long as `archive`.
[[nodiscard]] std::vector<Picture> picturesToApply(const IconArchive& archive,
                                                   const catalogue::IconRegistries& registries,
                                                   ApplyParts parts, settings::UiSize uiSize);

// The set to use for `uiTheme`: the set of that name, else the set the scan found last, whose
// name then becomes `uiTheme`; nullptr (and `uiTheme` unchanged) when the list is empty.
[[nodiscard]] const IconSet* chooseIconSet(const IconSetList& list, std::string& uiTheme);

} // namespace iconset
