// The one settings record of the program: every option of loading, transforming, stamping,
// framing, saving and naming, plus the few interface settings. Its groups and field names mirror
// the groups and keys of config.ini; the comments give the key each field is stored under.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/recipe_settings.h"

namespace settings {

// Stored widths: switches, codes and a few small numbers keep only the low 8 bits of what is read
// (so 300 holds 44 and a stored 200 is written back as -56); integers are 32-bit; Image Gamma and
// a few later settings are reals.
using Flag = std::int8_t;

// The coded fields. The numbers are what settings files and profiles store, so they never change;
// settings/vocabulary.h lists each code with its console word and its Preferences text. A code
// outside the list (from a damaged or newer file) is held as it was read and written back as is.
enum class WatermarkKind : Flag { None = 0, Text = 1, Image = 2 }; // Do Watermark
enum class FrameKind : Flag { None = 0, Solid = 1 };               // Do Frame
enum class FontStyle : Flag { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3 };
enum class FontEffect : Flag { None = 0, Underline = 1, Strikethrough = 2 };
enum class ResizeType : Flag { AllImages = 0, LargeImagesOnly = 1 };   // Image Resize Type
enum class Boundary : Flag { Image = 0, Frame = 1 };                   // Text / Image Boundary
enum class RotationType : Flag { Simple = 0, Advanced = 1 };           // Image Rotation Type
enum class Timestamp : Flag { Current = 0, Original = 1, Custom = 2 }; // File Timestamp
enum class SizeUnit : Flag { Pixels = 0, Percent = 1 };                // Image Width / Height Unit
enum class ResizeAlgorithm : Flag {
    Box = 0,
    Bilinear = 1,
    BSpline = 2,
    Bicubic = 3,
    CatmullRom = 4,
    Lanczos = 5
};
enum class TextAlignment : Flag { Left = 0, Center = 1, Right = 2 }; // Text Alignment
// Where a watermark sits in its boundary: rows top to bottom, columns left to right.
enum class OverlayAnchor : Flag {
    TopLeft = 0,
    TopCenter = 1,
    TopRight = 2,
    MiddleLeft = 3,
    MiddleCenter = 4,
    MiddleRight = 5,
    BottomLeft = 6,
    BottomCenter = 7,
    BottomRight = 8,
};
enum class OverlaySize : Flag { Fixed = 0 };                    // Text / Image Size (no effect)
enum class FoldersHistory : Flag { CleanOnExit = 0, Keep = 1 }; // Out Folders History

// RAW Load As, a 32-bit code.
enum class RawLoadAs : std::int32_t {
    Auto = 0,      // the embedded preview when it is large enough, else as Rgb24
    RawBits8 = 1,  // headerless pixel data, 8 bits per pixel
    RawBits16 = 2, // headerless pixel data, 16 bits per pixel (5-6-5)
    Rgb24 = 3,
    Rgb48Half = 4,
    Rgb48 = 5,
    // Never a setting, so no table lists it: the pipeline's request for fast downscale. A RAW that a
    // half-size decode serves (see RawSize::halvable) is decoded as RGB 24-bit at half size and
    // carries the size of the full decode (engine::takeFullDecodeSize); any other file loads as Rgb24.
    Rgb24HalfSize = 0x100 | 3,
    // Never a setting either: a quick look at a file (thumbnails, the desktop's preview). A RAW
    // gives its embedded preview when that is a fair stand-in for the picture (as Auto decides),
    // else a half-size decode marked as Rgb24HalfSize marks it; any other file loads as Rgb24.
    PreviewOrHalfSize = 0x200 | 0,
};

// The 32-bit coded fields. A code outside the list is held as it was read, as above.
enum class UpdateRange : std::int32_t { Day = 0, Week = 1, Month = 2, Quarter = 3, HalfYear = 4, Never = 5 };
enum class UiSize : std::int32_t { Small = 0, Medium = 1, Large = 2, ExtraLarge = 3, Huge = 4 };
enum class DdsLoadAs : std::int32_t { Auto = 0, Bgra = 1, Rgba = 2 };
// GIF / ICO / TIFF Frame Loading: which frames of a multi-frame file are loaded.
enum class FrameLoading : std::int32_t { All = 0, First = 1, Middle = 2, Last = 3, Random = 4 };
// RAW Tone Mapping: how a 48-bit load becomes 24 bits.
enum class RawToneMapping : std::int32_t {
    None = 0, // the 48-bit image goes on as it is
    Linear = 1,
    Drago = 2,    // FreeImage_TmoDrago03
    Reinhard = 3, // FreeImage_TmoReinhard05
    Fattal = 4,   // FreeImage_TmoFattal02
};
// BMP / TGA Compression.
enum class RleCompression : std::int32_t { None = 0, Rle = 1 };
enum class BmpColorTable : std::int32_t { Auto = 0, Exact = 1 };
enum class ExrCompression : std::int32_t { None = 0, Zip = 1, Piz = 2, Pxr24 = 3, B44 = 4 };
// JPG Chroma: the subsampling, from none (4:4:4) to high (4:1:1).
enum class JpegChroma : std::int32_t { None = 0, Low = 1, Medium = 2, High = 3 };
enum class JpegSaveAs : std::int32_t { Standard = 0, Simple = 1, Optimized = 2, Progressive = 3 };
// PNG Compression: none, or the zlib levels 1, 6 and 9.
enum class PngCompression : std::int32_t { None = 0, Zlib1 = 1, Zlib6 = 2, Zlib9 = 3 };
enum class TiffCompression : std::int32_t {
    None = 0,
    CcittFax3 = 1,
    CcittFax4 = 2,
    PackBits = 3,
    Deflate = 4,
    AdobeDeflate = 5,
    Lzw = 6,
    Jpeg = 7,
    LogLuv = 8,
};
enum class TiffColorModel : std::int32_t { Rgb = 0, Cmyk = 1, Lab = 2 };

// Not a setting: switches read from a settings file as a number other than 0 and 1 (a 2, a -56),
// by "Group/Key", so that saving writes them back as they were read while the switch still says
// the same. Two records compare equal whatever their file held here.
struct StoredSwitchCodes {
    std::map<std::string, std::int64_t, std::less<>> codes;

    friend bool operator==(const StoredSwitchCodes&, const StoredSwitchCodes&) { return true; }
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "RRGGBB" to a colour: anything but six characters (counted as characters, not UTF-8 bytes) is
// black; each pair is read as hex digits up to the first character that is not one (so "F" then
// "Z" reads 15, "Z" first reads 0). Lower-case digits are accepted.
Rgb parseColor(std::string_view text);
// A colour as six upper-case hex digits, red first.
std::string formatColor(Rgb c);

// A colour setting: the colour it reads as (see parseColor), and its text as the settings file, a
// profile or the command line gave it ("FF8000", "ff8000", "red"). The text is kept as it came:
// the file writes it back and the debug echo shows it unchanged. Two colours are equal when their
// texts are.
class Color {
  public:
    Color() = default;
    Color(std::string text) : m_text(std::move(text)), m_rgb(parseColor(m_text)) {}
    Color(const char* text) : Color(std::string(text)) {}
    // In the program's own form, six upper-case digits.
    explicit Color(Rgb rgb) : m_text(formatColor(rgb)), m_rgb(rgb) {}

    [[nodiscard]] Rgb rgb() const { return m_rgb; }
    [[nodiscard]] const std::string& text() const { return m_text; }

    friend bool operator==(const Color& a, const Color& b) { return a.m_text == b.m_text; }

  private:
    std::string m_text = "000000";
    Rgb m_rgb;
};

struct GeneralSettings {
    std::int32_t cfg = 17;                        // CFG: layout version of the settings file
    std::string language = "en";                  // Language
    UpdateRange updateRange = UpdateRange::Month; // Update Range
    std::int32_t updateDate = 0;                  // Update Date: seconds since 1970, local time
    bool saveWindowPosition = true;               // Save Window Position

    friend bool operator==(const GeneralSettings&, const GeneralSettings&) = default;
};

struct WindowSettings {
    bool isMaximized = false;        // IsMaximized
    std::int32_t x = 100;            // X
    std::int32_t y = 100;            // Y
    std::int32_t width = 510;        // Width
    std::int32_t height = 330;       // Height
    bool hidePasswords = false;      // Hide Passwords (no effect)
    bool showSinglePassword = true;  // Show Single Password (no effect)
    bool showPasswordList = true;    // Show Password List (no effect)
    bool showCharacterSet = true;    // Show Character Set (no effect)
    bool showAdvancedOptions = true; // Show Advanced Options (no effect)

    friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

struct InterfaceSettings {
    std::string uiTheme = "handdrawn"; // UI Theme
    UiSize uiSize = UiSize::Large;     // UI Size
    bool showThumbnails = false;       // Show Thumbnails: the input list as thumbnail rows (else compact)

    friend bool operator==(const InterfaceSettings&, const InterfaceSettings&) = default;
};

struct InputSettings {
    std::string format = "raw";                            // Input/Format
    DdsLoadAs ddsLoadAs = DdsLoadAs::Auto;                 // DDS Load As
    FrameLoading gifFrameLoading = FrameLoading::All;      // GIF Frame Loading
    FrameLoading icoFrameLoading = FrameLoading::All;      // ICO Frame Loading
    FrameLoading tiffFrameLoading = FrameLoading::All;     // TIFF Frame Loading
    RawLoadAs rawLoadAs = RawLoadAs::Auto;                 // RAW Load As
    std::int32_t rawHeaderSize = 0;                        // RAW Header Size
    std::int32_t rawImageWidth = 0;                        // RAW Image Width
    std::int32_t rawImageHeight = 0;                       // RAW Image Height
    RawToneMapping rawToneMapping = RawToneMapping::Drago; // RAW Tone Mapping

    friend bool operator==(const InputSettings&, const InputSettings&) = default;
};

// Every BPP field is a bit depth, or 0 for automatic.
struct OutputSettings {
    std::string format = "jpg";                              // Output/Format
    std::int32_t bmpBpp = 0;                                 // BMP BPP
    RleCompression bmpCompression = RleCompression::None;    // BMP Compression
    BmpColorTable bmpColorTable = BmpColorTable::Auto;       // BMP Color Table
    std::int32_t ddsBpp = 0;                                 // DDS BPP
    std::int32_t exrBpp = 0;                                 // EXR BPP
    ExrCompression exrCompression = ExrCompression::None;    // EXR Compression
    std::int32_t gifBpp = 0;                                 // GIF BPP
    std::int32_t hdrBpp = 0;                                 // HDR BPP
    std::int32_t icoBpp = 0;                                 // ICO BPP
    std::int32_t j2kBpp = 0;                                 // J2K BPP
    std::int32_t jngBpp = 0;                                 // JNG BPP
    std::int32_t jp2Bpp = 0;                                 // JP2 BPP
    std::int32_t jpgBpp = 0;                                 // JPG BPP
    std::int32_t jpgQuality = 95;                            // JPG Quality: 1..100
    JpegChroma jpgChroma = JpegChroma::None;                 // JPG Chroma
    JpegSaveAs jpgSaveAs = JpegSaveAs::Standard;             // JPG Save As
    std::int32_t jxrBpp = 0;                                 // JXR BPP
    std::int32_t pbmBpp = 0;                                 // PBM BPP
    std::int32_t pcxBpp = 0;                                 // PCX BPP
    std::int32_t pfmBpp = 0;                                 // PFM BPP
    std::int32_t pgmBpp = 0;                                 // PGM BPP
    std::int32_t pngBpp = 0;                                 // PNG BPP
    PngCompression pngCompression = PngCompression::None;    // PNG Compression
    bool pngInterlaced = false;                              // PNG Interlaced
    std::int32_t ppmBpp = 0;                                 // PPM BPP
    std::int32_t psdBpp = 0;                                 // PSD BPP
    std::int32_t tgaBpp = 0;                                 // TGA BPP
    RleCompression tgaCompression = RleCompression::None;    // TGA Compression
    std::int32_t tiffBpp = 0;                                // TIFF BPP
    TiffCompression tiffCompression = TiffCompression::None; // TIFF Compression
    TiffColorModel tiffColorModel = TiffColorModel::Rgb;     // TIFF Color Model
    std::int32_t wbmpBpp = 0;                                // WBMP BPP
    std::int32_t webpBpp = 0;                                // WEBP BPP
    std::int32_t xpmBpp = 0;                                 // XPM BPP
    // Settings of the formats added later: each is written to config.ini only once it differs
    // from its default, so files that never set one stay as they were.
    bool jpgIcc = false;           // JPG ICC: embed the sRGB profile in JPEGs too
    std::int32_t webpQuality = 90; // WEBP Quality: 1..100
    bool webpLossless = false;     // WEBP Lossless
    std::int32_t avifBpp = 0;      // AVIF BPP
    std::int32_t avifQuality = 75; // AVIF Quality: 1..100
    std::int32_t avifSpeed = 8;    // AVIF Speed: 0 slowest .. 10 fastest
    std::int32_t jxlBpp = 0;       // JXL BPP
    std::int32_t jxlQuality = 90;  // JXL Quality: 1..100 (used while JXL Distance is 0)
    float jxlDistance = 0.0f;      // JXL Distance: 0.1..25 (1.0 visually lossless); 0 = from the quality
    std::int32_t jxlEffort = 4;    // JXL Effort: 1 fastest .. 9 slowest
    bool jxlLossless = false;      // JXL Lossless

    friend bool operator==(const OutputSettings&, const OutputSettings&) = default;
};

struct TransformSettings {
    bool doImageRotation = false;                          // Do Image Rotation
    RotationType imageRotationType = RotationType::Simple; // Image Rotation Type
    std::int32_t imageRotation = 0;                        // Transform/Image Rotation: degrees 0..360
    Color imageRotationBackColor;                          // Image Rotation Back Color
    bool doImageResize = false;                            // Do Image Resize
    std::int32_t imageWidth = 0;                           // Image Width
    SizeUnit imageWidthUnit = SizeUnit::Pixels;            // Image Width Unit
    std::int32_t imageHeight = 0;                          // Image Height
    SizeUnit imageHeightUnit = SizeUnit::Pixels;           // Image Height Unit
    bool keepAspectRatio = true;                           // Keep Aspect Ratio (off on the command line)
    ResizeType imageResizeType = ResizeType::AllImages;    // Image Resize Type
    ResizeAlgorithm imageResizeAlgorithm = ResizeAlgorithm::Bicubic; // Image Resize Algorithm
    bool doImageFlipHorizontal = false;                              // Do Image Flip Horizontal
    bool doImageFlipVertical = false;                                // Do Image Flip Vertical
    std::int32_t sharpenAmount = 0; // Sharpen Amount: percent after a downscale, 0 = off
    float sharpenRadius = 1.0f;     // Sharpen Radius: in output pixels

    friend bool operator==(const TransformSettings&, const TransformSettings&) = default;
};

struct AdjustmentSettings {
    bool doImageColorCorrection = false; // Do Image Color Correction (derived, see updateColorCorrectionFlag)
    std::int32_t imageBrightness = 0;    // Image Brightness: -100..100
    std::int32_t imageContrast = 0;      // Image Contrast: -100..100
    float imageGamma = 1.0f;             // Image Gamma: 0.01..9.99
    bool imageInvert = false;            // Image Invert
    bool doImageGreyscale = false;       // Do Image Greyscale
    bool doImageThreshold = false;       // Do Image Threshold
    std::int32_t imageThreshold = 0;     // Image Threshold: 0..255

    friend bool operator==(const AdjustmentSettings&, const AdjustmentSettings&) = default;
};

struct FrameSettings {
    FrameKind doFrame = FrameKind::None; // Do Frame
    std::int32_t solidLeft = 0;          // Solid Left
    std::int32_t solidRight = 0;         // Solid Right
    std::int32_t solidTop = 0;           // Solid Top
    std::int32_t solidBottom = 0;        // Solid Bottom
    Color solidLeftColor;                // Solid Left Color
    Color solidRightColor;               // Solid Right Color
    Color solidTopColor;                 // Solid Top Color
    Color solidBottomColor;              // Solid Bottom Color
    std::int32_t solidOpacity = 255;     // Solid Opacity: 1..255

    friend bool operator==(const FrameSettings&, const FrameSettings&) = default;
};

inline constexpr std::string_view kDefaultColorList =
    "000000,FFFFFF,FF0000,FF8000,FFFF00,008000,00FFFF,0000FF,8000FF";

// Where a watermark goes and how it is turned: the text and the image watermark each have one,
// stored under their own keys ("Text Position", "Image Position", ...).
struct OverlayPlacement {
    Boundary boundary = Boundary::Image;                 // Text / Image Boundary
    OverlayAnchor position = OverlayAnchor::BottomRight; // Text / Image Position
    std::int32_t xOffset = 10;                           // Text / Image X Offset
    std::int32_t yOffset = 10;                           // Text / Image Y Offset
    std::int32_t rotation = 0;                           // Text Rotation, Watermark/Image Rotation: degrees
    OverlaySize size = OverlaySize::Fixed;               // Text / Image Size (no effect)
    std::int32_t scale = 10;                             // Text / Image Scale (no effect)

    friend bool operator==(const OverlayPlacement&, const OverlayPlacement&) = default;
};

struct WatermarkSettings {
    WatermarkKind doWatermark = WatermarkKind::None;   // Do Watermark
    std::string text;                                  // Text (default: defaultWatermarkText())
    std::string fonts = "Arial,Tahoma,Verdana";        // Fonts (interface only)
    std::string font = "Arial";                        // Font
    std::int32_t fontSize = 14;                        // Font Size: points
    std::int32_t fontLeading = 0;                      // Font Leading: extra pixels between lines
    std::string fontColors{kDefaultColorList};         // Font Colors (interface only)
    Color fontColor = "FFFFFF";                        // Font Color
    FontStyle fontStyle = FontStyle::Regular;          // Font Style
    FontEffect fontEffect = FontEffect::None;          // Font Effect
    bool textAntialiasing = false;                     // Text Antialiasing
    TextAlignment textAlignment = TextAlignment::Left; // Text Alignment
    std::int32_t textPadding = 0;                      // Text Padding
    std::int32_t textOpacity = 255;                    // Text Opacity: 1..255
    std::string backColors{kDefaultColorList};         // Back Colors (interface only)
    Color backColor;                                   // Back Color
    std::int32_t backOpacity = 1;                      // Back Opacity: 1..255
    OverlayPlacement textPlacement;                    // Text Boundary .. Text Scale
    std::string image;                                 // Image: path of the watermark image
    bool imageGreyscale = false;                       // Image Greyscale
    std::int32_t imageOpacity = 255;                   // Image Opacity: 1..255
    OverlayPlacement imagePlacement;                   // Image Boundary .. Image Scale

    friend bool operator==(const WatermarkSettings&, const WatermarkSettings&) = default;
};

struct AdvancedSettings {
    std::string filenameMask = "%filename%.%ext%"; // Filename Mask
    Timestamp fileTimestamp = Timestamp::Current;  // File Timestamp
    std::int32_t customTimestamp = 0;              // Custom Timestamp: seconds since 1970, local time
    FoldersHistory outFoldersHistory = FoldersHistory::Keep; // Out Folders History
    Flag outFoldersNumber = 5;                               // Out Folders Number: 1..50
    bool keepSubfolders = true;                              // Keep Subfolders
    std::int32_t threads = 0;         // Threads: files converted at once; 0 one per core
    bool fastDownscale = false;       // Fast Downscale: half-size RAW decode for small outputs
    bool followLinks = false;         // Follow Links: folder scans enter links to folders
    bool keepDamaged = false;         // Keep Damaged: convert pictures the decoder calls damaged
    std::int32_t maxMegapixels = 250; // Max Megapixels: larger pictures fail before decoding
    std::string lensCorrection;       // Lens Correction: empty or "off", "auto", or parts ("distortion,tca")

    friend bool operator==(const AdvancedSettings&, const AdvancedSettings&) = default;
};

struct FileSettings {
    std::string txtFields =
        "username,password,firstname,lastname,title,sex,notes"; // TxtFields (never written)
    std::string csvDelimiter = ",";                             // CsvDelimiter (never written)
    std::string recentOutFolders; // Recent Out Folders: TAB-separated, most recent first
    std::string recentFiles;      // Recent Files (kept unchanged)

    friend bool operator==(const FileSettings&, const FileSettings&) = default;
};

struct PrivacySettings {
    bool cleanRecentFiles = false; // Clean Recent Files (kept unchanged)

    friend bool operator==(const PrivacySettings&, const PrivacySettings&) = default;
};

struct ConversionSettings {
    GeneralSettings general;
    WindowSettings window;
    InterfaceSettings interface;
    InputSettings input;
    OutputSettings output;
    TransformSettings transform;
    AdjustmentSettings adjustment;
    FrameSettings frame;
    WatermarkSettings watermark;
    AdvancedSettings advanced;
    FileSettings file;
    PrivacySettings privacy;

    // Not a setting: where the settings file lives. Resetting to defaults leaves it alone.
    std::string settingsPath;
    // Not a setting: switch codes as the settings file held them (see StoredSwitchCodes).
    StoredSwitchCodes storedSwitchCodes;
    // The desktop's added outputs of a run (settings/recipe_settings.h): Recipes, Recipe 1, ...
    std::vector<RecipeSettings> recipes;

    // Field by field, the settings path included.
    friend bool operator==(const ConversionSettings&, const ConversionSettings&) = default;
};

// Size of the primary desktop in pixels; a console run has none (both 0).
struct DesktopSize {
    int width = 0;
    int height = 0;
};

// Sets every field to its default: the desktop variant, or the command-line variant, which
// differs only in Keep Aspect Ratio off. Update Date and Custom Timestamp take the current local
// time; the window is centred on `desktop`. `settingsPath` is kept.
void resetToDefaults(ConversionSettings& s, bool commandLine, DesktopSize desktop = {});

// Recomputes Do Image Color Correction: on when brightness, contrast, gamma or invert are not neutral.
void updateColorCorrectionFlag(ConversionSettings& s);

// The fixed edition lists of formats this build offers, in order.
const std::vector<std::string>& inputFormatList();
const std::vector<std::string>& outputFormatList();

// The default watermark text: a one-line ownership notice of the maker.
std::string defaultWatermarkText();

// The current time as seconds since 1970-01-01 00:00:00 counted in local time.
std::int32_t localTimeNow();

} // namespace settings
