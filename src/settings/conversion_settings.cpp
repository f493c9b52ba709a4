/*
 * Builds the default settings record, keeps the derived colour-correction switch in step with the
 * adjustment values, and converts colours between six-character text and three bytes.
 * resetToDefaults draws on the format lists, the watermark text and the local clock defined here.
 * parseColor reads its three pairs through hexPair, and formatColor writes the matching upper-case
 * form.
 */
#include "settings/conversion_settings.h"

#include <ctime>

namespace settings {

namespace {

constexpr int kDefaultWindowWidth = 510;
constexpr int kDefaultWindowHeight = 330;
constexpr int kOffDesktopPosition = 100;

// Centres the default window on a desktop wider (or taller) than it; 100 otherwise.
int centred(int desktopSide, int windowSide)
{
    // For a 1920-pixel-wide desktop and the 510-pixel window this gives (1920 - 510) / 2 = 705; a
    // console run passes width 0 and gets 100.
    return windowSide < desktopSide ? (desktopSide - windowSide) / 2 : kOffDesktopPosition;
}

// Reads one colour pair: hex digits up to the first character that is not one.
std::uint8_t hexPair(char hi, char lo)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // A bad first digit makes the whole pair 0, while a bad second digit keeps the first alone:
    // "8A" reads 138, "FZ" reads 15, "ZF" reads 0.
    const int h = digit(hi);
    if (h < 0) return 0;
    const int l = digit(lo);
    if (l < 0) return static_cast<std::uint8_t>(h);
    return static_cast<std::uint8_t>(h * 16 + l);
}

} // namespace

void resetToDefaults(ConversionSettings& s, bool commandLine, DesktopSize desktop)
{
    // The path is moved out before the record is replaced by a fresh value and put back
    // afterwards, so a reset never loses where the settings file lives.
    std::string keepPath = std::move(s.settingsPath);
    s = ConversionSettings{};
    s.settingsPath = std::move(keepPath);

    // One reading of the clock serves both fields, so Update Date and Custom Timestamp always
    // agree after a reset.
    const std::int32_t now = localTimeNow();
    s.general.updateDate = now;
    s.advanced.customTimestamp = now;
    // front() needs a non-empty list; both lists are fixed and hold at least one format.
    s.input.format = inputFormatList().front();
    s.output.format = outputFormatList().front();
    s.window.x = centred(desktop.width, kDefaultWindowWidth);
    s.window.y = centred(desktop.height, kDefaultWindowHeight);
    s.window.width = kDefaultWindowWidth;
    s.window.height = kDefaultWindowHeight;
    s.watermark.text = defaultWatermarkText();
    // The command-line variant differs from the desktop one only here.
    s.transform.keepAspectRatio = !commandLine;
}

void updateColorCorrectionFlag(ConversionSettings& s)
{
    const AdjustmentSettings& a = s.adjustment;
    const bool changed =
        a.imageBrightness != 0 || a.imageContrast != 0 || a.imageGamma != 1.0f || a.imageInvert;
    // Any non-neutral value turns the switch on, so a gamma of 1.5 alone is enough.
    s.adjustment.doImageColorCorrection = changed;
    // Derived, so a number the file held for it is not kept.
    s.storedSwitchCodes.codes.erase("Adjustment/Do Image Color Correction");
}

const std::vector<std::string>& inputFormatList()
{
    static const std::vector<std::string> list{"raw"};
    return list;
}

const std::vector<std::string>& outputFormatList()
{
    static const std::vector<std::string> list{"jpg", "png", "tif", "webp", "avif", "jxl"};
    return list;
}

std::string defaultWatermarkText()
{
    return "\u00A9 2009-2026 Vorndale";
}

std::int32_t localTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The local offset from UTC is added to the UTC count, so at UTC+2 the result is 7200 seconds
    // ahead of time().
    return static_cast<std::int32_t>(now + local.tm_gmtoff);
}

Rgb parseColor(std::string_view text)
{
    // Six characters, not six bytes: a non-ASCII character counts once and is never a digit.
    char units[6];
    std::size_t count = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes are skipped, so a multi-byte character takes one slot; its lead byte
        // is stored as '?', which hexPair reads as no digit.
        if ((byte & 0xC0) == 0x80) continue; // UTF-8 continuation byte
        // A seventh character makes the text black at once, without reading further.
        if (count == 6) return {};
        units[count++] = byte < 0x80 ? c : '?';
    }
    if (count != 6) return {};
    return Rgb{hexPair(units[0], units[1]), hexPair(units[2], units[3]), hexPair(units[4], units[5])};
}

std::string formatColor(Rgb c)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(6, '0');
    const std::uint8_t parts[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        // The high nibble comes first, so 200 is written as "C8".
        out[2 * i] = kDigits[parts[i] >> 4];
        out[2 * i + 1] = kDigits[parts[i] & 0xF];
    }
    return out;
}

} // namespace settings
