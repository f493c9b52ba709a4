/*
 * Builds the one table of settings keys that the reader, the writer and the recipes all walk, and
 * converts between each row's field and its text in config.ini. describeKeys fills a KeyTable, and
 * the calls chained onto each row set its write rule. settingsKeys builds the table once and keeps
 * it for the process, so rows can be compared and mapped by address. Lookups ignore letter case in
 * group and key, and they refuse a bare name that two groups share. formatValue and setFromText
 * are the two directions of a value, and storedSwitchCodes carries a number a switch cannot hold
 * from setFromText back to formatValue.
 */
#include "settings/settings_keys.h"

#include "settings/ini_text.h"

#include "platform/text.h"
#include <algorithm>

namespace settings {

// Each modifier overwrites written and returns the row, so the modifiers chain after a KeyTable
// call and the last one wins. This one also names the format, which must equal an entry of the
// input edition list exactly for settingsFileText to write the row.
SettingsKey& SettingsKey::onlyForInput(std::string_view name)
{
    written = Written::ForInputFormat;
    format = name;
    return *this;
}

// The row is written only for an output format on the output edition list, matched exactly by
// name.
SettingsKey& SettingsKey::onlyForOutput(std::string_view name)
{
    written = Written::ForOutputFormat;
    format = name;
    return *this;
}

// The row is written only while the record's saveWindowPosition is set; it is still read whenever
// the file holds it.
SettingsKey& SettingsKey::onlyWithWindowPosition()
{
    written = Written::WithWindowPosition;
    return *this;
}

// A never-written row is still read from a file, and isRecipeKey keeps it out of recipes.
SettingsKey& SettingsKey::neverWritten()
{
    written = Written::Never;
    return *this;
}

// The row is written only when its text differs from that of a default-constructed record.
SettingsKey& SettingsKey::onlyWhenSet()
{
    written = Written::WhenSet;
    return *this;
}

// Combines both rules: the row is written for that output format only, and only when it differs
// from the default record.
SettingsKey& SettingsKey::onlyForOutputWhenSet(std::string_view name)
{
    written = Written::ForOutputFormatWhenSet;
    format = name;
    return *this;
}

// Rows start as Written::Always with no format. The returned reference points into the vector and
// stays valid only until the next add, so any modifier must be chained at once, as describeKeys
// does.
SettingsKey& KeyTable::add(std::string_view group, std::string_view key, FieldAccessor f)
{
    rows.push_back(SettingsKey{group, key, f, Written::Always, {}});
    return rows.back();
}

// real, text and color only fix the accessor type before add stores it as a FieldAccessor.
SettingsKey& KeyTable::real(std::string_view group, std::string_view key, RealField f)
{
    return add(group, key, f);
}
SettingsKey& KeyTable::text(std::string_view group, std::string_view key, TextField f)
{
    return add(group, key, f);
}
SettingsKey& KeyTable::color(std::string_view group, std::string_view key, ColorField f)
{
    return add(group, key, f);
}

// One row per key, groups in file order and keys in the order they are written; keys that are
// only read stand at the end of their group. The per-format rows keep the record's order, which
// is also the order they are written in for each format on the edition lists.
void describeKeys(KeyTable& t)
{
    // clang-format off
    t.integer("General", "CFG",                  [](auto& s) -> auto& { return s.general.cfg; });
    t.text   ("General", "Language",             [](auto& s) -> auto& { return s.general.language; });
    t.integer("General", "Update Range",         [](auto& s) -> auto& { return s.general.updateRange; });
    t.integer("General", "Update Date",          [](auto& s) -> auto& { return s.general.updateDate; });
    t.flag   ("General", "Save Window Position", [](auto& s) -> auto& { return s.general.saveWindowPosition; });

    // The five placement rows are written only while Save Window Position is on; a file without
    // them leaves X and Y at the 100, 100 that readSettingsText sets first.
    t.flag   ("Window", "IsMaximized",           [](auto& s) -> auto& { return s.window.isMaximized; }).onlyWithWindowPosition();
    t.integer("Window", "Width",                 [](auto& s) -> auto& { return s.window.width; }).onlyWithWindowPosition();
    t.integer("Window", "Height",                [](auto& s) -> auto& { return s.window.height; }).onlyWithWindowPosition();
    t.integer("Window", "X",                     [](auto& s) -> auto& { return s.window.x; }).onlyWithWindowPosition();
    t.integer("Window", "Y",                     [](auto& s) -> auto& { return s.window.y; }).onlyWithWindowPosition();
    // These Window rows are read but never written, so a save drops them from the file.
    t.flag   ("Window", "Hide Passwords",        [](auto& s) -> auto& { return s.window.hidePasswords; }).neverWritten();
    t.flag   ("Window", "Show Single Password",  [](auto& s) -> auto& { return s.window.showSinglePassword; }).neverWritten();
    t.flag   ("Window", "Show Password List",    [](auto& s) -> auto& { return s.window.showPasswordList; }).neverWritten();
    t.flag   ("Window", "Show Character Set",    [](auto& s) -> auto& { return s.window.showCharacterSet; }).neverWritten();
    t.flag   ("Window", "Show Advanced Options", [](auto& s) -> auto& { return s.window.showAdvancedOptions; }).neverWritten();

    t.text   ("Interface", "UI Theme",           [](auto& s) -> auto& { return s.interface.uiTheme; });
    t.integer("Interface", "UI Size",            [](auto& s) -> auto& { return s.interface.uiSize; });
    t.flag   ("Interface", "Show Thumbnails",    [](auto& s) -> auto& { return s.interface.showThumbnails; }).onlyWhenSet();

    // Input "Format" shares its name with Output "Format", so findKey("Format") gives null and
    // fieldName gives "Input/Format"; recipes see only the Output row, which recipeKeyName leaves
    // plain.
    t.text   ("Input", "Format",                 [](auto& s) -> auto& { return s.input.format; });
    // Each per-format input row is written only when its format string appears in the input
    // edition list, in row order.
    t.integer("Input", "DDS Load As",            [](auto& s) -> auto& { return s.input.ddsLoadAs; }).onlyForInput("dds");
    t.integer("Input", "GIF Frame Loading",      [](auto& s) -> auto& { return s.input.gifFrameLoading; }).onlyForInput("gif");
    t.integer("Input", "ICO Frame Loading",      [](auto& s) -> auto& { return s.input.icoFrameLoading; }).onlyForInput("ico");
    t.integer("Input", "TIFF Frame Loading",     [](auto& s) -> auto& { return s.input.tiffFrameLoading; }).onlyForInput("tiff");
    // When the file's layout is older than 14, codes other than Auto are moved up by two after
    // reading (upgradeOlderLayouts).
    t.integer("Input", "RAW Load As",            [](auto& s) -> auto& { return s.input.rawLoadAs; }).onlyForInput("raw");
    t.integer("Input", "RAW Header Size",        [](auto& s) -> auto& { return s.input.rawHeaderSize; }).onlyForInput("raw");
    t.integer("Input", "RAW Image Width",        [](auto& s) -> auto& { return s.input.rawImageWidth; }).onlyForInput("raw");
    t.integer("Input", "RAW Image Height",       [](auto& s) -> auto& { return s.input.rawImageHeight; }).onlyForInput("raw");
    t.integer("Input", "RAW Tone Mapping",       [](auto& s) -> auto& { return s.input.rawToneMapping; }).onlyForInput("raw");

    t.text   ("Output", "Format",                [](auto& s) -> auto& { return s.output.format; });
    // onlyForOutput rows are written for every listed output format; the onlyForOutputWhenSet rows
    // below are written only once they differ from the defaults.
    t.integer("Output", "BMP BPP",               [](auto& s) -> auto& { return s.output.bmpBpp; }).onlyForOutput("bmp");
    t.integer("Output", "BMP Compression",       [](auto& s) -> auto& { return s.output.bmpCompression; }).onlyForOutput("bmp");
    t.integer("Output", "BMP Color Table",       [](auto& s) -> auto& { return s.output.bmpColorTable; }).onlyForOutput("bmp");
    t.integer("Output", "DDS BPP",               [](auto& s) -> auto& { return s.output.ddsBpp; }).onlyForOutput("dds");
    t.integer("Output", "EXR BPP",               [](auto& s) -> auto& { return s.output.exrBpp; }).onlyForOutput("exr");
    t.integer("Output", "EXR Compression",       [](auto& s) -> auto& { return s.output.exrCompression; }).onlyForOutput("exr");
    t.integer("Output", "GIF BPP",               [](auto& s) -> auto& { return s.output.gifBpp; }).onlyForOutput("gif");
    t.integer("Output", "HDR BPP",               [](auto& s) -> auto& { return s.output.hdrBpp; }).onlyForOutput("hdr");
    t.integer("Output", "ICO BPP",               [](auto& s) -> auto& { return s.output.icoBpp; }).onlyForOutput("ico");
    t.integer("Output", "J2K BPP",               [](auto& s) -> auto& { return s.output.j2kBpp; }).onlyForOutput("j2k");
    t.integer("Output", "JNG BPP",               [](auto& s) -> auto& { return s.output.jngBpp; }).onlyForOutput("jng");
    t.integer("Output", "JP2 BPP",               [](auto& s) -> auto& { return s.output.jp2Bpp; }).onlyForOutput("jp2");
    t.integer("Output", "JPG BPP",               [](auto& s) -> auto& { return s.output.jpgBpp; }).onlyForOutput("jpg");
    t.integer("Output", "JPG Quality",           [](auto& s) -> auto& { return s.output.jpgQuality; }).onlyForOutput("jpg");
    t.integer("Output", "JPG Chroma",            [](auto& s) -> auto& { return s.output.jpgChroma; }).onlyForOutput("jpg");
    t.integer("Output", "JPG Save As",           [](auto& s) -> auto& { return s.output.jpgSaveAs; }).onlyForOutput("jpg");
    t.integer("Output", "JXR BPP",               [](auto& s) -> auto& { return s.output.jxrBpp; }).onlyForOutput("jxr");
    t.integer("Output", "PBM BPP",               [](auto& s) -> auto& { return s.output.pbmBpp; }).onlyForOutput("pbm");
    t.integer("Output", "PCX BPP",               [](auto& s) -> auto& { return s.output.pcxBpp; }).onlyForOutput("pcx");
    t.integer("Output", "PFM BPP",               [](auto& s) -> auto& { return s.output.pfmBpp; }).onlyForOutput("pfm");
    t.integer("Output", "PGM BPP",               [](auto& s) -> auto& { return s.output.pgmBpp; }).onlyForOutput("pgm");
    t.integer("Output", "PNG BPP",               [](auto& s) -> auto& { return s.output.pngBpp; }).onlyForOutputWhenSet("png");
    t.integer("Output", "PNG Compression",       [](auto& s) -> auto& { return s.output.pngCompression; }).onlyForOutputWhenSet("png");
    t.flag   ("Output", "PNG Interlaced",        [](auto& s) -> auto& { return s.output.pngInterlaced; }).onlyForOutputWhenSet("png");
    t.integer("Output", "PPM BPP",               [](auto& s) -> auto& { return s.output.ppmBpp; }).onlyForOutput("ppm");
    t.integer("Output", "PSD BPP",               [](auto& s) -> auto& { return s.output.psdBpp; }).onlyForOutput("psd");
    t.integer("Output", "TGA BPP",               [](auto& s) -> auto& { return s.output.tgaBpp; }).onlyForOutput("tga");
    t.integer("Output", "TGA Compression",       [](auto& s) -> auto& { return s.output.tgaCompression; }).onlyForOutput("tga");
    // The TIFF rows carry the format "tif", so they are written only when the output list holds
    // "tif" exactly.
    t.integer("Output", "TIFF BPP",              [](auto& s) -> auto& { return s.output.tiffBpp; }).onlyForOutputWhenSet("tif");
    t.integer("Output", "TIFF Compression",      [](auto& s) -> auto& { return s.output.tiffCompression; }).onlyForOutputWhenSet("tif");
    t.integer("Output", "TIFF Color Model",      [](auto& s) -> auto& { return s.output.tiffColorModel; }).onlyForOutputWhenSet("tif");
    t.integer("Output", "WBMP BPP",              [](auto& s) -> auto& { return s.output.wbmpBpp; }).onlyForOutput("wbmp");
    t.integer("Output", "WEBP BPP",              [](auto& s) -> auto& { return s.output.webpBpp; }).onlyForOutputWhenSet("webp");
    t.integer("Output", "XPM BPP",               [](auto& s) -> auto& { return s.output.xpmBpp; }).onlyForOutput("xpm");
    t.flag   ("Output", "JPG ICC",               [](auto& s) -> auto& { return s.output.jpgIcc; }).onlyForOutputWhenSet("jpg");
    t.integer("Output", "WEBP Quality",          [](auto& s) -> auto& { return s.output.webpQuality; }).onlyForOutputWhenSet("webp");
    t.flag   ("Output", "WEBP Lossless",         [](auto& s) -> auto& { return s.output.webpLossless; }).onlyForOutputWhenSet("webp");
    t.integer("Output", "AVIF BPP",              [](auto& s) -> auto& { return s.output.avifBpp; }).onlyForOutputWhenSet("avif");
    t.integer("Output", "AVIF Quality",          [](auto& s) -> auto& { return s.output.avifQuality; }).onlyForOutputWhenSet("avif");
    t.integer("Output", "AVIF Speed",            [](auto& s) -> auto& { return s.output.avifSpeed; }).onlyForOutputWhenSet("avif");
    t.integer("Output", "JXL BPP",               [](auto& s) -> auto& { return s.output.jxlBpp; }).onlyForOutputWhenSet("jxl");
    t.integer("Output", "JXL Quality",           [](auto& s) -> auto& { return s.output.jxlQuality; }).onlyForOutputWhenSet("jxl");
    // The only real row in Output; it is written with formatReal's six decimals.
    t.real   ("Output", "JXL Distance",          [](auto& s) -> auto& { return s.output.jxlDistance; }).onlyForOutputWhenSet("jxl");
    t.integer("Output", "JXL Effort",            [](auto& s) -> auto& { return s.output.jxlEffort; }).onlyForOutputWhenSet("jxl");
    t.flag   ("Output", "JXL Lossless",          [](auto& s) -> auto& { return s.output.jxlLossless; }).onlyForOutputWhenSet("jxl");

    // The Output, Transform, Frame and Watermark rows are the ones a recipe may set (isRecipeKey).
    t.flag   ("Transform", "Do Image Rotation",         [](auto& s) -> auto& { return s.transform.doImageRotation; });
    t.flag   ("Transform", "Image Rotation Type",       [](auto& s) -> auto& { return s.transform.imageRotationType; });
    // Shares its name with Watermark's Image Rotation, so a bare "Image Rotation" finds no row,
    // and both rows are named with their groups.
    t.integer("Transform", "Image Rotation",            [](auto& s) -> auto& { return s.transform.imageRotation; });
    // Color rows are stored through Color's text form (see setText and formatValue).
    t.color  ("Transform", "Image Rotation Back Color", [](auto& s) -> auto& { return s.transform.imageRotationBackColor; });
    t.flag   ("Transform", "Do Image Resize",           [](auto& s) -> auto& { return s.transform.doImageResize; });
    t.integer("Transform", "Image Width",               [](auto& s) -> auto& { return s.transform.imageWidth; });
    t.flag   ("Transform", "Image Width Unit",          [](auto& s) -> auto& { return s.transform.imageWidthUnit; });
    t.integer("Transform", "Image Height",              [](auto& s) -> auto& { return s.transform.imageHeight; });
    t.flag   ("Transform", "Image Height Unit",         [](auto& s) -> auto& { return s.transform.imageHeightUnit; });
    t.flag   ("Transform", "Keep Aspect Ratio",         [](auto& s) -> auto& { return s.transform.keepAspectRatio; });
    t.flag   ("Transform", "Image Resize Type",         [](auto& s) -> auto& { return s.transform.imageResizeType; });
    t.flag   ("Transform", "Image Resize Algorithm",    [](auto& s) -> auto& { return s.transform.imageResizeAlgorithm; });
    t.flag   ("Transform", "Do Image Flip Horizontal",  [](auto& s) -> auto& { return s.transform.doImageFlipHorizontal; });
    t.flag   ("Transform", "Do Image Flip Vertical",    [](auto& s) -> auto& { return s.transform.doImageFlipVertical; });
    t.integer("Transform", "Sharpen Amount",            [](auto& s) -> auto& { return s.transform.sharpenAmount; }).onlyWhenSet();
    t.real   ("Transform", "Sharpen Radius",            [](auto& s) -> auto& { return s.transform.sharpenRadius; }).onlyWhenSet();

    // Adjustment rows are never part of a recipe.
    t.flag   ("Adjustment", "Do Image Color Correction", [](auto& s) -> auto& { return s.adjustment.doImageColorCorrection; });
    t.integer("Adjustment", "Image Brightness",          [](auto& s) -> auto& { return s.adjustment.imageBrightness; });
    t.integer("Adjustment", "Image Contrast",            [](auto& s) -> auto& { return s.adjustment.imageContrast; });
    t.real   ("Adjustment", "Image Gamma",               [](auto& s) -> auto& { return s.adjustment.imageGamma; });
    t.flag   ("Adjustment", "Image Invert",              [](auto& s) -> auto& { return s.adjustment.imageInvert; });
    t.flag   ("Adjustment", "Do Image Greyscale",        [](auto& s) -> auto& { return s.adjustment.doImageGreyscale; });
    t.flag   ("Adjustment", "Do Image Threshold",        [](auto& s) -> auto& { return s.adjustment.doImageThreshold; });
    t.integer("Adjustment", "Image Threshold",           [](auto& s) -> auto& { return s.adjustment.imageThreshold; });

    t.flag   ("Frame", "Do Frame",            [](auto& s) -> auto& { return s.frame.doFrame; });
    t.integer("Frame", "Solid Left",          [](auto& s) -> auto& { return s.frame.solidLeft; });
    t.integer("Frame", "Solid Right",         [](auto& s) -> auto& { return s.frame.solidRight; });
    t.integer("Frame", "Solid Top",           [](auto& s) -> auto& { return s.frame.solidTop; });
    t.integer("Frame", "Solid Bottom",        [](auto& s) -> auto& { return s.frame.solidBottom; });
    t.color  ("Frame", "Solid Left Color",    [](auto& s) -> auto& { return s.frame.solidLeftColor; });
    t.color  ("Frame", "Solid Right Color",   [](auto& s) -> auto& { return s.frame.solidRightColor; });
    t.color  ("Frame", "Solid Top Color",     [](auto& s) -> auto& { return s.frame.solidTopColor; });
    t.color  ("Frame", "Solid Bottom Color",  [](auto& s) -> auto& { return s.frame.solidBottomColor; });
    t.integer("Frame", "Solid Opacity",       [](auto& s) -> auto& { return s.frame.solidOpacity; });

    t.flag   ("Watermark", "Do Watermark",      [](auto& s) -> auto& { return s.watermark.doWatermark; });
    // Text rows are trimmed when read and put on one line when written, so a watermark text cannot
    // break the file's line structure.
    t.text   ("Watermark", "Text",              [](auto& s) -> auto& { return s.watermark.text; });
    t.text   ("Watermark", "Fonts",             [](auto& s) -> auto& { return s.watermark.fonts; });
    t.text   ("Watermark", "Font",              [](auto& s) -> auto& { return s.watermark.font; });
    t.integer("Watermark", "Font Size",         [](auto& s) -> auto& { return s.watermark.fontSize; });
    t.integer("Watermark", "Font Leading",      [](auto& s) -> auto& { return s.watermark.fontLeading; });
    t.text   ("Watermark", "Font Colors",       [](auto& s) -> auto& { return s.watermark.fontColors; });
    t.color  ("Watermark", "Font Color",        [](auto& s) -> auto& { return s.watermark.fontColor; });
    t.flag   ("Watermark", "Font Style",        [](auto& s) -> auto& { return s.watermark.fontStyle; });
    t.flag   ("Watermark", "Font Effect",       [](auto& s) -> auto& { return s.watermark.fontEffect; });
    t.flag   ("Watermark", "Text Antialiasing", [](auto& s) -> auto& { return s.watermark.textAntialiasing; });
    t.flag   ("Watermark", "Text Alignment",    [](auto& s) -> auto& { return s.watermark.textAlignment; });
    t.integer("Watermark", "Text Padding",      [](auto& s) -> auto& { return s.watermark.textPadding; });
    t.integer("Watermark", "Text Opacity",      [](auto& s) -> auto& { return s.watermark.textOpacity; });
    t.text   ("Watermark", "Back Colors",       [](auto& s) -> auto& { return s.watermark.backColors; });
    t.color  ("Watermark", "Back Color",        [](auto& s) -> auto& { return s.watermark.backColor; });
    t.integer("Watermark", "Back Opacity",      [](auto& s) -> auto& { return s.watermark.backOpacity; });
    // The placement rows reach into the nested textPlacement and imagePlacement records; the
    // accessor is the only link between a row and its field.
    t.flag   ("Watermark", "Text Boundary",     [](auto& s) -> auto& { return s.watermark.textPlacement.boundary; });
    t.flag   ("Watermark", "Text Position",     [](auto& s) -> auto& { return s.watermark.textPlacement.position; });
    t.integer("Watermark", "Text X Offset",     [](auto& s) -> auto& { return s.watermark.textPlacement.xOffset; });
    t.integer("Watermark", "Text Y Offset",     [](auto& s) -> auto& { return s.watermark.textPlacement.yOffset; });
    t.integer("Watermark", "Text Rotation",     [](auto& s) -> auto& { return s.watermark.textPlacement.rotation; });
    t.flag   ("Watermark", "Text Size",         [](auto& s) -> auto& { return s.watermark.textPlacement.size; });
    t.integer("Watermark", "Text Scale",        [](auto& s) -> auto& { return s.watermark.textPlacement.scale; });
    t.text   ("Watermark", "Image",             [](auto& s) -> auto& { return s.watermark.image; });
    t.flag   ("Watermark", "Image Greyscale",   [](auto& s) -> auto& { return s.watermark.imageGreyscale; });
    t.integer("Watermark", "Image Opacity",     [](auto& s) -> auto& { return s.watermark.imageOpacity; });
    t.flag   ("Watermark", "Image Boundary",    [](auto& s) -> auto& { return s.watermark.imagePlacement.boundary; });
    t.flag   ("Watermark", "Image Position",    [](auto& s) -> auto& { return s.watermark.imagePlacement.position; });
    t.integer("Watermark", "Image X Offset",    [](auto& s) -> auto& { return s.watermark.imagePlacement.xOffset; });
    t.integer("Watermark", "Image Y Offset",    [](auto& s) -> auto& { return s.watermark.imagePlacement.yOffset; });
    // The Watermark half of the shared "Image Rotation" name, written "Watermark/Image Rotation"
    // wherever a group is needed.
    t.integer("Watermark", "Image Rotation",    [](auto& s) -> auto& { return s.watermark.imagePlacement.rotation; });
    t.flag   ("Watermark", "Image Size",        [](auto& s) -> auto& { return s.watermark.imagePlacement.size; });
    t.integer("Watermark", "Image Scale",       [](auto& s) -> auto& { return s.watermark.imagePlacement.scale; });

    // Filename Mask gains ".%ext%" on layouts older than 11 when it lacks "%ext%"; it is one of
    // the two Advanced rows a recipe may set.
    t.text   ("Advanced", "Filename Mask",       [](auto& s) -> auto& { return s.advanced.filenameMask; });
    t.flag   ("Advanced", "File Timestamp",      [](auto& s) -> auto& { return s.advanced.fileTimestamp; });
    t.integer("Advanced", "Custom Timestamp",    [](auto& s) -> auto& { return s.advanced.customTimestamp; });
    t.flag   ("Advanced", "Out Folders History", [](auto& s) -> auto& { return s.advanced.outFoldersHistory; });
    t.flag   ("Advanced", "Out Folders Number",  [](auto& s) -> auto& { return s.advanced.outFoldersNumber; });
    t.flag   ("Advanced", "Keep Subfolders",     [](auto& s) -> auto& { return s.advanced.keepSubfolders; });
    t.integer("Advanced", "Threads",             [](auto& s) -> auto& { return s.advanced.threads; }).onlyWhenSet();
    t.flag   ("Advanced", "Fast Downscale",      [](auto& s) -> auto& { return s.advanced.fastDownscale; }).onlyWhenSet();
    t.flag   ("Advanced", "Follow Links",        [](auto& s) -> auto& { return s.advanced.followLinks; }).onlyWhenSet();
    t.flag   ("Advanced", "Keep Damaged",        [](auto& s) -> auto& { return s.advanced.keepDamaged; }).onlyWhenSet();
    t.integer("Advanced", "Max Megapixels",      [](auto& s) -> auto& { return s.advanced.maxMegapixels; }).onlyWhenSet();
    // Lens Correction is the other Advanced row a recipe may set.
    t.text   ("Advanced", "Lens Correction",     [](auto& s) -> auto& { return s.advanced.lensCorrection; }).onlyWhenSet();

    t.text   ("File", "Recent Out Folders", [](auto& s) -> auto& { return s.file.recentOutFolders; });
    t.text   ("File", "Recent Files",       [](auto& s) -> auto& { return s.file.recentFiles; });
    t.text   ("File", "TxtFields",          [](auto& s) -> auto& { return s.file.txtFields; }).neverWritten();
    // CsvDelimiter is only read; after loading, the words tab, space and crlf become the
    // characters they name.
    t.text   ("File", "CsvDelimiter",       [](auto& s) -> auto& { return s.file.csvDelimiter; }).neverWritten();

    // Privacy closes the table, so it is the last group settingsGroups lists and the last one
    // written before the recipe groups.
    t.flag   ("Privacy", "Clean Recent Files", [](auto& s) -> auto& { return s.privacy.cleanRecentFiles; });
    // clang-format on
}

// Built once on first use, with initialization that is thread-safe under C++'s rules for local
// statics. The table never changes afterwards, so references and pointers to rows stay valid for
// the whole process; the address comparisons and the row-keyed maps rely on this.
const std::vector<SettingsKey>& settingsKeys()
{
    static const std::vector<SettingsKey> table = [] {
        KeyTable t;
        describeKeys(t);
        return std::move(t.rows);
    }();
    return table;
}

const std::vector<std::string_view>& settingsGroups()
{
    // A new group starts at each change of group from one row to the next, so the rows of a group
    // must stay together; a group split in two would be listed, and written, twice. The table
    // above gives twelve groups, General to Privacy.
    static const std::vector<std::string_view> groups = [] {
        std::vector<std::string_view> out;
        for (const SettingsKey& k : settingsKeys()) {
            if (out.empty() || out.back() != k.group) out.push_back(k.group);
        }
        return out;
    }();
    return groups;
}

const SettingsKey* findKey(std::string_view group, std::string_view key)
{
    // A linear scan in which group and key both ignore letter case and the first match wins.
    for (const SettingsKey& k : settingsKeys()) {
        if (platform::equalsIgnoreCase(k.group, group) && platform::equalsIgnoreCase(k.key, key)) return &k;
    }
    return nullptr;
}

namespace {

// Whether another group holds a key of the same name ("Format", "Image Rotation").
bool occursInTwoGroups(const SettingsKey& row)
{
    // Unlike the recipe check, every row counts here, never-written ones included: "Format" in
    // Input and Output makes both rows twofold.
    return std::ranges::any_of(settingsKeys(), [&](const SettingsKey& k) {
        return &k != &row && platform::equalsIgnoreCase(k.key, row.key);
    });
}

std::string storedCodeKey(const SettingsKey& k)
{
    // The key into storedSwitchCodes, in the table's own letter case, for example "Transform/Do
    // Image Rotation".
    return std::string(k.group) + "/" + std::string(k.key);
}

// Sets a number field; a switch keeps the number it was given when that is not 0 or 1.
void setCode(ConversionSettings& s, const SettingsKey& k, const NumberField& f, std::int64_t code)
{
    // The field's setter decides what it keeps, and reading back shows whether the code survived.
    // If it did not, the code is stored under "Group/Key" for formatValue. If it did, any stale
    // stored code is erased, or a later save would bring back a number the field no longer holds.
    f.set(s, code);
    auto& stored = s.storedSwitchCodes.codes;
    if (f.get(s) != code)
        stored.insert_or_assign(storedCodeKey(k), code);
    else if (const auto it = stored.find(storedCodeKey(k)); it != stored.end())
        stored.erase(it);
}

} // namespace

const SettingsKey* findKey(std::string_view name)
{
    // The name is split at its first slash: "Transform/Image Rotation" looks up group "Transform"
    // and key "Image Rotation".
    if (const std::size_t slash = name.find('/'); slash != std::string_view::npos) {
        return findKey(name.substr(0, slash), name.substr(slash + 1));
    }
    // A bare name must name exactly one row: "JPG Quality" finds its row, while "Format" (Input
    // and Output) gives null.
    const SettingsKey* found = nullptr;
    for (const SettingsKey& k : settingsKeys()) {
        if (!platform::equalsIgnoreCase(k.key, name)) continue;
        if (found != nullptr) return nullptr; // twofold key: it needs its group
        found = &k;
    }
    return found;
}

std::string fieldName(const SettingsKey& k)
{
    // The name is group-qualified only when another row has the same key name: "Input/Format", but
    // plain "JPG Quality".
    if (occursInTwoGroups(k)) return std::string(k.group) + "/" + std::string(k.key);
    return std::string(k.key);
}

std::string formatValue(const ConversionSettings& s, const SettingsKey& k)
{
    // The accessors hand out writable references; reading through them changes nothing.
    auto& record = const_cast<ConversionSettings&>(s);
    switch (k.kind()) {
    case KeyKind::Flag:
    case KeyKind::Integer: {
        // Flag rows hold their NumberField in variant alternative 0 and Integer rows in
        // alternative 1; both are read as a 64-bit number.
        const NumberField& f = k.kind() == KeyKind::Flag ? std::get<0>(k.field) : std::get<1>(k.field);
        const std::int64_t value = f.get(s);
        const auto& stored = s.storedSwitchCodes.codes;
        // A stored code is written instead of the field's value only while its meaning still
        // equals that value; once the user changes the switch, the plain value wins. For example,
        // a 5 from the file that the switch could not hold is saved as 5 again while the switch
        // still shows what 5 means.
        if (const auto it = stored.find(storedCodeKey(k));
            it != stored.end() && f.meaning(it->second) == value)
            return std::to_string(it->second);
        return std::to_string(value);
    }
    case KeyKind::Real:
        return ini::formatReal(std::get<RealField>(k.field)(record));
    case KeyKind::Text:
        // singleLine turns CR and LF into spaces, so the value stays on its key's line.
        return ini::singleLine(std::get<TextField>(k.field)(record));
    case KeyKind::Color:
        return ini::singleLine(std::get<ColorField>(k.field)(record).text());
    }
    // Reached only for a kind outside the enumeration, which then gives an empty text.
    return {};
}

void setNumber(ConversionSettings& s, const SettingsKey& k, std::int64_t n)
{
    // Keep the low bits, as older settings files expect (a 200 in the file is a flag of -56).
    switch (k.kind()) {
    case KeyKind::Flag:
        setCode(s, k, std::get<0>(k.field), static_cast<Flag>(static_cast<std::uint8_t>(n)));
        break;
    case KeyKind::Integer:
        // Integers keep the low 32 bits: 4294967301 (2^32 + 5) becomes 5.
        setCode(s, k, std::get<1>(k.field), static_cast<std::int32_t>(static_cast<std::uint32_t>(n)));
        break;
    case KeyKind::Real:
        // A whole number given for a real row is converted to float.
        std::get<RealField>(k.field)(s) = static_cast<float>(n);
        break;
    case KeyKind::Text:
    case KeyKind::Color:
        // Text and color rows receive the number's decimal text.
        setText(s, k, std::to_string(n));
        break;
    }
}

void setText(ConversionSettings& s, const SettingsKey& k, std::string text)
{
    // Only text and color rows take text; for number rows this call does nothing, so numbers must
    // go through setNumber or setFromText.
    if (k.kind() == KeyKind::Text)
        std::get<TextField>(k.field)(s) = std::move(text);
    else if (k.kind() == KeyKind::Color)
        std::get<ColorField>(k.field)(s) = Color(std::move(text));
}

void setFromText(ConversionSettings& s, const SettingsKey& k, std::string_view value)
{
    switch (k.kind()) {
    case KeyKind::Flag:
    case KeyKind::Integer:
        // Numbers go through setNumber, so file values get the same low-bit cut and stored-code
        // handling as any other setter.
        setNumber(s, k, ini::parseInteger(value));
        break;
    case KeyKind::Real:
        std::get<RealField>(k.field)(s) = ini::parseReal(value);
        break;
    case KeyKind::Text:
    case KeyKind::Color:
        // Text is trimmed of spaces and TABs at both ends before it is stored.
        setText(s, k, std::string(ini::trimBlanks(value)));
        break;
    }
}

} // namespace settings
