// config.ini: where it lives, how it is read (tolerant of hand edits and older layouts) and how it
// is written (always whole, always in the same exact form), and profile files for the console.
#pragma once

#include "settings/conversion_settings.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// The layout number written into every settings file; older numbers trigger the upgrades.
inline constexpr std::int32_t kSettingsLayout = 17;

// The per-user settings folder, ending in "/": $XDG_CONFIG_HOME (when absolute), else
// ~/.config, then "Vorndale/pxvconv/". Missing folders are created on the way; a failure to
// create them is left for the save to meet. Append "config.ini" for the settings path.
std::string settingsFolder();

// How loading the settings file went.
enum class SettingsLoad {
    Read,       // the file was read
    Missing,    // there is no file (a first start): saving one later is right
    Unreadable, // something is there that could not be read (no permission, not a regular file,
                // too large): the user's file, which must not be replaced unread
};

// Fills every field of `s` from the settings file at `path`. When the file cannot be read, `s`
// gets the desktop defaults (window centred on `desktop`); the result says why. Nothing is
// reported here. `s.settingsPath` is kept.
SettingsLoad loadSettingsFile(ConversionSettings& s, const std::filesystem::path& path,
                              DesktopSize desktop = {});

// loadSettingsFile, true when the file was read.
bool loadSettings(ConversionSettings& s, const std::filesystem::path& path, DesktopSize desktop = {});

// Writes the whole settings file from `s` through the atomic writer (platform/atomic_file.h): a
// failed save leaves the previous file as it was, a file reached through a symbolic link is
// replaced where it lives. False on failure, with the system's words in `why` when given.
bool saveSettings(const ConversionSettings& s, const std::filesystem::path& path, std::string* why = nullptr);

// The exact bytes saveSettings writes, for the given edition lists.
std::string settingsFileText(const ConversionSettings& s,
                             const std::vector<std::string>& inputFormats = inputFormatList(),
                             const std::vector<std::string>& outputFormats = outputFormatList());

// What loadSettings does with the bytes of a file it could read: loader defaults (CFG 0,
// window at 100, 100), every key present, the upgrades of older layouts, CsvDelimiter words.
void readSettingsText(ConversionSettings& s, std::string_view bytes);

// Receives each option of a profile's CLI group, in file order: the key upper-cased (for example
// "--JPG-QUALITY") and its value without leading and trailing spaces and TABs. The command-line
// parser supplies it from its option table; it applies the options it knows and ignores the rest.
// When a key occurs twice (in any letter case) only its first occurrence is handed over.
using ProfileOptionHandler = std::function<void(std::string_view option, std::string_view value)>;

// Reads the profile at `path` and hands every key of its group "CLI" (letter case ignored) to
// `apply`. False when the path is empty or the file cannot be read, is not a regular file (a FIFO
// or a device is refused at once, without waiting for it) or holds a NUL byte; a profile without
// that group is fine and changes nothing. The settings are changed only through `apply`.
// `hasCliGroup`, when given, says whether the file holds a [CLI] group at all (a recipe must).
[[nodiscard]] bool loadProfile(const std::filesystem::path& path, const ProfileOptionHandler& apply,
                               bool* hasCliGroup = nullptr);

} // namespace settings
