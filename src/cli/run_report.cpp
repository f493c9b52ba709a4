#include "cli/run_report.h"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/failure.h"
#include "platform/atomic_file.h"

namespace cli {
namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when its first byte does not
// start one (overlong forms, surrogates and values past U+10FFFF are not valid).
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return 0;
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

void appendEscape(std::string& out, unsigned code)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
}

} // namespace

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        const std::size_t length = utf8SequenceLength(text);
        if (length == 0) {
            appendEscape(out, 0xDC00u | c); // a stray byte, kept recoverable
            text.remove_prefix(1);
            continue;
        }
        if (length > 1) {
            out.append(text.substr(0, length));
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

std::string reportLine(const engine::FileOutcome& outcome)
{
    std::string line = "{\"input\":" + jsonString(outcome.inputPath);
    line += ",\"output\":" + jsonString(outcome.outputPath);
    line += outcome.failure.ok() ? ",\"status\":\"converted\"" : ",\"status\":\"failed\"";
    line += outcome.skipped ? ",\"skipped\":true" : ",\"skipped\":false";
    // A file written from a damaged decode (Keep Damaged) counts as converted and says so.
    line += ",\"reason\":" + jsonString(outcome.damage.empty() ? engine::describe(outcome.failure)
                                                               : "converted with damage: " + outcome.damage);
    line += ",\"width\":" + std::to_string(outcome.width);
    line += ",\"height\":" + std::to_string(outcome.height);
    line += ",\"bytes\":" + std::to_string(outcome.bytes);
    line += ",\"milliseconds\":" + std::to_string(outcome.milliseconds);
    // Only an output a recipe added says so: the lines of a run without recipes stay as they were.
    if (!outcome.recipe.empty()) line += ",\"recipe\":" + jsonString(outcome.recipe);
    // Likewise the lens, only when lens correction was asked for.
    if (!outcome.lens.empty()) line += ",\"lens\":" + jsonString(outcome.lens);
    line += '}';
    return line;
}

engine::FileOutcome notReachedOutcome(const std::string& inputPath)
{
    engine::FileOutcome outcome;
    outcome.inputPath = inputPath;
    outcome.failure = engine::Failure{engine::FailureKind::Interrupted, {}};
    return outcome;
}

std::string reportText(const std::vector<engine::InputFile>& files,
                       const std::vector<engine::FileOutcome>& outcomes, std::size_t outputsPerFile)
{
    // Outcomes are matched to the list by input path, in order, so the report keeps the list's
    // order whatever order the files finished in; a path listed twice takes its outcomes in turn.
    std::unordered_map<std::string_view, std::deque<std::size_t>> byPath;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        byPath[outcomes[i].inputPath].push_back(i);
    std::string text;
    for (const engine::InputFile& file : files) {
        auto found = byPath.find(file.path);
        if (found != byPath.end() && !found->second.empty()) {
            // A run with recipes has one outcome per output of the file, the run's own first.
            for (std::size_t n = 0; n < std::max<std::size_t>(outputsPerFile, 1) && !found->second.empty();
                 ++n) {
                if (n > 0) text += '\n';
                text += reportLine(outcomes[found->second.front()]);
                found->second.pop_front();
            }
        } else {
            text += reportLine(notReachedOutcome(file.path));
        }
        text += '\n';
    }
    return text;
}

int writeReport(const std::string& target, const std::vector<engine::InputFile>& files,
                const std::vector<engine::FileOutcome>& outcomes, std::size_t outputsPerFile)
{
    if (reportToStandardError(target)) return 0;
    return platform::writeFileAtomically(target, reportText(files, outcomes, outputsPerFile));
}

int reportTargetProblem(const std::string& target)
{
    if (reportToStandardError(target)) return 0;
    if (target.empty() || target.ends_with('/')) return EISDIR;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (::stat(folder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    // The atomic writer creates its temporary file beside the target.
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

} // namespace cli
