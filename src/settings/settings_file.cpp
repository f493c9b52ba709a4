#include "settings/settings_file.h"

#include "platform/atomic_file.h"
#include "settings/ini_text.h"
#include "settings/recipe_settings.h"
#include "settings/settings_keys.h"
#include "settings/vocabulary.h"

#include "platform/text.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kSeparator = "; ";

// Far more than any settings file or profile holds; a larger "file" (a device, a runaway
// pipe) is refused instead of filling the memory.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// How reading a whole file ended.
enum class FileRead { Read, Missing, Unreadable };

// The whole of a regular file into `bytes`. Missing when nothing is there (or a folder on the way
// is missing); Unreadable when something is there that cannot be read whole: no permission, not a
// regular file (a folder, a FIFO, a device: opened without waiting for a writer, and refused),
// larger than kMaxFileBytes, or a read error.
FileRead readFileBytes(const fs::path& path, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
        ::close(fd);
        return FileRead::Unreadable;
    }
    bool failed = false;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() > kMaxFileBytes) {
            failed = true;
            break;
        }
    }
    ::close(fd);
    if (failed) bytes.clear();
    return failed ? FileRead::Unreadable : FileRead::Read;
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/tmp";
}

// The user's configuration folder as the XDG base-directory rules name it; a relative
// $XDG_CONFIG_HOME is invalid there and ignored.
std::string configHome()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr) {
        const std::string_view trimmed = ini::trimBlanks(xdg);
        if (!trimmed.empty() && trimmed.front() == '/') return std::string(trimmed);
    }
    return homeFolder() + "/.config";
}

void appendKeyLine(std::string& out, std::string_view key, std::string_view value)
{
    out.append(key).append(" = ").append(value).append(kLineEnd);
}

void upgradeOlderLayouts(ConversionSettings& s)
{
    // Layouts before 11 named output files without their extension.
    if (s.general.cfg < 11 && s.advanced.filenameMask.find("%ext%") == std::string::npos) {
        s.advanced.filenameMask += ".%ext%";
    }
    // Layouts before 14 had no "Auto" and no 8/16-bit raw import: their codes moved up by two.
    if (s.general.cfg < 14 && s.input.rawLoadAs != RawLoadAs::Auto)
        s.input.rawLoadAs = valueOfCode<RawLoadAs>(std::int64_t{codeOf(s.input.rawLoadAs)} + 2);
}

// The file names three delimiters by word, since a bare TAB, space or line break would not survive.
void translateCsvDelimiter(std::string& delimiter)
{
    if (platform::equalsIgnoreCase(delimiter, "tab"))
        delimiter = "\t";
    else if (platform::equalsIgnoreCase(delimiter, "space"))
        delimiter = " ";
    else if (platform::equalsIgnoreCase(delimiter, "crlf"))
        delimiter = "\r\n";
}

} // namespace

std::string settingsFolder()
{
    std::string folder = configHome();
    if (folder.back() != '/') folder += '/';
    folder += "Vorndale/pxvconv/";
    std::error_code ignored; // an uncreatable folder shows up as a failed save, not here
    fs::create_directories(folder, ignored);
    return folder;
}

std::string settingsFileText(const ConversionSettings& s, const std::vector<std::string>& inputFormats,
                             const std::vector<std::string>& outputFormats)
{
    std::string out;
    out.reserve(4096);
    out.append(kByteOrderMark).append(kLineEnd);

    const std::vector<SettingsKey>& keys = settingsKeys();
    for (const std::string_view group : settingsGroups()) {
        out.append("[").append(group).append("]").append(kLineEnd);

        for (const SettingsKey& k : keys) {
            if (k.group != group) continue;
            const bool write =
                k.written == Written::Always ||
                (k.written == Written::WithWindowPosition && s.general.saveWindowPosition) ||
                (k.written == Written::WhenSet && formatValue(s, k) != formatValue(ConversionSettings{}, k));
            if (!write) continue;
            if (k.key == "CFG") {
                appendKeyLine(out, k.key, std::to_string(kSettingsLayout));
            } else {
                appendKeyLine(out, k.key, formatValue(s, k));
            }
        }

        // The options of each format on the edition lists, in list order; other formats' keys
        // are left out (and so dropped from a file that had them).
        for (const bool input : {true, false}) {
            const Written kind = input ? Written::ForInputFormat : Written::ForOutputFormat;
            for (const std::string& format : input ? inputFormats : outputFormats) {
                for (const SettingsKey& k : keys) {
                    if (k.group != group || k.format != format) continue;
                    // The options of formats added later appear once they are changed, so a file
                    // that never touched them keeps its bytes.
                    const bool whenSet = !input && k.written == Written::ForOutputFormatWhenSet;
                    if (k.written != kind && !whenSet) continue;
                    if (whenSet && formatValue(s, k) == formatValue(ConversionSettings{}, k)) continue;
                    appendKeyLine(out, k.key, formatValue(s, k));
                }
            }
        }
        out.append(kSeparator).append(kLineEnd);
    }
    appendRecipeGroups(out, s.recipes, kLineEnd, kSeparator);
    return out;
}

void readSettingsText(ConversionSettings& s, std::string_view bytes)
{
    // The loader's defaults: the desktop ones, except that a file without CFG counts as the
    // oldest layout and a window without a stored place opens at 100, 100.
    resetToDefaults(s, false);
    s.general.cfg = 0;
    s.window.x = 100;
    s.window.y = 100;

    const ini::Document doc = ini::Document::parse(bytes);
    for (const SettingsKey& k : settingsKeys()) {
        if (const std::string* value = doc.findValue(k.group, k.key)) setFromText(s, k, *value);
    }
    s.recipes = readRecipeGroups(doc);
    upgradeOlderLayouts(s);
    translateCsvDelimiter(s.file.csvDelimiter);
}

SettingsLoad loadSettingsFile(ConversionSettings& s, const fs::path& path, DesktopSize desktop)
{
    std::string bytes;
    const FileRead read = readFileBytes(path, bytes);
    if (read != FileRead::Read) {
        resetToDefaults(s, false, desktop);
        return read == FileRead::Missing ? SettingsLoad::Missing : SettingsLoad::Unreadable;
    }
    readSettingsText(s, bytes);
    return SettingsLoad::Read;
}

bool loadSettings(ConversionSettings& s, const fs::path& path, DesktopSize desktop)
{
    return loadSettingsFile(s, path, desktop) == SettingsLoad::Read;
}

bool saveSettings(const ConversionSettings& s, const fs::path& path, std::string* why)
{
    if (path.empty()) {
        if (why != nullptr) *why = std::strerror(ENOENT);
        return false;
    }
    // A settings file kept elsewhere through a symbolic link (a dotfiles folder) is replaced
    // where it really lives, so the link survives the save.
    platform::AtomicWriteOptions options;
    options.followSymlink = true;
    const int error = platform::writeFileAtomically(path.string(), settingsFileText(s), options);
    if (error != 0 && why != nullptr) *why = std::strerror(error);
    return error == 0;
}

bool loadProfile(const fs::path& path, const ProfileOptionHandler& apply, bool* hasCliGroup)
{
    if (hasCliGroup != nullptr) *hasCliGroup = false;
    if (path.empty()) return false;
    std::string bytes;
    if (readFileBytes(path, bytes) != FileRead::Read) return false;
    // A NUL byte has no place in a text of options: such a file is something else (a picture, an
    // archive, random data) given by mistake, and its stray "key = value" lines mean nothing.
    if (bytes.find('\0') != std::string::npos) return false;

    const ini::Document doc = ini::Document::parse(bytes);
    const ini::Group* cli = doc.findGroup("CLI");
    if (cli == nullptr) return true;
    if (hasCliGroup != nullptr) *hasCliGroup = true;

    // A repeated key (in any letter case) counts once, at its first occurrence. The keys seen so
    // far are kept upper-cased in a hash set, so a profile of many keys loads in linear time.
    std::unordered_set<std::string> seen;
    seen.reserve(cli->entries.size());
    for (const ini::Entry& e : cli->entries) {
        std::string key = platform::asciiUpper(e.key);
        if (!seen.insert(key).second) continue;
        if (apply) apply(key, e.value);
    }
    return true;
}

} // namespace settings
