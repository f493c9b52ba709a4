#include "engine/run/naming.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/text.h"
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace engine {

namespace {

// Case changes touch ASCII letters only, so UTF-8 names keep every byte of their other
// characters and byte positions stay the same between a text and its lower-cased copy.
using platform::asciiLower;
using platform::asciiUpper;

std::string titleAscii(std::string_view text)
{
    std::string out = asciiLower(text);
    if (!out.empty()) out.front() = asciiUpper(out.front());
    return out;
}

std::string padded(long long value, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    return buf;
}

struct Token {
    std::string_view name; // lower case, as matched
    std::string value;
};

// The tokens in the order they are expanded; the order is part of the naming rules, because a
// value may itself contain a later token.
std::array<Token, 18> tokenValues(const TokenSource& src)
{
    const std::string name = baseName(src.current.inputPath);
    const std::string& ext = src.job.outputExtension;
    std::tm t{};
    localtime_r(&src.now, &t);
    return {{
        {"%filename%", name},
        {"%filename[u]%", asciiUpper(name)},
        {"%filename[l]%", asciiLower(name)},
        {"%filename[t]%", titleAscii(name)},
        {"%ext%", ext},
        {"%ext[u]%", asciiUpper(ext)},
        {"%ext[t]%", titleAscii(ext)},
        {"%yyyy%", padded(t.tm_year + 1900LL, 4)},
        {"%mm%", padded(t.tm_mon + 1, 2)},
        {"%dd%", padded(t.tm_mday, 2)},
        {"%hh%", padded(t.tm_hour, 2)},
        {"%ii%", padded(t.tm_min, 2)},
        {"%ss%", padded(t.tm_sec, 2)},
        {"%bpp%", std::to_string(src.job.targetBitDepth)},
        {"%width%", std::to_string(src.current.width)},
        {"%height%", std::to_string(src.current.height)},
        {"%rnd%", padded(src.counters.randomNumber, 5)},
        {"%n%", padded(src.counters.sequenceNumber, 5)},
    }};
}

// Text of the file's metadata as part of a name: no folder separator, no control character.
std::string nameSafe(std::string text)
{
    if (text.empty()) return "unknown";
    for (char& c : text)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    return text;
}

std::array<Token, 9> captureValues(const CaptureInfo& c)
{
    return {{
        {"%cyyyy%", padded(c.when.tm_year + 1900LL, 4)},
        {"%cmm%", padded(c.when.tm_mon + 1, 2)},
        {"%cdd%", padded(c.when.tm_mday, 2)},
        {"%chh%", padded(c.when.tm_hour, 2)},
        {"%cii%", padded(c.when.tm_min, 2)},
        {"%css%", padded(c.when.tm_sec, 2)},
        {"%cfff%", padded(c.milliseconds, 3)},
        {"%cmodel%", nameSafe(c.model)},
        {"%cserial%", nameSafe(c.serial)},
    }};
}

// Replaces every occurrence of `token` (lower case) in `text`, matching without regard to case.
// Replacement values are not searched again for the same token.
void replaceAll(std::string& text, std::string_view token, const std::string& value)
{
    const std::string lowered = asciiLower(text);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = lowered.find(token); at != std::string::npos; at = lowered.find(token, from)) {
        out.append(text, from, at - from);
        out += value;
        from = at + token.size();
    }
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

} // namespace

namespace {

// The capture tokens, read from the file only when `wanted` (the lower-cased text) may hold one.
void expandCaptureTokens(std::string& out, const std::string& wanted, const TokenSource& src, bool again)
{
    if (wanted.find(kCaptureTokenStart) == std::string::npos) return;
    std::optional<CaptureInfo> read;
    const CaptureInfo& capture =
        src.capture ? *src.capture : read.emplace(readCaptureInfo(src.current.inputPath));
    for (const Token& t : captureValues(capture))
        if ((again ? asciiLower(out) : wanted).find(t.name) != std::string::npos)
            replaceAll(out, t.name, t.value);
}

} // namespace

std::string expandTokens(std::string_view text, TokenMode mode, const TokenSource& src)
{
    if (mode == TokenMode::WatermarkText) {
        if (std::count(text.begin(), text.end(), '%') < 2) return std::string(text);
        // Only tokens written in the text itself count; one that turns up inside a value (a
        // file named "%n%.cr2") stays literal unless the text asked for it too.
        const std::string original = asciiLower(text);
        std::string out(text);
        for (const Token& t : tokenValues(src))
            if (original.find(t.name) != std::string::npos) replaceAll(out, t.name, t.value);
        expandCaptureTokens(out, original, src, false);
        return out;
    }

    std::string out = asciiLower(text);
    if (out.find('%') == std::string::npos) return out;
    for (const Token& t : tokenValues(src))
        if (asciiLower(out).find(t.name) != std::string::npos) replaceAll(out, t.name, t.value);
    expandCaptureTokens(out, asciiLower(out), src, true);
    return out;
}

std::string expandFilenameMask(std::string_view mask, const TokenSource& src)
{
    return expandTokens(mask.empty() ? std::string_view("%filename%.%ext%") : mask, TokenMode::FilenameMask,
                        src);
}

std::string expandWatermarkText(std::string_view text, const TokenSource& src)
{
    return expandTokens(text, TokenMode::WatermarkText, src);
}

bool isPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string outputPath(const settings::AdvancedSettings& s, const TokenSource& src, Failure* why)
{
    // A mask is a name, not a path: "../../x.jpg" or "/etc/x" would put a picture anywhere the
    // user may write. Such a name fails the file rather than being bent into a different name,
    // so that nothing lands where the user did not expect it.
    const std::string name = expandFilenameMask(s.filenameMask, src);
    const auto refuse = [why](std::string detail) {
        if (why) *why = Failure{FailureKind::OutsideOutputFolder, std::move(detail)};
        return std::string();
    };
    if (!isPlainFileName(name)) return refuse(name);

    std::string path = src.job.outputFolder;
    if (!path.empty() && path.back() != '/') path += '/';
    if (s.keepSubfolders && !src.current.subfolder.empty()) {
        // The file list builds subfolders from plain names already; one from anywhere else must
        // be plain names each ending in "/" as well.
        std::string_view rest = src.current.subfolder;
        if (rest.back() != '/') return refuse(src.current.subfolder);
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            if (!isPlainFileName(rest.substr(0, slash))) return refuse(src.current.subfolder);
            rest.remove_prefix(slash + 1);
        }
        path += src.current.subfolder;
    }
    return path + name;
}

std::string baseName(std::string_view inputPath)
{
    const auto slash = inputPath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? inputPath : inputPath.substr(slash + 1);
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::time_t timeFromLocalSeconds(std::int32_t localSeconds)
{
    // The stored number reads as a calendar date and clock time of the local zone: split it as
    // if it were UTC, then ask the local zone (with its daylight saving) which moment that is.
    const std::time_t asUtc = localSeconds;
    std::tm parts{};
    gmtime_r(&asUtc, &parts);
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

bool applyFileTimestamp(const settings::AdvancedSettings& s, const std::string& inputPath,
                        const std::string& outputPath)
{
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT; // the access time stays as it is
    switch (s.fileTimestamp) {
    case settings::Timestamp::Original: {
        struct stat info {};
        if (::stat(inputPath.c_str(), &info) != 0) return false;
        times[1] = info.st_mtim;
        break;
    }
    case settings::Timestamp::Custom:
        times[1].tv_sec = timeFromLocalSeconds(s.customTimestamp);
        times[1].tv_nsec = 0;
        break;
    default:
        return true; // the time of writing stays
    }
    return ::utimensat(AT_FDCWD, outputPath.c_str(), times, 0) == 0;
}

} // namespace engine
