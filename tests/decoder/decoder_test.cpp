// Decoding in the helper process: a file that crashes, hangs or exhausts the decoder fails alone
// and the next file decodes in a fresh helper; the picture that comes back through shared memory
// equals the in-process decode in every respect the pipeline reads; what the libraries print stays
// off standard output, and reaches standard error only in a debug run.
#include "decoder/loading.h"
#include "engine/decode/decoder.h"
#include "engine/decode/decoder_protocol.h"
#include "engine/decode/loading.h"
#include "settings/vocabulary.h"
#include "support/engine_dng_fixture.h"
#include "support/engine_fixtures.h"
#include "support/filelist_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>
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
using engine_fixtures::ConversionRun;
using filelist_fixtures::TempFolder;

// The worker runs of this program start the helper that was just built.
const bool g_helperNamed = [] { return setenv("PIXELVANE_DECODER", PIXELVANE_DECODER_HELPER, 1) == 0; }();

// A generous limit for good files; a test of a hang gives it a short one (setTimeLimit).
engine::DecoderOptions isolated()
{
    engine::DecoderOptions options;
    options.helper = PIXELVANE_DECODER_HELPER;
    options.timeLimit = std::chrono::seconds(60);
    return options;
}

std::string sample(const std::string& name)
{
    const std::string folder = engine_fixtures::samplesFolder("raw");
    if (folder.empty() || !fs::exists(folder + "/" + name)) return {};
    return folder + "/" + name;
}

// Waits until the thread `tid` of this process sits in poll(), as the decoder does while it waits
// for the helper's reply; false when it has not after a minute (or the kernel does not say).
bool waitUntilInPoll(const std::atomic<pid_t>& tid)
{
    for (int tries = 0; tries < 60000; ++tries) {
        if (tid != 0) {
            // The number of the call the thread is blocked in, or "running".
            std::ifstream state("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
            if (!state) return false;
            long call = -1;
            if (state >> call) {
#ifdef SYS_poll
                if (call == SYS_poll) return true;
#endif
                if (call == SYS_ppoll) return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The scanner NEF with its compression field zeroed: LibRaw corrupts its heap on it.
std::string corruptNef(const TempFolder& dir)
{
    const std::string original = sample("Nikon_COOLSCAN_IV_ED_scanner.nef");
    if (original.empty()) return {};
    std::string bytes = filelist_fixtures::readBytes(original);
    if (bytes.size() <= 66) return {};
    bytes[66] = 0;
    return dir.write("broken.nef", bytes);
}

std::string smallDng(const TempFolder& dir, const std::string& name, fixtures::TestDngOptions options = {})
{
    const std::string path = dir / name;
    EXPECT_TRUE(fixtures::writeTestDng(path, options));
    return path;
}

// A FIFO nobody writes to: a decoder reading it would wait without end.
std::string fifo(const TempFolder& dir)
{
    const std::string path = dir / "hang.dng";
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
}

using engine::decoder_protocol::SandboxTrial;

// How a helper killed by `sig` is reported. Under AddressSanitizer the helper reports a
// segmentation fault or heap corruption itself, and that report, which reads the process's memory
// map, is ended by the helper's sandbox: SIGSYS.
std::string crashDetail(int sig)
{
#ifdef UNDER_ASAN
    if (sig == SIGSEGV || sig == SIGABRT) return "SIGSYS";
#endif
    return std::string("SIG") + sigabbrev_np(sig);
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

// Everything of a bitmap that the pipeline and the encoders read, as text, so that a mismatch
// names itself.
std::map<std::string, std::string> describe(FIBITMAP* b)
{
    std::map<std::string, std::string> d;
    d["type"] = std::to_string(FreeImage_GetImageType(b));
    d["size"] = std::to_string(FreeImage_GetWidth(b)) + "x" + std::to_string(FreeImage_GetHeight(b)) + "x" +
                std::to_string(FreeImage_GetBPP(b)) + " pitch " + std::to_string(FreeImage_GetPitch(b));
    d["masks"] = std::to_string(FreeImage_GetRedMask(b)) + " " + std::to_string(FreeImage_GetGreenMask(b)) +
                 " " + std::to_string(FreeImage_GetBlueMask(b));
    d["dpm"] =
        std::to_string(FreeImage_GetDotsPerMeterX(b)) + " " + std::to_string(FreeImage_GetDotsPerMeterY(b));
    d["colour type"] = std::to_string(FreeImage_GetColorType(b));
    const RGBQUAD* palette = FreeImage_GetPalette(b);
    if (palette) d["palette"].assign(reinterpret_cast<const char*>(palette), FreeImage_GetColorsUsed(b) * 4);
    d["transparency"] =
        std::to_string(FreeImage_IsTransparent(b)) + " " + std::to_string(FreeImage_GetTransparencyCount(b));
    RGBQUAD bk{};
    d["background"] =
        std::to_string(FreeImage_HasBackgroundColor(b) && FreeImage_GetBackgroundColor(b, &bk)) + " " +
        std::to_string(bk.rgbRed) + std::to_string(bk.rgbGreen) + std::to_string(bk.rgbBlue);
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(b);
    d["icc"] = std::to_string(icc->flags) + " " +
               (icc->data ? std::string(static_cast<const char*>(icc->data), icc->size) : std::string());
    std::string pixels;
    const unsigned line = FreeImage_GetLine(b);
    for (unsigned y = 0; y < FreeImage_GetHeight(b); ++y)
        pixels.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(b, static_cast<int>(y))), line);
    d["pixels"] = std::to_string(std::hash<std::string>{}(pixels));
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
        FITAG* tag = nullptr;
        FIMETADATA* walk = FreeImage_FindFirstMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), b, &tag);
        if (!walk) continue;
        do {
            std::string& v = d["tag " + std::to_string(model) + " " + FreeImage_GetTagKey(tag)];
            v = std::to_string(FreeImage_GetTagID(tag)) + " " + std::to_string(FreeImage_GetTagType(tag)) +
                " " + std::to_string(FreeImage_GetTagCount(tag)) + " ";
            if (FreeImage_GetTagValue(tag))
                v.append(static_cast<const char*>(FreeImage_GetTagValue(tag)), FreeImage_GetTagLength(tag));
            if (FreeImage_GetTagDescription(tag)) v += std::string(" / ") + FreeImage_GetTagDescription(tag);
        } while (FreeImage_FindNextMetadata(walk, &tag));
        FreeImage_FindCloseMetadata(walk);
    }
    FIBITMAP* thumbnail = FreeImage_GetThumbnail(b);
    if (thumbnail) {
        for (const auto& [key, value] : describe(thumbnail))
            d["thumbnail " + key] = value;
    }
    return d;
}

void expectSameDecode(const std::string& path, settings::RawLoadAs code, engine::Decoder& decoder)
{
    SCOPED_TRACE(path + " as " + std::to_string(settings::codeOf(code)));
    engine::Failure here, there;
    const engine::Bitmap inProcess = decoder::loadImage(path, loadAs(code), &here);
    const engine::Bitmap helped = decoder.load(path, loadAs(code), &there);
    EXPECT_EQ(engine::describe(here), engine::describe(there));
    ASSERT_EQ(!inProcess, !helped);
    if (!inProcess) return;
    const auto expected = describe(inProcess.get());
    const auto actual = describe(helped.get());
    EXPECT_EQ(expected.size(), actual.size());
    for (const auto& [key, value] : expected) {
        const auto it = actual.find(key);
        if (it == actual.end()) {
            ADD_FAILURE() << "missing " << key;
        } else {
            EXPECT_TRUE(it->second == value) << key << " differs";
        }
    }
}

// A NEF with a changed Compression tag overflowed a heap block in LibRaw 0.20's preview unpacking
// and killed the helper; LibRaw 0.22 reads it without a crash. It fails or converts alone, and the
// files around it convert.
TEST(DecoderIsolation, CorruptNefBetweenGoodFilesFailsAloneAndTheBatchGoesOn)
{
    TempFolder in, out;
    const std::string broken = corruptNef(in);
    if (broken.empty()) GTEST_SKIP() << "no RAW samples";
    ConversionRun run(out.path());
    run.files = {{smallDng(in, "a.dng"), ""}, {broken, ""}, {smallDng(in, "c.dng"), ""}};
    EXPECT_GE(run.convert(), 2);
    EXPECT_TRUE(fs::is_regular_file(out / "a.jpg"));
    EXPECT_TRUE(fs::is_regular_file(out / "c.jpg"));

    engine::IsolatedDecoder decoder(isolated());
    for (const settings::RawLoadAs mode : {settings::RawLoadAs::Auto, settings::RawLoadAs::Rgb24}) {
        engine::Failure why;
        (void)decoder.load(broken, loadAs(mode), &why);
        EXPECT_NE(why.kind, FailureKind::DecoderCrashed) << engine::describe(why);
    }
}

// Without samples: the helper dies in the middle of a file (killed while it hangs on it).
TEST(DecoderIsolation, HelperKilledMidFileFailsThatFileAndTheNextOneDecodesInANewHelper)
{
    if (!std::ifstream("/proc/self/syscall"))
        GTEST_SKIP() << "the kernel does not say which call a thread is in";
    TempFolder dir;
    const std::string good = smallDng(dir, "good.dng");
    engine::IsolatedDecoder decoder(isolated());

    engine::Failure first;
    EXPECT_TRUE(decoder.load(good, loadAs(settings::RawLoadAs::Rgb24), &first)) << engine::describe(first);
    const pid_t helper = decoder.helperProcess();
    ASSERT_GT(helper, 0);

    for (const int sig : {SIGSEGV, SIGABRT, SIGKILL}) {
        const pid_t hanging = decoder.helperProcess();
        std::atomic<pid_t> asking{0};
        auto hang = std::async(std::launch::async, [&] {
            asking = gettid();
            return decoder.trySandbox(good, SandboxTrial::Hang);
        });
        // Killed once the request is with the helper: the decoder waits for its reply.
        ASSERT_TRUE(waitUntilInPoll(asking)) << "the decoder never waited for the helper";
        kill(hanging, sig);
        const engine::Failure why = hang.get();
        EXPECT_EQ(why.kind, FailureKind::DecoderCrashed);
        EXPECT_EQ(why.detail, sig == SIGABRT ? std::string("SIGABRT") : crashDetail(sig));
        EXPECT_EQ(decoder.helperProcess(), 0); // reaped

        engine::Failure next;
        EXPECT_TRUE(decoder.load(good, loadAs(settings::RawLoadAs::Rgb24), &next)) << engine::describe(next);
        EXPECT_GT(decoder.helperProcess(), 0);
        EXPECT_NE(decoder.helperProcess(), helper);
    }
}

TEST(DecoderIsolation, HangPastTheTimeLimitCostsThatFileOnly)
{
    // The hang gets a short limit of its own, the good file after it a generous one.
    TempFolder dir;
    engine::IsolatedDecoder decoder(isolated());
    decoder.setTimeLimit(std::chrono::milliseconds(700));
    const auto start = std::chrono::steady_clock::now();
    const engine::Failure why = decoder.trySandbox(smallDng(dir, "hang.dng"), SandboxTrial::Hang);
    EXPECT_EQ(why.kind, FailureKind::DecoderTimedOut);
    EXPECT_EQ(engine::describe(why), "decoder timed out: longer than 0.7 s");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_EQ(decoder.helperProcess(), 0);

    decoder.setTimeLimit(std::chrono::seconds(60));
    engine::Failure next;
    EXPECT_TRUE(decoder.load(smallDng(dir, "good.dng"), loadAs(settings::RawLoadAs::Auto), &next))
        << engine::describe(next);
}

// The worker decodes through the helper: a junk file fails, the files around it convert upright.
TEST(DecoderIsolation, WorkerRunsThroughTheIsolatedDecoder)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    run.files = {{smallDng(in, "a.dng"), ""},
                 {in.write("junk.dng", "not a picture"), ""},
                 {smallDng(in, "c.dng"), ""}};
    EXPECT_EQ(run.convert(), 2);
    EXPECT_TRUE(engine_fixtures::showsUprightPatches(engine_fixtures::decodeFile(out / "c.jpg").get()));
}

TEST(DecoderIsolation, MemoryBlowUpFailsTheFileAsOutOfMemory)
{
#ifdef UNDER_ASAN
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#else
    TempFolder dir;
    const std::string big = smallDng(dir, "big.dng", {.width = 4000, .height = 3000});
    engine::DecoderOptions options = isolated();
    options.addressSpaceLimit = std::uint64_t{160} << 20; // the libraries fit, a 12 MP decode does not
    engine::IsolatedDecoder decoder(options);
    engine::Failure why;
    EXPECT_FALSE(decoder.load(big, loadAs(settings::RawLoadAs::Rgb48), &why));
    EXPECT_EQ(why.kind, FailureKind::OutOfMemory) << engine::describe(why);

    engine::Failure next; // the helper is still (or again) usable for a file that fits
    EXPECT_TRUE(decoder.load(smallDng(dir, "small.dng"), loadAs(settings::RawLoadAs::Rgb24), &next))
        << engine::describe(next);
#endif
}

TEST(DecoderIsolation, PicturesEqualTheInProcessDecode)
{
    TempFolder dir;
    engine::IsolatedDecoder decoder(isolated());
    // Without samples: a synthetic DNG in every RAW mode (24-bit, 48-bit, half size, the previews),
    // and raw pixel import at 8 bits (a palette) and 16 bits (5-6-5 masks).
    const std::string jpegPreview =
        smallDng(dir, "p.dng", {.width = 96, .height = 64, .orientation = 6, .previewLongSide = 96});
    const std::string rgbPreview =
        smallDng(dir, "q.dng", {.width = 96, .height = 64, .previewLongSide = 96, .previewJpeg = false});
    for (const settings::RawLoadAs code : {settings::RawLoadAs::Auto, settings::RawLoadAs::Rgb24,
                                           settings::RawLoadAs::Rgb48Half, settings::RawLoadAs::Rgb48}) {
        expectSameDecode(jpegPreview, code, decoder);
        expectSameDecode(rgbPreview, code, decoder);
    }
    std::string bytes(10000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    const std::string headerless = dir.write("pixels.raw", bytes);
    expectSameDecode(headerless, settings::RawLoadAs::RawBits8, decoder);
    expectSameDecode(headerless, settings::RawLoadAs::RawBits16, decoder);
    expectSameDecode(dir.write("junk.nef", "junk"), settings::RawLoadAs::Auto, decoder);
    // The reasons the decoders give in words (a file cut short) come across as they are.
    const std::string whole = filelist_fixtures::readBytes(
        smallDng(dir, "whole.dng", {.width = 600, .height = 400, .previewLongSide = 0}));
    const std::string cut = dir.write("cut.dng", whole.substr(0, whole.size() / 2));
    expectSameDecode(cut, settings::RawLoadAs::Rgb24, decoder);

    const std::string folder = engine_fixtures::samplesFolder("raw");
    if (folder.empty()) GTEST_SKIP() << "no RAW samples";
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tsv") continue;
        for (const settings::RawLoadAs code : {settings::RawLoadAs::Auto, settings::RawLoadAs::Rgb48})
            expectSameDecode(entry.path().string(), code, decoder);
        const std::string bytes = filelist_fixtures::readBytes(entry.path().string());
        const std::string half =
            dir.write("half" + entry.path().extension().string(), bytes.substr(0, bytes.size() / 2));
        expectSameDecode(half, settings::RawLoadAs::Rgb24, decoder);
    }
}

// Pixels in shared memory belong to their bitmap: while it lives, the next picture goes elsewhere;
// once it is freed, its memory carries the next picture; copies FreeImage makes have their own.
TEST(DecoderIsolation, SharedPixelsLiveAsLongAsTheirBitmap)
{
    TempFolder dir;
    const std::string a = smallDng(dir, "a.dng");
    const std::string b = smallDng(dir, "b.dng", {.width = 64, .height = 96});
    auto decoder = std::make_unique<engine::IsolatedDecoder>(isolated());
    engine::Failure why;
    engine::Bitmap first = decoder->load(a, loadAs(settings::RawLoadAs::Rgb24), &why);
    ASSERT_TRUE(first) << engine::describe(why);
    const auto pixelsOf = [](FIBITMAP* image) {
        return std::string(reinterpret_cast<const char*>(FreeImage_GetBits(image)),
                           FreeImage_GetPitch(image) * FreeImage_GetHeight(image));
    };
    const std::string firstPixels = pixelsOf(first.get());
    engine::Bitmap copy(FreeImage_Clone(first.get()));
    ASSERT_TRUE(copy);
    EXPECT_NE(FreeImage_GetBits(copy.get()), FreeImage_GetBits(first.get()));

    engine::Bitmap second = decoder->load(b, loadAs(settings::RawLoadAs::Rgb24), &why);
    ASSERT_TRUE(second) << engine::describe(why);
    EXPECT_NE(FreeImage_GetBits(second.get()), FreeImage_GetBits(first.get()));
    EXPECT_EQ(pixelsOf(first.get()), firstPixels); // untouched by the second picture
    BYTE* reused = FreeImage_GetBits(first.get());
    first.reset();
    EXPECT_EQ(pixelsOf(copy.get()), firstPixels);

    engine::Bitmap third = decoder->load(a, loadAs(settings::RawLoadAs::Rgb24), &why);
    ASSERT_TRUE(third) << engine::describe(why);
    EXPECT_EQ(FreeImage_GetBits(third.get()), reused);
    EXPECT_EQ(pixelsOf(third.get()), firstPixels);
    EXPECT_TRUE(engine_fixtures::showsUprightPatches(second.get()));

    // A picture may outlive its decoder.
    decoder.reset();
    EXPECT_EQ(pixelsOf(third.get()), firstPixels);
}

// The helper's answer is checked before anything in it is believed, and the slot goes back
// exactly once whatever happens.
TEST(DecoderIsolation, DamagedDescriptionsAreRefused)
{
    namespace protocol = engine::decoder_protocol;
    TempFolder dir;
    const engine::Bitmap picture = decoder::loadImage(smallDng(dir, "a.dng", {.previewLongSide = 96}),
                                                      loadAs(settings::RawLoadAs::Auto));
    ASSERT_TRUE(picture);
    engine::Failure why;
    const protocol::Prepared prepared = protocol::preparePicture(picture.get(), why);
    ASSERT_FALSE(prepared.description.empty()) << engine::describe(why);
    const protocol::Reply reply = prepared.reply;
    const std::size_t size = protocol::pageRound(reply.room());
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    protocol::writePicture(picture.get(), prepared, memory);

    int givenBack = 0;
    auto read = [&](const protocol::Reply& r, engine::Failure& failure) {
        return protocol::readPicture(memory, size, r, engine::PixelLease([&givenBack] { ++givenBack; }),
                                     failure);
    };
    struct Case {
        const char* what;
        std::uint64_t describedSize;
        std::uint64_t pixelBytes;
    };
    const Case cases[] = {
        {"cut short", reply.describedSize / 2, reply.pixelBytes},
        {"one byte short", reply.describedSize - 1, reply.pixelBytes},
        {"past the slot", reply.describedSize + size, reply.pixelBytes},
        {"other pixel size", reply.describedSize, reply.pixelBytes - 4},
    };
    int calls = 0;
    for (const Case& c : cases) {
        protocol::Reply damaged = reply;
        damaged.describedSize = c.describedSize;
        damaged.pixelBytes = c.pixelBytes;
        engine::Failure failure;
        EXPECT_FALSE(read(damaged, failure)) << c.what;
        EXPECT_EQ(failure.kind, FailureKind::DecoderCrashed) << c.what;
        EXPECT_EQ(givenBack, ++calls) << c.what;
    }
    // Every byte of the description changed in turn: refused or accepted, never a crash.
    char* described = static_cast<char*>(memory) + reply.describedAt;
    for (std::uint64_t i = 0; i < reply.describedSize; ++i) {
        described[i] = static_cast<char>(~described[i]);
        engine::Failure failure;
        (void)read(reply, failure); // freed at once
        EXPECT_EQ(givenBack, ++calls) << "byte " << i;
        described[i] = static_cast<char>(~described[i]);
    }
    engine::Failure failure;
    engine::Bitmap good = read(reply, failure);
    ASSERT_TRUE(good) << engine::describe(failure);
    EXPECT_EQ(describe(good.get()), describe(picture.get()));
    good.reset();
    EXPECT_EQ(givenBack, ++calls);
    munmap(memory, size);
}

// A bit-flipped lossy DNG makes the JPEG library inside LibRaw print "Corrupt JPEG data".
TEST(DecoderIsolation, LibraryMessagesReachStandardErrorOnlyInDebugMode)
{
    const std::string original = sample("LG_H815_lossyDNG_600x338.dng");
    if (original.empty()) GTEST_SKIP() << "no RAW samples";
    TempFolder dir;
    std::string bytes = filelist_fixtures::readBytes(original);
    bytes[50000] = static_cast<char>(bytes[50000] ^ 0xFF);
    const std::string flipped = dir.write("flipped.dng", bytes);

    for (const bool debug : {false, true}) {
        engine::DecoderOptions options = isolated();
        options.debug = debug;
        engine::IsolatedDecoder decoder(options);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        (void)decoder.load(flipped, loadAs(settings::RawLoadAs::Rgb24), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err.find("Corrupt JPEG data") != std::string::npos, debug) << err;
    }
}

} // namespace

namespace {

// A DNG cut in the middle of its sensor data, as an interrupted copy leaves it.
std::string truncatedDng(const TempFolder& dir)
{
    const std::string whole = smallDng(dir, "whole.dng", {.width = 320, .height = 240});
    std::string bytes = filelist_fixtures::readBytes(whole);
    bytes.resize(bytes.size() / 2);
    return dir.write("cut.dng", bytes);
}

} // namespace

TEST(ThumbnailRequest, TravelsAsItsOwnKindAndRefusesSidesOutOfRange)
{
    namespace protocol = engine::decoder_protocol;
    protocol::Request asked{"/photos/a.dng", {}, {}, false};
    asked.kind = protocol::RequestKind::Thumbnail;
    asked.thumbnailSide = 256;
    protocol::Request read;
    ASSERT_TRUE(protocol::decodeRequest(protocol::encodeRequest(asked), read));
    EXPECT_EQ(read.kind, protocol::RequestKind::Thumbnail);
    EXPECT_EQ(read.thumbnailSide, 256U);
    // A plain decode stays one.
    ASSERT_TRUE(
        protocol::decodeRequest(protocol::encodeRequest(protocol::Request{"/a.dng", {}, {}, false}), read));
    EXPECT_EQ(read.kind, protocol::RequestKind::Decode);
    for (std::uint32_t side : {0U, 15U, 1025U, 1U << 31}) {
        asked.thumbnailSide = side;
        EXPECT_FALSE(protocol::decodeRequest(protocol::encodeRequest(asked), read)) << side;
    }
    std::string unknownKind = protocol::encodeRequest(asked);
    unknownKind[unknownKind.size() - 5] = 7;
    EXPECT_FALSE(protocol::decodeRequest(unknownKind, read));
}

// The helper makes the thumbnail from the embedded preview when that is a fair stand-in, else from
// a half-size decode; either way upright, 8-bit, within the side asked for and never enlarged.
TEST(ThumbnailRequest, PreviewElseHalfSizeDecodeScaledToTheSideAsked)
{
    const TempFolder dir;
    struct Case {
        const char* name;
        fixtures::TestDngOptions dng;
        unsigned side;
        unsigned width, height;
    };
    const Case cases[] = {
        {"full-size preview", {.width = 640, .height = 480, .previewLongSide = 640}, 256, 256, 192},
        {"no preview", {.width = 640, .height = 480}, 256, 256, 192},
        {"small preview", {.width = 640, .height = 480, .previewLongSide = 160}, 128, 128, 96},
        {"turned", {.width = 480, .height = 640, .orientation = 6, .previewLongSide = 640}, 256, 192, 256},
        {"smaller than asked", {.width = 96, .height = 64}, 256, 48, 32}, // the half-size decode
    };
    engine::IsolatedDecoder decoder(isolated());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = smallDng(dir, std::string(c.name) + ".dng", c.dng);
        engine::Failure why;
        const engine::Bitmap thumb = decoder.loadThumbnail(path, c.side, {}, &why);
        ASSERT_TRUE(thumb) << engine::describe(why);
        EXPECT_TRUE(why.ok()) << engine::describe(why);
        EXPECT_EQ(FreeImage_GetImageType(thumb.get()), FIT_BITMAP);
        EXPECT_TRUE(FreeImage_GetBPP(thumb.get()) == 24 || FreeImage_GetBPP(thumb.get()) == 32);
        EXPECT_EQ(FreeImage_GetWidth(thumb.get()), c.width);
        EXPECT_EQ(FreeImage_GetHeight(thumb.get()), c.height);
        EXPECT_EQ(engine::takeFullDecodeSize(thumb.get()).width, 0U); // no mark of the half-size decode
    }
    // The same helper still decodes a file whole afterwards.
    engine::Failure why;
    const engine::Bitmap whole = decoder.load(smallDng(dir, "after.dng"), {}, &why);
    ASSERT_TRUE(whole) << engine::describe(why);
    EXPECT_EQ(FreeImage_GetWidth(whole.get()), 96U);
}

TEST(ThumbnailRequest, FilesWithoutAPictureFailWithTheirReason)
{
    const TempFolder dir;
    engine::IsolatedDecoder decoder(isolated());
    struct Case {
        std::string path;
        FailureKind kind; // None: any failure
    };
    const Case cases[] = {
        {truncatedDng(dir), FailureKind::None},
        {dir.write("notes.dng", "not a picture at all\n"), FailureKind::UnknownFormat},
        {dir / "missing.dng", FailureKind::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        engine::Failure why;
        const engine::Bitmap thumb = decoder.loadThumbnail(c.path, 128, {}, &why);
        EXPECT_FALSE(thumb);
        EXPECT_TRUE(why.failed());
        if (c.kind != FailureKind::None) EXPECT_EQ(why.kind, c.kind) << engine::describe(why);
        EXPECT_FALSE(engine::describe(why).empty());
    }
    // The NEF that crashed LibRaw 0.20 gives a thumbnail or a reason, never a crash.
    if (const std::string broken = corruptNef(dir); !broken.empty()) {
        engine::Failure why;
        const engine::Bitmap thumb = decoder.loadThumbnail(broken, 128, {}, &why);
        EXPECT_EQ(thumb == nullptr, why.failed());
        EXPECT_NE(why.kind, FailureKind::DecoderCrashed) << engine::describe(why);
    }
}

// FreeImage hands out a walk over a metadata model whose last tag was taken off (as the half-size
// decode's mark is), with no tag in it: such a picture still travels.
TEST(DecoderProtocol, APictureWhoseLastTagWasTakenOffTravels)
{
    engine::Bitmap image{FreeImage_Allocate(8, 4, 24)};
    ASSERT_TRUE(image);
    FITAG* tag = FreeImage_CreateTag();
    const DWORD value = 7;
    ASSERT_TRUE(FreeImage_SetTagKey(tag, "Mark") && FreeImage_SetTagType(tag, FIDT_LONG) &&
                FreeImage_SetTagCount(tag, 1) && FreeImage_SetTagLength(tag, sizeof value) &&
                FreeImage_SetTagValue(tag, &value) &&
                FreeImage_SetMetadata(FIMD_CUSTOM, image.get(), "Mark", tag));
    FreeImage_DeleteTag(tag);
    ASSERT_TRUE(FreeImage_SetMetadata(FIMD_CUSTOM, image.get(), "Mark", nullptr));
    engine::Failure why;
    const engine::decoder_protocol::Prepared prepared =
        engine::decoder_protocol::preparePicture(image.get(), why);
    EXPECT_FALSE(prepared.description.empty());
    EXPECT_TRUE(why.ok()) << engine::describe(why);
}
