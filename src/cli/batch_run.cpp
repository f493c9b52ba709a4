/*
 * Drives one console conversion run from its checks to its exit status. prepareBatch checks the
 * job, reads the recipes, picks the shard, tests the report path and locks the output folders;
 * each step prints its own refusal. runBatch then imports the input, cuts a shard's slice,
 * converts the files and names a BatchOutcome, which exitStatus maps to 0, 2 or 1. Printer sends
 * every line through one flushed stream, while JobEcho mirrors the job check in debug mode up to
 * the step it refused. A stop request is checked between phases and ends the run as Stopped.
 */
#include "cli/batch_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/batch_steps.h"
#include "cli/recipe_options.h"
#include "cli/run_report.h"
#include "cli/shard_option.h"
#include "engine/output/output_encoding.h"
#include "engine/run/job_check.h"
#include "engine/run/shard.h"
#include "filelist/file_list.h"
#include "platform/stop_request.h"
#include "platform/text.h"
#include "settings/vocabulary.h"

namespace cli {
namespace {

using settings::ConversionSettings;

std::string number(std::int64_t value)
{
    return std::to_string(value);
}

// Always prints exactly two decimals, so a gamma of 2.2 shows as "2.20" and 1 shows as "1.00".
std::string twoDecimals(float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

// Writes the run's lines to one stream. Quiet mode hides only status() lines; line() and error()
// always print, and debug() prints only in debug mode.
class Printer {
  public:
    Printer(std::ostream& out, bool quiet, bool debug) : m_out(out), m_quiet(quiet), m_debug(debug) {}

    void line(std::string_view text)
    {
        m_out << text << '\n';
        m_out.flush(); // the worker thread prints between our lines
    }
    void status(std::string_view text)
    {
        if (!m_quiet) line(text);
    }
    // Values are names and texts users typed: printed with their control characters escaped.
    void debug(std::string_view label, std::string_view value)
    {
        if (m_debug) {
            std::string text(label);
            text += platform::escapeControls(value);
            line(text);
        }
    }
    // Integer settings are shown in plain decimal; booleans passed here print as 1 or 0.
    void debug(std::string_view label, std::int64_t value) { debug(label, number(value)); }
    void error(std::string_view text)
    {
        // Error text is escaped as well, because refusals quote names and values taken from the
        // command line.
        std::string full = "Error: ";
        full += platform::escapeControls(text);
        line(full);
    }
    [[nodiscard]] bool isDebug() const { return m_debug; }

  private:
    std::ostream& m_out;
    bool m_quiet;
    bool m_debug;
};

// Only the options of the named input format are echoed; an input format outside this list echoes
// nothing.
void echoInputOptions(Printer& p, const settings::InputSettings& in, std::string_view format)
{
    if (format == "dds") {
        p.debug("DDS Load As: ", settings::wordOf(in.ddsLoadAs));
    } else if (format == "gif") {
        p.debug("GIF Frame Loading: ", settings::wordOf(in.gifFrameLoading));
    } else if (format == "ico") {
        p.debug("ICO Frame Loading: ", settings::wordOf(in.icoFrameLoading));
    } else if (format == "raw") {
        p.debug("RAW Load As: ", settings::wordOf(in.rawLoadAs));
        p.debug("RAW Header Size: ", in.rawHeaderSize);
        p.debug("RAW Image Width: ", in.rawImageWidth);
        p.debug("RAW Image Height: ", in.rawImageHeight);
        p.debug("RAW Tone Mapping: ", settings::wordOf(in.rawToneMapping));
    } else if (format == "tiff") {
        p.debug("TIFF Frame Loading: ", settings::wordOf(in.tiffFrameLoading));
    }
}

// Every extension gets a bit-depth line labelled by its upper-cased name, so "png" gives "PNG BPP:
// ". The other lines appear only for the formats listed, and "tif" and "tiff" share the TIFF
// lines.
void echoOutputOptions(Printer& p, const settings::OutputSettings& out, const std::string& extension)
{
    p.debug(platform::asciiUpper(extension) + " BPP: ", engine::bitDepthSetting(out, extension));
    if (extension == "bmp") {
        p.debug("BMP Compression: ", settings::wordOf(out.bmpCompression));
        p.debug("BMP Color Table: ", settings::wordOf(out.bmpColorTable));
    } else if (extension == "exr") {
        p.debug("EXR Compression: ", settings::wordOf(out.exrCompression));
    } else if (extension == "jpg") {
        p.debug("JPG Quality: ", out.jpgQuality);
        p.debug("JPG Chroma Subsampling: ", settings::wordOf(out.jpgChroma));
        p.debug("JPG Save As: ", settings::wordOf(out.jpgSaveAs));
        if (out.jpgIcc) p.debug("JPG ICC: ", 1); // only when asked: older runs print as before
    } else if (extension == "png") {
        p.debug("PNG Compression: ", settings::wordOf(out.pngCompression));
        p.debug("PNG Interlaced: ", out.pngInterlaced ? 1 : 0);
    } else if (extension == "tga") {
        p.debug("TGA Compression: ", settings::wordOf(out.tgaCompression));
    } else if (extension == "tiff" || extension == "tif") {
        p.debug("TIFF Compression: ", settings::wordOf(out.tiffCompression));
        p.debug("TIFF Color Model: ", settings::wordOf(out.tiffColorModel));
    } else if (extension == "webp") {
        p.debug("WEBP Quality: ", out.webpQuality);
        p.debug("WEBP Lossless: ", out.webpLossless ? 1 : 0);
    } else if (extension == "avif") {
        p.debug("AVIF Quality: ", out.avifQuality);
        p.debug("AVIF Speed: ", out.avifSpeed);
    } else if (extension == "jxl") {
        p.debug("JXL Quality: ", out.jxlQuality);
        p.debug("JXL Distance: ", std::to_string(out.jxlDistance));
        p.debug("JXL Effort: ", out.jxlEffort);
        p.debug("JXL Lossless: ", out.jxlLossless ? 1 : 0);
    }
}

// The debug echo of the checked job, shown up to the step the check stopped at. Each function
// returns false once that step has been reached, so the echo ends where the refusal stands.
class JobEcho {
  public:
    // Keeps only the step the check stopped at; a passed verdict's step never matches the steps
    // tested below, so the whole echo runs.
    JobEcho(Printer& p, const engine::JobVerdict& verdict) : m_p(p), m_stop(verdict.step) {}

    // False when the check stopped at `step`: nothing after it is shown.
    [[nodiscard]] bool reached(engine::JobStep step) const { return step != m_stop; }

    // transform, adjustment and watermark return false once their check step is the refused one,
    // so echoJob stops there. frame, placement and naming have no step of their own.
    bool transform(const settings::TransformSettings& t);
    bool adjustment(const settings::AdjustmentSettings& a);
    void frame(const settings::FrameSettings& f);
    bool watermark(const settings::WatermarkSettings& w);
    void placement(const settings::OverlayPlacement& p);
    void naming(const settings::AdvancedSettings& a);

  private:
    Printer& m_p;
    engine::JobStep m_stop;
};

bool JobEcho::transform(const settings::TransformSettings& t)
{
    if (t.doImageRotation) {
        m_p.debug("Image Rotation Type: ", settings::wordOf(t.imageRotationType));
        m_p.debug("Image Rotation: ", t.imageRotation);
        m_p.debug("Image Rotation Back Color: ", t.imageRotationBackColor.text());
    }
    if (t.doImageResize) {
        m_p.debug("Width: ", number(t.imageWidth) + " " + std::string(settings::wordOf(t.imageWidthUnit)));
        // The width line is printed before the test, so a job refused at Width still shows the
        // width it was refused for.
        if (!reached(engine::JobStep::Width)) return false;
        m_p.debug("Height: ", number(t.imageHeight) + " " + std::string(settings::wordOf(t.imageHeightUnit)));
        if (!reached(engine::JobStep::Height)) return false;
        m_p.debug("Keep Aspect Ratio: ", t.keepAspectRatio);
        m_p.debug("Image Resize Type: ", settings::wordOf(t.imageResizeType));
        m_p.debug("Image Resize Algorithm: ", settings::wordOf(t.imageResizeAlgorithm));
    }
    // The flips are shown whether or not resizing is on.
    m_p.debug("Flip Horizontal: ", t.doImageFlipHorizontal ? 1 : 0);
    m_p.debug("Flip Vertical: ", t.doImageFlipVertical ? 1 : 0);
    return true;
}

bool JobEcho::adjustment(const settings::AdjustmentSettings& a)
{
    if (a.doImageColorCorrection) {
        m_p.debug("Brightness: ", a.imageBrightness);
        if (!reached(engine::JobStep::Brightness)) return false;
        m_p.debug("Contrast: ", a.imageContrast);
        if (!reached(engine::JobStep::Contrast)) return false;
        // Shown before its range check refuses it: a value that was no number reads as 0.
        m_p.debug("Gamma: ", twoDecimals(a.imageGamma));
        if (!reached(engine::JobStep::Gamma)) return false;
        m_p.debug("Invert: ", a.imageInvert ? 1 : 0);
    }
    m_p.debug("Greyscale: ", a.doImageGreyscale ? 1 : 0);
    // The threshold value appears only when thresholding is on; the greyscale flag always appears.
    if (a.doImageThreshold) m_p.debug("Image Threshold: ", a.imageThreshold);
    return true;
}

void JobEcho::frame(const settings::FrameSettings& f)
{
    m_p.debug("Frame: ", settings::wordOf(f.doFrame));
    // Only a solid frame has side widths and colours to show.
    if (f.doFrame != settings::FrameKind::Solid) return;
    m_p.debug("Frame left: ", f.solidLeft);
    m_p.debug("Frame right: ", f.solidRight);
    m_p.debug("Frame top: ", f.solidTop);
    m_p.debug("Frame bottom: ", f.solidBottom);
    m_p.debug("Frame left color: ", f.solidLeftColor.text());
    m_p.debug("Frame right color: ", f.solidRightColor.text());
    m_p.debug("Frame top color: ", f.solidTopColor.text());
    m_p.debug("Frame bottom color: ", f.solidBottomColor.text());
    m_p.debug("Frame opacity: ", f.solidOpacity);
}

// Shared by the text and the image watermark, each of which passes its own placement.
void JobEcho::placement(const settings::OverlayPlacement& p)
{
    m_p.debug("Watermark boundary: ", settings::wordOf(p.boundary));
    m_p.debug("Watermark position: ", settings::wordOf(p.position));
    m_p.debug("Watermark offset (x/y): ", number(p.xOffset) + "/" + number(p.yOffset));
    m_p.debug("Watermark rotation: ", p.rotation);
    m_p.debug("Watermark size/mode: ", settings::wordOf(p.size));
}

bool JobEcho::watermark(const settings::WatermarkSettings& w)
{
    m_p.debug("Watermark: ", settings::wordOf(w.doWatermark));
    switch (w.doWatermark) {
    case settings::WatermarkKind::Text:
        m_p.debug("Watermark text: ", w.text);
        m_p.debug("Watermark font: ", w.font);
        m_p.debug("Watermark font size: ", w.fontSize);
        m_p.debug("Watermark font leading: ", w.fontLeading);
        m_p.debug("Watermark font color: ", w.fontColor.text());
        m_p.debug("Watermark font style: ", settings::wordOf(w.fontStyle));
        m_p.debug("Watermark font effect: ", settings::wordOf(w.fontEffect));
        m_p.debug("Watermark text antialiasing: ", w.textAntialiasing ? 1 : 0);
        m_p.debug("Watermark text alignment: ", settings::wordOf(w.textAlignment));
        m_p.debug("Watermark text padding: ", w.textPadding);
        m_p.debug("Watermark text opacity: ", w.textOpacity);
        m_p.debug("Watermark background color: ", w.backColor.text());
        m_p.debug("Watermark background opacity: ", w.backOpacity);
        placement(w.textPlacement);
        // The font step is tested after the whole text block, so a refused font still shows every
        // text-watermark line.
        return reached(engine::JobStep::WatermarkFont);
    case settings::WatermarkKind::Image:
        m_p.debug("Watermark image: ", w.image);
        m_p.debug("Watermark greyscale: ", w.imageGreyscale);
        m_p.debug("Watermark opacity: ", w.imageOpacity);
        placement(w.imagePlacement);
        return reached(engine::JobStep::WatermarkImage);
    // No watermark has no check step, so the echo goes on to the naming lines.
    case settings::WatermarkKind::None:
        break;
    }
    return true;
}

void JobEcho::naming(const settings::AdvancedSettings& a)
{
    m_p.debug("Filename Mask: ", a.filenameMask);
    m_p.debug("File Timestamp: ", settings::wordOf(a.fileTimestamp));
    // The custom pattern is shown only when the timestamp kind is Custom.
    if (a.fileTimestamp == settings::Timestamp::Custom) m_p.debug("Custom Timestamp: ", a.customTimestamp);
    m_p.debug("Keep Subfolders: ", a.keepSubfolders ? 1 : 0);
}

// Shows the checked job in debug mode, step by step, up to where the check stopped.
void echoJob(Printer& p, const engine::JobVerdict& verdict, const CommandLine& cl,
             const ConversionSettings& s, const engine::ConversionJob& job)
{
    using engine::JobStep;
    // The order of these lines follows the check's step order; each reached() test sits right
    // after the value of that step.
    JobEcho echo(p, verdict);
    p.debug("Input: ", cl.input);
    if (!echo.reached(JobStep::Input)) return;
    // Shows the output as the check resolved it (verdict.outputNamed), which can differ from the
    // folder typed on the command line.
    p.debug("Output: ", verdict.outputNamed);
    if (!echo.reached(JobStep::Output)) return;
    p.debug("Conversion: ", job.outputExtension);
    if (!echo.reached(JobStep::Conversion)) return;
    // Input options follow the job's input format, and output options follow its output extension.
    echoInputOptions(p, s.input, job.inputFormat);
    echoOutputOptions(p, s.output, job.outputExtension);
    // The depth and JPEG-quality steps are tested only after the whole format echo, so a refused
    // quality still shows all of the format's lines.
    if (!echo.reached(JobStep::OutputDepth) || !echo.reached(JobStep::JpegQuality)) return;
    if (!echo.transform(s.transform) || !echo.adjustment(s.adjustment)) return;
    echo.frame(s.frame);
    if (!echo.watermark(s.watermark)) return;
    echo.naming(s.advanced);
}

// The checked conversion of the job the command line names, in `resources`; its verdict.
const engine::JobVerdict& checkConversion(const CommandLine& cl, BatchContext& ctx, BatchResources& resources)
{
    // The request carries ctx.job in and the conversion settles it. The Conversion itself is kept
    // in resources, where runBatch later uses it to convert.
    const engine::ConversionRequest request{
        {cl.input, cl.outputFolder, cl.outputExtension, ctx.workingFolder},
        ctx.settings,
        ctx.registry,
        resources.fonts,
        ctx.progress,
        ctx.counters,
        ctx.job};
    resources.conversion = std::make_unique<engine::Conversion>(request);
    // From here on ctx.job is the checked job. The echo, the recipes, the shard checks and the
    // folder locks all read its output folder and extension.
    ctx.job = resources.conversion->job();
    // The verdict belongs to resources.conversion and stays valid only until that conversion is
    // reset or replaced.
    return resources.conversion->verdict();
}

// The job check with its debug echo; false after the refusal has been printed. The checked
// conversion waits in `resources` for its files.
bool prepareJob(const CommandLine& cl, BatchContext& ctx, Printer& p, BatchResources& resources)
{
    const engine::JobVerdict& verdict = checkConversion(cl, ctx, resources);
    echoJob(p, verdict, cl, ctx.settings, ctx.job);
    if (verdict.passed()) return true;
    // The refusal text comes from the job-check group under the verdict's key, with the verdict's
    // value filling "%s1%".
    p.error(catalogue::formatText(catalogue::lookupText(ctx.catalogue, engine::kJobCheckGroup, verdict.key),
                                  verdict.value));
    return false;
}

// The run's recipes, read over its settings and checked like its job; false after the refusal has
// been printed. What a recipe's keys skip or misread is warned about on standard error (--strict:
// refused).
bool prepareRecipes(const CommandLine& cl, BatchContext& ctx, Printer& p)
{
    // Without recipe options there is nothing to read, and ctx.recipes stays as it was.
    if (cl.recipes.empty()) return true;
    RecipeCheck check = readRecipes(cl.recipes, RecipeBase{ctx.settings, ctx.job, ctx.registry, ctx.catalogue,
                                                           cl.input, ctx.workingFolder});
    // --strict turns notices into a refusal only when reading itself succeeded. When there is a
    // read error, the notices are still printed as warnings, and then the error is printed.
    if (check.error.empty() && cl.strict && !check.notices.empty()) {
        for (const OptionNotice& notice : check.notices)
            p.line("Error: " + notice.error);
        return false;
    }
    for (const OptionNotice& notice : check.notices)
        ctx.err << "Warning: " << notice.warning << std::endl;
    if (!check.error.empty()) {
        p.error(check.error);
        return false;
    }
    for (const engine::OutputRecipe& recipe : check.recipes)
        p.debug("Recipe: ",
                recipe.source + " -> " + recipe.job.outputFolder + " (" + recipe.job.outputExtension + ")");
    // The recipes are stored only after every check passed, so a refused run leaves ctx.recipes
    // untouched.
    ctx.recipes = std::move(check.recipes);
    return true;
}

// The same refusal form as the job check, but keyed by a fixed name; the value fills "%s1%".
void refuse(Printer& p, const BatchContext& ctx, std::string_view key, std::string_view value)
{
    p.error(catalogue::formatText(catalogue::lookupText(ctx.catalogue, engine::kJobCheckGroup, key), value));
}

// The shard options, and a job whose numbering one shard cannot know (%n% in the mask or the
// watermark text); false after the refusal has been printed. One shard of one is the whole run
// and may number its files.
bool prepareShard(const CommandLine& cl, const BatchContext& ctx, Printer& p,
                  std::optional<engine::Shard>& shard)
{
    const ShardChoice choice = chooseShard(cl.shard, cl.shardCount);
    if (choice.refused()) {
        refuse(p, ctx, choice.key, choice.value);
        return false;
    }
    if (choice.shard && choice.shard->count > 1) {
        // The main job is tested first, then each recipe; the first setting that uses numbering is
        // named in the refusal.
        if (const std::string_view numbered = engine::numberedSetting(ctx.settings, ctx.job);
            !numbered.empty()) {
            refuse(p, ctx, "Shard numbering", numbered);
            return false;
        }
        for (const engine::OutputRecipe& recipe : ctx.recipes) {
            if (const std::string_view numbered = engine::numberedSetting(recipe.settings, recipe.job);
                !numbered.empty()) {
                refuse(p, ctx, "Shard numbering", numbered);
                return false;
            }
        }
    }
    // Assigned only after every test passed, so a refusal leaves `shard` as it was.
    shard = choice.shard;
    return true;
}

// Cuts the imported list down to the shard's slice. Every shard imports the whole list, so all
// of them see the same names and refuse alike; false after the refusal has been printed.
bool takeShardSlice(const engine::Shard& shard, BatchContext& ctx, Printer& p)
{
    // The full count is taken before the list is cut, for the debug line below.
    const std::size_t total = ctx.files.size();
    if (shard.count > 1) {
        // A file whose output name needs the numbering of the whole run is refused by name. Every
        // shard holds the whole list, so every shard refuses the same file.
        if (const auto name = engine::numberedFileName(ctx.settings.advanced, ctx.job, ctx.files.entries())) {
            refuse(p, ctx, "Shard numbered file", *name);
            return false;
        }
        for (const engine::OutputRecipe& recipe : ctx.recipes) {
            if (const auto name =
                    engine::numberedFileName(recipe.settings.advanced, recipe.job, ctx.files.entries())) {
                refuse(p, ctx, "Shard numbered file", *name);
                return false;
            }
        }
    }
    // Example: a slice with begin 0 and end 10 is printed as "files 1 to 10", because begin is
    // zero-based and end is exclusive.
    const engine::Slice slice = engine::shardSlice(total, shard);
    // Every shard has the whole list here, so each computes the paths the files before its slice
    // take, and names its own files as the whole run would.
    ctx.claimedBefore = ctx.recipes.empty()
                            ? engine::claimsOfFirst(ctx.settings.advanced, ctx.job, ctx.files.entries(),
                                                    slice.begin, ctx.counters)
                            : engine::claimsOfFirstOutputs(ctx.settings, ctx.job, ctx.recipes,
                                                           ctx.files.entries(), slice.begin, ctx.counters);
    // This must come after claimedBefore is computed, because that needs the files before the
    // slice, which the cut drops.
    ctx.files.keepRange(slice.begin, slice.end);
    if (p.isDebug()) {
        ctx.err << "Shard: " << shard.index << "/" << shard.count;
        // A shard left with nothing says so instead of printing an empty range.
        if (slice.size() == 0)
            ctx.err << ", no files of " << total << std::endl;
        else
            ctx.err << ", files " << slice.begin + 1 << " to " << slice.end << " of " << total << std::endl;
    }
    return true;
}

// Locks every folder the run writes (its own, each recipe's): exclusively, or shared by the shards
// of one job. False after the refusal naming the folder another job holds has been printed. A
// folder whose lock cannot be made at all (read-only) is left to the writes to fail.
bool lockOutputFolders(const BatchContext& ctx, const std::optional<engine::Shard>& shard, Printer& p,
                       std::vector<platform::FolderLock>& locks)
{
    // Each folder is listed once, the job's own first, so a folder that recipes share is locked
    // only once.
    std::vector<std::string> folders{ctx.job.outputFolder};
    for (const engine::OutputRecipe& recipe : ctx.recipes)
        if (std::find(folders.begin(), folders.end(), recipe.job.outputFolder) == folders.end())
            folders.push_back(recipe.job.outputFolder);
    // The shards of one split job share the folder lock; any other run takes it exclusively.
    const auto mode = shard && shard->count > 1 ? platform::FolderLock::Mode::Shared
                                                : platform::FolderLock::Mode::Exclusive;
    for (const std::string& folder : folders) {
        platform::FolderLock lock =
            platform::FolderLock::acquire(platform::outputFolderLockPath(folder), mode);
        if (lock.outcome() == platform::FolderLock::Outcome::Held) {
            std::string named = folder;
            // The holder's process number is added only when the lock reports one above zero.
            if (lock.holder() > 0) named += " (process " + std::to_string(lock.holder()) + ")";
            refuse(p, ctx, "Output folder in use", named);
            return false;
        }
        // Only locks actually taken are kept. They are stored in the caller's vector, so they live
        // as long as the run's resources.
        if (lock.held()) locks.push_back(std::move(lock));
    }
    return true;
}

} // namespace

// The order matters. Recipes are read over the checked job; shard numbering tests need the
// recipes; and the folders are locked last, so no lock is taken for a run refused earlier.
bool prepareBatch(const CommandLine& cl, BatchContext& ctx, BatchResources& resources,
                  std::optional<engine::Shard>& shard)
{
    Printer p(ctx.out, cl.quiet, cl.debug());
    if (!prepareJob(cl, ctx, p, resources)) return false;
    if (!prepareRecipes(cl, ctx, p)) return false;
    if (!prepareShard(cl, ctx, p, shard)) return false;
    if (!ctx.reportFile.empty()) {
        const std::string report = reportPath(ctx);
        if (const int problem = reportTargetProblem(report); problem != 0) {
            // The report path is tested before anything is converted; the refusal adds the
            // system's text for the error number that was returned.
            refuse(p, ctx, "Report file", report + ": " + std::strerror(problem));
            return false;
        }
    }
    return lockOutputFolders(ctx, shard, p, resources.locks);
}

// The old conversion is destroyed before the new one is built. A refusal here is always printed,
// even under --quiet, and has no debug echo.
bool renewConversion(const CommandLine& cl, BatchContext& ctx, BatchResources& resources)
{
    resources.conversion.reset();
    const engine::JobVerdict& verdict = checkConversion(cl, ctx, resources);
    if (verdict.passed()) return true;
    Printer(ctx.out, false, false)
        .error(catalogue::formatText(
            catalogue::lookupText(ctx.catalogue, engine::kJobCheckGroup, verdict.key), verdict.value));
    return false;
}

// 0 when every imported file converted, 2 when only some did, and 1 for every failure or stop.
int exitStatus(BatchOutcome outcome)
{
    switch (outcome) {
    case BatchOutcome::AllConverted:
        return 0;
    case BatchOutcome::SomeConverted:
        return 2;
    case BatchOutcome::Refused:
    case BatchOutcome::NothingImported:
    case BatchOutcome::NothingConverted:
    case BatchOutcome::Stopped:
        return 1;
    }
    // Reached only by a value outside the listed outcomes.
    return 1;
}

BatchOutcome runBatch(const CommandLine& cl, BatchContext& ctx)
{
    Printer p(ctx.out, cl.quiet, cl.debug());
    // Looks up interface texts in the run's catalogue; a missing key yields the catalogue's
    // no-string marker, not an empty line.
    const auto uiText = [&ctx](std::string_view group, std::string_view key) -> const std::string& {
        return catalogue::lookupText(ctx.catalogue, group, key);
    };
    BatchResources resources;
    // Held for the whole function, so a stop signal is noticed in every phase below.
    const platform::StopOnSignals stopOnSignals;
    // A stopped run prints the incomplete line even under --quiet and ends with status 1.
    const auto stopped = [&] {
        p.line(uiText("Msg", "Conversion is not complete"));
        return BatchOutcome::Stopped;
    };

    p.status(uiText("General", "Preparing"));
    std::optional<engine::Shard> shard;
    if (!prepareBatch(cl, ctx, resources, shard)) return BatchOutcome::Refused;
    // Stop requests are checked only between phases, so the phase already running ends first.
    if (platform::stopRequested()) return stopped();

    p.status(uiText("General", "Importing"));
    int imported = importInput(ctx);
    if (platform::stopRequested()) return stopped();
    // A shard counts its own slice from here on: its lines and exit status are its own. A slice
    // left empty (fewer files than shards) has nothing to do and ends as done.
    const bool emptySlice = shard && imported > 0 && engine::shardSlice(ctx.files.size(), *shard).size() == 0;
    // With nothing imported there is no slice to cut, and the run ends as NothingImported below.
    if (shard && imported > 0) {
        if (!takeShardSlice(*shard, ctx, p)) return BatchOutcome::Refused;
        // From here on, imported counts only this shard's files.
        imported = static_cast<int>(ctx.files.size());
    }
    p.status(catalogue::formatText(uiText("Msg", "Import complete"), number(imported)));
    // An empty slice passes with 0 imported instead of failing.
    if (imported == 0 && !emptySlice) {
        p.line(uiText("Msg", "Conversion is not complete"));
        p.line(uiText("Msg", "Empty input files"));
        return BatchOutcome::NothingImported;
    }

    p.status(uiText("General", "Converting"));
    // The conversion checked in prepareBatch, held in resources, now works through the imported
    // files.
    const int converted = convertFiles(ctx, resources, p.isDebug(), cl.quiet);
    if (platform::stopRequested()) return stopped();
    if (converted == 0 && !emptySlice) {
        p.line(uiText("Msg", "Conversion is not complete"));
        return BatchOutcome::NothingConverted;
    }
    p.status(uiText("Msg", "Conversion complete"));
    p.status(catalogue::formatText(uiText("Msg", "Files converted"), number(converted), number(imported)));
    // An empty slice has 0 converted out of 0 imported, so it ends as AllConverted with status 0.
    return converted == imported ? BatchOutcome::AllConverted : BatchOutcome::SomeConverted;
}

} // namespace cli
