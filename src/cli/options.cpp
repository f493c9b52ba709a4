#include "cli/options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/decode/loading_limits.h"
#include "engine/run/worker.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "settings/settings_keys.h"
#include "settings/vocabulary.h"

namespace cli {
namespace {

using platform::trimSpaces;

using settings::ConversionSettings;

// One double quote at either end goes; the platform's splitting leaves them on some paths.
std::string stripQuotes(std::string_view text)
{
    if (!text.empty() && text.front() == '"') text.remove_prefix(1);
    if (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

// ---- Vocabularies ---------------------------------------------------------------------------

using Words = std::span<const std::string_view>;

// The words of a coded setting, each at its code (settings/vocabulary.h).
template <class E> Words settingWords()
{
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> out;
        for (const settings::Choice<E>& c : settings::kChoices<E>) {
            const auto at = static_cast<std::size_t>(c.code);
            if (out.size() <= at) out.resize(at + 1);
            out[at] = c.word;
        }
        return out;
    }();
    return words;
}

Words wordsOf(Vocabulary v)
{
    switch (v) {
    case Vocabulary::None:
        return {};
    case Vocabulary::DdsPixelOrder:
        return settingWords<settings::DdsLoadAs>();
    case Vocabulary::RawLoadMode:
        return settingWords<settings::RawLoadAs>();
    case Vocabulary::FrameChoice:
        return settingWords<settings::FrameLoading>();
    case Vocabulary::ToneMapping:
        return settingWords<settings::RawToneMapping>();
    case Vocabulary::BmpCompression:
    case Vocabulary::TgaCompression:
        return settingWords<settings::RleCompression>();
    case Vocabulary::ExrCompression:
        return settingWords<settings::ExrCompression>();
    case Vocabulary::PngCompression:
        return settingWords<settings::PngCompression>();
    case Vocabulary::TiffCompression:
        return settingWords<settings::TiffCompression>();
    case Vocabulary::ColorTable:
        return settingWords<settings::BmpColorTable>();
    case Vocabulary::ColorModel:
        return settingWords<settings::TiffColorModel>();
    case Vocabulary::Chroma:
        return settingWords<settings::JpegChroma>();
    case Vocabulary::JpegSaveMode:
        return settingWords<settings::JpegSaveAs>();
    case Vocabulary::RotationType:
        return settingWords<settings::RotationType>();
    case Vocabulary::Unit:
        return settingWords<settings::SizeUnit>();
    case Vocabulary::ResizeType:
        return settingWords<settings::ResizeType>();
    case Vocabulary::ResizeFilter:
        return settingWords<settings::ResizeAlgorithm>();
    case Vocabulary::FontStyle:
        return settingWords<settings::FontStyle>();
    case Vocabulary::FontEffect:
        return settingWords<settings::FontEffect>();
    case Vocabulary::Alignment:
        return settingWords<settings::TextAlignment>();
    case Vocabulary::Boundary:
        return settingWords<settings::Boundary>();
    case Vocabulary::Position:
        return settingWords<settings::OverlayAnchor>();
    case Vocabulary::SizeMode:
        return settingWords<settings::OverlaySize>();
    case Vocabulary::Timestamp:
        return settingWords<settings::Timestamp>();
    case Vocabulary::FrameType:
        return settingWords<settings::FrameKind>();
    case Vocabulary::WatermarkType:
        return settingWords<settings::WatermarkKind>();
    }
    return {};
}

// The word lists of the five compression options, in the order a word is looked up in them.
std::array<Words, 4> compressionWords()
{
    return {settingWords<settings::RleCompression>(), settingWords<settings::ExrCompression>(),
            settingWords<settings::PngCompression>(), settingWords<settings::TiffCompression>()};
}

bool isCompression(Vocabulary v)
{
    return v == Vocabulary::BmpCompression || v == Vocabulary::TgaCompression ||
           v == Vocabulary::ExrCompression || v == Vocabulary::PngCompression ||
           v == Vocabulary::TiffCompression;
}

int positionIn(Words words, std::string_view word)
{
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == word) return static_cast<int>(i);
    return -1;
}

// ---- The option table -------------------------------------------------------------------------

enum class Kind {
    Number, // leading integer
    Real,   // decimal floating point (--gamma)
    Word,   // vocabulary word to code
    Text,   // text; quotes at either end stripped on the command line, spaces trimmed in a profile
    Mask,   // the filename mask: quotes at either end stripped, spaces kept, everywhere
    Flag,   // no value; a value after "=" is ignored
};

// Where an option is accepted: the frame opacity goes by a different name in profiles.
enum class Scope { Everywhere, CommandLineOnly, ProfileOnly };

// One option: the settings field it writes, named as the settings table names it (findKey), and
// the switch it turns on with it ("--width" also sets "Do Image Resize"). A Flag option sets its
// field to `switchValue`; any other option sets `switchField`, when it names one, to `switchValue`.
struct SettingOption {
    std::string_view name;
    Kind kind;
    Vocabulary vocabulary;
    std::string_view field;
    std::string_view switchField = {};
    std::int32_t switchValue = 1;
    Scope scope = Scope::Everywhere;
};

using V = Vocabulary;

// Every option that writes settings: the command line takes them as --NAME=value, a profile's
// "CLI" group as "--NAME = value". Run control (-i, -o, -c, --profile, -d, -q, -p, --report,
// --skip-existing, --shard, --shard-count) is not here.
// clang-format off
const SettingOption kOptions[] = {
    // Input
    {"--DDS-LOAD-AS", Kind::Word, V::DdsPixelOrder, "DDS Load As"},
    {"--GIF-FRAME-LOADING", Kind::Word, V::FrameChoice, "GIF Frame Loading"},
    {"--ICO-FRAME-LOADING", Kind::Word, V::FrameChoice, "ICO Frame Loading"},
    {"--RAW-LOAD-AS", Kind::Word, V::RawLoadMode, "RAW Load As"},
    {"--RAW-HEADER-SIZE", Kind::Number, V::None, "RAW Header Size"},
    {"--RAW-WIDTH", Kind::Number, V::None, "RAW Image Width"},
    {"--RAW-HEIGHT", Kind::Number, V::None, "RAW Image Height"},
    {"--RAW-TONE-MAPPING", Kind::Word, V::ToneMapping, "RAW Tone Mapping"},
    {"--TIFF-FRAME-LOADING", Kind::Word, V::FrameChoice, "TIFF Frame Loading"},
    // Output
    {"--BMP-BPP", Kind::Number, V::None, "BMP BPP"},
    {"--DDS-BPP", Kind::Number, V::None, "DDS BPP"},
    {"--EXR-BPP", Kind::Number, V::None, "EXR BPP"},
    {"--GIF-BPP", Kind::Number, V::None, "GIF BPP"},
    {"--HDR-BPP", Kind::Number, V::None, "HDR BPP"},
    {"--ICO-BPP", Kind::Number, V::None, "ICO BPP"},
    {"--J2K-BPP", Kind::Number, V::None, "J2K BPP"},
    {"--JNG-BPP", Kind::Number, V::None, "JNG BPP"},
    {"--JP2-BPP", Kind::Number, V::None, "JP2 BPP"},
    {"--JPG-BPP", Kind::Number, V::None, "JPG BPP"},
    {"--JXR-BPP", Kind::Number, V::None, "JXR BPP"},
    {"--PBM-BPP", Kind::Number, V::None, "PBM BPP"},
    {"--PCX-BPP", Kind::Number, V::None, "PCX BPP"},
    {"--PFM-BPP", Kind::Number, V::None, "PFM BPP"},
    {"--PGM-BPP", Kind::Number, V::None, "PGM BPP"},
    {"--PNG-BPP", Kind::Number, V::None, "PNG BPP"},
    {"--PPM-BPP", Kind::Number, V::None, "PPM BPP"},
    {"--PSD-BPP", Kind::Number, V::None, "PSD BPP"},
    {"--TGA-BPP", Kind::Number, V::None, "TGA BPP"},
    {"--TIFF-BPP", Kind::Number, V::None, "TIFF BPP"},
    {"--WBMP-BPP", Kind::Number, V::None, "WBMP BPP"},
    {"--WEBP-BPP", Kind::Number, V::None, "WEBP BPP"},
    {"--XPM-BPP", Kind::Number, V::None, "XPM BPP"},
    {"--BMP-COMPRESSION", Kind::Word, V::BmpCompression, "BMP Compression"},
    {"--BMP-COLOR-TABLE", Kind::Word, V::ColorTable, "BMP Color Table"},
    {"--EXR-COMPRESSION", Kind::Word, V::ExrCompression, "EXR Compression"},
    {"--JPG-QUALITY", Kind::Number, V::None, "JPG Quality"},
    {"--JPG-CHROMA", Kind::Word, V::Chroma, "JPG Chroma"},
    {"--JPG-SAVE-AS", Kind::Word, V::JpegSaveMode, "JPG Save As"},
    {"--PNG-COMPRESSION", Kind::Word, V::PngCompression, "PNG Compression"},
    {"--PNG-INTERLACED", Kind::Flag, V::None, "PNG Interlaced"},
    {"--TGA-COMPRESSION", Kind::Word, V::TgaCompression, "TGA Compression"},
    {"--TIFF-COMPRESSION", Kind::Word, V::TiffCompression, "TIFF Compression"},
    {"--TIFF-COLOR-MODEL", Kind::Word, V::ColorModel, "TIFF Color Model"},
    {"--ICC", Kind::Flag, V::None, "JPG ICC"},
    {"--WEBP-QUALITY", Kind::Number, V::None, "WEBP Quality"},
    {"--WEBP-LOSSLESS", Kind::Flag, V::None, "WEBP Lossless"},
    {"--AVIF-BPP", Kind::Number, V::None, "AVIF BPP"},
    {"--AVIF-QUALITY", Kind::Number, V::None, "AVIF Quality"},
    {"--AVIF-SPEED", Kind::Number, V::None, "AVIF Speed"},
    {"--JXL-BPP", Kind::Number, V::None, "JXL BPP"},
    {"--JXL-QUALITY", Kind::Number, V::None, "JXL Quality"},
    {"--JXL-DISTANCE", Kind::Real, V::None, "JXL Distance"},
    {"--JXL-EFFORT", Kind::Number, V::None, "JXL Effort"},
    {"--JXL-LOSSLESS", Kind::Flag, V::None, "JXL Lossless"},
    // Transform
    {"--ROTATION-TYPE", Kind::Word, V::RotationType, "Image Rotation Type"},
    {"--ROTATION", Kind::Number, V::None, "Transform/Image Rotation", "Do Image Rotation"},
    {"--ROTATION-BACK-COLOR", Kind::Text, V::None, "Image Rotation Back Color"},
    {"--WIDTH", Kind::Number, V::None, "Image Width", "Do Image Resize"},
    {"--WIDTH-UNIT", Kind::Word, V::Unit, "Image Width Unit"},
    {"--HEIGHT", Kind::Number, V::None, "Image Height", "Do Image Resize"},
    {"--HEIGHT-UNIT", Kind::Word, V::Unit, "Image Height Unit"},
    {"--KEEP-ASPECT-RATIO", Kind::Flag, V::None, "Keep Aspect Ratio"},
    {"--RESIZE-TYPE", Kind::Word, V::ResizeType, "Image Resize Type"},
    {"--RESIZE-ALGORITHM", Kind::Word, V::ResizeFilter, "Image Resize Algorithm"},
    {"--FLIP-HORIZONTAL", Kind::Flag, V::None, "Do Image Flip Horizontal"},
    {"--FLIP-VERTICAL", Kind::Flag, V::None, "Do Image Flip Vertical"},
    {"--SHARPEN", Kind::Number, V::None, "Sharpen Amount"},
    {"--SHARPEN-RADIUS", Kind::Real, V::None, "Sharpen Radius"},
    // Adjustment
    {"--BRIGHTNESS", Kind::Number, V::None, "Image Brightness", "Do Image Color Correction"},
    {"--CONTRAST", Kind::Number, V::None, "Image Contrast", "Do Image Color Correction"},
    {"--GAMMA", Kind::Real, V::None, "Image Gamma", "Do Image Color Correction"},
    {"--INVERT", Kind::Flag, V::None, "Image Invert", "Do Image Color Correction"},
    {"--GREYSCALE", Kind::Flag, V::None, "Do Image Greyscale"},
    {"--THRESHOLD", Kind::Number, V::None, "Image Threshold", "Do Image Threshold"},
    // Frame
    {"--FR-SOLID-LEFT", Kind::Number, V::None, "Solid Left", "Do Frame"},
    {"--FR-SOLID-RIGHT", Kind::Number, V::None, "Solid Right", "Do Frame"},
    {"--FR-SOLID-TOP", Kind::Number, V::None, "Solid Top", "Do Frame"},
    {"--FR-SOLID-BOTTOM", Kind::Number, V::None, "Solid Bottom", "Do Frame"},
    {"--FR-SOLID-LEFT-COLOR", Kind::Text, V::None, "Solid Left Color"},
    {"--FR-SOLID-RIGHT-COLOR", Kind::Text, V::None, "Solid Right Color"},
    {"--FR-SOLID-TOP-COLOR", Kind::Text, V::None, "Solid Top Color"},
    {"--FR-SOLID-BOTTOM-COLOR", Kind::Text, V::None, "Solid Bottom Color"},
    {"--FR-SOLID-OPACITY", Kind::Number, V::None, "Solid Opacity", {}, 1, Scope::CommandLineOnly},
    {"--WM-SOLID-OPACITY", Kind::Number, V::None, "Solid Opacity", {}, 1, Scope::ProfileOnly},
    // Watermark
    {"--WM-TEXT", Kind::Text, V::None, "Text", "Do Watermark"},
    {"--WM-FONT", Kind::Text, V::None, "Font"},
    {"--WM-FONT-SIZE", Kind::Number, V::None, "Font Size"},
    {"--WM-FONT-LEADING", Kind::Number, V::None, "Font Leading"},
    {"--WM-FONT-COLOR", Kind::Text, V::None, "Font Color"},
    {"--WM-FONT-STYLE", Kind::Word, V::FontStyle, "Font Style"},
    {"--WM-FONT-EFFECT", Kind::Word, V::FontEffect, "Font Effect"},
    {"--WM-TEXT-ANTIALIASING", Kind::Flag, V::None, "Text Antialiasing"},
    {"--WM-TEXT-ALIGNMENT", Kind::Word, V::Alignment, "Text Alignment"},
    {"--WM-TEXT-PADDING", Kind::Number, V::None, "Text Padding"},
    {"--WM-TEXT-OPACITY", Kind::Number, V::None, "Text Opacity"},
    {"--WM-BACK-COLOR", Kind::Text, V::None, "Back Color"},
    {"--WM-BACK-OPACITY", Kind::Number, V::None, "Back Opacity"},
    {"--WM-TEXT-BOUNDARY", Kind::Word, V::Boundary, "Text Boundary"},
    {"--WM-TEXT-POSITION", Kind::Word, V::Position, "Text Position"},
    {"--WM-TEXT-X-OFFSET", Kind::Number, V::None, "Text X Offset"},
    {"--WM-TEXT-Y-OFFSET", Kind::Number, V::None, "Text Y Offset"},
    {"--WM-TEXT-ROTATION", Kind::Number, V::None, "Text Rotation"},
    {"--WM-TEXT-SIZE", Kind::Word, V::SizeMode, "Text Size"},
    {"--WM-IMAGE", Kind::Text, V::None, "Image", "Do Watermark", 2},
    {"--WM-IMAGE-GREYSCALE", Kind::Flag, V::None, "Image Greyscale"},
    {"--WM-IMAGE-OPACITY", Kind::Number, V::None, "Image Opacity"},
    {"--WM-IMAGE-BOUNDARY", Kind::Word, V::Boundary, "Image Boundary"},
    {"--WM-IMAGE-POSITION", Kind::Word, V::Position, "Image Position"},
    {"--WM-IMAGE-X-OFFSET", Kind::Number, V::None, "Image X Offset"},
    {"--WM-IMAGE-Y-OFFSET", Kind::Number, V::None, "Image Y Offset"},
    {"--WM-IMAGE-ROTATION", Kind::Number, V::None, "Watermark/Image Rotation"},
    {"--WM-IMAGE-SIZE", Kind::Word, V::SizeMode, "Image Size"},
    // Naming and file
    {"--FILENAME-MASK", Kind::Mask, V::None, "Filename Mask"},
    {"--FILE-TIMESTAMP", Kind::Word, V::Timestamp, "File Timestamp"},
    {"--FILE-TIMESTAMP-CUSTOM", Kind::Number, V::None, "Custom Timestamp"},
    {"--NO-SUBFOLDERS", Kind::Flag, V::None, "Keep Subfolders", {}, 0},
    {"--FAST-DOWNSCALE", Kind::Flag, V::None, "Fast Downscale"},
    {"--FOLLOW-LINKS", Kind::Flag, V::None, "Follow Links"},
    {"--THREADS", Kind::Number, V::None, "Threads"},
    {"--KEEP-DAMAGED", Kind::Flag, V::None, "Keep Damaged"},
    {"--MAX-MEGAPIXELS", Kind::Number, V::None, "Max Megapixels"},
    {"--LENS-CORRECTION", Kind::Text, V::None, "Lens Correction"},
};
// clang-format on

// The documented range of the options this program adds, both ends allowed. A value outside it
// refuses the job on the command line; in a profile the value before it is kept, with a warning.
// (The options of the original command line store any 32-bit number, as they always did; the
// job check refuses the impossible ones.)
struct NumberRange {
    std::string_view name;
    std::int64_t low;
    std::int64_t high;
};
constexpr NumberRange kRanges[] = {
    {"--THREADS", 0, engine::kMostWorkers},
    {"--MAX-MEGAPIXELS", 1, engine::kMostMegapixels},
    {"--WEBP-QUALITY", 1, 100},
    {"--AVIF-QUALITY", 0, 100},
    {"--AVIF-SPEED", 0, 10},
    {"--JXL-QUALITY", 0, 100},
    {"--JXL-EFFORT", 1, 9},
};

const NumberRange* rangeOf(std::string_view upperName)
{
    for (const NumberRange& range : kRanges)
        if (range.name == upperName) return &range;
    return nullptr;
}

enum class Source { CommandLine, Profile };

const SettingOption* findOption(std::string_view upperName, Source source)
{
    const Scope excluded = source == Source::CommandLine ? Scope::ProfileOnly : Scope::CommandLineOnly;
    for (const SettingOption& option : kOptions)
        if (option.name == upperName && option.scope != excluded) return &option;
    return nullptr;
}

const settings::SettingsKey& keyOf(std::string_view field)
{
    const settings::SettingsKey* key = settings::findKey(field);
    if (key == nullptr) throw std::logic_error("option table names no settings key: " + std::string(field));
    return *key;
}

// The option's name as users type it, for the notices.
std::string shownName(std::string_view upperName)
{
    return platform::asciiLower(upperName);
}

// `text` in double quotes, safe for the console.
std::string quoted(std::string_view text)
{
    return '"' + platform::escapeControls(text) + '"';
}

// The value of `c` as a digit of `base` (2, 10 or 16), or -1.
int digitIn(char c, unsigned base)
{
    int digit = -1;
    if (c >= '0' && c <= '9')
        digit = c - '0';
    else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
    return digit >= 0 && static_cast<unsigned>(digit) < base ? digit : -1;
}

// A number as written: its sign, its base ("$" hex, "%" binary, else decimal) and its digits,
// blanks before it left out.
struct Spelling {
    bool negative = false;
    unsigned base = 10;
    std::string_view digits;
};

Spelling spelling(std::string_view text)
{
    Spelling s;
    text = platform::trimBlanksLeft(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        s.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!text.empty() && (text.front() == '$' || text.front() == '%')) {
        s.base = text.front() == '$' ? 16 : 2;
        text.remove_prefix(1);
    }
    s.digits = text;
    return s;
}

// Whether parseNumber() reads all of `text` (blanks before it aside) and the number fits the 32
// bits it is stored in: a decimal number as a signed one ("4294967295" would be read as -1), hex
// and binary as the bits they name ("$FFFFFFFF" is -1 on purpose).
bool readsWhole(std::string_view text)
{
    const auto [negative, base, digits] = spelling(text);
    if (digits.empty()) return false;
    unsigned long long value = 0;
    for (const char c : digits) {
        const int digit = digitIn(c, base);
        if (digit < 0) return false;
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFull) return false;
    }
    if (base == 10) return value <= (negative ? 0x80000000ull : 0x7FFFFFFFull);
    return true;
}

// The number `text` starts with, read in 64 bits; nothing when its digits pass 64 bits.
std::optional<std::int64_t> wideNumber(std::string_view text)
{
    const auto [negative, base, digits] = spelling(text);
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = digitIn(c, base);
        if (digit < 0) break;
        if (value > (std::uint64_t{1} << 62) / base) return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    const auto signedValue = static_cast<std::int64_t>(value);
    return negative ? -signedValue : signedValue;
}

// A notice for a number outside its option's range; `kept` names the value used instead.
OptionNotice outOfRange(const NumberRange& range, std::string_view value, const std::string& kept)
{
    const std::string said = quoted(value) + " is out of range for " + shownName(range.name) + " (" +
                             std::to_string(range.low) + " to " + std::to_string(range.high) + ")";
    return {said + "; " + kept + " kept", said};
}

// Whether the number `value` is within `range` (a number past 64 bits never is).
bool withinRange(const NumberRange& range, std::string_view value)
{
    const std::optional<std::int64_t> number = wideNumber(value);
    return number && *number >= range.low && *number <= range.high;
}

// Whether all of `text` (blanks before it aside) is one finite decimal number.
bool readsWholeDecimal(std::string_view text)
{
    text = platform::trimBlanksLeft(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    std::size_t n = 0;
    std::size_t digits = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n, ++digits;
    if (n < text.size() && text[n] == '.') {
        ++n;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9')
            ++n, ++digits;
    }
    if (digits == 0) return false;
    if (n < text.size() && (text[n] == 'e' || text[n] == 'E')) {
        std::size_t e = n + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e >= text.size()) return false;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9')
            ++e;
        n = e;
    }
    const std::optional<float> value = platform::parseDecimal(text);
    return n == text.size() && value && std::isfinite(*value);
}

bool isWordOf(Vocabulary vocabulary, std::string_view word)
{
    const std::string upper = platform::asciiUpper(trimSpaces(word));
    if (isCompression(vocabulary)) {
        for (Words list : compressionWords())
            if (positionIn(list, upper) >= 0) return true;
        return false;
    }
    return positionIn(wordsOf(vocabulary), upper) >= 0;
}

std::string realText(float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
}

// The gamma as the option reads it: a decimal number; what is none (letters, "nan", "inf", a
// number past a float) reads as 0, which the job check then refuses with its echo.
float gammaValue(std::string_view text)
{
    const std::optional<float> value = platform::parseDecimal(text);
    // Adding 0 turns -0 into 0, so "-0" echoes as "0.00".
    return value && std::isfinite(*value) ? *value + 0.0f : 0.0f;
}

// A notice for a value read differently from what it says; nothing when it reads as written.
std::optional<OptionNotice> misreading(const SettingOption& option, std::string_view value)
{
    const std::string name = shownName(option.name);
    const std::string said = quoted(value);
    switch (option.kind) {
    case Kind::Number:
        if (readsWhole(value)) return std::nullopt;
        return OptionNotice{said + " read as " + std::to_string(parseNumber(value)) + " for " + name,
                            said + " is not a number for " + name};
    case Kind::Real:
        if (readsWholeDecimal(value)) return std::nullopt;
        return OptionNotice{said + " read as " + realText(gammaValue(value)) + " for " + name,
                            said + " is not a number for " + name};
    case Kind::Word:
        if (isWordOf(option.vocabulary, value)) return std::nullopt;
        return OptionNotice{said + " is not a value of " + name + "; " +
                                std::string(optionWord(option.vocabulary, 0)) + " used",
                            said + " is not a value of " + name};
    case Kind::Text:
    case Kind::Mask:
    case Kind::Flag:
        break;
    }
    return std::nullopt;
}

void applyOption(const SettingOption& option, std::string_view valueText, Source source,
                 ConversionSettings& s)
{
    const settings::SettingsKey& key = keyOf(option.field);
    switch (option.kind) {
    case Kind::Number:
        settings::setNumber(s, key, parseNumber(valueText));
        break;
    case Kind::Real:
        std::get<settings::RealField>(key.field)(s) = gammaValue(valueText);
        break;
    case Kind::Word:
        settings::setNumber(s, key, wordCode(option.vocabulary, valueText));
        break;
    case Kind::Text:
        settings::setText(s, key,
                          source == Source::CommandLine ? stripQuotes(valueText)
                                                        : std::string(trimSpaces(valueText)));
        break;
    case Kind::Mask:
        settings::setText(s, key, stripQuotes(valueText));
        break;
    case Kind::Flag:
        settings::setNumber(s, key, option.switchValue);
        break;
    }
    if (!option.switchField.empty()) settings::setNumber(s, keyOf(option.switchField), option.switchValue);
}

// A flag option written with a value ("--png-interlaced=0"): the value changes nothing.
OptionNotice ignoredValue(std::string_view upperName, std::string_view value)
{
    const std::string name = shownName(upperName);
    return {name + " takes no value; " + quoted(value) + " ignored",
            name + " takes no value (" + quoted(value) + ")"};
}

OptionNotice unknownOption(std::string_view parameter)
{
    return {"unknown option " + quoted(parameter) + " skipped", "unknown option " + quoted(parameter)};
}

// The value check of every option but the run-control paths: present, and not another option.
bool acceptableValue(std::string_view value)
{
    return !value.empty() && !value.starts_with("--");
}

// The value check of -i, -o, -c and their long forms: present, and not starting with "-".
bool acceptablePath(std::string_view value)
{
    return !value.empty() && !value.starts_with('-');
}

bool applyProfile(const std::string& path, ConversionSettings& s, std::vector<OptionNotice>& notices)
{
    // A folder opens like a file on Linux but holds no profile; an empty file is a profile that
    // went missing on the way (a failed copy or download), not one that means "change nothing".
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0) return false;
    // What a profile's keys skip or misread is noted with the profile's name.
    const std::string where = " (profile " + platform::escapeControls(path) + ")";
    const bool loaded = settings::loadProfile(path, [&](std::string_view key, std::string_view value) {
        std::vector<OptionNotice> found;
        if (!applyProfileKey(s, key, value, &found)) found.push_back(unknownOption(trimSpaces(key)));
        for (OptionNotice& notice : found) {
            notice.warning += where;
            notice.error += where;
            notices.push_back(std::move(notice));
        }
    });
    return loaded;
}

} // namespace

std::string optionName(std::string_view parameter)
{
    std::string_view text = trimSpaces(parameter);
    if (!text.starts_with('-')) return {};
    if (text.starts_with("--")) text = text.substr(0, text.find('='));
    return platform::asciiUpper(text);
}

std::string optionValue(std::string_view parameter)
{
    std::string_view text = trimSpaces(parameter);
    if (text.starts_with("--")) {
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) return std::string(text.substr(equals + 1));
    }
    return std::string(text);
}

std::int32_t wordCode(Vocabulary vocabulary, std::string_view word)
{
    const std::string upper = platform::asciiUpper(trimSpaces(word));
    if (isCompression(vocabulary)) {
        // One word list for the five compression options: each word keeps its code in its own list.
        for (Words list : compressionWords()) {
            const int at = positionIn(list, upper);
            if (at >= 0) return at;
        }
        return 0;
    }
    return std::max(positionIn(wordsOf(vocabulary), upper), 0);
}

std::string_view optionWord(Vocabulary vocabulary, std::int32_t code)
{
    const Words words = wordsOf(vocabulary);
    if (code < 0 || static_cast<std::size_t>(code) >= words.size()) return {};
    return words[static_cast<std::size_t>(code)];
}

std::int32_t parseNumber(std::string_view text)
{
    // Keep the low 32 bits, like the fields the numbers are stored in.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(platform::parseInteger(text, platform::IntegerForms::HexAndBinary)));
}

std::vector<std::string_view> settingOptionNames()
{
    std::vector<std::string_view> names;
    for (const SettingOption& option : kOptions)
        names.push_back(option.name);
    return names;
}

bool applyProfileKey(ConversionSettings& s, std::string_view key, std::string_view value,
                     std::vector<OptionNotice>* notices)
{
    const SettingOption* option = findOption(platform::asciiUpper(trimSpaces(key)), Source::Profile);
    if (option == nullptr) return false;
    const bool empty = trimSpaces(value).empty();
    if (const NumberRange* range = rangeOf(option->name); range && !empty && !withinRange(*range, value)) {
        if (notices != nullptr)
            notices->push_back(
                outOfRange(*range, trimSpaces(value), settings::formatValue(s, keyOf(option->field))));
        return true;
    }
    // An empty value is a profile's way of saying 0 or nothing.
    if (notices != nullptr && !empty)
        if (std::optional<OptionNotice> notice = misreading(*option, value)) notices->push_back(*notice);
    applyOption(*option, value, Source::Profile, s);
    return true;
}

void runOptionLoop(const std::vector<std::string>& parameters, ConversionSettings& s, CommandLine& cl)
{
    const auto fail = [&cl](std::string_view error) { cl.errorText = std::string(error); };
    const auto notice = [&cl](OptionNotice n) { cl.notices.push_back(std::move(n)); };
    // A flag written with "=value": the value is ignored, and said so.
    const auto flagValue = [&](std::string_view upperName, const std::string& parameter) {
        const std::string_view text = trimSpaces(parameter);
        if (text.starts_with("--") && text.find('=') != std::string_view::npos)
            notice(ignoredValue(upperName, optionValue(parameter)));
    };

    // One input and one output folder: a second replaces the first, which is said.
    const auto setPath = [&](std::string& path, std::string value, const std::string& what) {
        if (!path.empty() && path != value) {
            const std::string before = quoted(std::string_view(path));
            const std::string after = quoted(std::string_view(value));
            notice({"second " + what + " " + after + " replaces " + before,
                    "more than one " + what + " (" + before + ", " + after + ")"});
        }
        path = std::move(value);
    };

    bool optionsEnded = false;
    for (std::size_t n = 0; n < parameters.size(); ++n) {
        // "--" ends the options: what follows is an input path as it stands ("-- -x.dng").
        if (optionsEnded) {
            if (parameters[n].empty()) continue;
            cl.consoleRun = true;
            setPath(cl.input, parameters[n], "input");
            continue;
        }
        if (parameters[n] == "--") {
            optionsEnded = true;
            continue;
        }
        const std::string name = optionName(parameters[n]);
        if (name.empty()) {
            // A bare word: often the second file of "-i *.dng", which would go unconverted.
            if (!trimSpaces(parameters[n]).empty())
                notice({"parameter " + quoted(trimSpaces(parameters[n])) + " is not an option; skipped",
                        "parameter " + quoted(trimSpaces(parameters[n])) + " is not an option"});
            continue;
        }

        // Input, output and conversion: the short forms take the next parameter as their value.
        std::string* path = nullptr;
        if (name == "-I" || name == "--INPUT") {
            cl.consoleRun = true;
            path = &cl.input;
        } else if (name == "-O" || name == "--OUTPUT") {
            path = &cl.outputFolder;
        } else if (name == "-C" || name == "--CONVERSION") {
            path = &cl.outputExtension;
        }
        if (path != nullptr) {
            std::string value;
            if (name.size() == 2) {
                if (n + 1 >= parameters.size()) return fail(kIncorrectParameters);
                // "-i --output=x" names no input, although the value of "--output=x" would be "x";
                // "-i -" alone names standard input.
                const std::string_view next = trimSpaces(parameters[n + 1]);
                const bool standardInput = name == "-I" && next == kStandardInput;
                if (next.starts_with('-') && !standardInput) return fail(kIncorrectParameters);
                value = optionValue(parameters[++n]);
            } else {
                value = optionValue(parameters[n]);
            }
            // "--input=-rf.dng" and "--output=-x" name a path whatever its first character: the
            // value cannot be another option. The conversion type keeps the rule of the short forms.
            const bool anyPath = name == "--INPUT" || name == "--OUTPUT";
            const bool equalsWritten = trimSpaces(parameters[n]).find('=') != std::string_view::npos;
            if (anyPath ? (!equalsWritten || value.empty())
                        : (!acceptablePath(value) && value != kStandardInput))
                return fail(kIncorrectParameters);
            if (!anyPath && value == kStandardInput && path != &cl.input) return fail(kIncorrectParameters);
            if (path == &cl.outputExtension)
                *path = stripQuotes(value);
            else
                setPath(*path, stripQuotes(value), path == &cl.input ? "input" : "output folder");
            continue;
        }

        if (name == "-D" || name == "--DEBUG") {
            cl.runMarker = "DEBUG";
            flagValue(name, parameters[n]);
        } else if (name == "-Q" || name == "--QUIET") {
            cl.quiet = true;
            flagValue(name, parameters[n]);
        } else if (name == "-P" || name == "--PAUSE") {
            cl.pause = true;
            flagValue(name, parameters[n]);
        } else if (name == "--STRICT") {
            cl.strict = true;
            flagValue(name, parameters[n]);
        } else if (name == "--REPORT") {
            const std::string value = optionValue(parameters[n]);
            if (!acceptableValue(value)) return fail(kIncorrectParameters);
            cl.reportFile = stripQuotes(value);
        } else if (name == "--SKIP-EXISTING") {
            cl.skipExisting = true;
            flagValue(name, parameters[n]);
        } else if (name == "--SHARD" || name == "--SHARD-COUNT") {
            // Checked when the batch runs: "auto" reads the environment there.
            const std::string value = optionValue(parameters[n]);
            if (!acceptableValue(value)) return fail(kIncorrectParameters);
            (name == "--SHARD" ? cl.shard : cl.shardCount) = stripQuotes(value);
        } else if (name == "--RECIPE") {
            // Read when the batch runs, over the run's settings as all options leave them.
            const std::string value = optionValue(parameters[n]);
            if (!acceptableValue(value)) return fail(kIncorrectParameters);
            cl.recipes.push_back(stripQuotes(value));
        } else if (name == "--SKIP-UNCHANGED" || name == "--WATCH") {
            (name == "--WATCH" ? cl.watch : cl.skipUnchanged) = true;
            flagValue(name, parameters[n]);
        } else if (name == "--WATCH-POLL" || name == "--WATCH-SETTLE") {
            // Checked when the watch starts.
            const std::string value = optionValue(parameters[n]);
            if (!acceptableValue(value)) return fail(kIncorrectParameters);
            (name == "--WATCH-POLL" ? cl.watchPoll : cl.watchSettle) = stripQuotes(value);
        } else if (name == "--PROFILE") {
            const std::string value = optionValue(parameters[n]);
            if (!acceptableValue(value)) return fail(kIncorrectParameters);
            if (!applyProfile(stripQuotes(value), s, cl.notices)) return fail(kInvalidProfile);
        } else if (const SettingOption* option = findOption(name, Source::CommandLine)) {
            if (option->kind == Kind::Flag) {
                applyOption(*option, {}, Source::CommandLine, s);
                flagValue(name, parameters[n]);
                continue;
            }
            const std::string value = optionValue(parameters[n]);
            if (!acceptableValue(value)) return fail(kIncorrectParameters);
            if (const NumberRange* range = rangeOf(option->name); range && !withinRange(*range, value))
                return fail(outOfRange(*range, value, {}).error);
            if (std::optional<OptionNotice> misread = misreading(*option, value)) notice(*misread);
            applyOption(*option, value, Source::CommandLine, s);
        } else {
            // Not ours: skipped, as the option table says, but not without a word.
            notice(unknownOption(trimSpaces(parameters[n])));
        }
    }
}

} // namespace cli
