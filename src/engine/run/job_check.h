// The check every front end runs before a conversion: the input and output folders, the output
// format and the settings a run cannot work with. It stops at the first problem and names it by
// a catalogue key, so the console and the desktop show the same words; when nothing is wrong it
// completes the job (resolved folders, format id, encoding) and loads the watermark font.
#pragma once

#include <string>
#include <string_view>

#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "settings/conversion_settings.h"

namespace platform {
class FontRegistry;
}

namespace engine {

// The limits of the checked settings, both ends allowed.
inline constexpr int kMinBrightness = -100;
inline constexpr int kMaxBrightness = 100;
inline constexpr int kMinContrast = -100;
inline constexpr int kMaxContrast = 100;
inline constexpr float kMinGamma = 0.01f;
inline constexpr float kMaxGamma = 9.99f;
inline constexpr int kMinJpegQuality = 1;
inline constexpr int kMaxJpegQuality = 100;

// The catalogue group of every refusal text below.
inline constexpr std::string_view kJobCheckGroup = "Check";

// The checks in the order they run. A front end that shows what it checks (the console's debug
// lines) shows everything before the failed step and stops there.
enum class JobStep {
    Input,          // the input file or folder
    Output,         // the output folder
    Conversion,     // the output extension is one of the output formats
    OutputDepth,    // the <EXT> BPP setting is one the format can write
    JpegQuality,    // only for "jpg"
    Width,          // only with resizing on
    Height,         // only with resizing on
    Brightness,     // only with colour correction on
    Contrast,       // only with colour correction on
    Gamma,          // only with colour correction on
    LensCorrection, // a `Lens Correction` value that names no correction
    WatermarkFont,  // only with a text watermark
    WatermarkImage, // only with an image watermark
    Done,           // every check passed
};

// What the job names: the run values a front end collects (any may be empty).
struct JobRequest {
    std::string input;           // a file (its last component has an extension) or a folder
    std::string outputFolder;    // empty: the input's folder
    std::string outputExtension; // empty: the first output format
    std::string workingFolder;   // relative folders are taken against it; ends in "/"
};

// The outcome: the first problem, or `step` Done with an empty key.
struct JobVerdict {
    JobStep step = JobStep::Done;
    std::string_view key; // in kJobCheckGroup; its text may hold "%s1%" for `value`
    std::string value;    // the offending value as the text shows it
    // The output folder as the request leaves it before it is made absolute: what the user
    // named, or the input's folder. Set once the input step has passed.
    std::string outputNamed;

    [[nodiscard]] bool passed() const { return step == JobStep::Done; }
};

// Checks the request against `s` and fills `job`: input file or folder, output folder (absolute,
// ending in "/"), extensions, format id and encoding. With a text watermark the font is loaded
// into its slot of `fonts`, where the worker finds it. `job` is complete only when the verdict
// passed.
[[nodiscard]] JobVerdict checkJob(const JobRequest& request, const settings::ConversionSettings& s,
                                  const FormatRegistry& registry, platform::FontRegistry& fonts,
                                  ConversionJob& job);

// True when `input` names a list of paths to be read as a stream rather than a file or a folder:
// "-" (standard input), an existing thing that is neither a folder nor a regular file (a pipe such
// as the /dev/fd/63 of "<(find ...)", a terminal), or anything below /dev/ or /proc/ that is not
// a folder (/dev/stdin, also when the shell redirected it from a file).
[[nodiscard]] bool isListStream(const std::string& input);

// True when the relative path `path` leads above the folder it is taken against: it starts with
// "..", or its "." and ".." components climb out ("./..", "a/../..").
[[nodiscard]] bool climbsOut(std::string_view path);

} // namespace engine
