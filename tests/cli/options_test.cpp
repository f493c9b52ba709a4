/*
 * Tests the command-line parser piece by piece: splitting an argument into name and value, reading
 * integers and decimals, mapping vocabulary words to codes and back, the option loop over whole
 * argument lists, profile files given with --profile, and range checks on numbers. Most tests go
 * through parse(), which resets a fresh ConversionSettings to defaults and runs runOptionLoop, so
 * each case sees only its own arguments. Results are read from the settings and from the
 * CommandLine: its errorText holds a refusal and its notices hold warnings. ProfileFile writes a
 * profile into a temporary folder of its own and removes the folder when the object goes out of
 * scope.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

using cli::CommandLine;
using cli::Vocabulary;
using settings::ConversionSettings;

// Holds both outputs of one loop run, so a case can check settings and run control side by side.
struct Parsed {
    ConversionSettings s;
    CommandLine cl;
};

// Defaults are set first, so a field the arguments leave alone holds its default value. For
// example, JPG quality stays 95 in the prefix-matching case.
Parsed parse(const std::vector<std::string>& parameters)
{
    Parsed p;
    settings::resetToDefaults(p.s, true);
    cli::runOptionLoop(parameters, p.s, p.cl);
    return p;
}

TEST(OptionNameAndValue, SplitLikeTheDocumentedExamples)
{
    // Long option names come back upper-cased and cut at the first '='. Surrounding spaces are
    // dropped before the split, and in "--Input=a=b" the value keeps its second '='.
    EXPECT_EQ(cli::optionName("--jpg-quality=95"), "--JPG-QUALITY");
    EXPECT_EQ(cli::optionValue("--jpg-quality=95"), "95");
    EXPECT_EQ(cli::optionName("-i"), "-I");
    EXPECT_EQ(cli::optionName("photo.raw"), "");
    EXPECT_EQ(cli::optionValue("photo.raw"), "photo.raw");
    EXPECT_EQ(cli::optionName("  --Input=a=b  "), "--INPUT");
    EXPECT_EQ(cli::optionValue("  --Input=a=b  "), "a=b");
    EXPECT_EQ(cli::optionValue("--input"), "--input"); // no "=": the whole text
    EXPECT_EQ(cli::optionName("-d=1"), "-D=1");        // only long options split at "="
}

TEST(ParseNumber, ReadsTheLeadingIntegerInThreeBases)
{
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // The parser reads an optional sign, then '$' for hexadecimal or '%' for binary, then digits
    // up to the first one that does not fit the base; "%102" reads "10" and gives 2. Leading
    // blanks are skipped, and text with no digits gives 0. Results wrap to 32 bits: 4294967297 is
    // 2^32+1 and becomes 1, and 2147483648 becomes INT32_MIN.
    const Case cases[] = {
        {"95", 95},
        {"95abc", 95},
        {"abc", 0},
        {"$5F", 95},
        {"$5f", 95},
        {"%1011", 11},
        {"%102", 2},
        {"-50", -50},
        {"+7", 7},
        {" \t12", 12},
        {"-$10", -16},
        {"", 0},
        {"-", 0},
        {"$", 0},
        {"4294967297", 1}, // wraps to 32 bits like the field it lands in
        {"2147483648", INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cli::parseNumber(c.text), c.expected);
    }
}

TEST(ParseReal, ReadsADecimalPrefix)
{
    // Only a leading decimal number is read, after blanks and an optional sign. Trailing text is
    // ignored, and text with no number gives 0.
    EXPECT_FLOAT_EQ(cli::parseReal("1.5"), 1.5f);
    EXPECT_FLOAT_EQ(cli::parseReal(" +2.25x"), 2.25f);
    EXPECT_FLOAT_EQ(cli::parseReal("-0.5"), -0.5f);
    EXPECT_FLOAT_EQ(cli::parseReal("abc"), 0.0f);
}

TEST(Vocabularies, WordsAndCodesBothWays)
{
    // Matching ignores case and surrounding blanks. An unknown word gives 0, which for the resize
    // filter is Box, as the loop test below shows.
    EXPECT_EQ(cli::wordCode(Vocabulary::ResizeFilter, "lanczos"), 5);
    EXPECT_EQ(cli::wordCode(Vocabulary::ResizeFilter, " Bicubic "), 3);
    EXPECT_EQ(cli::wordCode(Vocabulary::ResizeFilter, "sinc"), 0);
    EXPECT_EQ(cli::wordCode(Vocabulary::RawLoadMode, "48hs"), 4);
    EXPECT_EQ(cli::wordCode(Vocabulary::FontEffect, "strikethrought"), 2);
    // The compression options share one word list; each word keeps its own format's code.
    EXPECT_EQ(cli::wordCode(Vocabulary::BmpCompression, "lzw"), 6);
    EXPECT_EQ(cli::wordCode(Vocabulary::PngCompression, "rle"), 1);
    EXPECT_EQ(cli::wordCode(Vocabulary::TiffCompression, "zlib9"), 3);
    EXPECT_EQ(cli::wordCode(Vocabulary::ExrCompression, "b44"), 4);

    // The reverse lookup returns the upper-case word for a code. A code with no word, or one out
    // of range such as -1, gives an empty string.
    EXPECT_EQ(cli::optionWord(Vocabulary::ExrCompression, 1), "ZIP");
    EXPECT_EQ(cli::optionWord(Vocabulary::TiffCompression, 1), "CCITTFAX3");
    EXPECT_EQ(cli::optionWord(Vocabulary::BmpCompression, 6), ""); // no word: empty
    EXPECT_EQ(cli::optionWord(Vocabulary::Position, 8), "BOTTOMRIGHT");
    EXPECT_EQ(cli::optionWord(Vocabulary::Position, -1), "");
    EXPECT_EQ(cli::optionWord(Vocabulary::FrameType, 1), "SOLID");
    EXPECT_EQ(cli::optionWord(Vocabulary::WatermarkType, 2), "IMAGE");
}

// One row of the table-driven loop test: the arguments, the expected errorText (empty when the
// arguments are accepted), and a check run on the parsed result.
struct LoopCase {
    const char* name;
    std::vector<std::string> parameters;
    std::string_view error;
    std::function<void(const Parsed&)> check;
};

// Used where the error text alone is the whole expectation.
void noCheck(const Parsed&) {}

TEST(OptionLoop, CasesFromTheCommandLineDocumentation)
{
    // -i and -o take their value from the next word and refuse a missing value or one that starts
    // with a dash, while long options need '='. The first case shows -i sets consoleRun even when
    // its value is then missing. Flag options such as --png-interlaced and --greyscale set their
    // flag whatever value follows the '='.
    const LoopCase cases[] = {
        {"-i last",
         {"-o", "out", "-i"},
         cli::kIncorrectParameters,
         [](const Parsed& p) { EXPECT_TRUE(p.cl.consoleRun); }},
        {"--input without =", {"--input", "photo.raw"}, cli::kIncorrectParameters, noCheck},
        {"--input=",
         {"--input=photo.raw"},
         "",
         [](const Parsed& p) {
             // The long form sets the input and the console run just like -i.
             EXPECT_TRUE(p.cl.consoleRun);
             EXPECT_EQ(p.cl.input, "photo.raw");
         }},
        {"-i -o", {"-i", "-o", "out"}, cli::kIncorrectParameters, noCheck},
        {"colours keep the text typed",
         {"--fr-solid-left-color=\"ff8000\"", "--wm-font-color= red", "--rotation-back-color=1Z2y3x"},
         "",
         [](const Parsed& p) {
             // A colour keeps its text as typed, with quotes removed. "ff8000" reads as 255, 128,
             // 0, " red" gives black, and "1Z2y3x" still yields 1, 2, 3.
             EXPECT_EQ(p.s.frame.solidLeftColor.text(), "ff8000");
             EXPECT_TRUE((p.s.frame.solidLeftColor.rgb() == settings::Rgb{255, 128, 0}));
             EXPECT_EQ(p.s.watermark.fontColor.text(), " red");
             EXPECT_TRUE((p.s.watermark.fontColor.rgb() == settings::Rgb{}));
             EXPECT_TRUE((p.s.transform.imageRotationBackColor.rgb() == settings::Rgb{1, 2, 3}));
         }},
        {"-i followed by a long option", {"-i", "--output=out"}, cli::kIncorrectParameters, noCheck},
        {"-o value with quotes",
         {"-o", "\"my out\"", "-c", "jpg", "--conversion=png"},
         "",
         [](const Parsed& p) {
             // Quotes around the -o value are dropped, and the later --conversion overrides -c.
             EXPECT_EQ(p.cl.outputFolder, "my out");
             EXPECT_EQ(p.cl.outputExtension, "png");
             EXPECT_FALSE(p.cl.consoleRun);
         }},
        {"--brightness=-50",
         {"--brightness=-50"},
         "",
         [](const Parsed& p) {
             // A negative brightness is stored as is and switches colour correction on.
             EXPECT_EQ(p.s.adjustment.imageBrightness, -50);
             EXPECT_TRUE(p.s.adjustment.doImageColorCorrection);
         }},
        {"--brightness=--5",
         {"--brightness=--5", "-i", "x.raw"},
         cli::kIncorrectParameters,
         [](const Parsed& p) { EXPECT_FALSE(p.cl.consoleRun); }}, // the loop stopped there
        {"--jpg-quality without value", {"--jpg-quality"}, cli::kIncorrectParameters, noCheck},
        {"--jpg-quality= empty", {"--jpg-quality="}, cli::kIncorrectParameters, noCheck},
        {"--jpg-quality=95abc",
         {"--jpg-quality=95abc"},
         "",
         [](const Parsed& p) { EXPECT_EQ(p.s.output.jpgQuality, 95); }},
        {"--jpg-quality=abc",
         {"--jpg-quality=abc"},
         "",
         [](const Parsed& p) { EXPECT_EQ(p.s.output.jpgQuality, 0); }},
        {"--jpg-quality=$5F",
         {"--JPG-Quality=$5F"},
         "",
         [](const Parsed& p) { EXPECT_EQ(p.s.output.jpgQuality, 95); }},
        {"--resize-algorithm=lanczos",
         {"--resize-algorithm=lanczos"},
         "",
         [](const Parsed& p) {
             EXPECT_EQ(p.s.transform.imageResizeAlgorithm, settings::ResizeAlgorithm::Lanczos);
         }},
        {"--resize-algorithm=sinc",
         {"--resize-algorithm=sinc"},
         "",
         [](const Parsed& p) {
             // The unknown word "sinc" falls back to code 0, the Box filter.
             EXPECT_EQ(p.s.transform.imageResizeAlgorithm, settings::ResizeAlgorithm::Box);
         }},
        {"--png-interlaced=0",
         {"--png-interlaced=0"},
         "",
         [](const Parsed& p) { EXPECT_TRUE(p.s.output.pngInterlaced); }},
        {"flag with a dashed value",
         {"--greyscale=--x"},
         "",
         [](const Parsed& p) { EXPECT_TRUE(p.s.adjustment.doImageGreyscale); }},
        {"--width and --height",
         {"--width=800", "--height=600"},
         "",
         [](const Parsed& p) {
             // Giving a width or a height switches resizing on and turns keepAspectRatio off.
             EXPECT_TRUE(p.s.transform.doImageResize);
             EXPECT_EQ(p.s.transform.imageWidth, 800);
             EXPECT_EQ(p.s.transform.imageHeight, 600);
             EXPECT_FALSE(p.s.transform.keepAspectRatio);
         }},
        {"--width=0 keeps resizing on",
         {"--width=800", "--width=0"},
         "",
         [](const Parsed& p) {
             // A later --width=0 changes the width only; resizing stays on.
             EXPECT_TRUE(p.s.transform.doImageResize);
             EXPECT_EQ(p.s.transform.imageWidth, 0);
         }},
        {"--wm-image then --wm-text",
         {"--wm-image=logo.png", "--wm-text=Hello"},
         "",
         [](const Parsed& p) {
             // The last watermark option chooses the kind, and the image path set before it stays
             // stored.
             EXPECT_EQ(p.s.watermark.doWatermark, settings::WatermarkKind::Text);
             EXPECT_EQ(p.s.watermark.image, "logo.png");
             EXPECT_EQ(p.s.watermark.text, "Hello");
         }},
        {"text keeps inner spaces, loses quotes",
         {"--wm-text=\" a b \"", "--filename-mask=\"x %n%\""},
         "",
         [](const Parsed& p) {
             // Quotes are stripped, but the spaces inside them are kept.
             EXPECT_EQ(p.s.watermark.text, " a b ");
             EXPECT_EQ(p.s.advanced.filenameMask, "x %n%");
         }},
        {"photo.raw alone",
         {"photo.raw"},
         "",
         [](const Parsed& p) {
             EXPECT_FALSE(p.cl.consoleRun);
             EXPECT_TRUE(p.cl.input.empty());
         }},
        {"-h not first",
         {"-q", "-h", "--help", "-v", "-x"},
         "",
         [](const Parsed& p) {
             // -h, --help and -v after the first argument, and the unknown -x, leave no error
             // text, while the -q before them still takes effect.
             EXPECT_TRUE(p.cl.quiet);
             EXPECT_FALSE(p.cl.consoleRun);
         }},
        {"run flags",
         {"-d", "--PAUSE", "--quiet=no"},
         "",
         [](const Parsed& p) {
             // Option names match in any case, and run flags ignore their value, so --quiet=no
             // still sets quiet.
             EXPECT_TRUE(p.cl.debug());
             EXPECT_TRUE(p.cl.pause);
             EXPECT_TRUE(p.cl.quiet);
         }},
        {"no prefix matching",
         {"--jpg-q=5", "--wm-solid-opacity=5"},
         "",
         [](const Parsed& p) {
             // Names must match whole: neither argument changes a field, so JPG quality and frame
             // opacity keep their defaults of 95 and 255.
             EXPECT_EQ(p.s.output.jpgQuality, 95);
             EXPECT_EQ(p.s.frame.solidOpacity, 255);
         }},
        {"frame options switch the frame on",
         {"--fr-solid-top=$10", "--fr-solid-opacity=128"},
         "",
         [](const Parsed& p) {
             // A frame size option switches the solid frame on. "$10" is hexadecimal for 16.
             EXPECT_EQ(p.s.frame.doFrame, settings::FrameKind::Solid);
             EXPECT_EQ(p.s.frame.solidTop, 16);
             EXPECT_EQ(p.s.frame.solidOpacity, 128);
         }},
        {"--gamma",
         {"--gamma=2.5"},
         "",
         [](const Parsed& p) {
             EXPECT_FLOAT_EQ(p.s.adjustment.imageGamma, 2.5f);
             EXPECT_TRUE(p.s.adjustment.doImageColorCorrection);
         }},
        {"--profile= empty", {"--profile="}, cli::kIncorrectParameters, noCheck},
        {"--profile missing file",
         {"--profile=/nonexistent/x.ini", "-i", "a.raw"},
         cli::kInvalidProfile,
         [](const Parsed& p) { EXPECT_FALSE(p.cl.consoleRun); }},
    };
    // The error text is checked for every case, even when the check does nothing, so a refusal can
    // never go unnoticed.
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.parameters);
        EXPECT_EQ(p.cl.errorText, c.error);
        c.check(p);
    }
}

// A profile file in a folder of its own, removed at the end.
class ProfileFile {
  public:
    // mkdtemp fills in the XXXXXX in place and creates the folder, so the pattern must be a
    // writable buffer. The profile is always web.ini inside that folder, and an empty text still
    // creates an empty file.
    explicit ProfileFile(const std::string& text)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pixelvane-profile-XXXXXX").string();
        m_folder = mkdtemp(pattern.data());
        std::ofstream(path()) << text;
    }
    // Removing the whole folder also removes anything put in place of the file, such as the FIFO
    // below.
    ~ProfileFile() { std::filesystem::remove_all(m_folder); }
    [[nodiscard]] std::string path() const { return (m_folder / "web.ini").string(); }
    [[nodiscard]] std::string option() const { return "--profile=" + path(); }

  private:
    std::filesystem::path m_folder;
};

TEST(Profile, AppliesItsKeysAtItsPosition)
{
    // Only the [CLI] group is read, and its name matches in any case, as a later test shows. Keys
    // are option names, spaces may surround '=', and values are trimmed outside their quotes. The
    // run-control keys --input, --QUIET and -i are ignored, and so is the [General] group.
    const ProfileFile profile("[General]\n--JPG-QUALITY=1\n"
                              "[cli]\n"
                              "--jpg-quality = 80\n"
                              "--WIDTH=640\n"
                              "--WM-SOLID-OPACITY = 128\n"
                              "--FR-SOLID-TOP-COLOR =   00FF00   \n"
                              "--FILENAME-MASK = \" web %filename%.%ext%\"\n"
                              "--input = elsewhere.raw\n"
                              "--QUIET\n"
                              "-i = x.raw\n");
    // The profile is applied where --profile stands in the argument list, between the settings
    // given before and after it.
    const Parsed p = parse({"--jpg-quality=50", "--height=10", profile.option(), "--height=480"});
    EXPECT_EQ(p.cl.errorText, "");
    EXPECT_EQ(p.s.output.jpgQuality, 80); // the profile overrides what came before
    EXPECT_EQ(p.s.transform.imageWidth, 640);
    EXPECT_TRUE(p.s.transform.doImageResize);
    EXPECT_EQ(p.s.transform.imageHeight, 480); // and what comes after overrides the profile
    EXPECT_EQ(p.s.frame.solidOpacity, 128);
    EXPECT_EQ(p.s.frame.doFrame, settings::FrameKind::None); // the opacity alone switches no frame on
    EXPECT_EQ(p.s.frame.solidTopColor, "00FF00");
    EXPECT_EQ(p.s.advanced.filenameMask, " web %filename%.%ext%");
    // Run control belongs to the command line only.
    EXPECT_FALSE(p.cl.consoleRun);
    EXPECT_FALSE(p.cl.quiet);
    EXPECT_TRUE(p.cl.input.empty());
}

TEST(Profile, KeysThatAreNotProfileOptions)
{
    // None of these keys raises an error. --WM-SOLID-OPACITY set the frame opacity in the test
    // above, so --FR-SOLID-OPACITY does nothing here. An empty --WM-TEXT still selects a text
    // watermark.
    const ProfileFile profile(
        "[CLI]\n--FR-SOLID-OPACITY=7\n--JPG-Q=1\n--GREYSCALE=0\n--JPG-CHROMA=\n--WM-TEXT=\n");
    const Parsed p = parse({profile.option()});
    EXPECT_EQ(p.cl.errorText, "");
    EXPECT_EQ(p.s.frame.solidOpacity, 255); // the command-line name is not a profile key
    EXPECT_EQ(p.s.output.jpgQuality, 95);
    EXPECT_TRUE(p.s.adjustment.doImageGreyscale);                // a flag key sets its flag whatever it says
    EXPECT_EQ(p.s.output.jpgChroma, settings::JpegChroma::None); // empty values are accepted
    EXPECT_EQ(p.s.watermark.doWatermark, settings::WatermarkKind::Text);
    EXPECT_EQ(p.s.watermark.text, "");
}

TEST(Profile, WithoutItsGroupChangesNothingAndSeveralApplyInTurn)
{
    // A profile with no [CLI] group changes nothing and is no error. Profiles apply in turn: the
    // later quality of 60 wins, while the earlier brightness of -20 stays.
    const ProfileFile none("[General]\n--JPG-QUALITY=1\n");
    const ProfileFile first("[CLI]\n--JPG-QUALITY=70\n--BRIGHTNESS=-20\n");
    const ProfileFile second("[CLI]\n--JPG-QUALITY=60\n");
    const Parsed p = parse({none.option(), first.option(), second.option()});
    EXPECT_EQ(p.cl.errorText, "");
    EXPECT_EQ(p.s.output.jpgQuality, 60);
    EXPECT_EQ(p.s.adjustment.imageBrightness, -20);
    EXPECT_TRUE(p.s.adjustment.doImageColorCorrection);

    // A folder and an empty file are both refused with kInvalidProfile.
    const Parsed folder = parse({"--profile=" + std::filesystem::temp_directory_path().string()});
    EXPECT_EQ(folder.cl.errorText, cli::kInvalidProfile);
    const ProfileFile empty("");
    EXPECT_EQ(parse({empty.option()}).cl.errorText, cli::kInvalidProfile);
}

// Only a regular file of text is a profile: a FIFO (which nobody may ever write to) and a device
// are refused at once, without waiting for them; bytes with a NUL in them are no profile either,
// even when a "[CLI]" group can be read out of them.
TEST(Profile, OnlyRegularFilesWithoutNulBytesAreProfiles)
{
    // The empty profile file is replaced by a FIFO at the same path. Opening a FIFO for reading
    // blocks until a writer appears, which the timing check below would catch.
    const ProfileFile fifo("");
    std::filesystem::remove(fifo.path());
    ASSERT_EQ(::mkfifo(fifo.path().c_str(), 0600), 0);
    using namespace std::string_literals;
    // The s suffix makes std::string literals, so the text keeps the embedded NUL instead of
    // ending there.
    const ProfileFile nul("[CLI]\n--JPG-QUALITY=33\n\0\x89PNG random\n"s);
    const ProfileFile nulAtStart("\0[CLI]\n--JPG-QUALITY=33\n"s);
    for (const std::string& option :
         {fifo.option(), "--profile=/dev/zero"s, "--profile=/dev/null"s, nul.option(), nulAtStart.option()}) {
        const auto start = std::chrono::steady_clock::now();
        const Parsed p = parse({option});
        EXPECT_EQ(p.cl.errorText, cli::kInvalidProfile) << option;
        // A refused profile leaves every field alone, so quality keeps its default of 95.
        EXPECT_EQ(p.s.output.jpgQuality, 95) << option;
        // "At once": a blocked open would hang here for ever; seconds are plenty on any machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << option;
    }
}

} // namespace

// Numbers are read in 64 bits and held to their option's range. The options this program adds
// refuse a value outside it; the original options keep storing 32 bits as they always did, but a
// number that does not fit them is said, with the value used.
TEST(OptionNumbers, EveryNumberIsCheckedAgainstItsRange)
{
    // Each case gives the argument, the expected refusal or warning, and the expected max
    // megapixels and thread count when the argument is accepted. Those two default to 250 and 0.
    struct Case {
        std::string parameter;
        std::string error;  // the refusal, or empty
        std::string notice; // the warning, or empty
        std::int32_t megapixels = 250;
        std::int32_t threads = 0;
    };
    // Each range is inclusive, and numbers too long even for 64 bits are refused in the same way.
    // For --width, 4294967295 wraps to -1 and 99999999999 wraps to 1215752191 in 32 bits, and the
    // warning names that value. -2147483648 and $FFFFFFFF fit 32 bits as written, so they raise no
    // warning.
    const std::vector<Case> cases = {
        {"--max-megapixels=1000", "", "", 1000},
        {"--max-megapixels=1", "", "", 1},
        {"--max-megapixels=99999999999", "\"99999999999\" is out of range for --max-megapixels (1 to 1000)",
         ""},
        {"--max-megapixels=4294967295", "\"4294967295\" is out of range for --max-megapixels (1 to 1000)",
         ""},
        {"--max-megapixels=0", "\"0\" is out of range for --max-megapixels (1 to 1000)", ""},
        {"--max-megapixels=-1", "\"-1\" is out of range for --max-megapixels (1 to 1000)", ""},
        {"--max-megapixels=1001", "\"1001\" is out of range for --max-megapixels (1 to 1000)", ""},
        {"--max-megapixels=99999999999999999999999",
         "\"99999999999999999999999\" is out of range for "
         "--max-megapixels (1 to 1000)",
         ""},
        {"--threads=256", "", "", 250, 256},
        {"--threads=257", "\"257\" is out of range for --threads (0 to 256)", ""},
        {"--threads=-1", "\"-1\" is out of range for --threads (0 to 256)", ""},
        {"--webp-quality=0", "\"0\" is out of range for --webp-quality (1 to 100)", ""},
        {"--avif-speed=11", "\"11\" is out of range for --avif-speed (0 to 10)", ""},
        {"--jxl-effort=10", "\"10\" is out of range for --jxl-effort (1 to 9)", ""},
        // The original options: 32 bits, as written; past them, the value used is named.
        {"--width=4294967295", "", "\"4294967295\" read as -1 for --width"},
        {"--width=99999999999", "", "\"99999999999\" read as 1215752191 for --width"},
        {"--width=-2147483648", "", ""},
        {"--width=$FFFFFFFF", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        const Parsed p = parse({"-i", "a.dng", c.parameter});
        EXPECT_EQ(p.cl.errorText, c.error);
        // A refused case has no settings to check, so only accepted cases go on to the notice and
        // the two fields.
        if (!c.error.empty()) continue;
        // Only the first notice is compared; a case with no warning expects it to be empty.
        EXPECT_EQ(p.cl.notices.empty() ? std::string() : p.cl.notices.front().warning, c.notice);
        EXPECT_EQ(p.s.advanced.maxMegapixels, c.megapixels);
        EXPECT_EQ(p.s.advanced.threads, c.threads);
    }
}

// In a profile a number out of range keeps the value before it, and the warning names that value.
TEST(OptionNumbers, AProfileKeepsTheValueBeforeAnOutOfRangeNumber)
{
    ConversionSettings s;
    settings::resetToDefaults(s, true);
    std::vector<cli::OptionNotice> notices;
    // The key is still handled and the call returns true, but the out-of-range 0 is not stored,
    // and the warning also names the value kept.
    EXPECT_TRUE(cli::applyProfileKey(s, "--max-megapixels", "0", &notices));
    EXPECT_EQ(s.advanced.maxMegapixels, 250);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].warning, "\"0\" is out of range for --max-megapixels (1 to 1000); 250 kept");
}
