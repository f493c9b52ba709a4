// The choices of each coded setting, one table per field: the code settings files and profiles
// store, the value the program works with, the word of the command line and the debug echo, and
// the catalogue key Preferences shows. The settings file, the option parser, the debug echo and
// Preferences all read these tables; numbers stand only in the file and on the command line.
#pragma once

#include "settings/conversion_settings.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace settings {

template <class E> struct Choice {
    std::int32_t code;      // as settings files and profiles store it
    E value;                //
    std::string_view word;  // on the command line and in the debug echo; empty when it has none
    std::string_view label; // the catalogue key of its Preferences entry; empty when not offered
};

// clang-format off
inline constexpr Choice<WatermarkKind> kWatermarkKinds[] = {
    {0, WatermarkKind::None,  "NONE",  "None"},
    {1, WatermarkKind::Text,  "TEXT",  "Watermark Text"},
    {2, WatermarkKind::Image, "IMAGE", "Watermark Image"},
};
inline constexpr Choice<FrameKind> kFrameKinds[] = {
    {0, FrameKind::None,  "NONE",  "None"},
    {1, FrameKind::Solid, "SOLID", "Frame Solid"},
};
inline constexpr Choice<FontStyle> kFontStyles[] = {
    {0, FontStyle::Regular,    "REGULAR",    "Regular"},
    {1, FontStyle::Bold,       "BOLD",       "Bold"},
    {2, FontStyle::Italic,     "ITALIC",     "Italic"},
    {3, FontStyle::BoldItalic, "BOLDITALIC", "Bold Italic"},
};
// The misspelling is the documented word users put in their scripts and profiles.
inline constexpr Choice<FontEffect> kFontEffects[] = {
    {0, FontEffect::None,          "NONE",           "None"},
    {1, FontEffect::Underline,     "UNDERLINE",      "Underline"},
    {2, FontEffect::Strikethrough, "STRIKETHROUGHT", "Strikeout"},
};
inline constexpr Choice<ResizeType> kResizeTypes[] = {
    {0, ResizeType::AllImages,       "ALLIMAGES",   "All Images"},
    {1, ResizeType::LargeImagesOnly, "LARGEIMAGES", "Large Images"},
};
inline constexpr Choice<Boundary> kBoundaries[] = {
    {0, Boundary::Image, "IMAGE", "Bound Image"},
    {1, Boundary::Frame, "FRAME", "Bound Frame"},
};
inline constexpr Choice<RotationType> kRotationTypes[] = {
    {0, RotationType::Simple,   "SIMPLE",   "Simple Rotation"},
    {1, RotationType::Advanced, "ADVANCED", "Advanced Rotation"},
};
inline constexpr Choice<Timestamp> kTimestamps[] = {
    {0, Timestamp::Current,  "CURRENT",  "Current"},
    {1, Timestamp::Original, "ORIGINAL", "Original"},
    {2, Timestamp::Custom,   "CUSTOM",   "Custom"},
};
inline constexpr Choice<SizeUnit> kSizeUnits[] = {
    {0, SizeUnit::Pixels,  "PIXELS",  "Pixels"},
    {1, SizeUnit::Percent, "PERCENT", "Percent"},
};
inline constexpr Choice<ResizeAlgorithm> kResizeAlgorithms[] = {
    {0, ResizeAlgorithm::Box,        "BOX",        "Box"},
    {1, ResizeAlgorithm::Bilinear,   "BILINEAR",   "Bilinear"},
    {2, ResizeAlgorithm::BSpline,    "BSPLINE",    "Bspline"},
    {3, ResizeAlgorithm::Bicubic,    "BICUBIC",    "Bicubic"},
    {4, ResizeAlgorithm::CatmullRom, "CATMULLROM", "Catmullrom"},
    {5, ResizeAlgorithm::Lanczos,    "LANCZOS",    "Lanczos"},
};
inline constexpr Choice<TextAlignment> kTextAlignments[] = {
    {0, TextAlignment::Left,   "LEFT",   "Align Left"},
    {1, TextAlignment::Center, "CENTER", "Align Center"},
    {2, TextAlignment::Right,  "RIGHT",  "Align Right"},
};
inline constexpr Choice<OverlayAnchor> kOverlayAnchors[] = {
    {0, OverlayAnchor::TopLeft,      "TOPLEFT",      "Top-Left"},
    {1, OverlayAnchor::TopCenter,    "TOPCENTER",    "Top-Center"},
    {2, OverlayAnchor::TopRight,     "TOPRIGHT",     "Top-Right"},
    {3, OverlayAnchor::MiddleLeft,   "MIDDLELEFT",   "Middle-Left"},
    {4, OverlayAnchor::MiddleCenter, "MIDDLECENTER", "Middle-Center"},
    {5, OverlayAnchor::MiddleRight,  "MIDDLERIGHT",  "Middle-Right"},
    {6, OverlayAnchor::BottomLeft,   "BOTTOMLEFT",   "Bottom-Left"},
    {7, OverlayAnchor::BottomCenter, "BOTTOMCENTER", "Bottom-Center"},
    {8, OverlayAnchor::BottomRight,  "BOTTOMRIGHT",  "Bottom-Right"},
};
inline constexpr Choice<OverlaySize> kOverlaySizes[] = {
    {0, OverlaySize::Fixed, "FIXED", "Fixed"},
};
// Not a command-line option: no words.
inline constexpr Choice<FoldersHistory> kFoldersHistories[] = {
    {0, FoldersHistory::CleanOnExit, "", "Clean On Exit"},
    {1, FoldersHistory::Keep,        "", "Keep Folders"},
};
// The words and labels name the bit depths of the load.
inline constexpr Choice<RawLoadAs> kRawLoadAses[] = {
    {0, RawLoadAs::Auto,      "AUTO", "Auto"},
    {1, RawLoadAs::RawBits8,  "8",    "RGB8"},
    {2, RawLoadAs::RawBits16, "16",   "RGB16"},
    {3, RawLoadAs::Rgb24,     "24",   "RGB24"},
    {4, RawLoadAs::Rgb48Half, "48HS", "RGB48HS"},
    {5, RawLoadAs::Rgb48,     "48",   "RGB48"},
};
// Not command-line options: no words.
inline constexpr Choice<UpdateRange> kUpdateRanges[] = {
    {0, UpdateRange::Day,      "", "Every day"},
    {1, UpdateRange::Week,     "", "Every week"},
    {2, UpdateRange::Month,    "", "Every month"},
    {3, UpdateRange::Quarter,  "", "Every 3 months"},
    {4, UpdateRange::HalfYear, "", "Every 6 months"},
    {5, UpdateRange::Never,    "", "Never"},
};
inline constexpr Choice<UiSize> kUiSizes[] = {
    {0, UiSize::Small,      "", "Small"},
    {1, UiSize::Medium,     "", "Medium"},
    {2, UiSize::Large,      "", "Large"},
    {3, UiSize::ExtraLarge, "", "Extra Large"},
    {4, UiSize::Huge,       "", "Huge"},
};
inline constexpr Choice<DdsLoadAs> kDdsLoadAses[] = {
    {0, DdsLoadAs::Auto, "AUTO", "Auto"},
    {1, DdsLoadAs::Bgra, "BGRA", "BGRA"},
    {2, DdsLoadAs::Rgba, "RGBA", "RGBA"},
};
// One table for the GIF, ICO and TIFF frame loading.
inline constexpr Choice<FrameLoading> kFrameLoadings[] = {
    {0, FrameLoading::All,    "ALL",    "All Frames"},
    {1, FrameLoading::First,  "FIRST",  "First Frame"},
    {2, FrameLoading::Middle, "MIDDLE", "Middle Frame"},
    {3, FrameLoading::Last,   "LAST",   "Last Frame"},
    {4, FrameLoading::Random, "RANDOM", "Random Frame"},
};
inline constexpr Choice<RawToneMapping> kRawToneMappings[] = {
    {0, RawToneMapping::None,     "NONE",   "None"},
    {1, RawToneMapping::Linear,   "LINEAR", "Linear"},
    {2, RawToneMapping::Drago,    "AL",     "Adaptive Logarithmic"},
    {3, RawToneMapping::Reinhard, "DRR",    "DR Reduction"},
    {4, RawToneMapping::Fattal,   "GD",     "Gradient Domain"},
};
// One table for the BMP and the TGA compression.
inline constexpr Choice<RleCompression> kRleCompressions[] = {
    {0, RleCompression::None, "NONE", "None"},
    {1, RleCompression::Rle,  "RLE",  "RLE"},
};
inline constexpr Choice<BmpColorTable> kBmpColorTables[] = {
    {0, BmpColorTable::Auto,  "AUTO",  "Auto"},
    {1, BmpColorTable::Exact, "EXACT", "Exact"},
};
inline constexpr Choice<ExrCompression> kExrCompressions[] = {
    {0, ExrCompression::None,  "NONE",  "None"},
    {1, ExrCompression::Zip,   "ZIP",   "ZIP"},
    {2, ExrCompression::Piz,   "PIZ",   "PIZ"},
    {3, ExrCompression::Pxr24, "PXR24", "PXR24"},
    {4, ExrCompression::B44,   "B44",   "B44"},
};
inline constexpr Choice<JpegChroma> kJpegChromas[] = {
    {0, JpegChroma::None,   "NONE",   "None"},
    {1, JpegChroma::Low,    "LOW",    "Low"},
    {2, JpegChroma::Medium, "MEDIUM", "Medium"},
    {3, JpegChroma::High,   "HIGH",   "High"},
};
inline constexpr Choice<JpegSaveAs> kJpegSaveAses[] = {
    {0, JpegSaveAs::Standard,    "STANDARD",    "Baseline Standard"},
    {1, JpegSaveAs::Simple,      "SIMPLE",      "Baseline Simple"},
    {2, JpegSaveAs::Optimized,   "OPTIMIZED",   "Baseline Optimized"},
    {3, JpegSaveAs::Progressive, "PROGRESSIVE", "Progressive"},
};
inline constexpr Choice<PngCompression> kPngCompressions[] = {
    {0, PngCompression::None,  "NONE",  "None"},
    {1, PngCompression::Zlib1, "ZLIB1", "ZLIB1"},
    {2, PngCompression::Zlib6, "ZLIB6", "ZLIB6"},
    {3, PngCompression::Zlib9, "ZLIB9", "ZLIB9"},
};
inline constexpr Choice<TiffCompression> kTiffCompressions[] = {
    {0, TiffCompression::None,         "NONE",         "None"},
    {1, TiffCompression::CcittFax3,    "CCITTFAX3",    "CCITTFAX3"},
    {2, TiffCompression::CcittFax4,    "CCITTFAX4",    "CCITTFAX4"},
    {3, TiffCompression::PackBits,     "PACKBITS",     "PACKBITS"},
    {4, TiffCompression::Deflate,      "DEFLATE",      "DEFLATE"},
    {5, TiffCompression::AdobeDeflate, "ADOBEDEFLATE", "ADOBEDEFLATE"},
    {6, TiffCompression::Lzw,          "LZW",          "LZW"},
    {7, TiffCompression::Jpeg,         "JPEG",         "JPEG"},
    {8, TiffCompression::LogLuv,       "LOGLUV",       "LOGLUV"},
};
// Preferences does not offer LAB.
inline constexpr Choice<TiffColorModel> kTiffColorModels[] = {
    {0, TiffColorModel::Rgb,  "RGB",  "RGB"},
    {1, TiffColorModel::Cmyk, "CMYK", "CMYK"},
    {2, TiffColorModel::Lab,  "LAB",  ""},
};
// clang-format on

// The table of each coded type.
template <class E> inline constexpr std::span<const Choice<E>> kChoices{};
template <> inline constexpr std::span<const Choice<WatermarkKind>> kChoices<WatermarkKind> = kWatermarkKinds;
template <> inline constexpr std::span<const Choice<FrameKind>> kChoices<FrameKind> = kFrameKinds;
template <> inline constexpr std::span<const Choice<FontStyle>> kChoices<FontStyle> = kFontStyles;
template <> inline constexpr std::span<const Choice<FontEffect>> kChoices<FontEffect> = kFontEffects;
template <> inline constexpr std::span<const Choice<ResizeType>> kChoices<ResizeType> = kResizeTypes;
template <> inline constexpr std::span<const Choice<Boundary>> kChoices<Boundary> = kBoundaries;
template <> inline constexpr std::span<const Choice<RotationType>> kChoices<RotationType> = kRotationTypes;
template <> inline constexpr std::span<const Choice<Timestamp>> kChoices<Timestamp> = kTimestamps;
template <> inline constexpr std::span<const Choice<SizeUnit>> kChoices<SizeUnit> = kSizeUnits;
template <>
inline constexpr std::span<const Choice<ResizeAlgorithm>> kChoices<ResizeAlgorithm> = kResizeAlgorithms;
template <> inline constexpr std::span<const Choice<TextAlignment>> kChoices<TextAlignment> = kTextAlignments;
template <> inline constexpr std::span<const Choice<OverlayAnchor>> kChoices<OverlayAnchor> = kOverlayAnchors;
template <> inline constexpr std::span<const Choice<OverlaySize>> kChoices<OverlaySize> = kOverlaySizes;
template <>
inline constexpr std::span<const Choice<FoldersHistory>> kChoices<FoldersHistory> = kFoldersHistories;
template <> inline constexpr std::span<const Choice<RawLoadAs>> kChoices<RawLoadAs> = kRawLoadAses;
template <> inline constexpr std::span<const Choice<UpdateRange>> kChoices<UpdateRange> = kUpdateRanges;
template <> inline constexpr std::span<const Choice<UiSize>> kChoices<UiSize> = kUiSizes;
template <> inline constexpr std::span<const Choice<DdsLoadAs>> kChoices<DdsLoadAs> = kDdsLoadAses;
template <> inline constexpr std::span<const Choice<FrameLoading>> kChoices<FrameLoading> = kFrameLoadings;
template <>
inline constexpr std::span<const Choice<RawToneMapping>> kChoices<RawToneMapping> = kRawToneMappings;
template <>
inline constexpr std::span<const Choice<RleCompression>> kChoices<RleCompression> = kRleCompressions;
template <> inline constexpr std::span<const Choice<BmpColorTable>> kChoices<BmpColorTable> = kBmpColorTables;
template <>
inline constexpr std::span<const Choice<ExrCompression>> kChoices<ExrCompression> = kExrCompressions;
template <> inline constexpr std::span<const Choice<JpegChroma>> kChoices<JpegChroma> = kJpegChromas;
template <> inline constexpr std::span<const Choice<JpegSaveAs>> kChoices<JpegSaveAs> = kJpegSaveAses;
template <>
inline constexpr std::span<const Choice<PngCompression>> kChoices<PngCompression> = kPngCompressions;
template <>
inline constexpr std::span<const Choice<TiffCompression>> kChoices<TiffCompression> = kTiffCompressions;
template <>
inline constexpr std::span<const Choice<TiffColorModel>> kChoices<TiffColorModel> = kTiffColorModels;

// The row of `value`; null for a code no row lists (a damaged or newer file's).
template <class E> constexpr const Choice<E>* choiceOf(E value)
{
    for (const Choice<E>& c : kChoices<E>)
        if (c.value == value) return &c;
    return nullptr;
}

// The console word of `value`; empty when it has none.
template <class E> constexpr std::string_view wordOf(E value)
{
    const Choice<E>* c = choiceOf(value);
    return c != nullptr ? c->word : std::string_view{};
}

// The value a stored code stands for, listed or not: a code no row lists is kept as it came, so
// the settings file writes it back unchanged.
template <class E> constexpr E valueOfCode(std::int64_t code)
{
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(code));
}

// The code a value is stored as.
template <class E> constexpr std::int32_t codeOf(E value)
{
    return static_cast<std::int32_t>(static_cast<std::underlying_type_t<E>>(value));
}

} // namespace settings
