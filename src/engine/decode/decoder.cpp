#include "engine/decode/decoder.h"

#include "engine/decode/decoder_protocol.h"
#include "engine/decode/library_messages.h"
#include "engine/decode/loading.h"
#include "platform/allocator.h"
#include "platform/executable_folder.h"
#include "platform/unix_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace engine {

namespace protocol = decoder_protocol;

namespace {

// What the libraries print about one file is kept up to this size; the rest is dropped.
constexpr std::size_t kMaxMessagesPerFile = 64 * 1024;

// Stands in for a helper that is not there: every file fails with the reason, none is decoded here.
class UnavailableDecoder final : public Decoder {
  public:
    explicit UnavailableDecoder(std::string reason) : m_reason(std::move(reason)) {}
    Bitmap load(const std::string&, const settings::InputSettings&, Failure* why, const LoadLimits&) override
    {
        if (why) *why = Failure{FailureKind::DecoderCouldNotStart, m_reason};
        return {};
    }
    Bitmap loadPicture(const std::string&, Failure* why, const LoadLimits&) override
    {
        if (why) *why = Failure{FailureKind::DecoderCouldNotStart, m_reason};
        return {};
    }

  private:
    std::string m_reason;
};

std::string signalName(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

} // namespace

std::string defaultDecoderHelper()
{
    static const std::string helper = [] {
        // One that is there but may not be run is named all the same: its files fail with
        // "permission denied", not as if there were none.
        const std::string runnable = platform::findHelperFile("pixelvane-decoder", X_OK, "PIXELVANE_DECODER");
        return runnable.empty() ? platform::findHelperFile("pixelvane-decoder", F_OK) : runnable;
    }();
    return helper;
}

std::optional<std::string> listCameras(std::string& why)
{
    platform::HelperLaunch launch;
    launch.program = defaultDecoderHelper();
    if (launch.program.empty()) {
        why = "pixelvane-decoder not found in " + platform::executableFolder();
        return std::nullopt;
    }
    launch.arguments = {"--list-cameras"};
    launch.socketFd = protocol::kHelperSocket;
    for (char** variable = environ; *variable; ++variable)
        launch.environment.emplace_back(*variable);
    std::optional<platform::Helper> helper = platform::startHelper(launch, why);
    if (!helper) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(helper->output.get(), buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{helper->output.get(), POLLIN, 0};
            (void)::poll(&ready, 1, 10000);
            if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break; // nothing for 10 s
        } else if (errno != EINTR) {
            break;
        }
    }
    const std::optional<int> status = helper->process.waitForExit(std::chrono::seconds(10));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        why = "the decoder helper could not list the cameras";
        return std::nullopt;
    }
    return text;
}

std::unique_ptr<Decoder> makeDecoder(const DecoderOptions& options)
{
    if (options.helper.empty())
        return std::make_unique<UnavailableDecoder>("pixelvane-decoder not found in " +
                                                    platform::executableFolder());
    return std::make_unique<IsolatedDecoder>(options);
}

std::unique_ptr<Decoder> makeDecoder(bool debug, unsigned decoderThreads)
{
    DecoderOptions options;
    options.helper = defaultDecoderHelper();
    options.debug = debug;
    options.decoderThreads = decoderThreads;
    return makeDecoder(options);
}

IsolatedDecoder::IsolatedDecoder(DecoderOptions options) : m_options(std::move(options)) {}

IsolatedDecoder::~IsolatedDecoder()
{
    stop();
}

bool IsolatedDecoder::start(Failure& why)
{
    platform::HelperLaunch launch;
    launch.program = m_options.helper;
    launch.arguments = {"--address-space=" + std::to_string(m_options.addressSpaceLimit),
                        "--parent=" + std::to_string(getpid())};
    launch.socketFd = protocol::kHelperSocket;
    // The program's environment, with the decoder's share of the cores when it has one.
    if (m_options.decoderThreads > 0 && !std::getenv("OMP_NUM_THREADS"))
        launch.environment.push_back("OMP_NUM_THREADS=" + std::to_string(m_options.decoderThreads));
    // The helper fills every allocation before a decoder sees it (src/decoder/main.cpp), which the
    // allocator's per-thread cache of small blocks would undo.
    launch.environment.push_back(platform::allocatorEnvironment(std::getenv("GLIBC_TUNABLES")));
    for (char** variable = environ; *variable; ++variable) {
        if (std::string_view(*variable).starts_with("GLIBC_TUNABLES=")) continue;
        launch.environment.emplace_back(*variable);
    }
    std::string problem;
    std::optional<platform::Helper> helper = platform::startHelper(launch, problem);
    if (!helper) {
        if (access(m_options.helper.c_str(), X_OK) != 0 && errno == EACCES)
            problem = std::string(kPermissionDenied) + ": " + m_options.helper;
        why = Failure{FailureKind::DecoderCouldNotStart, std::move(problem)};
        return false;
    }
    m_helper = std::move(helper->process);
    m_socket = std::move(helper->socket);
    m_messages = std::move(helper->output);
    return true;
}

void IsolatedDecoder::stop()
{
    m_socket.reset();
    m_messages.reset();
    (void)m_helper.kill();
}

// The helper is gone (or is ended now, after the time limit): why, for the file it had in hand.
Failure IsolatedDecoder::ended(bool timedOut)
{
    // A helper that closed its socket is on its way out; one that lingers anyway is ended.
    std::optional<int> status;
    if (!timedOut) status = m_helper.waitForExit(std::chrono::seconds(2));
    if (!status) status = m_helper.kill();
    collectMessages(); // what it printed before it went
    stop();
    if (timedOut) {
        const auto seconds = std::chrono::duration<double>(m_options.timeLimit).count();
        char limit[32];
        std::snprintf(limit, sizeof limit, "longer than %g s", seconds);
        return Failure{FailureKind::DecoderTimedOut, limit};
    }
    if (!status) return Failure{FailureKind::DecoderCrashed, {}};
    if (ranOutOfMemory(*status)) return Failure{FailureKind::OutOfMemory, "the decoder's memory limit"};
    if (WIFSIGNALED(*status)) return Failure{FailureKind::DecoderCrashed, signalName(WTERMSIG(*status))};
    return Failure{FailureKind::DecoderCrashed, "exit status " + std::to_string(WEXITSTATUS(*status))};
}

// Whether a helper that ended with `status` while it had a file died of its address-space limit:
// it says so by its exit status when it could still leave on its own; otherwise an allocator, the
// C++ runtime or OpenMP said so before it went, or it had taken most of the memory it may.
bool IsolatedDecoder::ranOutOfMemory(int status) const
{
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return false; // the sandbox, not memory
    if (WIFEXITED(status) && WEXITSTATUS(status) == protocol::kOutOfMemoryExit) return true;
    for (const char* words : {"std::bad_alloc", "Cannot allocate memory", "Thread creation failed",
                              "out of memory", "Out of memory"})
        if (m_captured.find(words) != std::string::npos) return true;
    const std::uint64_t limit = m_options.addressSpaceLimit;
    return limit > 0 && m_helper.peakMemory() >= limit / 8 * 7;
}

void IsolatedDecoder::collectMessages()
{
    if (!m_messages) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_messages.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const std::size_t room = kMaxMessagesPerFile - std::min(kMaxMessagesPerFile, m_captured.size());
        m_captured.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
}

void IsolatedDecoder::forwardMessages()
{
    if (m_options.debug && !m_captured.empty()) writeLibraryText(m_captured);
    m_captured.clear();
}

// Shared memory that pictures travel in: slots the helper writes and bitmaps then borrow. A slot
// is lent again once its bitmap is freed, so its pages are allocated and mapped once per run.
// Bitmaps may be freed on any thread and after the decoder is gone: the pool lives as long as the
// last of them.
class IsolatedDecoder::SlotPool {
  public:
    // A slot as its borrower sees it; the pool keeps owning it.
    struct Lent {
        std::uint32_t id = 0; // 0: none
        int fd = -1;          // the memfd, -1 for a System V segment
        void* memory = nullptr;
        std::uint64_t size = 0;
        int shmId = -1;
    };

    // A free slot of at least `size` bytes, lent from now on; id 0 with `why` set when none can
    // be made.
    Lent lend(std::uint64_t size, Failure& why)
    {
        std::lock_guard lock(m_lock);
        Slot* best = nullptr;
        for (Slot& slot : m_slots) {
            if (!slot.lent && slot.size >= size && (!best || slot.size < best->size)) best = &slot;
        }
        if (!best) {
            // Free slots that are too small go; their memory makes room for the larger one.
            std::erase_if(m_slots, [](const Slot& slot) { return !slot.lent; });
            Slot made = makeSlot(protocol::pageRound(size), why);
            if (!made.memory) return {};
            made.id = ++m_lastId;
            m_slots.push_back(std::move(made));
            best = &m_slots.back();
        }
        best->lent = true;
        return Lent{best->id, best->fd.get(), best->memory, best->size, best->shmId};
    }

    void giveBack(std::uint32_t id)
    {
        std::lock_guard lock(m_lock);
        for (Slot& slot : m_slots) {
            if (slot.id == id) slot.lent = false;
        }
        // One free slot is kept for the next picture; more would only hold memory.
        const Slot* keep = nullptr;
        for (const Slot& slot : m_slots) {
            if (!slot.lent && (!keep || slot.size > keep->size)) keep = &slot;
        }
        const std::uint32_t keepId = keep ? keep->id : 0;
        std::erase_if(m_slots, [keepId](const Slot& slot) { return !slot.lent && slot.id != keepId; });
    }

  private:
    // Owns its memory (mapped or attached) and its memfd.
    struct Slot {
        std::uint32_t id = 0;
        platform::UniqueFd fd;
        void* memory = nullptr;
        std::uint64_t size = 0;
        bool lent = false;
        int shmId = -1; // a System V segment instead of the memfd

        Slot() = default;
        Slot(Slot&& other) noexcept
            : id(other.id), fd(std::move(other.fd)), memory(std::exchange(other.memory, nullptr)),
              size(other.size), lent(other.lent), shmId(other.shmId)
        {
        }
        Slot& operator=(Slot&& other) noexcept
        {
            if (this != &other) {
                unmap();
                id = other.id;
                fd = std::move(other.fd);
                memory = std::exchange(other.memory, nullptr);
                size = other.size;
                lent = other.lent;
                shmId = other.shmId;
            }
            return *this;
        }
        ~Slot() { unmap(); }

        void unmap() noexcept
        {
            if (memory && shmId >= 0)
                (void)shmdt(memory);
            else if (memory)
                munmap(memory, static_cast<std::size_t>(size));
            memory = nullptr;
        }
    };

    // A new slot of `size` bytes (whole pages); without memory, and `why` set, when none can be had.
    static Slot makeSlot(std::uint64_t size, Failure& why)
    {
        Slot made;
        made.size = size;
        // A memfd grows like a file: past the file-size limit (ulimit -f) growing it would fail
        // and raise SIGXFSZ. Below that limit the picture travels in a System V segment, which
        // no file-size limit binds; it is marked for removal at once and goes with its last
        // user.
        if (rlimit fileSize{}; getrlimit(RLIMIT_FSIZE, &fileSize) == 0 &&
                               fileSize.rlim_cur != RLIM_INFINITY && made.size > fileSize.rlim_cur) {
            made.shmId = shmget(IPC_PRIVATE, static_cast<std::size_t>(made.size), IPC_CREAT | 0600);
            void* memory = made.shmId >= 0 ? shmat(made.shmId, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (made.shmId >= 0) (void)shmctl(made.shmId, IPC_RMID, nullptr);
            if (memory == reinterpret_cast<void*>(-1)) {
                why = systemFailure(FailureKind::OutOfMemory, errno);
                return {};
            }
            made.memory = memory;
            return made;
        }
        made.fd.reset(memfd_create("pixelvane-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!made.fd || ftruncate(made.fd.get(), static_cast<off_t>(made.size)) != 0 ||
            fcntl(made.fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
            why = systemFailure(FailureKind::OutOfMemory, errno);
            return {};
        }
        void* memory = mmap(nullptr, static_cast<std::size_t>(made.size), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_POPULATE, made.fd.get(), 0);
        if (memory == MAP_FAILED) {
            why = systemFailure(FailureKind::OutOfMemory, errno);
            return {};
        }
        made.memory = memory;
        return made;
    }

    std::mutex m_lock;
    std::vector<Slot> m_slots;
    std::uint32_t m_lastId = 0;
};

bool IsolatedDecoder::awaitReply(Deadline deadline, protocol::Reply& reply, Failure& why)
{
    std::vector<char> buffer(protocol::kMaxMessage);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            why = ended(true);
            return false;
        }
        pollfd watch[2] = {{m_socket.get(), POLLIN, 0}, {m_messages.get(), POLLIN, 0}};
        const int ready = poll(watch, m_messages ? 2 : 1,
                               static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000)));
        if (ready < 0 && errno != EINTR) {
            why = systemFailure(FailureKind::Internal, errno);
            stop();
            return false;
        }
        if (ready <= 0) continue;
        if (watch[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const std::size_t before = m_captured.size();
            collectMessages();
            // The write end closed: nothing more comes from this pipe until the helper is gone.
            if (!(watch[1].revents & POLLIN) && m_captured.size() == before) m_messages.reset();
        }
        if (!(watch[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;

        const platform::ReceivedMessage received = platform::receiveMessage(m_socket.get(), buffer);
        if (received.status == platform::MessageStatus::Closed ||
            received.status == platform::MessageStatus::Failed) {
            why = ended(false);
            return false;
        }
        collectMessages();
        // The helper never sends a descriptor.
        if (received.fd || received.status == platform::MessageStatus::TooLong ||
            !protocol::decodeReply(std::string_view(buffer.data(), received.size), reply)) {
            stop(); // not the helper we know any more: replace it
            why = Failure{FailureKind::DecoderCrashed, "unreadable reply"};
            return false;
        }
        return true;
    }
}

Bitmap IsolatedDecoder::exchange(const protocol::Request& request, Failure& why, std::string& damage)
{
    const std::string message = protocol::encodeRequest(request);
    if (message.size() > protocol::kMaxMessage) {
        why = Failure{FailureKind::Unreadable, std::strerror(ENAMETOOLONG)};
        return {};
    }
    // The program opens the file (with the user's rights, as any program would); the helper only
    // reads the descriptor it is given.
    platform::UniqueFd input = openInput(request.path, why);
    if (!input) return {};
    // A helper that went away between files (killed from outside) is replaced silently, once.
    for (int attempt = 0;; ++attempt) {
        if (m_helper.pid() == 0 && !start(why)) return {};
        if (platform::sendMessage(m_socket.get(), message, input.get())) break;
        stop();
        if (attempt == 1) {
            why = Failure{FailureKind::DecoderCouldNotStart, "the decoder does not answer"};
            return {};
        }
    }
    input.reset(); // the helper has its own copy now
    const Deadline deadline = std::chrono::steady_clock::now() + m_options.timeLimit;

    protocol::Reply ready;
    if (!awaitReply(deadline, ready, why)) return {};
    // An embedded preview that fails while the helper decodes it into the slot is followed by the
    // decode that takes its place (`again`), once.
    for (bool taken = false;; taken = true) {
        if (ready.failure.failed()) {
            why = std::move(ready.failure);
            return {};
        }
        if (ready.again != taken) {
            stop();
            why = Failure{FailureKind::DecoderCrashed, "unreadable reply"};
            return {};
        }
        protocol::Reply written;
        Bitmap image = receivePicture(request, deadline, ready, written, why);
        if (written.again && taken) {
            stop();
            why = Failure{FailureKind::DecoderCrashed, "unreadable reply"};
            return {};
        }
        if (written.again) {
            ready = std::move(written);
            continue;
        }
        if (image) damage = std::move(written.damage);
        return image;
    }
}

// The picture the helper announced in `ready`: a slot of the room asked for is lent, and the
// helper's next reply (`written`) says it is written there. Empty with `why` set when it fails, or
// when `written` says the file is taken again.
Bitmap IsolatedDecoder::receivePicture(const protocol::Request& request, Deadline deadline,
                                       const protocol::Reply& ready, protocol::Reply& written, Failure& why)
{
    // The helper has just read an untrusted file: a picture past the limits gets no memory here.
    // (Its pixels take at most 16 bytes each, 128-bit RGBA, and rows are padded to 4 bytes.)
    const std::uint64_t mostPixelBytes = std::uint64_t{ready.height} * (std::uint64_t{ready.width} * 16 + 4);
    if (ready.describedAt < ready.pixelBytes || ready.describedSize > protocol::kMaxDescription ||
        ready.room() > (std::uint64_t{1} << 40) || ready.pixelBytes > mostPixelBytes) {
        stop();
        why = Failure{FailureKind::DecoderCrashed, "unreadable reply"};
        return {};
    }
    if (Failure tooLarge = checkPictureSize(ready.width, ready.height, request.limits); tooLarge.failed()) {
        stop(); // it waits for a slot it will not get
        why = std::move(tooLarge);
        return {};
    }

    // The picture's memory here obeys the limit the helper's own memory has: a picture within
    // the megapixels allowed but of a depth that makes it larger gets no slot either.
    if (m_options.addressSpaceLimit > 0 && ready.room() > m_options.addressSpaceLimit) {
        stop();
        why = Failure{FailureKind::OutOfMemory, "the picture needs more than the decoder's memory limit"};
        return {};
    }

    if (!m_slots) m_slots = std::make_shared<SlotPool>();
    const SlotPool::Lent slot = m_slots->lend(ready.room(), why);
    if (slot.id == 0) return {};
    // The slot goes back to the pool when the picture's bitmap is freed, or now when none is made.
    PixelLease lease([pool = m_slots, id = slot.id] { pool->giveBack(id); });

    // A System V segment is named in the offer: no descriptor travels with it.
    const std::string offer = protocol::encodeSlot(protocol::Slot{slot.id, slot.size, slot.shmId});
    if (!platform::sendMessage(m_socket.get(), offer, slot.fd)) { // it died after its first answer
        why = ended(false);
        return {};
    }
    if (!awaitReply(deadline, written, why)) return {};
    if (written.again) return {};
    if (written.failure.failed()) {
        why = std::move(written.failure);
        return {};
    }
    if (written.pixelBytes != ready.pixelBytes || written.describedAt != ready.describedAt ||
        written.describedSize != ready.describedSize) {
        stop();
        why = Failure{FailureKind::DecoderCrashed, "unreadable reply"};
        return {};
    }
    Bitmap image = protocol::readPicture(slot.memory, slot.size, ready, std::move(lease), why);
    if (!image && why.kind == FailureKind::DecoderCrashed) stop();
    // The picture must be the one announced (and so within the limits).
    if (image && (FreeImage_GetWidth(image.get()) != ready.width ||
                  FreeImage_GetHeight(image.get()) != ready.height)) {
        image.reset();
        stop();
        why = Failure{FailureKind::DecoderCrashed, "unreadable picture from the decoder"};
    }
    return image;
}

namespace {
std::atomic<std::uint64_t> g_decodeRequests{0};
} // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>>
headerPictureSize(Decoder& decoder, const std::string& path, const settings::InputSettings& in)
{
    settings::InputSettings full = in;
    if (full.rawLoadAs != settings::RawLoadAs::RawBits8 && full.rawLoadAs != settings::RawLoadAs::RawBits16)
        full.rawLoadAs = settings::RawLoadAs::Rgb24;
    LoadLimits none;
    none.maxPixels = 0;
    Failure why;
    (void)decoder.load(path, full, &why, none);
    unsigned long long width = 0, height = 0;
    if (why.kind != FailureKind::PictureTooLarge ||
        std::sscanf(why.detail.c_str(), "%llu x %llu", &width, &height) != 2)
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{width, height};
}

std::uint64_t decodeCount() noexcept
{
    return g_decodeRequests.load();
}

Bitmap IsolatedDecoder::answer(const protocol::Request& request, Failure* why)
{
    Failure failure;
    std::string damage;
    Bitmap image = exchange(request, failure, damage);
    forwardMessages();
    if (image) {
        failure = Failure{};
        // Only a helper asked to keep damaged pictures may hand one over.
        if (!damage.empty()) {
            failure = Failure{FailureKind::DamagedData, std::move(damage)};
            if (!request.limits.keepDamaged) image.reset();
        }
    }
    if (why) *why = std::move(failure);
    return image;
}

Bitmap IsolatedDecoder::load(const std::string& path, const settings::InputSettings& in, Failure* why,
                             const LoadLimits& limits)
{
    ++g_decodeRequests;
    return answer(protocol::Request{path, in, limits, m_options.debug}, why);
}

Bitmap IsolatedDecoder::loadThumbnail(const std::string& path, unsigned side,
                                      const settings::InputSettings& in, Failure* why,
                                      const LoadLimits& limits)
{
    protocol::Request request{path, in, limits, m_options.debug};
    request.kind = protocol::RequestKind::Thumbnail;
    request.thumbnailSide =
        std::clamp<std::uint32_t>(side, protocol::kMinThumbnailSide, protocol::kMaxThumbnailSide);
    request.limits.keepDamaged = false;
    return answer(request, why);
}

Bitmap IsolatedDecoder::loadPicture(const std::string& path, Failure* why, const LoadLimits& limits)
{
    protocol::Request request{path, {}, limits, m_options.debug};
    request.kind = protocol::RequestKind::Picture;
    request.limits.previewResize.reset();
    return answer(request, why);
}

Failure IsolatedDecoder::trySandbox(const std::string& path, protocol::SandboxTrial trial)
{
    protocol::Request request{path, {}, {}, m_options.debug};
    request.trial = trial;
    Failure failure;
    std::string damage;
    const Bitmap image = exchange(request, failure, damage);
    forwardMessages();
    return failure;
}

} // namespace engine
