// pixelvane-decoder: decodes input files for the program that started it. Requests arrive on
// descriptor 3 (a socket), one file each, with the file's descriptor beside them; the answer is the
// reason of a failure, or the room the picture needs, after which the program lends a shared-memory
// slot and the picture is written into it (engine/decode/decoder_protocol.h). Standard output and error go
// to the program, which shows them in a debug run only. The helper ends when the program closes the
// socket or goes away. Before it reads a request it gives up what decoding does not need
// (sandbox.h): a file that takes over a decoder can then neither open, send nor run anything.
#include "decoder/libraw_develop.h"
#include "decoder/loading.h"
#include "decoder/preview_stream.h"
#include "decoder/raw_preview.h"
#include "decoder/sandbox.h"
#include "engine/decode/decoder_protocol.h"
#include "engine/decode/library_messages.h"
#include "platform/allocator.h"
#include "platform/unix_channel.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define PIXELVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIXELVANE_ASAN 1
#endif
#endif

#ifdef PIXELVANE_ASAN
// The leak checker stops the process at exit by tracing it, and the symbolizer is a program the
// sandbox would have to run: both are off (the helper's memory is the decoders', checked in the
// program's own tests; a report names the helper's addresses without their functions).
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0:symbolize=0";
}
#endif

namespace {

namespace protocol = engine::decoder_protocol;

std::uint64_t numberAfter(std::string_view arg, std::string_view name)
{
    if (arg.substr(0, name.size()) != name) return 0;
    return std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
}

bool sendReply(const protocol::Reply& reply)
{
    return platform::sendMessage(protocol::kHelperSocket, protocol::encodeReply(reply));
}

// The slot the program lends for the pictures, mapped here for one picture's write at a time: its
// pages are the program's, and kept mapped while the next file develops they would count twice in
// this process's peak (a 24 MP picture's 69 MB on top of the develop's working memory).
struct Mapped {
    void* memory = nullptr;
    std::uint64_t size = 0;
    bool segment = false; // a System V segment, else a memfd mapping

    Mapped() = default;
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    ~Mapped()
    {
        if (memory && segment)
            (void)shmdt(memory);
        else if (memory)
            munmap(memory, static_cast<std::size_t>(size));
    }
};

// Receives one request and the descriptor beside it (none when none came). 0 when the program has
// gone, -1 for a message that is no request, 1 for a request.
int receiveRequest(std::vector<char>& buffer, protocol::Request& request, platform::UniqueFd& input)
{
    platform::ReceivedMessage received = platform::receiveMessage(protocol::kHelperSocket, buffer);
    input = std::move(received.fd);
    if (received.status == platform::MessageStatus::Closed ||
        received.status == platform::MessageStatus::Failed)
        return 0; // the program closed its end
    if (received.status == platform::MessageStatus::TooLong ||
        !protocol::decodeRequest(std::string_view(buffer.data(), received.size), request))
        return -1;
    return 1;
}

// Receives the slot offer; false when the program has gone or sent something else.
bool receiveSlot(Mapped& mapped)
{
    char buffer[256];
    const platform::ReceivedMessage received = platform::receiveMessage(protocol::kHelperSocket, buffer);
    protocol::Slot slot;
    const bool understood = received.status == platform::MessageStatus::Received &&
                            protocol::decodeSlot(std::string_view(buffer, received.size), slot) &&
                            (received.fd || slot.shmId >= 0);
    if (understood) {
        // A new slot comes with the first picture of a run (or a larger one): the decoder's
        // working memory, free again by now, goes back before the slot adds its pages, so that
        // the two never count together for a single file. Later pictures reuse that memory.
        static std::uint32_t lastSlot = 0;
        if (slot.id != lastSlot) platform::returnFreedMemory();
        lastSlot = slot.id;
        // The program made the slot's pages when it mapped the slot: mapping them all here at once
        // spares the picture's copy a page fault every 4 KiB.
        if (slot.shmId >= 0) {
            void* memory = shmat(slot.shmId, nullptr, 0);
            if (memory != reinterpret_cast<void*>(-1)) {
                mapped.memory = memory;
                mapped.size = slot.size;
                mapped.segment = true;
            }
        } else {
            void* memory = mmap(nullptr, static_cast<std::size_t>(slot.size), PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_POPULATE, received.fd.get(), 0);
            if (memory != MAP_FAILED) {
                mapped.memory = memory;
                mapped.size = slot.size;
            }
        }
    }
    return understood;
}

// A bitmap of the helper's own for the pixels that still wait for `header` (a taken preview's or a
// develop's): its type, size and depth, and its pitch, as the pixels are written in the header's
// layout; a greyscale one gets the header's grey palette. Empty when there is no room for it.
engine::Bitmap ownBitmapFor(FIBITMAP* header)
{
    engine::Bitmap pixels{FreeImage_AllocateT(
        FreeImage_GetImageType(header), static_cast<int>(FreeImage_GetWidth(header)),
        static_cast<int>(FreeImage_GetHeight(header)), static_cast<int>(FreeImage_GetBPP(header)))};
    if (!pixels || FreeImage_GetPitch(pixels.get()) != FreeImage_GetPitch(header)) return {};
    if (FreeImage_GetBPP(header) == 8)
        std::copy_n(FreeImage_GetPalette(header), 256, FreeImage_GetPalette(pixels.get()));
    return pixels;
}

// A thumbnail: the embedded preview, else a half-size decode, scaled down to the side asked for,
// in 8-bit RGB or RGBA (what a list shows and a thumbnail cache stores).
engine::Bitmap loadThumbnail(int input, const protocol::Request& request, engine::Failure& why)
{
    settings::InputSettings in = request.input;
    in.rawLoadAs = settings::RawLoadAs::PreviewOrHalfSize;
    // An embedded JPEG preview is decoded by libjpeg at 1/2, 1/4 or 1/8 where that still covers
    // the thumbnail's side (a 24 MP preview for a 256-pixel thumbnail: an eighth of its size).
    engine::LoadLimits limits = request.limits;
    settings::TransformSettings& fit = limits.previewResize.emplace();
    fit.doImageResize = true;
    fit.imageWidth = fit.imageHeight = static_cast<std::int32_t>(request.thumbnailSide);
    fit.keepAspectRatio = true;
    decoder::PreviewStream stream;
    engine::Bitmap picture = decoder::loadImageFrom(input, request.path, in, &why, limits, {&stream});
    if (picture && stream.pending()) {
        // The header of the taken preview: its pixels come into a bitmap of the helper's own.
        engine::Bitmap pixels = ownBitmapFor(picture.get());
        if (!pixels) {
            stream.drop();
            why = engine::Failure{engine::FailureKind::OutOfMemory, "thumbnail"};
            return {};
        }
        if (stream.write(FreeImage_GetBits(pixels.get()))) {
            why = decoder::handedOverPreviewFailure(stream.report);
            if (why.kind == engine::FailureKind::DamagedData && !limits.keepDamaged) return {};
            if (why.failed() && why.kind != engine::FailureKind::DamagedData) return {};
            picture = std::move(pixels);
        } else {
            // It failed on the way: the file is taken again as after a preview that failed.
            why = engine::Failure{};
            picture = decoder::loadImageFrom(input, request.path, in, &why, request.limits, {nullptr, true});
        }
    }
    if (!picture) return picture;
    if (decoder::developedPixelsPending(picture.get())) {
        // A half-size develop still holds its pixels: they come into a bitmap of the helper's own
        // (half size, so small), which the thumbnail is scaled from.
        engine::Bitmap pixels = ownBitmapFor(picture.get());
        if (!pixels || !decoder::writeDevelopedPixels(picture.get(), FreeImage_GetBits(pixels.get()))) {
            decoder::dropDevelopedPixels();
            why = engine::Failure{engine::FailureKind::OutOfMemory, "thumbnail"};
            return {};
        }
        picture = std::move(pixels);
    }
    engine::Bitmap thumbnail{
        FreeImage_MakeThumbnail(picture.get(), static_cast<int>(request.thumbnailSide), TRUE)};
    picture.reset();
    // A thumbnail carries no metadata: FreeImage's copy of the picture's tags (the half-size
    // decode's mark among them) would only travel for nothing.
    if (thumbnail) {
        for (int model = FIMD_COMMENTS; model <= FIMD_CUSTOM; ++model)
            (void)FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), thumbnail.get(), nullptr,
                                        nullptr);
    }
    const unsigned bpp = thumbnail ? FreeImage_GetBPP(thumbnail.get()) : 0;
    if (thumbnail && (FreeImage_GetImageType(thumbnail.get()) != FIT_BITMAP || (bpp != 24 && bpp != 32)))
        thumbnail = engine::Bitmap{FreeImage_ConvertTo24Bits(thumbnail.get())};
    if (!thumbnail) why = engine::Failure{engine::FailureKind::ProcessingFailed, "thumbnail"};
    return thumbnail;
}

// Decodes the file of `request` (open on `input`) as `route` says and answers the program: a
// failure, or the room the picture needs, then, with the slot lent, the picture written into it.
// `again`: this answer takes the place of the written picture of the one before. 1 when the file
// is answered, 2 when its preview failed in the slot and the file is to be taken again without it,
// 0 when the program has gone.
int answer(const protocol::Request& request, int input, const decoder::PreviewRoute& route,
           decoder::PreviewStream& stream, const std::string& sandboxProblem, bool again)
{
    protocol::Reply reply;
    engine::Bitmap image;
    if (!sandboxProblem.empty()) {
        // Without its sandbox the helper decodes nothing.
        reply.failure = engine::Failure{engine::FailureKind::DecoderCouldNotStart, sandboxProblem};
    } else if (request.trial != protocol::SandboxTrial::None) {
        decoder::tryForbidden(request.trial);
        reply.failure =
            engine::Failure{engine::FailureKind::Internal, "the sandbox allowed a forbidden call"};
    } else if (request.kind == protocol::RequestKind::Thumbnail) {
        image = loadThumbnail(input, request, reply.failure);
    } else {
        image = request.kind == protocol::RequestKind::Picture
                    ? decoder::loadPictureFrom(input, request.path, &reply.failure, request.limits)
                    : decoder::loadImageFrom(input, request.path, request.input, &reply.failure,
                                             request.limits, route);
        if (image && reply.failure.kind == engine::FailureKind::DamagedData) {
            reply.damage = std::move(reply.failure.detail);
            reply.failure = engine::Failure{};
        }
    }
    const bool streamed = image && stream.pending();
    if (!streamed) stream.drop();
    reply.again = again;
    protocol::Prepared prepared;
    const bool developed = decoder::developedPixelsPending(image.get());
    if (image) prepared = protocol::preparePicture(image.get(), reply.failure, developed || streamed);
    if (developed && !prepared.description.empty() &&
        !decoder::roomToMap(protocol::pageRound(prepared.reply.room()))) {
        reply.failure = engine::Failure{engine::FailureKind::OutOfMemory, "no room for the picture"};
        prepared.description.clear();
    }
    if (prepared.description.empty()) {
        image.reset();
        decoder::dropDevelopedPixels();
        stream.drop();
        if (reply.failure.ok()) reply.failure.kind = engine::FailureKind::UnknownFormat;
        return sendReply(reply) ? 1 : 0;
    }
    // Ready: the program lends a slot of the room asked for, and the picture goes into it.
    prepared.reply.damage = reply.damage;
    prepared.reply.again = again;
    Mapped mapped;
    if (!sendReply(prepared.reply) || !receiveSlot(mapped)) return 0;
    protocol::Reply written = prepared.reply;
    written.again = false;
    if (!mapped.memory || mapped.size < prepared.reply.room()) {
        written.failure = engine::Failure{engine::FailureKind::OutOfMemory, "no room for the picture"};
    } else if (developed) {
        // A camera RAW's developed picture goes from LibRaw straight into the slot.
        if (decoder::writeDevelopedPixels(image.get(), mapped.memory))
            protocol::writeDescription(prepared, mapped.memory);
        else
            written.failure = engine::Failure{engine::FailureKind::OutOfMemory, "picture too large to write"};
    } else if (streamed) {
        // The embedded preview goes from libjpeg straight into the slot; what the decoder said
        // while it did is known only now.
        if (!stream.write(mapped.memory)) return 2;
        engine::Failure decoded = decoder::handedOverPreviewFailure(stream.report);
        if (decoded.kind == engine::FailureKind::DamagedData && request.limits.keepDamaged)
            written.damage = std::move(decoded.detail);
        else
            written.failure = std::move(decoded);
        if (written.failure.ok()) protocol::writeDescription(prepared, mapped.memory);
    } else {
        protocol::writePicture(image.get(), prepared, mapped.memory);
    }
    stream.drop();
    decoder::dropDevelopedPixels();
    return sendReply(written) ? 1 : 0;
}

// Answers requests until the program closes the socket: 0 then, 2 for a message that is no request.
int serve(std::vector<char>& buffer, const std::string& sandboxProblem)
{
    for (;;) {
        protocol::Request request;
        platform::UniqueFd input;
        const int received = receiveRequest(buffer, request, input);
        if (received == 0) return 0;
        if (received < 0 || !input) return 2;
        // The engine's own routing: messages show on standard error (which the program reads)
        // in a debug run only, and what the decoders say about the file decides its reason.
        engine::routeLibraryMessages(request.debug);

        // An Auto load's embedded JPEG preview is decoded into the slot itself; when that decode
        // fails on the way, the file is taken again as after a failed preview, once.
        decoder::PreviewStream stream;
        decoder::PreviewRoute route;
        if (sandboxProblem.empty() && request.trial == protocol::SandboxTrial::None &&
            request.kind == protocol::RequestKind::Decode)
            route.handOver = &stream;
        for (bool again = false;; again = true) {
            const int answered = answer(request, input.get(), route, stream, sandboxProblem, again);
            if (answered == 0) return 0;
            if (answered == 1) break;
            route = decoder::PreviewRoute{nullptr, true};
        }
    }
}

// Everything but standard input, output and error and the request socket goes before the helper
// reads a byte: descriptors its parent left open without close-on-exec (a shell's "9>log", a
// library's file) are no business of the process that parses hostile files. The file in hand
// arrives later, on the socket.
void closeInheritedDescriptors()
{
    const unsigned first = protocol::kHelperSocket + 1;
    if (close_range(first, ~0U, 0) == 0) return;
    // A kernel without close_range (before 5.9): every number the descriptor limit allows.
    rlimit limit{};
    const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY
                            ? std::min<rlim_t>(limit.rlim_max, 1 << 20)
                            : 65536;
    for (rlim_t fd = first; fd < last; ++fd)
        (void)close(static_cast<int>(fd));
}

} // namespace

int main(int argc, char** argv)
{
    closeInheritedDescriptors();
    // The camera models the helper's LibRaw supports, one per line (the program has no LibRaw of its
    // own to ask): nothing is decoded, so no sandbox is needed.
    if (argc == 2 && std::string_view(argv[1]) == "--list-cameras") {
        decoder::printCameraList(stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    std::uint64_t addressSpace = 0;
    std::uint64_t parent = 0;
    for (int i = 1; i < argc; ++i) {
        if (!addressSpace) addressSpace = numberAfter(argv[i], "--address-space=");
        if (!parent) parent = numberAfter(argv[i], "--parent=");
    }
    // Nobody is left to answer once the program is gone (it may be killed in the middle of a file).
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent != 0 && static_cast<std::uint64_t>(getppid()) != parent) return 0;
    signal(SIGPIPE, SIG_IGN);
    setenv("LIBC_FATAL_STDERR_", "1", 1);     // the C library's fatal messages go to the program too
    std::setvbuf(stdout, nullptr, _IONBF, 0); // a library's stray output arrives with its file

    decoder::lowerLimits(addressSpace);
    // Decoding one photo allocates and frees buffers of tens of megabytes: keep freed memory for
    // the next file instead of faulting it in again page by page. The largest (a 24 MP decode's
    // working image is 192 MB) pass any threshold the allocator allows, so it takes none of them
    // from the system one by one: they come from the heap and stay there, like the smaller ones
    // (a folder of 24 MP files faults in a sixth of the pages, and the system time drops to a
    // quarter).
    // Every block a decoder is handed starts as zeros, and a freed one is overwritten: a decoder
    // that leaves part of a picture unwritten (broken data) gives the same bytes on every run,
    // never what an earlier file left in that memory. (The program turns the allocator's cache of
    // small blocks off for the helper, which would hand them out as they were freed.)
    platform::tuneAllocator({.heapOnly = true, .fillBlocks = true});
    decoder::setFreedMemoryMark(
        0xFF); // the same mark, known to the develop, which frees its largest block without it

    // Everything the libraries set up once is in place before the sandbox closes: the time zone
    // (LibRaw turns EXIF dates into times). Without TZ the C library looks at the system's zone
    // file again on every conversion; named in TZ, it is read once, here.
    if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
    tzset();
    engine::initialiseLibraries();
    decoder::countDevelopThreads();
    const std::string sandboxProblem = decoder::enterSandbox();

    std::vector<char> buffer(protocol::kMaxMessage);
    try {
        return serve(buffer, sandboxProblem);
    } catch (const std::bad_alloc&) {
        // At the address-space limit with nothing left to answer with: the program reads the
        // status as the file's "out of memory".
        return protocol::kOutOfMemoryExit;
    }
}
