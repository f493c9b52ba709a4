// The command-line options: how a parameter splits into name and value, the one table of
// options with the settings fields each writes, the value words of the coded options, and the
// option loop that applies a parameter list (and any profile it names) to the settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "settings/conversion_settings.h"

namespace cli {

// Something the option loop skipped or read differently from what was typed: an unknown option,
// a stray word, a number with junk after it, a word outside its option's list. Said on standard
// error as `warning`; under --strict printed as `error` (after "Error: ") and the job refused.
struct OptionNotice {
    std::string warning; // 'unknown option "--jpg-qualty=50" skipped'
    std::string error;   // 'unknown option "--jpg-qualty=50"'
};

// What the option loop leaves besides the settings: the run values of a console run.
struct CommandLine {
    std::string input;                 // -i / --input: file, list file or folder, as typed
    std::string outputFolder;          // -o / --output
    std::string outputExtension;       // -c / --conversion
    bool consoleRun = false;           // an input option was met: the batch is to run
    std::string runMarker;             // "DEBUG" after -d / --debug, else ""
    bool quiet = false;                // -q / --quiet
    bool pause = false;                // -p / --pause
    std::string errorText;             // empty, or the error that ended the loop
    std::string reportFile;            // --report=FILE: JSON Lines report of the run; "-" standard error
    bool skipExisting = false;         // --skip-existing: keep outputs that are up to date
    std::string shard;                 // --shard=K/N or auto: convert one slice of the list; "" for all
    std::string shardCount;            // --shard-count=N: the N of --shard=auto from JOB_COMPLETION_INDEX
    bool strict = false;               // --strict: what would be a warning refuses the job
    std::vector<OptionNotice> notices; // what the loop skipped or misread, in parameter order
    std::vector<std::string> recipes;  // --recipe=FILE (repeatable): one more output each
    bool skipUnchanged = false;        // --skip-unchanged: the output folder's ledger decides
    bool watch = false;                // --watch: convert what arrives in the input folder until stopped
    std::string watchPoll;             // --watch-poll=SECONDS: look by listing, every SECONDS
    std::string watchSettle;           // --watch-settle=SECONDS: unchanged this long counts as complete

    [[nodiscard]] bool debug() const { return runMarker == "DEBUG"; }
};

inline constexpr std::string_view kIncorrectParameters = "Incorrect number of parameters";
inline constexpr std::string_view kInvalidProfile = "Invalid profile file";
// The input that names standard input as a list of paths, one a line ("find ... | pixelvane -i -").
inline constexpr std::string_view kStandardInput = "-";

// The parameter trimmed of spaces; empty unless it starts with "-"; for "--" options only the
// part before the first "="; upper-cased. "--jpg-quality=95" gives "--JPG-QUALITY".
std::string optionName(std::string_view parameter);
// The parameter trimmed of spaces; for a "--" option holding "=", everything after the first "=".
std::string optionValue(std::string_view parameter);

// The word lists of the coded options; a word's code is its position in its list.
enum class Vocabulary {
    None,
    DdsPixelOrder,
    RawLoadMode,
    FrameChoice,
    ToneMapping,
    BmpCompression, // the five compression lists share their words when read (see wordCode)
    TgaCompression,
    ExrCompression,
    PngCompression,
    TiffCompression,
    ColorTable,
    ColorModel,
    Chroma,
    JpegSaveMode,
    RotationType,
    Unit,
    ResizeType,
    ResizeFilter,
    FontStyle,
    FontEffect,
    Alignment,
    Boundary,
    Position,
    SizeMode,
    Timestamp,
    FrameType,     // printout only
    WatermarkType, // printout only
};

// The code of `word` (any letter case, surrounding spaces ignored) in `vocabulary`; 0 for a word
// it does not hold. A compression option accepts the words of all five compression lists.
std::int32_t wordCode(Vocabulary vocabulary, std::string_view word);
// The upper-case word of `code` in `vocabulary` (a compression field uses its own format's list);
// empty when the code has no word.
std::string_view optionWord(Vocabulary vocabulary, std::int32_t code);

// The leading integer of `text`: blanks skipped, optional sign, then decimal digits, "$" and hex
// digits, or "%" and binary digits; stops at the first other character; no digits gives 0.
// Wraps to 32 bits like the fields it is stored in.
std::int32_t parseNumber(std::string_view text);
// `text` read as a decimal number (leading blanks and a sign allowed); 0 when it does not start
// with one.
using platform::parseReal;

// Applies one key of a profile's "CLI" group (key in any case, value already trimmed) to `s`.
// Returns false, changing nothing, when the key names no profile option. A value read differently
// from what it says ("9O" read as 9) adds a notice to `notices` when given.
bool applyProfileKey(settings::ConversionSettings& s, std::string_view key, std::string_view value,
                     std::vector<OptionNotice>* notices = nullptr);

// The names of every option that writes settings ("--JPG-QUALITY", ...), in table order.
std::vector<std::string_view> settingOptionNames();

// The option loop over all parameters: writes `s` and `cl`; the first failing option stores its
// error in `cl.errorText` and ends the loop. A --profile is applied where it stands. What is
// skipped (unknown options, bare words, keys of a profile) or read differently from what it says
// (a number with junk after it, a word outside its list, a value after a flag) is skipped or read
// as before and noted in `cl.notices`. "-i -" and "--input=-" name standard input; the long
// forms of the input and the output take any value after "=" as a path.
void runOptionLoop(const std::vector<std::string>& parameters, settings::ConversionSettings& s,
                   CommandLine& cl);

} // namespace cli
