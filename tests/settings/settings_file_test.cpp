/*
 * Tests the settings file from end to end. settingsFileText turns a record into BOM-led CRLF INI
 * text, where each group ends in a "; " line. readSettingsText and loadSettings read hand-edited
 * or damaged files, fill in loader defaults and upgrade older layouts by their CFG number.
 * saveSettings writes to disk without ever leaving a half-written or temporary file behind.
 * settingsFolder finds the settings location from the environment, and loadProfile hands the [cli]
 * group of a profile to a callback. The tests share one golden file and helpers that pin time
 * fields and read or write raw bytes.
 */
#include "settings/settings_file.h"
#include "settings/settings_keys.h"
#include "settings/vocabulary.h"

#include "support/app_run_program.h"
#include "support/fault_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using settings::ConversionSettings;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TempFolder;

namespace {

// Used for both time fields, so that written text does not depend on when the test runs.
constexpr std::int32_t kFixedTime = 1700000000;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    // The old value is saved before any change. A null value removes the variable for the test.
    // Only the pointer to the name is kept, so the name must outlive the object, as the string
    // literals used here do.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // An empty m_old means the variable was unset before the test, so it is removed again and
        // not set to an empty string.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

std::string readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened inserts nothing, so the result is an empty string. The
    // golden-file tests assert against that to catch a missing file.
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const fs::path& p, std::string_view bytes)
{
    // Truncation matters where the old content is longer than the new, as in the replacement test.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ConversionSettings desktopDefaults()
{
    ConversionSettings s;
    settings::resetToDefaults(s, false, {1920, 1080});
    s.general.updateDate = kFixedTime;
    s.advanced.customTimestamp = kFixedTime;
    return s;
}

// A settings file as written by hand: a BOM-less text with these lines under LF.
ConversionSettings loadText(std::string_view text)
{
    ConversionSettings s;
    settings::readSettingsText(s, text);
    return s;
}

// Every format whose options the record carries, so that every per-format key is written.
const std::vector<std::string> kAllInputs{"dds", "gif", "ico", "raw", "tiff"};
// With these lists, every per-format key the record has is written, so round trips cover them all.
const std::vector<std::string> kAllOutputs{"bmp", "dds",  "exr",  "gif",  "hdr", "ico", "j2k",  "jng", "jp2",
                                           "jpg", "jxr",  "pbm",  "pcx",  "pfm", "pgm", "png",  "ppm", "psd",
                                           "tga", "tiff", "wbmp", "webp", "xpm", "tif", "avif", "jxl"};

// The lines of one group, header and separator excluded.
std::vector<std::string> groupLines(const std::string& text, const std::string& group)
{
    std::vector<std::string> lines;
    const std::size_t start = text.find("[" + group + "]\r\n");
    if (start == std::string::npos) return lines;
    // Skips "[" + group + "]" plus CRLF, which is the name's length plus 4: for "Output", 10 bytes
    // after the start.
    std::size_t pos = start + group.size() + 4;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end - pos);
        // The "; " line closes the group, so the list holds only key lines.
        if (line == "; ") break;
        lines.push_back(line);
        pos = end + 2;
    }
    return lines;
}

// ---------------------------------------------------------------- the written form

TEST(SettingsFileWritten, StartsWithMarkEmptyLineGeneralAndLayout17)
{
    ConversionSettings s = desktopDefaults();
    // The record's layout number is ignored on writing. The file always states the current layout.
    s.general.cfg = 5; // whatever the record holds, the file says 17
    const std::string text = settings::settingsFileText(s);
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF\r\n[General]\r\nCFG = 17\r\n")) << text.substr(0, 40);
}

TEST(SettingsFileWritten, DefaultsMatchTheGoldenFile)
{
    const fs::path golden = fs::path(PIXELVANE_TESTS_DIR) / "settings" / "settings_file_default.ini";
    const std::string expected = readBytes(golden);
    ASSERT_FALSE(expected.empty()) << golden;
    EXPECT_EQ(settings::settingsFileText(desktopDefaults()), expected);
}

TEST(SettingsFileWritten, EveryGroupEndsWithSeparatorAndNoBlankLines)
{
    const std::string text = settings::settingsFileText(desktopDefaults());
    EXPECT_THAT(text, Not(HasSubstr("\r\n\r\n")));
    EXPECT_THAT(text, Not(HasSubstr("\n\n")));
    std::size_t headers = 0;
    // Each header follows a CRLF. For every header after the first, the two bytes before that CRLF
    // must be the "; " of the previous group's separator. The first header follows only the mark
    // and a CRLF.
    for (std::size_t p = text.find("\r\n["); p != std::string::npos; p = text.find("\r\n[", p + 1)) {
        ++headers;
        if (headers > 1) {
            const std::string before = text.substr(p - 2, 2);
            EXPECT_EQ(before, "; ") << "group at " << p << " does not follow a separator";
        }
    }
    // Twelve groups in all, ending with Privacy.
    EXPECT_EQ(headers, 12u);
    EXPECT_TRUE(text.ends_with("[Privacy]\r\nClean Recent Files = 0\r\n; \r\n"));
}

TEST(SettingsFileWritten, WindowGroupIsEmptyWhenPositionIsNotSaved)
{
    ConversionSettings s = desktopDefaults();
    s.general.saveWindowPosition = false;
    const std::string text = settings::settingsFileText(s);
    // Only the header and separator of Window are written, and its keys are left out.
    EXPECT_THAT(text, HasSubstr("Save Window Position = 0\r\n; \r\n[Window]\r\n; \r\n[Interface]\r\n"));

    // The next start places the window at the loader's defaults.
    const ConversionSettings back = loadText(text);
    // Absent window keys take the loader's 100, 100, 510 by 330 on the next start.
    EXPECT_EQ(back.window.x, 100);
    EXPECT_EQ(back.window.y, 100);
    EXPECT_EQ(back.window.width, 510);
    EXPECT_EQ(back.window.height, 330);
}

TEST(SettingsFileWritten, FlagsAreSignedBytesRealsHaveSixDecimals)
{
    // Flags are stored as signed bytes: 200 becomes 200 − 256 = −56, and 300 wraps to 300 − 256 =
    // 44. JPG Quality is an integer field and keeps 200.
    ConversionSettings s = loadText("[Output]\nJPG Quality = 200\n[Transform]\nImage Resize Algorithm = 200\n"
                                    "Image Width Unit = 300\n[Adjustment]\nImage Gamma = 1.5\n");
    EXPECT_EQ(s.transform.imageResizeAlgorithm, settings::valueOfCode<settings::ResizeAlgorithm>(-56));
    EXPECT_EQ(s.transform.imageWidthUnit, settings::valueOfCode<settings::SizeUnit>(44));
    EXPECT_EQ(s.output.jpgQuality, 200); // integers are not cut to 8 bits
    EXPECT_FLOAT_EQ(s.adjustment.imageGamma, 1.5f);
    const std::string text = settings::settingsFileText(s);
    EXPECT_THAT(text, HasSubstr("\r\nImage Resize Algorithm = -56\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nImage Width Unit = 44\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nJPG Quality = 200\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nImage Gamma = 1.500000\r\n"));
}

// Switches are yes or no in the program, yet a file may hold any number for one (an older
// version, a hand edit); such a number is written back as read while the switch stays as it was,
// and a code outside its list is kept as it came.
TEST(SettingsFileWritten, OddSwitchNumbersAndUnlistedCodesComeBackAsRead)
{
    ConversionSettings s = loadText("[Transform]\nDo Image Resize = 2\nImage Resize Type = 7\n"
                                    "[Advanced]\nKeep Subfolders = 200\n[Watermark]\nText Position = 12\n"
                                    "[Adjustment]\nDo Image Color Correction = 5\n");
    // Any nonzero number turns the switch on, yet the number read is kept for writing.
    EXPECT_TRUE(s.transform.doImageResize);
    EXPECT_TRUE(s.advanced.keepSubfolders);
    EXPECT_EQ(s.watermark.textPlacement.position, settings::valueOfCode<settings::OverlayAnchor>(12));
    const std::string text = settings::settingsFileText(s);
    EXPECT_THAT(text, HasSubstr("\r\nDo Image Resize = 2\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nImage Resize Type = 7\r\n"));
    // Keep Subfolders is a flag, so 200 is held as a signed byte and comes back as −56, just as
    // plain flags do.
    EXPECT_THAT(text, HasSubstr("\r\nKeep Subfolders = -56\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nText Position = 12\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nDo Image Color Correction = 5\r\n"));
    // Writing, reading and writing again gives the same text, so odd numbers are stable and not
    // normalised.
    EXPECT_EQ(settings::settingsFileText(loadText(text)), text);

    // Switched off, a switch is written as 0; the derived colour correction is written as computed.
    s.transform.doImageResize = false;
    // Recomputes the derived colour-correction flag from the record, replacing the 5 read from the
    // file. Here the test expects it to come out as 0.
    settings::updateColorCorrectionFlag(s);
    const std::string changed = settings::settingsFileText(s);
    EXPECT_THAT(changed, HasSubstr("\r\nDo Image Resize = 0\r\n"));
    EXPECT_THAT(changed, HasSubstr("\r\nDo Image Color Correction = 0\r\n"));
}

// The 32-bit coded fields: every listed code, and codes no list holds (a damaged or newer file's),
// read and written back as they stood, through the file and through a second round.
TEST(SettingsFileWritten, EveryCodeOfTheThirtyTwoBitCodedFieldsComesBackAsRead)
{
    struct Case {
        const char* key;
        int listed; // codes 0 .. listed - 1 have a meaning
    };
    const Case cases[] = {
        {"Update Range", 6},      {"UI Size", 5},           {"DDS Load As", 3},
        {"GIF Frame Loading", 5}, {"ICO Frame Loading", 5}, {"TIFF Frame Loading", 5},
        {"RAW Tone Mapping", 5},  {"BMP Compression", 2},   {"BMP Color Table", 2},
        {"EXR Compression", 5},   {"JPG Chroma", 4},        {"JPG Save As", 4},
        {"PNG Compression", 4},   {"TGA Compression", 2},   {"TIFF Compression", 9},
        {"TIFF Color Model", 3},
    };
    for (const Case& c : cases) {
        const settings::SettingsKey* key = settings::findKey(c.key);
        ASSERT_NE(key, nullptr) << c.key;
        // Besides every listed code, it tries −1, the first code past the list, and both ends of
        // the 32-bit range.
        std::vector<std::string> codes{"-1", std::to_string(c.listed), "2147483647", "-2147483648"};
        for (int code = 0; code < c.listed; ++code)
            codes.push_back(std::to_string(code));
        for (const std::string& code : codes) {
            SCOPED_TRACE(std::string(c.key) + " = " + code);
            const std::string line = std::string(c.key) + " = " + code;
            const ConversionSettings s = loadText("[" + std::string(key->group) + "]\n" + line + "\n");
            EXPECT_EQ(settings::formatValue(s, *key), code);
            const std::string text = settings::settingsFileText(s, kAllInputs, kAllOutputs);
            // A key written only once changed stays out at its default.
            if (code != "0" || key->written != settings::Written::ForOutputFormatWhenSet)
                EXPECT_THAT(text, HasSubstr("\r\n" + line + "\r\n"));
            EXPECT_EQ(settings::settingsFileText(loadText(text), kAllInputs, kAllOutputs), text);
        }
    }
}

// A colour keeps the text it was read as: lower case, a name, a short or empty text come back as
// they stood, and read as the colour parseColor makes of them.
TEST(SettingsFileWritten, ColoursComeBackAsTheirTextWas)
{
    struct Case {
        const char* stored;
        settings::Rgb rgb;
    };
    // The stored text is written back exactly. A name, empty text, five or seven characters all
    // give the zero colour.
    const Case cases[] = {
        {"ff8000", {255, 128, 0}},
        {"FF8000", {255, 128, 0}},
        {"Ab0C1d", {0xAB, 0x0C, 0x1D}},
        {"red", {}},
        {"", {}},
        {"12345", {}},
        {"1Z2y3x", {1, 2, 3}},
        {"FF80001", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string line = std::string("Solid Left Color = ") + c.stored;
        const ConversionSettings s = loadText("[Frame]\n" + line + "\n");
        EXPECT_EQ(s.frame.solidLeftColor.text(), c.stored);
        EXPECT_TRUE(s.frame.solidLeftColor.rgb() == c.rgb);
        const std::string text = settings::settingsFileText(s);
        EXPECT_THAT(text, HasSubstr("\r\n" + line + "\r\n"));
        EXPECT_EQ(settings::settingsFileText(loadText(text)), text);
    }
    // The program's own colours are six upper-case digits.
    EXPECT_EQ(settings::Color(settings::Rgb{255, 128, 0}).text(), "FF8000");
}

TEST(SettingsFileWritten, TextValuesNeverBreakTheirLine)
{
    ConversionSettings s = desktopDefaults();
    s.watermark.text = "line one\r\n[General]\nCFG = 3\rend\twith tab";
    const std::string text = settings::settingsFileText(s);
    // CRLF becomes two spaces, a lone LF or CR becomes one, and a tab stays, so the embedded
    // "[General]" and "CFG = 3" stay inside the Text line.
    EXPECT_THAT(text, HasSubstr("\r\nText = line one  [General] CFG = 3 end\twith tab\r\n"));
    const ConversionSettings back = loadText(text);
    // The injected CFG never becomes a key, so the layout read is still 17.
    EXPECT_EQ(back.general.cfg, 17);
    EXPECT_EQ(back.watermark.text, "line one  [General] CFG = 3 end\twith tab");
}

TEST(SettingsFileWritten, OnlyTheEditionFormatsKeysAreWritten)
{
    ConversionSettings s =
        loadText("[Output]\nPNG Compression = 3\nBMP Compression = 1\n[Input]\nGIF Frame Loading = 2\n");
    // Options for formats off the default lists are still read into the record.
    EXPECT_EQ(s.output.bmpCompression, settings::RleCompression::Rle);
    EXPECT_EQ(s.input.gifFrameLoading, settings::FrameLoading::Middle);
    const std::string text = settings::settingsFileText(s);
    // Without format lists, the default lists apply and exclude BMP and GIF, so their options are
    // not written and read back at their defaults.
    EXPECT_THAT(text, Not(HasSubstr("BMP")));
    EXPECT_THAT(text, Not(HasSubstr("GIF")));
    EXPECT_EQ(loadText(text).output.bmpCompression, settings::RleCompression::None);
    // PNG is on the output list now: its changed option stays.
    EXPECT_EQ(loadText(text).output.pngCompression, settings::PngCompression::Zlib9);

    // With other lists, each format's options follow in list order; unknown names write nothing.
    const std::string other = settings::settingsFileText(s, {"tiff", "nope", "gif"}, {"png", "bmp"});
    EXPECT_THAT(groupLines(other, "Input"),
                ::testing::ElementsAre("Format = raw", "TIFF Frame Loading = 0", "GIF Frame Loading = 2"));
    EXPECT_THAT(groupLines(other, "Output"),
                ::testing::ElementsAre("Format = jpg", "PNG Compression = 3", "BMP BPP = 0",
                                       "BMP Compression = 1", "BMP Color Table = 0"));
}

// The formats added beside JPEG (and the JPEG profile, and sharpening) write their keys only once
// they are changed, so a settings file that never touched them is written byte for byte as before.
TEST(SettingsFileWritten, KeysOfTheAddedFormatsAppearOnlyOnceChanged)
{
    const fs::path golden = fs::path(PIXELVANE_TESTS_DIR) / "settings" / "settings_file_default.ini";
    const std::string before = readBytes(golden);
    ASSERT_FALSE(before.empty());
    ConversionSettings s = loadText(before);
    // The time fields and window come from desktopDefaults, so the golden bytes can be compared
    // after loading.
    s.general.updateDate = desktopDefaults().general.updateDate;
    s.advanced.customTimestamp = desktopDefaults().advanced.customTimestamp;
    s.window = desktopDefaults().window;
    // Loading and saving the golden file changes no byte, so keys a file never held stay out.
    EXPECT_EQ(settings::settingsFileText(s), before);
    for (const char* key : {"PNG", "TIFF", "WEBP", "AVIF", "JXL", "ICC", "Sharpen"})
        EXPECT_THAT(before, Not(HasSubstr(key))) << key;

    s.output.jpgIcc = true;
    s.output.avifSpeed = 4;
    s.output.jxlDistance = 1.5f;
    s.output.tiffCompression = settings::TiffCompression::Deflate;
    s.transform.sharpenAmount = 60;
    const std::string text = settings::settingsFileText(s);
    // Changed keys join the Output group in table order after the JPG keys. Keys still at their
    // defaults, such as the other AVIF and JXL options, stay out.
    EXPECT_THAT(groupLines(text, "Output"),
                ::testing::ElementsAre("Format = jpg", "JPG BPP = 0", "JPG Quality = 95", "JPG Chroma = 0",
                                       "JPG Save As = 0", "JPG ICC = 1", "TIFF Compression = 4",
                                       "AVIF Speed = 4", "JXL Distance = 1.500000"));
    EXPECT_THAT(text, HasSubstr("Sharpen Amount = 60\r\n"));
    // Only the changed sharpen key is written, and its neighbour stays out.
    EXPECT_THAT(text, Not(HasSubstr("Sharpen Radius")));
    const ConversionSettings back = loadText(text);
    EXPECT_TRUE(back.output.jpgIcc);
    EXPECT_EQ(back.output.avifSpeed, 4);
    EXPECT_FLOAT_EQ(back.output.jxlDistance, 1.5f);
    EXPECT_EQ(back.output.tiffCompression, settings::TiffCompression::Deflate);
    EXPECT_EQ(back.transform.sharpenAmount, 60);
}

TEST(SettingsFileWritten, ReadOnlyKeysVanish)
{
    ConversionSettings s =
        loadText("[Window]\nHide Passwords = 1\n[File]\nTxtFields = a,b\nCsvDelimiter = ;\n");
    // Read-only keys are loaded for the program's use but are never written back, so they vanish
    // from the file on the next save.
    EXPECT_EQ(s.window.hidePasswords, 1);
    EXPECT_EQ(s.file.txtFields, "a,b");
    EXPECT_EQ(s.file.csvDelimiter, ";");
    const std::string text = settings::settingsFileText(s);
    for (const char* key : {"Hide Passwords", "Show Single Password", "Show Password List",
                            "Show Character Set", "Show Advanced Options", "TxtFields", "CsvDelimiter"}) {
        EXPECT_THAT(text, Not(HasSubstr(key)));
    }
}

// A key that older files never had is written only once it is set: a file saved with it at its
// default stays as it was; set, it comes back from the file.
TEST(SettingsFileWritten, KeysWrittenOnlyWhenSetStayOutAtTheirDefault)
{
    ConversionSettings s = loadText("[Advanced]\nKeep Subfolders = 0\n");
    EXPECT_FALSE(s.advanced.fastDownscale);
    EXPECT_EQ(s.advanced.threads, 0);
    EXPECT_THAT(settings::settingsFileText(s), Not(HasSubstr("Fast Downscale")));
    EXPECT_THAT(settings::settingsFileText(s), Not(HasSubstr("Threads")));
    s.advanced.fastDownscale = true;
    s.advanced.threads = 1;
    const std::string text = settings::settingsFileText(s);
    // New keys keep their table place after Keep Subfolders, even though the file never held them.
    EXPECT_THAT(text, HasSubstr("Keep Subfolders = 0\r\nThreads = 1\r\nFast Downscale = 1\r\n"));
    EXPECT_EQ(loadText(text).advanced.fastDownscale, 1);
    EXPECT_EQ(loadText(text).advanced.threads, 1);

    EXPECT_THAT(text, Not(HasSubstr("Follow Links")));
    s.advanced.followLinks = true;
    EXPECT_THAT(settings::settingsFileText(s), HasSubstr("Fast Downscale = 1\r\nFollow Links = 1\r\n"));
    EXPECT_EQ(loadText(settings::settingsFileText(s)).advanced.followLinks, 1);
    // The damage and size settings likewise.
    EXPECT_THAT(text, Not(HasSubstr("Keep Damaged")));
    EXPECT_THAT(text, Not(HasSubstr("Max Megapixels")));
    s.advanced.keepDamaged = true;
    s.advanced.maxMegapixels = 400;
    const std::string more = settings::settingsFileText(s);
    EXPECT_THAT(
        more,
        HasSubstr("Fast Downscale = 1\r\nFollow Links = 1\r\nKeep Damaged = 1\r\nMax Megapixels = 400\r\n"));
    EXPECT_EQ(loadText(more).advanced.keepDamaged, 1);
    EXPECT_EQ(loadText(more).advanced.maxMegapixels, 400);
}

// ---------------------------------------------------------------- reading hand-edited files

TEST(SettingsFileRead, HandEditedForms)
{
    // Group and key names in any case, an indented key, a "#" key and a ";" comment line, a
    // trailing note after a number, and Latin-1 text are all covered here.
    ConversionSettings s = loadText("[output]\n"
                                    "jpg quality=77\n"
                                    "[Transform]\n"
                                    "Image Width = 640 ; pixels\n"
                                    "Image Rotation Back Color = 00FF00 ; green\n"
                                    "#Image Height = 480\n"
                                    "Image Height = 240\n"
                                    "[Watermark]\n"
                                    "Text = caf\xE9 ; \xA9 me  \t\n"
                                    "   Font Size = 20\n"
                                    "; Font = Comic\n"
                                    "[Adjustment]\n"
                                    "Image Gamma = 1.5\n");
    EXPECT_EQ(s.output.jpgQuality, 77);
    EXPECT_EQ(s.transform.imageWidth, 640);
    // A number stops at its first non-digit, but a colour keeps its whole text, note included.
    EXPECT_EQ(s.transform.imageRotationBackColor, "00FF00 ; green");
    EXPECT_EQ(s.transform.imageHeight, 240); // "#Image Height" is a key of its own, not a comment
    // The Latin-1 bytes are re-encoded as UTF-8, the ";" part stays, and the trailing blanks and
    // tab are trimmed.
    EXPECT_EQ(s.watermark.text, "caf\xC3\xA9 ; \xC2\xA9 me");
    EXPECT_EQ(s.watermark.fontSize, 20);
    // The commented-out font leaves the loader default in place.
    EXPECT_EQ(s.watermark.font, "Arial");
    EXPECT_FLOAT_EQ(s.adjustment.imageGamma, 1.5f);
}

TEST(SettingsFileRead, ByteOrderMarkMeansUtf8)
{
    // With a byte-order mark, the text is taken as UTF-8 as it stands, with no Latin-1
    // re-encoding.
    const ConversionSettings s = loadText("\xEF\xBB\xBF\r\n[Watermark]\r\nText = caf\xC3\xA9\r\n");
    EXPECT_EQ(s.watermark.text, "caf\xC3\xA9");
}

TEST(SettingsFileRead, FirstGroupAndFirstKeyWin)
{
    const ConversionSettings s =
        loadText("[Frame]\nSolid Left = 1\nSOLID LEFT = 2\n[FRAME]\nSolid Right = 3\n");
    // The second "SOLID LEFT" is ignored, and so is the whole repeated [FRAME] group, so Solid
    // Right stays 0.
    EXPECT_EQ(s.frame.solidLeft, 1);
    EXPECT_EQ(s.frame.solidRight, 0);
}

TEST(SettingsFileRead, TwofoldKeysBelongToTheirGroup)
{
    // Format and Image Rotation are names of two groups each. Every one is read only from its own
    // group.
    const ConversionSettings s =
        loadText("[Input]\nFormat = RAW\n[Output]\nFormat = png\n"
                 "[Transform]\nImage Rotation = 90\n[Watermark]\nImage Rotation = 45\n");
    EXPECT_EQ(s.input.format, "RAW");
    EXPECT_EQ(s.output.format, "png");
    EXPECT_EQ(s.transform.imageRotation, 90);
    EXPECT_EQ(s.watermark.imagePlacement.rotation, 45);
}

TEST(SettingsFileRead, AbsentKeysTakeTheLoaderDefaultEmptyValuesDoNot)
{
    // A key that is present but empty sets an empty or zero value. The gamma line without "=" also
    // counts as present and reads as 0.
    const ConversionSettings s = loadText("[General]\nLanguage =\n[Output]\nJPG Quality =\n"
                                          "[Adjustment]\nImage Gamma\n[Window]\nWidth = 800\n");
    EXPECT_EQ(s.general.language, "");
    EXPECT_EQ(s.output.jpgQuality, 0);
    EXPECT_EQ(s.adjustment.imageGamma, 0.0f);
    EXPECT_EQ(s.window.width, 800);
    // Keys that are absent keep the loader defaults, including a layout number of 0 when no CFG is
    // given.
    EXPECT_EQ(s.window.height, 330);
    EXPECT_EQ(s.window.x, 100);
    EXPECT_TRUE(s.transform.keepAspectRatio);
    EXPECT_EQ(s.interface.uiTheme, "handdrawn");
    EXPECT_EQ(s.general.cfg, 0);
}

TEST(SettingsFileRead, EmptyFileGivesLoaderDefaultsAndHarmlessUpgrades)
{
    // An empty file reads as layout 0, the oldest. The upgrades then run on default values, and
    // the test expects them to leave those values unchanged.
    const ConversionSettings s = loadText("");
    ConversionSettings expected;
    settings::resetToDefaults(expected, false);
    EXPECT_EQ(s.general.cfg, 0);
    EXPECT_EQ(s.window.x, 100);
    EXPECT_EQ(s.window.y, 100);
    EXPECT_EQ(s.advanced.filenameMask, expected.advanced.filenameMask);
    EXPECT_EQ(s.input.rawLoadAs, settings::RawLoadAs::Auto);
    EXPECT_EQ(s.watermark.text, expected.watermark.text);
}

TEST(SettingsFileRead, OlderLayoutsAreUpgraded)
{
    struct Case {
        const char* file;
        std::int32_t rawLoadAs;
        const char* mask;
    };
    // Before layout 14, RAW Load As codes from 1 upward move up by 2: 1 gives 3, 2 gives 4, and 0
    // stays. Before layout 11, a mask without a lower-case "%ext%" gets ".%ext%" appended, so
    // "%EXT%" does not count. The last row shows the same +2 wrapping: 2147483647 + 2 gives
    // −2147483647.
    const Case cases[] = {
        {"[General]\nCFG = 13\n[Input]\nRAW Load As = 1\n", 3, "%filename%.%ext%"},
        {"[General]\nCFG = 14\n[Input]\nRAW Load As = 1\n", 1, "%filename%.%ext%"},
        {"[General]\nCFG = 13\n[Input]\nRAW Load As = 0\n", 0, "%filename%.%ext%"},
        {"[General]\nCFG = 10\n[Advanced]\nFilename Mask = %filename%\n", 0, "%filename%.%ext%"},
        {"[General]\nCFG = 10\n[Advanced]\nFilename Mask = %ext%-%filename%\n", 0, "%ext%-%filename%"},
        {"[General]\nCFG = 10\n[Advanced]\nFilename Mask = %filename%.%EXT%\n", 0, "%filename%.%EXT%.%ext%"},
        {"[General]\nCFG = 11\n[Advanced]\nFilename Mask = %filename%\n", 0, "%filename%"},
        {"[Advanced]\nFilename Mask = a\n[Input]\nRAW Load As = 2\n", 4, "a.%ext%"}, // no CFG: oldest
        // A code no layout knows moves up too, wrapping around at the top of 32 bits.
        {"[General]\nCFG = 13\n[Input]\nRAW Load As = 2147483647\n", -2147483647, "%filename%.%ext%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ConversionSettings s = loadText(c.file);
        EXPECT_EQ(settings::codeOf(s.input.rawLoadAs), c.rawLoadAs);
        EXPECT_EQ(s.advanced.filenameMask, c.mask);
    }
    // The layout number read stays until the next save writes 17, so the upgrade happens once.
    const ConversionSettings once = loadText("[General]\nCFG = 13\n[Input]\nRAW Load As = 1\n");
    // The record keeps the layout it read. Saving writes 17, so reading that file again does not
    // apply the shift a second time.
    EXPECT_EQ(once.general.cfg, 13);
    EXPECT_EQ(loadText(settings::settingsFileText(once)).input.rawLoadAs, settings::RawLoadAs::Rgb24);
}

TEST(SettingsFileRead, CsvDelimiterWords)
{
    struct Case {
        const char* value;
        const char* expected;
    };
    // The words tab, space and crlf match in any case. Anything else, "tabs" included, is kept as
    // the literal delimiter.
    const Case cases[] = {{"tab", "\t"}, {"SPACE", " "}, {"CrLf", "\r\n"}, {";", ";"}, {"tabs", "tabs"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(loadText(std::string("[File]\nCsvDelimiter = ") + c.value + "\n").file.csvDelimiter,
                  c.expected);
    }
}

TEST(SettingsFileRead, RealWordsAndGarbageNumbers)
{
    EXPECT_EQ(loadText("[Adjustment]\nImage Gamma = +infinity\n").adjustment.imageGamma,
              std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(loadText("[Adjustment]\nImage Gamma = NAN\n").adjustment.imageGamma));
    const ConversionSettings s =
        loadText("[Frame]\nSolid Left = twelve\nSolid Top = 4294967396\nSolid Opacity = -1\n");
    EXPECT_EQ(s.frame.solidLeft, 0);
    EXPECT_EQ(s.frame.solidTop, 100);    // low 32 bits, like the flags' low 8
    EXPECT_EQ(s.frame.solidOpacity, -1); // no range check
    const std::string text = settings::settingsFileText(loadText("[Adjustment]\nImage Gamma = -Infinity\n"));
    // Infinity is written back as the word with its sign, not as a number.
    EXPECT_THAT(text, HasSubstr("\r\nImage Gamma = -Infinity\r\n"));
}

// ---------------------------------------------------------------- round trip

// Gives every field a value different from its default and from every other field.
ConversionSettings everyFieldChanged()
{
    ConversionSettings s;
    settings::resetToDefaults(s, false);
    // The running index i gives each key its own value. Flags get −100 + i. Integers alternate
    // sign by parity: i = 3 gives 100003 and i = 4 gives −100004.
    int i = 0;
    for (const settings::SettingsKey& k : settings::settingsKeys()) {
        ++i;
        switch (k.kind()) {
        case settings::KeyKind::Flag:
            settings::setNumber(s, k, -100 + i);
            break;
        case settings::KeyKind::Integer:
            settings::setNumber(s, k, i % 2 ? 100000 + i : -100000 - i);
            break;
        case settings::KeyKind::Real:
            std::get<settings::RealField>(k.field)(s) = 2.75f;
            break;
        case settings::KeyKind::Text:
            std::get<settings::TextField>(k.field)(s) =
                std::string(k.key) + " \xC3\xA9\t;= x" + std::to_string(i);
            break;
        case settings::KeyKind::Color:
            // Lower-case six-digit colours check that colour text is kept as read.
            settings::setText(s, k, "c0ffe" + std::to_string(i % 10));
            break;
        }
    }
    // With the current layout number, reading the text back triggers no upgrade that would change
    // values.
    s.general.cfg = settings::kSettingsLayout;
    return s;
}

TEST(SettingsFileRoundTrip, EveryWrittenFieldComesBack)
{
    const ConversionSettings s = everyFieldChanged();
    const std::string text = settings::settingsFileText(s, kAllInputs, kAllOutputs);
    const ConversionSettings back = loadText(text);
    for (const settings::SettingsKey& k : settings::settingsKeys()) {
        // Never-written keys are expected to come back at loader defaults, not at the changed
        // values, so they are skipped.
        if (k.written == settings::Written::Never) continue;
        SCOPED_TRACE(settings::fieldName(k));
        EXPECT_EQ(settings::formatValue(back, k), settings::formatValue(s, k));
    }
    EXPECT_EQ(back.watermark.text, s.watermark.text);
    // A second write of what was read must match, so nothing drifts between saves.
    EXPECT_EQ(settings::settingsFileText(back, kAllInputs, kAllOutputs), text);
}

TEST(SettingsFileRoundTrip, ThroughTheFileOnDisk)
{
    TempFolder dir;
    const fs::path path = dir.path() / "config.ini";
    const ConversionSettings s = everyFieldChanged();
    ASSERT_TRUE(settings::saveSettings(s, path));
    ConversionSettings back;
    // settingsPath is not part of the file, so loading must leave it alone.
    back.settingsPath = "kept";
    ASSERT_TRUE(settings::loadSettings(back, path));
    EXPECT_EQ(back.settingsPath, "kept");
    EXPECT_EQ(readBytes(path), settings::settingsFileText(s));
    EXPECT_EQ(settings::settingsFileText(back), settings::settingsFileText(s));
}

// ---------------------------------------------------------------- loading and saving files

TEST(SettingsFileDisk, UnreadableFileGivesCentredDesktopDefaults)
{
    TempFolder dir;
    ConversionSettings s = loadText("[Output]\nJPG Quality = 5\n");
    EXPECT_FALSE(settings::loadSettings(s, dir.path() / "missing.ini", {1920, 1080}));
    // A missing file resets the record fully: quality 5 returns to 95. The window is centred on
    // the 1920 by 1080 screen: (1920 − 510) / 2 = 705 and (1080 − 330) / 2 = 375.
    EXPECT_EQ(s.output.jpgQuality, 95);
    EXPECT_EQ(s.window.x, 705);
    EXPECT_EQ(s.window.y, 375);
    EXPECT_EQ(s.general.cfg, 17);
    // A folder path fails even when no screen size is given.
    EXPECT_FALSE(settings::loadSettings(s, dir.path(), {})); // a folder is not a settings file
}

// Missing is a first start; anything else that cannot be read is the user's file, unread, which
// the desktop must not replace. A FIFO is refused without waiting for a writer.
TEST(SettingsFileDisk, AFileThatIsThereButCannotBeReadIsToldFromAMissingOne)
{
    TempFolder dir;
    // 16 MiB of ";" plus the header line exceeds the reader's size limit, so the file counts as
    // unreadable, not missing.
    writeBytes(dir.path() / "big.ini",
               "[Output]\r\nJPG Quality = 33\r\n" + std::string(16 * 1024 * 1024, ';'));
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.ini").c_str(), 0600), 0);
    writeBytes(dir.path() / "good.ini", "[Output]\r\nJPG Quality = 33\r\n");
    using L = settings::SettingsLoad;
    struct Case {
        fs::path path;
        L expected;
    };
    // A path through a missing folder, or through a file used as a folder, is also Missing. FIFOs,
    // folders and devices are Unreadable.
    const Case cases[] = {
        {dir.path() / "missing.ini", L::Missing},
        {dir.path() / "no-folder" / "config.ini", L::Missing},
        {dir.path() / "good.ini" / "config.ini", L::Missing}, // a file where a folder should be
        {dir.path() / "big.ini", L::Unreadable},
        {dir.path() / "fifo.ini", L::Unreadable},
        {dir.path(), L::Unreadable},
        {"/dev/zero", L::Unreadable},
        {dir.path() / "good.ini", L::Read},
    };
    for (const Case& c : cases) {
        ConversionSettings s;
        EXPECT_EQ(settings::loadSettingsFile(s, c.path), c.expected) << c.path;
        // Every result other than Read leaves the defaults, so the good file's 33 shows only on
        // Read.
        EXPECT_EQ(s.output.jpgQuality, c.expected == L::Read ? 33 : 95) << c.path;
    }
    // Root ignores permission bits, so the unreadable-by-mode case runs only for other users.
    if (::geteuid() != 0) {
        ::chmod((dir.path() / "good.ini").c_str(), 0);
        ConversionSettings s;
        EXPECT_EQ(settings::loadSettingsFile(s, dir.path() / "good.ini"), L::Unreadable);
    }
}

TEST(SettingsFileDisk, SaveReplacesTheFileAndLeavesNoTemporaryBehind)
{
    TempFolder dir;
    const fs::path path = dir.path() / "config.ini";
    // The old content is longer than the new and has mode 0640, so this checks both truncation and
    // that the mode is carried over.
    writeBytes(path, std::string(100000, 'x')); // longer than what replaces it
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(settings::saveSettings(desktopDefaults(), path));
    EXPECT_EQ(readBytes(path), settings::settingsFileText(desktopDefaults()));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only config.ini remains in the folder, so the temporary file used for the write is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(SettingsFileDisk, SaveThroughASymbolicLinkKeepsTheLink)
{
    TempFolder dir;
    fs::create_directory(dir.path() / "dotfiles");
    const fs::path real = dir.path() / "dotfiles" / "config.ini";
    const fs::path link = dir.path() / "config.ini";
    writeBytes(real, "old");
    fs::create_symlink(real, link);
    ASSERT_TRUE(settings::saveSettings(desktopDefaults(), link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(real), settings::settingsFileText(desktopDefaults()));
    // The folder holds the link and the dotfiles folder, so the save wrote into the target without
    // replacing the link with a plain file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

TEST(SettingsFileDisk, EndlessInputIsRefused)
{
    ConversionSettings s;
    // /dev/zero never ends and must be refused, not read until memory runs out.
    EXPECT_FALSE(settings::loadSettings(s, "/dev/zero"));
    EXPECT_FALSE(settings::loadProfile("/dev/zero", [](std::string_view, std::string_view) {}));
}

TEST(SettingsFileDisk, UnwritableFolderKeepsTheOldFile)
{
    // Root ignores the folder's write bit, so this case would not fail for root.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root; see the size-limit case";
    TempFolder dir;
    const fs::path path = dir.path() / "config.ini";
    writeBytes(path, "old contents");
    ::chmod(dir.path().c_str(), 0555);
    EXPECT_FALSE(settings::saveSettings(desktopDefaults(), path));
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(readBytes(path), "old contents");
}

TEST(SettingsFileDisk, WriteFailingHalfwayKeepsTheOldFile)
{
    TempFolder dir;
    const fs::path path = dir.path() / "config.ini";
    writeBytes(path, "old contents");

    // A file size limit makes the write fail part of the way, as a full disk would.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Ignoring SIGXFSZ makes a write past the limit return an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // A limit of 100 bytes stops the file part of the way through, since the default text is far
    // longer.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved_ok = settings::saveSettings(desktopDefaults(), path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(readBytes(path), "old contents");
    // The failed save leaves the old file untouched and leaves no partial temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(SettingsFileDisk, MissingFolderFailsQuietly)
{
    TempFolder dir;
    EXPECT_FALSE(settings::saveSettings(desktopDefaults(), dir.path() / "no" / "config.ini"));
    // An empty path fails like any other unwritable location, without throwing.
    EXPECT_FALSE(settings::saveSettings(desktopDefaults(), ""));
}

TEST(SettingsFileDisk, UnwritableSettingsFileKeepsTheOldOneAndSaysWhy)
{
    struct Case {
        const char* name;
        std::string why;
        bool readOnlyMount; // else the settings path is taken by a folder
    };
    // The reason text is the system's message for the error that stopped the save.
    for (const Case c : {Case{"read-only file system", "Read-only file system", true},
                         Case{"a folder in the way", "Is a directory", false}}) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::optional<faults::ScratchMount> disk;
        fs::path path = dir.path() / "config.ini";
        if (c.readOnlyMount) {
            disk.emplace(256 * 1024);
            // Without a mountable tmpfs, the read-only case is skipped and only the folder case
            // runs.
            if (!disk->mounted()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": this machine cannot mount a tmpfs\n";
                continue;
            }
            path = disk->path() / "config.ini";
            writeBytes(path, "old contents");
            ASSERT_TRUE(disk->makeReadOnly());
        } else {
            fs::create_directory(path);
        }
        std::string why;
        EXPECT_FALSE(settings::saveSettings(desktopDefaults(), path, &why));
        EXPECT_EQ(why, c.why);
        if (c.readOnlyMount) EXPECT_EQ(readBytes(path), "old contents");
        // Whatever failed, no temporary file may remain next to the settings path.
        EXPECT_TRUE(faults::temporaryFilesIn(path.parent_path()).empty());
    }
}

TEST(SettingsFileDisk, CorruptSettingsFileLoadsAsDefaultsAndTheNextSaveReplacesIt)
{
    const ConversionSettings clean = desktopDefaults();
    const std::string written = settings::settingsFileText(clean);
    std::string binary;
    // 131 is odd, so each run of 256 steps hits every byte value once, giving 4096 bytes of mixed
    // binary.
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 131) % 256);
    // The three inputs are pure binary, half of a valid file followed by NUL bytes, and a file
    // with a NUL in a header, an unclosed group and invalid bytes in a value.
    for (const std::string& bytes :
         {binary, written.substr(0, written.size() / 2) + std::string(64, '\0'),
          std::string("[General]\0CFG = 17\r\n[Output\r\nJPG Quality = \xFF\xFE\r\n")}) {
        TempFolder dir;
        const fs::path path = dir.path() / "config.ini";
        writeBytes(path, bytes);
        ConversionSettings s;
        // Damaged content still counts as read: loading returns true, and the values come from
        // whatever lines parse.
        ASSERT_TRUE(settings::loadSettings(s, path));
        // JPG quality is expected to stay within 0 to 100 for these inputs.
        EXPECT_GE(s.output.jpgQuality, 0);
        EXPECT_LE(s.output.jpgQuality, 100);
        ASSERT_TRUE(settings::saveSettings(clean, path));
        // The next save writes the whole clean text, with no trace of the damaged bytes.
        EXPECT_EQ(readBytes(path), written);
    }
}

TEST(SettingsFolder, FollowsXdgConfigHomeAndCreatesTheFolders)
{
    TempFolder dir;
    const std::string base = (dir.path() / "cfg").string();
    // The variable is given with surrounding spaces, which are trimmed before use.
    ScopedEnv xdg("XDG_CONFIG_HOME", (" " + base + " ").c_str());
    const std::string folder = settings::settingsFolder();
    EXPECT_EQ(folder, base + "/Vorndale/pxvconv/");
    // The folder and its parents are created by the lookup itself.
    EXPECT_TRUE(fs::is_directory(folder));

    // Saving and loading there works end to end.
    ConversionSettings s = desktopDefaults();
    s.output.jpgQuality = 61;
    ASSERT_TRUE(settings::saveSettings(s, folder + "config.ini"));
    ConversionSettings back;
    ASSERT_TRUE(settings::loadSettings(back, folder + "config.ini"));
    EXPECT_EQ(back.output.jpgQuality, 61);
}

TEST(SettingsFolder, FallsBackToHomeConfigWhenXdgIsUnsetOrRelative)
{
    TempFolder dir;
    ScopedEnv home("HOME", dir.path().c_str());
    // Unset, relative and empty values of the variable all fall back to HOME/.config.
    for (const char* xdg : {static_cast<const char*>(nullptr), "relative/cfg", ""}) {
        ScopedEnv env("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(settings::settingsFolder(), dir.path().string() + "/.config/Vorndale/pxvconv/");
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / ".config" / "Vorndale" / "pxvconv"));
}

// ---------------------------------------------------------------- profiles

using Applied = std::vector<std::pair<std::string, std::string>>;

// Writes the text to a fresh temporary file and collects every option and value the callback
// receives, in order. ok, when given, receives loadProfile's result.
Applied loadProfileText(std::string_view text, bool* ok = nullptr)
{
    TempFolder dir;
    const fs::path path = dir.path() / "profile";
    writeBytes(path, text);
    Applied applied;
    const bool loaded = settings::loadProfile(
        path, [&](std::string_view option, std::string_view value) { applied.emplace_back(option, value); });
    if (ok != nullptr) *ok = loaded;
    return applied;
}

TEST(Profile, HandsOverTheCliGroupInFileOrder)
{
    bool ok = false;
    // Only the first [cli] group counts, in any case. Keys before it or in other groups are
    // ignored, names are upper-cased and values trimmed. A Latin-1 file is re-encoded, the first
    // of a repeated option wins, and a line without "=" hands over an empty value.
    const Applied applied = loadProfileText("--JPG-QUALITY = 1\n"
                                            "[General]\n--JPG-QUALITY = 2\n"
                                            "[cli]\n"
                                            "--jpg-quality=  80  \t\n"
                                            "--Wm-Text = caf\xE9 ; more\n"
                                            "--unknown-option = x\n"
                                            "--JPG-QUALITY = 70\n"
                                            "--flag-without-value\n"
                                            "[CLI]\n--RESIZE = 1\n",
                                            &ok);
    EXPECT_TRUE(ok);
    EXPECT_THAT(applied,
                ::testing::ElementsAre(std::pair<std::string, std::string>{"--JPG-QUALITY", "80"},
                                       std::pair<std::string, std::string>{"--WM-TEXT", "caf\xC3\xA9 ; more"},
                                       std::pair<std::string, std::string>{"--UNKNOWN-OPTION", "x"},
                                       std::pair<std::string, std::string>{"--FLAG-WITHOUT-VALUE", ""}));
}

TEST(Profile, WithoutCliGroupLoadsAndChangesNothing)
{
    bool ok = false;
    // A profile without a [cli] group, empty file included, loads successfully but makes no
    // callback.
    EXPECT_TRUE(loadProfileText("[General]\nCFG = 17\n", &ok).empty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(loadProfileText("", &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(Profile, EmptyOrUnreadablePathFails)
{
    TempFolder dir;
    int calls = 0;
    const auto count = [&](std::string_view, std::string_view) { ++calls; };
    EXPECT_FALSE(settings::loadProfile("", count));
    EXPECT_FALSE(settings::loadProfile(dir.path() / "missing.ini", count));
    EXPECT_FALSE(settings::loadProfile(dir.path(), count));
    // Each failed load makes no callback at all.
    EXPECT_EQ(calls, 0);
}

TEST(Profile, HookCanSetFieldsThroughTheKeyTable)
{
    // The way the command line plugs in: its option names map to fields of the table.
    ConversionSettings s;
    settings::resetToDefaults(s, true);
    TempFolder dir;
    writeBytes(dir.path() / "p.ini", "[CLI]\n--JPG-QUALITY = 42 percent\n--WM-FONT = Liberation Sans \n");
    const std::map<std::string, std::string, std::less<>> optionField{{"--JPG-QUALITY", "JPG Quality"},
                                                                      {"--WM-FONT", "Font"}};
    ASSERT_TRUE(
        settings::loadProfile(dir.path() / "p.ini", [&](std::string_view option, std::string_view value) {
            const auto it = optionField.find(option);
            if (it == optionField.end()) return;
            // setFromText parses the value by the key's kind, so "42 percent" gives 42. The font's
            // trailing space was already trimmed by the loader.
            settings::setFromText(s, *settings::findKey(it->second), value);
        }));
    EXPECT_EQ(s.output.jpgQuality, 42);
    EXPECT_EQ(s.watermark.font, "Liberation Sans");
}

} // namespace
