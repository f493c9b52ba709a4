#include "engine/run/ledger.h"

#include "platform/atomic_file.h"
#include "platform/content_hash.h"
#include "settings/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

constexpr std::string_view kHeader = "pixelvane-ledger 1";

// Records in the file beyond this many per live entry (and a few hundred) make it be rewritten.
constexpr std::size_t kStaleFactor = 2;
constexpr std::size_t kStaleSlack = 256;

void escapeInto(std::string& out, std::string_view text)
{
    for (const char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
}

std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

template <typename Number> std::optional<Number> number(std::string_view text, int base = 10)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    for (std::size_t from = 0;;) {
        const std::size_t tab = line.find('\t', from);
        out.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos) return out;
        from = tab + 1;
    }
}

// The settings with everything that does not change a written file put back to its default, as
// the settings file writes them.
std::string shapingText(const settings::ConversionSettings& s)
{
    settings::ConversionSettings shaping;
    shaping.input = s.input;
    shaping.output = s.output;
    shaping.transform = s.transform;
    shaping.adjustment = s.adjustment;
    shaping.frame = s.frame;
    shaping.watermark = s.watermark;
    shaping.advanced.filenameMask = s.advanced.filenameMask;
    shaping.advanced.fileTimestamp = s.advanced.fileTimestamp;
    // The custom time counts only where it is used: its default is the moment the settings were made.
    shaping.advanced.customTimestamp =
        s.advanced.fileTimestamp == settings::Timestamp::Custom ? s.advanced.customTimestamp : 0;
    shaping.advanced.keepSubfolders = s.advanced.keepSubfolders;
    shaping.advanced.fastDownscale = s.advanced.fastDownscale;
    shaping.advanced.keepDamaged = s.advanced.keepDamaged;
    shaping.advanced.maxMegapixels = s.advanced.maxMegapixels;
    shaping.general = {};
    shaping.window = {};
    shaping.interface = {};
    shaping.file = {};
    shaping.privacy = {};
    return settings::settingsFileText(shaping);
}

void jobText(std::ostringstream& out, const ConversionJob& job)
{
    out << job.outputFolder << '\n'
        << job.outputExtension << '\n'
        << job.outputFormatId << ' ' << (job.automaticDepth ? 0 : job.targetBitDepth) << ' '
        << job.automaticDepth << ' ' << job.saveFlags << ' ' << job.encoder.quality << ' '
        << job.encoder.speed << ' ' << job.encoder.distance << ' ' << job.encoder.lossless << ' '
        << job.encoder.embedIcc << '\n';
}

} // namespace

std::optional<FileStamp> fileStamp(const std::string& path) noexcept
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::uint64_t shapingKey(const settings::ConversionSettings& s, const ConversionJob& job,
                         const std::vector<OutputRecipe>& recipes, std::string_view version)
{
    std::ostringstream text;
    text << version << '\n' << shapingText(s);
    jobText(text, job);
    for (const OutputRecipe& recipe : recipes) {
        text << "recipe\n" << shapingText(recipe.settings);
        jobText(text, recipe.job);
    }
    return platform::hashBytes(text.str());
}

std::uint64_t ledgerKey(std::uint64_t content, std::uint64_t shaping)
{
    const std::string both = platform::hexDigits(content) + platform::hexDigits(shaping);
    return platform::hashBytes(both);
}

std::string ledgerLine(const LedgerEntry& entry)
{
    std::string rest = platform::hexDigits(entry.key) + '\t' + platform::hexDigits(entry.content) + '\t' +
                       std::to_string(entry.stamp.size) + '\t' + std::to_string(entry.stamp.mtimeNs) + '\t' +
                       std::to_string(entry.outputs.size()) + '\t';
    escapeInto(rest, entry.input);
    for (const std::string& output : entry.outputs) {
        rest += '\t';
        escapeInto(rest, output);
    }
    return platform::hexDigits(platform::hashBytes(rest)) + '\t' + rest;
}

std::optional<LedgerEntry> parseLedgerLine(std::string_view line)
{
    const std::size_t tab = line.find('\t');
    if (tab != 16) return std::nullopt;
    const std::string_view rest = line.substr(tab + 1);
    if (number<std::uint64_t>(line.substr(0, 16), 16) != platform::hashBytes(rest)) return std::nullopt;
    const std::vector<std::string_view> f = fields(rest);
    if (f.size() < 6) return std::nullopt;
    LedgerEntry entry;
    const auto key = number<std::uint64_t>(f[0], 16);
    const auto content = number<std::uint64_t>(f[1], 16);
    const auto size = number<std::int64_t>(f[2]);
    const auto mtime = number<std::int64_t>(f[3]);
    const auto count = number<std::size_t>(f[4]);
    const auto input = unescape(f[5]);
    if (!key || !content || !size || !mtime || !count || !input || f.size() != 6 + *count)
        return std::nullopt;
    entry.key = *key;
    entry.content = *content;
    entry.stamp = {*size, *mtime};
    entry.input = *input;
    for (std::size_t i = 0; i < *count; ++i) {
        auto output = unescape(f[6 + i]);
        if (!output) return std::nullopt;
        entry.outputs.push_back(std::move(*output));
    }
    return entry;
}

Ledger::Ledger(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') folder += '/';
    m_path = folder + std::string(kLedgerFileName);
    std::ifstream in(m_path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.starts_with(std::string(kHeader) + '\n')) return;
    // A last line without its end was cut short: the next record starts the file again rather
    // than being glued to it.
    m_fresh = !text.ends_with('\n');
    std::size_t from = kHeader.size() + 1;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::optional<LedgerEntry> entry = parseLedgerLine(std::string_view(text).substr(from, end - from));
        from = end + 1;
        if (!entry) continue; // cut short or damaged: as if never written
        ++m_lines;
        std::string input = entry->input;
        m_entries.insert_or_assign(std::move(input), std::move(*entry));
    }
}

const LedgerEntry* Ledger::find(const std::string& input) const
{
    const auto it = m_entries.find(input);
    return it == m_entries.end() ? nullptr : &it->second;
}

bool Ledger::rewrite()
{
    std::string text(kHeader);
    text += '\n';
    for (const auto& [input, entry] : m_entries)
        text += ledgerLine(entry) + '\n';
    if (platform::writeFileAtomically(m_path, text) != 0) return false;
    m_lines = m_entries.size();
    m_fresh = false;
    return true;
}

bool Ledger::record(LedgerEntry entry)
{
    std::string input = entry.input;
    const std::string line = ledgerLine(entry) + '\n';
    m_entries.insert_or_assign(input, std::move(entry));
    if (m_fresh || m_lines > kStaleFactor * m_entries.size() + kStaleSlack) {
        if (rewrite()) return true;
        m_entries.erase(input);
        return false;
    }
    // One write of a whole line at the end: a crash leaves the line whole or cut short, and a cut
    // line fails its check when read.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    bool written = false;
    if (fd >= 0) {
        ssize_t n;
        do {
            n = ::write(fd, line.data(), line.size());
        } while (n < 0 && errno == EINTR);
        written = n == static_cast<ssize_t>(line.size());
        ::close(fd);
    }
    if (!written) {
        m_entries.erase(input);
        m_fresh = true; // start the file again from what is known at the next record
        return false;
    }
    ++m_lines;
    return true;
}

UnchangedPlan planUnchanged(const Ledger& ledger, const std::vector<InputFile>& files, std::uint64_t shaping,
                            std::size_t outputs)
{
    UnchangedPlan plan;
    for (const InputFile& file : files) {
        const std::optional<FileStamp> stamp = fileStamp(file.path);
        if (!stamp) continue;
        const LedgerEntry* known = ledger.find(file.path);
        LedgerEntry entry;
        entry.input = file.path;
        entry.stamp = *stamp;
        if (known && known->stamp == *stamp) {
            entry.content = known->content;
        } else {
            const std::optional<std::uint64_t> content = platform::hashFile(file.path);
            if (!content) continue;
            entry.content = *content;
        }
        entry.key = ledgerKey(entry.content, shaping);
        const bool standing = known && known->key == entry.key && known->outputs.size() == outputs &&
                              std::all_of(known->outputs.begin(), known->outputs.end(),
                                          [](const std::string& o) { return fileStamp(o).has_value(); });
        if (standing) {
            plan.kept.emplace(file.path, known->outputs);
        } else {
            plan.pending.insert_or_assign(file.path, std::move(entry));
        }
    }
    return plan;
}

std::optional<LedgerEntry> writtenEntry(const UnchangedPlan& plan, const std::vector<FileOutcome>& written)
{
    if (written.empty()) return std::nullopt;
    const auto it = plan.pending.find(written.front().inputPath);
    if (it == plan.pending.end()) return std::nullopt;
    LedgerEntry entry = it->second;
    for (const FileOutcome& outcome : written) {
        if (outcome.failure.failed() || outcome.skipped || outcome.outputPath.empty()) return std::nullopt;
        entry.outputs.push_back(outcome.outputPath);
    }
    if (fileStamp(entry.input) != entry.stamp) return std::nullopt;
    return entry;
}

} // namespace engine
