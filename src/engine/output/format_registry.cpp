/*
 * Builds a table of input extensions and output formats from two constant lists and answers
 * lookups on it. buildFormatRegistry flattens the grouped input list into one row per extension
 * and parses each output row's depth text into numbers. It then fills the accepted-extension list
 * from the configured input formats. rebuildAcceptedExtensions redoes only that last step when the
 * format list changes. Every lookup is a linear search by exact extension text that returns the
 * first match.
 */
#include "engine/output/format_registry.h"

#include <FreeImage.h>

#include "engine/output/output_encoding.h"

#include "settings/conversion_settings.h"

#include "platform/text.h"
#include <algorithm>
#include <charconv>
#include <initializer_list>

namespace engine {

namespace {

// One dialog filter: a format name that several groups may share (such as "raw" or "wmf"), its
// description, and the extensions it covers.
struct InputGroup {
    std::string_view format;
    std::string_view description;
    std::initializer_list<std::string_view> extensions;
};

// Grouped by format; inside a format the order is the order of the file dialog's filters.
const InputGroup kInputGroups[] = {
    {"bmp", "Windows or OS/2 Bitmap", {"bmp", "rle", "dib"}},
    {"dds", "DirectDraw Surface File", {"dds"}},
    {"emf", "Enhanced Metafile Format", {"emf", "emz"}},
    {"gif", "GIF File", {"gif"}},
    {"hdr", "High Dynamic Range File", {"hdr", "hdri"}},
    {"ico", "Windows Icon", {"ico"}},
    {"jpg", "JPEG File", {"jpg", "jpeg", "jpe", "jif"}},
    {"pcd", "Kodak PhotoCD File", {"pcd", "pcd1", "pcds", "ppcd"}},
    {"pcx", "ZSoft Paintbrush File", {"pcx"}},
    {"pic", "Macintosh PICT", {"pic", "pict", "pct"}},
    {"png", "Portable Network Graphics", {"png"}},
    {"psd", "Adobe Photoshop File", {"psd"}},
    {"tga", "Truevision Targa", {"tga", "targa"}},
    {"tiff", "Tagged Image File Format", {"tiff", "tif"}},
    {"wmf", "Windows Metafile Format", {"wmf", "wmz"}},
    {"wmf", "Aldus Placeable Metafile", {"apm"}},
    {"raw", "Camera RAW Image", {"raw", "raw1", "raw2"}},
    {"raw", "Hasselblad Camera RAW Image", {"3fr"}},
    {"raw", "Sony Camera RAW Image", {"arw", "sr2", "srf"}},
    {"raw", "Casio Camera RAW Image", {"bay"}},
    {"raw", "NuCore RAW Image", {"bmq"}},
    {"raw", "Phase One Camera RAW Image", {"cap", "iiq", "eip"}},
    {"raw", "Phantom RAW Image", {"cine"}},
    {"raw", "Canon Camera RAW Image", {"cr2", "crw"}},
    {"raw", "Capture Shop RAW Image", {"cs1"}},
    {"raw", "Kodak Camera RAW Image", {"dc2", "dcr", "drf", "dsc", "k25", "kc2", "kdc", "dcs"}},
    {"raw", "Adobe Digital Negative Image", {"dng"}},
    {"raw", "Epson Camera RAW Image", {"erf"}},
    {"raw", "Imacon Camera RAW Image", {"fff"}},
    {"raw", "Sinar RAW Image", {"ia", "sti"}},
    {"raw", "Minolta Camera RAW Image", {"mdc", "mrw"}},
    {"raw", "Mamiya Camera RAW Image", {"mef", "mos"}},
    {"raw", "Nikon Camera RAW Image", {"nef", "nrw"}},
    {"raw", "Olympus Camera RAW Image", {"orf"}},
    {"raw", "Pentax Camera RAW Image", {"pef", "ptx"}},
    {"raw", "Logitech Camera RAW Image", {"pxn"}},
    {"raw", "Apple Quicktake Camera RAW Image", {"qtk"}},
    {"raw", "Fuji Camera RAW Image", {"raf"}},
    {"raw", "Digital Foto Maker RAW Image", {"rdc"}},
    {"raw", "Panasonic Camera RAW Image", {"rw2"}},
    {"raw", "Rawzor Camera RAW Image", {"rwz"}},
    {"raw", "Sigma Camera RAW Image", {"x3f"}},
    {"raw", "ARRI RAW Image", {"ari"}},
    {"raw", "RED RAW Image", {"r3d"}},
    {"raw", "Leica Camera RAW Image", {"rwl"}},
    // Extensions of newer cameras and files that LibRaw reads (Canon's CR3 since 2018, Samsung,
    // GoPro, Olympus high-resolution, Sony pixel-shift and Nikon merged pixel-shift files): after
    // the older list, so that its order and every text drawn from it stay as they were.
    {"raw", "Canon Camera RAW Image", {"cr3", "crm", "crn"}},
    {"raw", "Samsung Camera RAW Image", {"srw"}},
    {"raw", "GoPro RAW Image", {"gpr"}},
    {"raw", "Olympus Camera RAW Image", {"ori"}},
    {"raw", "Sony Camera RAW Image", {"arq"}},
    {"raw", "Nikon Camera RAW Image", {"nefx"}},
};

// One writable extension: its FreeImage id (or kAvifFormatId or kJxlFormatId), the description
// shown beside it, and its allowed bit depths as comma-separated text.
struct OutputRow {
    std::string_view extension;
    int freeImageId;
    std::string_view description;
    std::string_view bitDepths;
};

// "tif" and "tiff" both map to FIF_TIFF, so one format id can appear under two extensions; the
// registry keeps this order for its outputs.
const OutputRow kOutputRows[] = {
    {"avif", kAvifFormatId, "AV1 Image File Format", "24,32"},
    {"bmp", FIF_BMP, "Windows or OS/2 Bitmap", "1,4,8,16,24,32"},
    {"exr", FIF_EXR, "ILM OpenEXR", "96"},
    {"gif", FIF_GIF, "Graphics Interchange Format", "8"},
    {"hdr", FIF_HDR, "High Dynamic Range Image", "96"},
    {"ico", FIF_ICO, "Windows Icon", "1,4,8,16,24,32"},
    {"j2k", FIF_J2K, "JPEG-2000 Codestream", "8,24,32,48"},
    {"jng", FIF_JNG, "JPEG Network Graphics", "24,32"},
    {"jp2", FIF_JP2, "JPEG-2000 File Format", "8,24,32,48"},
    {"jpg", FIF_JPEG, "JPEG File Format", "8,24"},
    {"jxl", kJxlFormatId, "JPEG XL Image", "24,32,48"},
    {"jxr", FIF_JXR, "JPEG XR Image Format", "1,8,16,24,32,48,96"},
    {"pbm", FIF_PBM, "Portable Bitmap", "1"},
    {"pfm", FIF_PFM, "Portable Floatmap", "96"},
    {"pgm", FIF_PGM, "Portable Greymap", "8"},
    {"png", FIF_PNG, "Portable Network Graphics", "1,4,8,24,32,48"},
    {"ppm", FIF_PPM, "Portable Pixelmap", "24,48"},
    {"tga", FIF_TARGA, "Truevision Targa", "8,16,24,32"},
    {"tif", FIF_TIFF, "Tagged Image File Format", "1,4,8,24,32,48,96"},
    {"tiff", FIF_TIFF, "Tagged Image File Format", "1,4,8,24,32,48,96"},
    {"wbmp", FIF_WBMP, "Wireless Bitmap", "1"},
    {"webp", FIF_WEBP, "Google WebP Image Format", "24,32"},
    {"xpm", FIF_XPM, "X11 Pixmap Format", "24"},
};

// Splits "1,4,8" into {1, 4, 8}. An item that does not begin with a digit (empty, or with a
// leading space) is skipped, and from_chars stops at the first non-digit, so "8x" still gives 8.
std::vector<int> parseDepths(std::string_view list)
{
    std::vector<int> depths;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        int value = 0;
        if (std::from_chars(item.data(), item.data() + item.size(), value).ec == std::errc{})
            depths.push_back(value);
        // Without this break, a last item with no comma would loop forever, because
        // remove_prefix(npos + 1) wraps to removing nothing.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return depths;
}

} // namespace

FormatRegistry buildFormatRegistry()
{
    FormatRegistry registry;
    // 87 is only a capacity hint for the flattened rows; a wrong count changes how often the
    // vector grows, nothing else.
    registry.inputs.reserve(87);
    for (const InputGroup& group : kInputGroups) {
        // Each extension becomes its own row carrying its group's format and description, so
        // "jpg", "jpeg", "jpe" and "jif" give four rows with format "jpg".
        for (std::string_view ext : group.extensions) {
            registry.inputs.push_back(
                {std::string(ext), std::string(group.format), std::string(group.description)});
        }
    }
    registry.outputs.reserve(std::size(kOutputRows));
    for (const OutputRow& row : kOutputRows) {
        registry.outputs.push_back({std::string(row.extension), row.freeImageId, std::string(row.description),
                                    std::string(row.bitDepths), parseDepths(row.bitDepths)});
    }
    // Must follow the filling of inputs, because the accepted list is drawn from those rows.
    rebuildAcceptedExtensions(registry, settings::inputFormatList());
    return registry;
}

void rebuildAcceptedExtensions(FormatRegistry& registry, const std::vector<std::string>& inputFormats)
{
    // Cleared first so a repeated call replaces rather than appends. The order follows
    // inputFormats, then the table's order within each format, and a format listed twice adds its
    // extensions twice.
    registry.acceptedInputExtensions.clear();
    for (const std::string& format : inputFormats) {
        if (format.empty()) continue;
        for (const InputExtension& row : registry.inputs) {
            // The format name must match exactly, so "raw" collects every camera group's
            // extensions and a name absent from the table adds nothing.
            if (row.format == format) registry.acceptedInputExtensions.push_back(row.extension);
        }
    }
}

bool isAcceptedInput(const FormatRegistry& registry, std::string_view lowerExtension)
{
    const auto& accepted = registry.acceptedInputExtensions;
    // Stored extensions are lower case and the comparison is exact, so "JPG" is not found here.
    return std::find(accepted.begin(), accepted.end(), lowerExtension) != accepted.end();
}

const InputExtension* findInputExtension(const FormatRegistry& registry, std::string_view extension)
{
    // Returns the first row with exactly this extension, or null when there is none.
    for (const InputExtension& row : registry.inputs) {
        if (row.extension == extension) return &row;
    }
    return nullptr;
}

const OutputFormat* findOutputFormat(const FormatRegistry& registry, std::string_view extension)
{
    for (const OutputFormat& row : registry.outputs) {
        if (row.extension == extension) return &row;
    }
    return nullptr;
}

int outputFormatId(const FormatRegistry& registry, std::string_view extension)
{
    const OutputFormat* row = findOutputFormat(registry, extension);
    // -1 marks an extension that has no output row.
    return row ? row->freeImageId : -1;
}

std::string outputDescription(const FormatRegistry& registry, std::string_view extension)
{
    const OutputFormat* row = findOutputFormat(registry, extension);
    return row ? row->description : std::string();
}

std::string outputBitDepths(const FormatRegistry& registry, std::string_view extension)
{
    const OutputFormat* row = findOutputFormat(registry, extension);
    return row ? row->bitDepths : std::string();
}

int automaticBitDepth(const FormatRegistry& registry, std::string_view extension, int sourceDepth)
{
    const OutputFormat* row = findOutputFormat(registry, extension);
    // Falls back to the source depth when the extension is unknown or its depth text parsed to no
    // numbers; otherwise the overload that takes the depth text makes the choice.
    if (!row || row->depths.empty()) return sourceDepth;
    return automaticBitDepth(row->bitDepths, sourceDepth);
}

std::string outputChoiceText(const FormatRegistry& registry, std::string_view extension, bool withDescription)
{
    // "webp" with a description gives "WEBP (Google WebP Image Format)"; with withDescription
    // false, or for an extension with no row, only the upper-cased extension remains.
    std::string text = platform::asciiUpper(extension);
    const OutputFormat* row = withDescription ? findOutputFormat(registry, extension) : nullptr;
    if (row) text += " (" + row->description + ")";
    return text;
}

std::vector<OutputChoice> outputChoices(const FormatRegistry& registry,
                                        const std::vector<std::string>& outputFormats, bool withDescription)
{
    std::vector<OutputChoice> choices;
    for (const std::string& ext : outputFormats) {
        // Empty entries are skipped; an extension with no output row still becomes a choice,
        // labelled with its upper-cased text alone.
        if (ext.empty()) continue;
        choices.push_back({ext, outputChoiceText(registry, ext, withDescription)});
    }
    return choices;
}

std::size_t selectedOutputChoice(const std::vector<OutputChoice>& choices, std::string_view currentFormat)
{
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].extension == currentFormat) return i;
    }
    // 0 when no choice matches, which for an empty list is not a valid index.
    return 0;
}

std::vector<std::string> inputChoices(const std::vector<std::string>& inputFormats)
{
    std::vector<std::string> choices;
    for (const std::string& format : inputFormats) {
        // Empty names are dropped and the rest upper-cased, so "tiff" becomes "TIFF"; unlike
        // outputChoices, no table lookup is made.
        if (!format.empty()) choices.push_back(platform::asciiUpper(format));
    }
    return choices;
}

} // namespace engine
