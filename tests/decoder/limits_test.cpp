// What the helper refuses, and how: pictures whose headers promise more than the limits (before
// anything is decoded, quickly and in little memory), damaged decodes (failed, or kept when asked,
// and the same bytes on every run), files cut short in every load mode, inputs that are no files,
// a helper that cannot start, and every call its sandbox forbids.
#include "decoder/loading.h"
#include "engine/decode/decoder.h"
#include "engine/decode/decoder_protocol.h"
#include "engine/decode/loading.h"
#include "settings/vocabulary.h"
#include "support/cr3_fixture.h"
#include "support/engine_dng_fixture.h"
#include "support/engine_fixtures.h"
#include "support/filelist_fixtures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using engine::FailureKind;
using engine::decoder_protocol::SandboxTrial;
using filelist_fixtures::TempFolder;

engine::DecoderOptions isolated()
{
    engine::DecoderOptions options;
    options.helper = PIXELVANE_DECODER_HELPER;
    options.timeLimit = std::chrono::seconds(60);
    return options;
}

settings::InputSettings loadAs(settings::RawLoadAs code)
{
    settings::InputSettings in;
    in.rawLoadAs = code;
    return in;
}

settings::InputSettings loadAs(int code)
{
    return loadAs(settings::valueOfCode<settings::RawLoadAs>(code));
}

std::string dng(const TempFolder& dir, const std::string& name, fixtures::TestDngOptions options = {})
{
    const std::string path = dir / name;
    EXPECT_TRUE(fixtures::writeTestDng(path, options));
    return path;
}

std::string sample(const std::string& name)
{
    const std::string folder = engine_fixtures::samplesFolder("raw");
    if (folder.empty() || !fs::exists(folder + "/" + name)) return {};
    return folder + "/" + name;
}

// A JPEG of `width` x `height` with an end-of-image marker written into the middle of its
// entropy-coded data: libjpeg says "Corrupt JPEG data: premature end of data segment" and makes a
// picture with its lower part filled in.
std::string damagedJpeg(const TempFolder& dir, const std::string& name)
{
    engine::Bitmap picture(FreeImage_Allocate(96, 64, 24));
    for (unsigned y = 0; y < 64; ++y) {
        BYTE* line = FreeImage_GetScanLine(picture.get(), static_cast<int>(y));
        for (unsigned x = 0; x < 96 * 3; ++x)
            line[x] = static_cast<BYTE>((x * 7 + y * 13) & 0xFF);
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    EXPECT_TRUE(FreeImage_SaveToMemory(FIF_JPEG, picture.get(), memory, 90));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FreeImage_CloseMemory(memory);
    const std::size_t scan = bytes.find("\xFF\xDA");
    EXPECT_NE(scan, std::string::npos);
    const std::size_t middle = scan + (bytes.size() - scan) / 3;
    bytes[middle] = '\xFF';
    bytes[middle + 1] = '\xD9';
    return dir.write(name, bytes);
}

// The helper's peak resident memory so far, in MB (its own, not its children's).
long helperPeakMegabytes(pid_t helper)
{
    std::ifstream status("/proc/" + std::to_string(helper) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
    return -1;
}

// The processor time the helper has used so far, in seconds (its own, not its children's).
double helperCpuSeconds(pid_t helper)
{
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string line;
    std::getline(stat, line);
    // After the command's name in parentheses: state, then fields 4 to 13, then utime and stime.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Previews that claim 20,000 and 60,000 pixels a side (an uncompressed one and a JPEG, whose frame
// header claims it too) fail before any decoder runs, in every load mode: at once and in a few MB.
TEST(DecoderLimits, HostilePreviewHeadersFailBeforeDecoding)
{
    TempFolder dir;
    engine::IsolatedDecoder decoder(isolated());
    engine::Failure warm;
    EXPECT_TRUE(decoder.load(dng(dir, "good.dng"), loadAs(settings::RawLoadAs::Rgb24), &warm))
        << engine::describe(warm);
    const long before = helperPeakMegabytes(decoder.helperProcess());
    for (const int side : {20000, 60000}) {
        for (const bool jpeg : {true, false}) {
            const std::string path = dng(dir, std::to_string(side) + (jpeg ? "j.dng" : "r.dng"),
                                         {.width = 96,
                                          .height = 64,
                                          .previewLongSide = 64,
                                          .previewJpeg = jpeg,
                                          .previewClaimedWidth = side,
                                          .previewClaimedHeight = side});
            for (const settings::RawLoadAs code :
                 {settings::RawLoadAs::Auto, settings::RawLoadAs::Rgb24, settings::RawLoadAs::Rgb48Half,
                  settings::RawLoadAs::Rgb48, settings::RawLoadAs::Rgb24HalfSize}) {
                SCOPED_TRACE(path + " as " + std::to_string(settings::codeOf(code)));
                const double cpuBefore = helperCpuSeconds(decoder.helperProcess());
                engine::Failure why;
                EXPECT_FALSE(decoder.load(path, loadAs(code), &why));
                EXPECT_EQ(engine::describe(why),
                          "picture too large: " + std::to_string(side) + " x " + std::to_string(side));
                // The helper's own work, whatever else the machine does: a decode of that size
                // would take it many seconds.
                EXPECT_LT(helperCpuSeconds(decoder.helperProcess()) - cpuBefore, 1.0);
                // In this process too: nothing was decoded to find out.
                engine::Failure here;
                EXPECT_FALSE(decoder::loadImage(path, loadAs(code), &here));
                EXPECT_EQ(here.kind, FailureKind::PictureTooLarge);
            }
        }
    }
#ifndef UNDER_ASAN
    EXPECT_LT(helperPeakMegabytes(decoder.helperProcess()) - before, 8);
#endif
}

// The limit is the user's: a picture past `Max Megapixels` fails with its size, one within passes.
TEST(DecoderLimits, MaxMegapixelsIsTheUsersLimit)
{
    TempFolder dir;
    const std::string path = dng(dir, "a.dng", {.width = 96, .height = 64});
    engine::IsolatedDecoder decoder(isolated());
    engine::LoadLimits tight;
    tight.maxPixels = 96 * 64 - 1;
    engine::Failure why;
    EXPECT_FALSE(decoder.load(path, loadAs(settings::RawLoadAs::Rgb24), &why, tight));
    EXPECT_EQ(engine::describe(why), "picture too large: 96 x 64");
    tight.maxPixels = 96 * 64 + 8 * 96; // LibRaw's sensor data has a few rows more at most
    EXPECT_TRUE(decoder.load(path, loadAs(settings::RawLoadAs::Rgb24), &why, tight)) << engine::describe(why);

    settings::AdvancedSettings advanced;
    EXPECT_EQ(engine::loadLimits(advanced).maxPixels, 250000000u);
    advanced.maxMegapixels = 0; // nothing usable: the default
    EXPECT_EQ(engine::loadLimits(advanced).maxPixels, 250000000u);
    advanced.maxMegapixels = 5000; // never past 65,535 on a side
    EXPECT_EQ(engine::describe(engine::checkPictureSize(65536, 1, engine::loadLimits(advanced))),
              "picture too large: 65536 x 1");
}

// A decode the library calls damaged fails with the library's words; kept on request it converts,
// with the complaint; either way the same input gives the same picture every time.
TEST(DecoderDamage, DamagedDecodesFailUnlessKeptAndAreTheSameEveryTime)
{
    TempFolder dir;
    const std::string jpeg = damagedJpeg(dir, "broken.jpg");
    engine::IsolatedDecoder decoder(isolated());
    for (const settings::RawLoadAs code :
         {settings::RawLoadAs::Auto, settings::RawLoadAs::Rgb24, settings::RawLoadAs::Rgb48}) {
        SCOPED_TRACE(settings::codeOf(code));
        engine::Failure why;
        EXPECT_FALSE(decoder.load(jpeg, loadAs(code), &why));
        EXPECT_EQ(engine::describe(why), "damaged data: Corrupt JPEG data: premature end of data segment");

        engine::LoadLimits keep;
        keep.keepDamaged = true;
        engine::Failure kept[2];
        const engine::Bitmap first = decoder.load(jpeg, loadAs(code), &kept[0], keep);
        const engine::Bitmap second = decoder.load(jpeg, loadAs(code), &kept[1], keep);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(engine::describe(kept[0]), engine::describe(why));
        EXPECT_EQ(kept[1].kind, FailureKind::DamagedData);
        const unsigned line = FreeImage_GetLine(first.get());
        for (unsigned y = 0; y < FreeImage_GetHeight(first.get()); ++y)
            ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(first.get(), static_cast<int>(y)),
                                  FreeImage_GetScanLine(second.get(), static_cast<int>(y)), line),
                      0);
    }
}

// A DNG cut in half fails as truncated in Auto as it does in RGB 24-bit, and in every other mode;
// none makes a picture of what is missing.
TEST(DecoderDamage, DngCutInHalfFailsInEveryMode)
{
    TempFolder dir;
    std::vector<std::string> originals = {
        dng(dir, "fixture.dng", {.width = 600, .height = 400, .previewLongSide = 480}),
        dng(dir, "rgb.dng", {.width = 600, .height = 400, .previewLongSide = 480, .previewJpeg = false})};
    for (const char* name : {"Nikon_D500_AdobeDNG_600x400.dng", "Canon_EOS_6D_lossyDNG_1224x816.dng",
                             "Canon_EOS_550D_MagicLantern_colorchart.dng"})
        if (const std::string s = sample(name); !s.empty()) originals.push_back(s);
    engine::IsolatedDecoder decoder(isolated());
    for (const std::string& original : originals) {
        const std::string bytes = filelist_fixtures::readBytes(original);
        const std::string cut =
            dir.write("cut-" + fs::path(original).filename().string(), bytes.substr(0, bytes.size() / 2));
        for (const settings::RawLoadAs code : {settings::RawLoadAs::Auto, settings::RawLoadAs::Rgb24,
                                               settings::RawLoadAs::Rgb48Half, settings::RawLoadAs::Rgb48}) {
            SCOPED_TRACE(cut + " as " + std::to_string(settings::codeOf(code)));
            engine::Failure why;
            EXPECT_FALSE(decoder.load(cut, loadAs(code), &why));
            EXPECT_TRUE(why.kind == FailureKind::Truncated || why.kind == FailureKind::UnknownFormat ||
                        why.kind == FailureKind::DamagedData || why.kind == FailureKind::CorruptData)
                << engine::describe(why);
        }
        engine::Failure autoWhy, fullWhy;
        EXPECT_FALSE(decoder.load(cut, loadAs(settings::RawLoadAs::Auto), &autoWhy));
        EXPECT_FALSE(decoder.load(cut, loadAs(settings::RawLoadAs::Rgb24), &fullWhy));
        EXPECT_EQ(engine::describe(autoWhy), engine::describe(fullWhy)) << cut;
    }
}

// The first 128 KB of a recent body's CR3 (an interrupted copy) holds the whole moov box but none
// of the sensor data: every mode names the camera and says the file is cut short, never "unknown
// format". So does a cut inside the moov box, once LibRaw has read the camera's name.
TEST(DecoderDamage, CutCr3OfARecentBodyFailsAsTruncatedNamingTheCamera)
{
    TempFolder dir;
    engine::IsolatedDecoder decoder(isolated());
    for (const std::uint64_t cut : {std::uint64_t{128} << 10, std::uint64_t{4096}}) {
        for (const char* model : {"Canon EOS R5", "Canon EOS R6m2"}) {
            const std::string path = dir.path() + "/IMG_0001.CR3";
            ASSERT_TRUE(fixtures::writeTestCr3(path, {.model = model, .cut = cut}));
            ASSERT_EQ(fs::file_size(path), cut);
            for (const settings::RawLoadAs code :
                 {settings::RawLoadAs::Auto, settings::RawLoadAs::Rgb24, settings::RawLoadAs::Rgb48Half,
                  settings::RawLoadAs::Rgb48, settings::RawLoadAs::Rgb24HalfSize}) {
                SCOPED_TRACE(std::string(model) + ", " + std::to_string(cut) + " bytes, as " +
                             std::to_string(settings::codeOf(code)));
                engine::Failure why;
                EXPECT_FALSE(decoder.load(path, loadAs(code), &why));
                EXPECT_EQ(engine::describe(why), "truncated: " + std::string(model));
            }
        }
    }
}

// The program opens the input: a pipe or a folder fails at once, the helper is not bothered.
TEST(DecoderIsolation, InputsThatAreNoFilesFailAtOnce)
{
    TempFolder dir;
    const std::string pipe = dir / "pipe.dng";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(dir / "folder.dng");
    engine::IsolatedDecoder decoder(isolated());
    engine::Failure why;
    EXPECT_FALSE(decoder.load(pipe, loadAs(settings::RawLoadAs::Auto), &why));
    EXPECT_EQ(engine::describe(why), "cannot read: not a regular file");
    EXPECT_FALSE(decoder.load(dir / "folder.dng", loadAs(settings::RawLoadAs::Auto), &why));
    EXPECT_EQ(engine::describe(why), "cannot read: Is a directory");
    EXPECT_FALSE(decoder.load(dir / "gone.dng", loadAs(settings::RawLoadAs::Auto), &why));
    EXPECT_EQ(engine::describe(why), "cannot read: No such file or directory");
}

// No helper, no decoding: the file fails with the reason, nothing is decoded in the program.
TEST(DecoderIsolation, AHelperThatCannotStartFailsTheFile)
{
    TempFolder dir;
    const std::string good = dng(dir, "good.dng");
    engine::DecoderOptions missing = isolated();
    missing.helper = dir / "no-such-helper";
    engine::Failure why;
    EXPECT_FALSE(engine::makeDecoder(missing)->load(good, loadAs(settings::RawLoadAs::Auto), &why));
    EXPECT_EQ(engine::describe(why),
              "decoder could not start: " + missing.helper + ": No such file or directory");

    engine::DecoderOptions none = isolated();
    none.helper.clear();
    EXPECT_FALSE(engine::makeDecoder(none)->load(good, loadAs(settings::RawLoadAs::Auto), &why));
    EXPECT_EQ(why.kind, FailureKind::DecoderCouldNotStart);
}

// The sandbox: opening a file, making a socket or running a program kills the helper with SIGSYS;
// that file fails, and the next one decodes in a new helper.
TEST(DecoderSandbox, ForbiddenCallsKillTheHelperAndCostOneFile)
{
    TempFolder dir;
    const std::string good = dng(dir, "good.dng");
    engine::IsolatedDecoder decoder(isolated());
    for (const SandboxTrial trial : {SandboxTrial::Open, SandboxTrial::Socket, SandboxTrial::Exec}) {
        SCOPED_TRACE(static_cast<int>(trial));
        engine::Failure before;
        EXPECT_TRUE(decoder.load(good, loadAs(settings::RawLoadAs::Rgb24), &before))
            << engine::describe(before);
        EXPECT_EQ(engine::describe(decoder.trySandbox(good, trial)), "decoder crashed: SIGSYS");
        engine::Failure after;
        EXPECT_TRUE(decoder.load(good, loadAs(settings::RawLoadAs::Auto), &after)) << engine::describe(after);
    }
}

// Through the worker under a low file-size limit (ulimit -f), which once switched the isolation
// off: the files still decode in the helper, the damaged one fails alone, or converts and says so
// when damaged pictures are kept.
TEST(DecoderDamage, WorkerUnderAFileSizeLimitFailsTheDamagedFileAlone)
{
    TempFolder in, out;
    engine_fixtures::ConversionRun run(out.path());
    run.files = {{dng(in, "a.dng"), ""}, {damagedJpeg(in, "b.jpg"), ""}, {dng(in, "c.dng"), ""}};
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit low = original;
    low.rlim_cur = 64 << 20; // far below what the old design needed for its shared memory
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const int converted = run.convert();
    (void)setrlimit(RLIMIT_FSIZE, &original);
    EXPECT_EQ(converted, 2);
    {
        const std::vector<engine::FileOutcome> outcomes = run.progress.outcomes();
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_EQ(engine::describe(outcomes[1].failure),
                  "damaged data: Corrupt JPEG data: premature end of data segment");
    }

    run.settings.advanced.keepDamaged = true;
    run.files = {{run.files[1].path, ""}};
    EXPECT_EQ(run.convert(), 1);
    EXPECT_EQ(run.progress.outcomes().at(0).damage,
              "damaged data: Corrupt JPEG data: premature end of data segment");
}

} // namespace
