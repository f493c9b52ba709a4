/*
 * Builds the console help text from two fixed tables. The 38 base lines carry placeholders that
 * catalogue::formatText fills with the program name and a format: a seeded random input format on
 * the three example lines, and the first output format on the -c line. The added options are then
 * laid out in a fixed-width name column under their own heading. helpText joins both parts, ending
 * each line with "\n", and seeds the random picks from the steady clock; programName derives the
 * name those lines show from the start path.
 */
#include "cli/help_text.h"

#include "catalogue/message_catalogue.h"
#include "catalogue/product.h"
#include "settings/conversion_settings.h"

#include <chrono>
#include <random>

namespace cli {

namespace {

// %s1% is the program's name, %s2% a format: an input format on the example lines (a fresh pick
// for each), the first output format on the line with -c.
constexpr std::string_view kHelpLines[] = {
    " ",
    "Usage: %s1% -i <filename> [options]",
    " ",
    "  %s1% -i example.%s2%",
    "  %s1% -i /tmp/example.%s2%",
    "  %s1% -i /tmp/example.%s2% -o /tmp/converted",
    "  %s1% -i /tmp/filelist.txt",
    "  %s1% -i /tmp/ -o /tmp/converted --jpg-quality=95",
    "  %s1% -i /tmp/ -o /tmp/converted -c %s2% --jpg-quality=95",
    " ",
    "Options:",
    " ",
    "  -h, -?, --help            Display this help and exit",
    "  -i FILE, --input=FILE     Set input file/list/folder",
    "  -o PATH, --output=PATH    Set output folder",
    "  -c STR, --conversion=STR  Set output extension, STR = (jpg | bmp | ...)",
    " ",
    "Advanced options:",
    " ",
    "  --width=NUM               Set output image width",
    "  --height=NUM              Set output image height",
    "  --filename-mask=STR       Define output filename format",
    "  --flip-horizontal         Flip output image horizontally",
    "  --flip-vertical           Flip output image vertically",
    "  --brightness=NUM          Set output image brightness, NUM = -100..100",
    "  --contrast=NUM            Set output image contrast, NUM = -100..100",
    "  --gamma=NUM               Set output image gamma, NUM = 0.01..9.99",
    "  --invert                  Invert output image",
    "  --greyscale               Greyscale output image",
    "  --profile=FILE            Set configuration file with required settings",
    "    ...                     Refer documentation for all available options",
    " ",
    "Other options:",
    " ",
    "  -q, --quiet               Don't print status messages to stdout",
    "  -d, --debug               Print debug information to stdout",
    "  -p, --pause               Pause at exit",
    "  -v, --version             Display version information and exit",
};
// The options this program adds to the 38 lines above, one line each. Options that work only
// together with others say so in their description.
struct AddedOption {
    std::string_view name;
    std::string_view description;
};
// Printed in this order, one line per entry, after the three heading lines of addedHelpLines.
constexpr AddedOption kAddedOptions[] = {
    {"-i -", "Read the list of input files from standard input"},
    {"--threads=NUM", "Convert NUM files at once, 0 = one per processor"},
    {"--fast-downscale", "Faster RAW decode for outputs at most half the size"},
    {"--report=FILE", "Write a JSON Lines report of every file, - = stderr"},
    {"--skip-existing", "Keep up-to-date outputs instead of converting again"},
    {"--shard=K/N", "Convert only slice K of N of the list (or auto)"},
    {"--shard-count=NUM", "Slices for --shard=auto in a Kubernetes indexed Job"},
    {"--strict", "Refuse the job on unknown options or misread values"},
    {"--keep-damaged", "Keep pictures the decoder reports as damaged"},
    {"--max-megapixels=NUM", "Largest picture in megapixels (1-1000), default 250"},
    {"--follow-links", "Follow links to folders when reading a folder"},
    {"--icc", "Embed an sRGB ICC profile in JPEG outputs too"},
    {"--webp-quality=NUM", "WebP quality, 1 to 100"},
    {"--webp-lossless", "Write lossless WebP"},
    {"--avif-bpp=NUM", "AVIF bits per pixel, 0 = automatic"},
    {"--avif-quality=NUM", "AVIF quality, 0 to 100"},
    {"--avif-speed=NUM", "AVIF encoder speed, 0 (slowest) to 10"},
    {"--jxl-bpp=NUM", "JPEG XL bits per pixel, 0 = automatic"},
    {"--jxl-quality=NUM", "JPEG XL quality, 0 to 100"},
    {"--jxl-distance=NUM", "JPEG XL distance, 0 (lossless) to 25"},
    {"--jxl-effort=NUM", "JPEG XL encoder effort, 1 to 9"},
    {"--jxl-lossless", "Write lossless JPEG XL"},
    {"--sharpen=NUM", "Sharpen after a downscale, amount in percent"},
    {"--sharpen-radius=NUM", "Radius of the sharpening in output pixels"},
    {"--recipe=FILE", "One more output per input from the same decode"},
    {"--skip-unchanged", "Convert only inputs the output ledger lacks"},
    {"--watch", "Keep converting files as they arrive in the input"},
    {"--watch-poll=SEC", "With --watch: list the folder every SEC seconds"},
    {"--watch-settle=SEC", "With --watch: a file unchanged SEC s is complete"},
    {"--list-cameras", "List the supported camera models and exit"},
    {"-- FILE", "End the options: FILE is the input, even -x.dng"},
    {"--lens-correction=WHAT", "auto, or distortion,tca,vignetting from lensfun"},
};
// Width of the name column counted after the two leading spaces: "--watch" (7 characters) gets 19
// spaces of padding, so its description starts 28 characters into the line.
constexpr std::size_t kNameColumn = 26;

// Indices into kHelpLines: 3, 4 and 5 are the three "-i ...example.%s2%" lines, and 8 is the line
// with "-c %s2%".
constexpr std::size_t kFirstRandomFormatLine = 3;
constexpr std::size_t kLastRandomFormatLine = 5;
constexpr std::size_t kConversionLine = 8;

// Keeps the order and drops empty entries, so a pick by index can never land on an empty format.
std::vector<std::string> nonEmpty(const std::vector<std::string>& list)
{
    std::vector<std::string> out;
    for (const std::string& entry : list) {
        if (!entry.empty()) out.push_back(entry);
    }
    return out;
}

} // namespace

std::string programName(std::string_view startPath)
{
    std::string_view name = startPath;
    // Everything up to the last '/' is dropped; a path ending in '/' leaves an empty name.
    if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // Only a dot after the first character starts an extension: ".pv" stays a name.
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    // An empty start path or one ending in '/' falls back to the product's name.
    return name.empty() ? std::string(catalogue::kProductName) : std::string(name);
}

std::vector<std::string> helpLines(std::string_view name, const std::vector<std::string>& inputFormats,
                                   const std::vector<std::string>& outputFormats, std::uint32_t seed)
{
    const std::vector<std::string> inputs = nonEmpty(inputFormats);
    const std::vector<std::string> outputs = nonEmpty(outputFormats);
    // The same seed always gives the same sequence of picks, so equal arguments produce equal
    // lines.
    std::minstd_rand random(seed);

    std::vector<std::string> lines;
    lines.reserve(std::size(kHelpLines));
    for (std::size_t i = 0; i < std::size(kHelpLines); ++i) {
        std::string format;
        // Each of the three example lines draws its own format, so they may differ or repeat; with
        // no usable input format the value passed stays empty.
        if (i >= kFirstRandomFormatLine && i <= kLastRandomFormatLine && !inputs.empty()) {
            // The distribution's bounds are inclusive: with 4 formats it yields an index from 0 to
            // 3.
            format = inputs[std::uniform_int_distribution<std::size_t>(0, inputs.size() - 1)(random)];
        } else if (i == kConversionLine && !outputs.empty()) {
            // With no usable output format the value passed stays empty.
            format = outputs.front();
        }
        // Every line goes through formatText, including those without placeholders.
        lines.push_back(catalogue::formatText(kHelpLines[i], name, format));
    }
    return lines;
}

std::vector<std::string> addedHelpLines()
{
    // One space stands for an empty line, as in kHelpLines.
    std::vector<std::string> lines = {" ", "Further options:", " "};
    for (const AddedOption& option : kAddedOptions) {
        std::string line = "  " + std::string(option.name);
        // A name shorter than the column is padded to its width: "--max-megapixels=NUM" (20
        // characters) gets 6 spaces. A name of 26 characters or more gets a single space.
        line.append(option.name.size() < kNameColumn ? kNameColumn - option.name.size() : 1, ' ');
        lines.push_back(line + std::string(option.description));
    }
    return lines;
}

std::string helpText(std::string_view name)
{
    std::string text;
    // Any varying seed will do; the clock never fails where a random device might.
    const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (const std::string& line :
         helpLines(name, settings::inputFormatList(), settings::outputFormatList(), seed)) {
        text += line;
        text += '\n';
    }
    // The added lines always follow the 38 base lines.
    for (const std::string& line : addedHelpLines()) {
        text += line;
        text += '\n';
    }
    return text;
}

} // namespace cli
