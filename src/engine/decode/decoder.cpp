#include "engine/decode/decoder.h"

#include "engine/decode/decoder_protocol.h"
#include "engine/decode/library_messages.h"
#include "engine/decode/loading.h"
#include "platform/executable_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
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

  private:
    std::string m_reason;
};

// Moves a descriptor to a number above the ones the helper is given, so that the spawn's dup2
// steps never overwrite one another. Closes the original.
int lift(int fd)
{
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

std::string signalName(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

} // namespace

std::string defaultDecoderHelper()
{
    static const std::string helper = [] {
        const char* choice = std::getenv("PIXELVANE_DECODER");
        if (choice && *choice) return std::string(choice);
        // Beside the program in the build tree; in an install, in the package's own libexec folder
        // next to bin/ (/usr/bin/pixelvane -> /usr/libexec/pixelvane/pixelvane-decoder).
        const std::string folder = platform::executableFolder();
        for (const std::string& candidate :
             {folder + "pixelvane-decoder", folder + "../libexec/pixelvane/pixelvane-decoder"})
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        return std::string();
    }();
    return helper;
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
    int sockets[2];
    int pipeEnds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = systemFailure(FailureKind::DecoderCouldNotStart, errno);
        return false;
    }
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        why = systemFailure(FailureKind::DecoderCouldNotStart, errno);
        close(sockets[0]);
        close(sockets[1]);
        return false;
    }
    const int helperSocket = lift(sockets[1]);
    const int helperOutput = lift(pipeEnds[1]);
    m_socket = sockets[0];
    m_messages = pipeEnds[0];
    if (helperSocket < 0 || helperOutput < 0) {
        why = systemFailure(FailureKind::DecoderCouldNotStart, errno);
        if (helperSocket >= 0) close(helperSocket);
        if (helperOutput >= 0) close(helperOutput);
        stop();
        return false;
    }
    (void)fcntl(m_messages, F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, helperOutput, 1);
    posix_spawn_file_actions_adddup2(&actions, helperOutput, 2);
    posix_spawn_file_actions_adddup2(&actions, helperSocket, protocol::kHelperSocket);
    // A process group of its own, so that a Ctrl+C at the terminal reaches the program (which
    // stops cleanly) and not the helper in the middle of a file. It stays in the program's session:
    // the scheduler weighs its work as the program's. Signals at their defaults, none blocked.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::uint64_t addressSpace = m_options.addressSpaceLimit;
    std::string limitArg = "--address-space=" + std::to_string(addressSpace);
    std::string parentArg = "--parent=" + std::to_string(getpid());
    std::vector<char*> argv{m_options.helper.data(), limitArg.data(), parentArg.data(), nullptr};
    // The program's environment, with the decoder's share of the cores when it has one.
    std::vector<char*> environment;
    std::string threads;
    if (m_options.decoderThreads > 0 && !std::getenv("OMP_NUM_THREADS")) {
        threads = "OMP_NUM_THREADS=" + std::to_string(m_options.decoderThreads);
        environment.push_back(threads.data());
    }
    // The helper fills every allocation before a decoder sees it (src/decoder/main.cpp); the
    // allocator's per-thread cache of small blocks would hand some out unfilled, so it is off.
    std::string tunables = "GLIBC_TUNABLES=";
    if (const char* own = std::getenv("GLIBC_TUNABLES"); own && *own) tunables += std::string(own) + ":";
    tunables += "glibc.malloc.tcache_count=0";
    environment.push_back(tunables.data());
    for (char** variable = environ; *variable; ++variable) {
        if (std::string_view(*variable).starts_with("GLIBC_TUNABLES=")) continue;
        environment.push_back(*variable);
    }
    environment.push_back(nullptr);
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, m_options.helper.c_str(), &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(helperSocket);
    close(helperOutput);
    if (error != 0) {
        close(m_socket);
        close(m_messages);
        m_socket = m_messages = -1;
        why = Failure{FailureKind::DecoderCouldNotStart, m_options.helper + ": " + std::strerror(error)};
        return false;
    }
    m_pid = pid;
    return true;
}

void IsolatedDecoder::stop()
{
    if (m_socket >= 0) close(m_socket);
    if (m_messages >= 0) close(m_messages);
    m_socket = m_messages = -1;
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = 0;
}

// The helper is gone (or is ended now, after the time limit): why, for the file it had in hand.
Failure IsolatedDecoder::ended(bool timedOut)
{
    if (timedOut) kill(m_pid, SIGKILL);
    // A helper that closed its socket is on its way out; one that lingers anyway is ended.
    int status = 0;
    pid_t reaped = 0;
    for (int wait = 0; !timedOut && reaped == 0 && wait < 2000; ++wait) {
        reaped = waitpid(m_pid, &status, WNOHANG);
        if (reaped == 0) usleep(1000);
    }
    if (reaped == 0) kill(m_pid, SIGKILL);
    while (reaped <= 0 && (reaped = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    m_pid = 0;
    collectMessages(); // what it printed before it went
    stop();
    if (timedOut) {
        const auto seconds = std::chrono::duration<double>(m_options.timeLimit).count();
        char limit[32];
        std::snprintf(limit, sizeof limit, "longer than %g s", seconds);
        return Failure{FailureKind::DecoderTimedOut, limit};
    }
    if (reaped == -1) return Failure{FailureKind::DecoderCrashed, {}};
    if (WIFSIGNALED(status)) return Failure{FailureKind::DecoderCrashed, signalName(WTERMSIG(status))};
    return Failure{FailureKind::DecoderCrashed, "exit status " + std::to_string(WEXITSTATUS(status))};
}

void IsolatedDecoder::collectMessages()
{
    if (m_messages < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_messages, buffer, sizeof buffer);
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
    struct Slot {
        std::uint32_t id = 0;
        int fd = -1;
        void* memory = nullptr;
        std::uint64_t size = 0;
        bool lent = false;
        int shmId = -1; // a System V segment instead of the memfd
    };

    ~SlotPool()
    {
        for (Slot& slot : m_slots)
            drop(slot);
    }

    // A free slot of at least `size` bytes, lent from now on; id 0 with `why` set when none can
    // be made.
    Slot lend(std::uint64_t size, Failure& why)
    {
        std::lock_guard lock(m_lock);
        Slot* best = nullptr;
        for (Slot& slot : m_slots) {
            if (!slot.lent && slot.size >= size && (!best || slot.size < best->size)) best = &slot;
        }
        if (!best) {
            // Free slots that are too small go; their memory makes room for the larger one.
            std::erase_if(m_slots, [](Slot& slot) { return !slot.lent && (drop(slot), true); });
            Slot made;
            made.size = protocol::pageRound(size);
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
                    made.shmId = -1;
                    return {};
                }
                made.memory = memory;
                made.id = ++m_lastId;
                m_slots.push_back(made);
                best = &m_slots.back();
                best->lent = true;
                return *best;
            }
            made.fd = memfd_create("pixelvane-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            if (made.fd < 0 || ftruncate(made.fd, static_cast<off_t>(made.size)) != 0 ||
                fcntl(made.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
                why = systemFailure(FailureKind::OutOfMemory, errno);
                drop(made);
                return {};
            }
            made.memory = mmap(nullptr, static_cast<std::size_t>(made.size), PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_POPULATE, made.fd, 0);
            if (made.memory == MAP_FAILED) {
                made.memory = nullptr;
                why = systemFailure(FailureKind::OutOfMemory, errno);
                drop(made);
                return {};
            }
            made.id = ++m_lastId;
            m_slots.push_back(made);
            best = &m_slots.back();
        }
        best->lent = true;
        return *best;
    }

    void giveBack(std::uint32_t id)
    {
        std::lock_guard lock(m_lock);
        for (Slot& slot : m_slots) {
            if (slot.id == id) slot.lent = false;
        }
        // One free slot is kept for the next picture; more would only hold memory.
        Slot* keep = nullptr;
        for (Slot& slot : m_slots) {
            if (!slot.lent && (!keep || slot.size > keep->size)) keep = &slot;
        }
        const std::uint32_t keepId = keep ? keep->id : 0;
        std::erase_if(m_slots,
                      [keepId](Slot& slot) { return !slot.lent && slot.id != keepId && (drop(slot), true); });
    }

  private:
    static void drop(Slot& slot)
    {
        if (slot.memory && slot.shmId >= 0)
            (void)shmdt(slot.memory);
        else if (slot.memory)
            munmap(slot.memory, static_cast<std::size_t>(slot.size));
        if (slot.fd >= 0) close(slot.fd);
        slot.memory = nullptr;
        slot.fd = -1;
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
        pollfd watch[2] = {{m_socket, POLLIN, 0}, {m_messages, POLLIN, 0}};
        const int ready = poll(watch, m_messages >= 0 ? 2 : 1,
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
            if (!(watch[1].revents & POLLIN) && m_captured.size() == before) {
                close(m_messages);
                m_messages = -1;
            }
        }
        if (!(watch[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;

        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec io{buffer.data(), buffer.size()};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(m_socket, &header, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        bool withDescriptor = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            withDescriptor = true;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                close(fd);
            }
        }
        if (n <= 0) {
            why = ended(false);
            return false;
        }
        collectMessages();
        if (withDescriptor || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ||
            !protocol::decodeReply(std::string_view(buffer.data(), static_cast<std::size_t>(n)), reply)) {
            stop(); // not the helper we know any more: replace it
            why = Failure{FailureKind::DecoderCrashed, "unreadable reply"};
            return false;
        }
        return true;
    }
}

// Sends the request with the input's descriptor beside it.
static bool sendRequest(int socket, const std::string& request, int input)
{
    iovec io{const_cast<char*>(request.data()), request.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &input, sizeof input);
    ssize_t n;
    while ((n = sendmsg(socket, &header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n >= 0;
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
    const int input = openInput(request.path, why);
    if (input < 0) return {};
    // A helper that went away between files (killed from outside) is replaced silently, once.
    for (int attempt = 0;; ++attempt) {
        if (m_pid == 0 && !start(why)) {
            close(input);
            return {};
        }
        if (sendRequest(m_socket, message, input)) break;
        stop();
        if (attempt == 1) {
            close(input);
            why = Failure{FailureKind::DecoderCouldNotStart, "the decoder does not answer"};
            return {};
        }
    }
    close(input); // the helper has its own copy now
    const Deadline deadline = std::chrono::steady_clock::now() + m_options.timeLimit;

    protocol::Reply ready;
    if (!awaitReply(deadline, ready, why)) return {};
    if (ready.failure.failed()) {
        why = std::move(ready.failure);
        return {};
    }
    damage = ready.damage;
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

    if (!m_slots) m_slots = std::make_shared<SlotPool>();
    const SlotPool::Slot slot = m_slots->lend(ready.room(), why);
    if (slot.id == 0) return {};
    auto giveBack = [pool = m_slots, id = slot.id] { pool->giveBack(id); };

    const std::string offer = protocol::encodeSlot(protocol::Slot{slot.id, slot.size, slot.shmId});
    iovec io{const_cast<char*>(offer.data()), offer.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &slot.fd, sizeof slot.fd);
    if (slot.fd < 0) { // a System V segment: no descriptor travels
        header.msg_control = nullptr;
        header.msg_controllen = 0;
    }
    protocol::Reply written;
    if (sendmsg(m_socket, &header, MSG_NOSIGNAL) < 0) { // it died after its first answer
        giveBack();
        why = ended(false);
        return {};
    }
    if (!awaitReply(deadline, written, why)) {
        giveBack();
        return {};
    }
    if (written.failure.failed()) {
        giveBack();
        why = std::move(written.failure);
        return {};
    }
    if (written.pixelBytes != ready.pixelBytes || written.describedAt != ready.describedAt ||
        written.describedSize != ready.describedSize) {
        giveBack();
        stop();
        why = Failure{FailureKind::DecoderCrashed, "unreadable reply"};
        return {};
    }
    Bitmap image = protocol::readPicture(slot.memory, slot.size, ready, giveBack, why);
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

Bitmap IsolatedDecoder::load(const std::string& path, const settings::InputSettings& in, Failure* why,
                             const LoadLimits& limits)
{
    Failure failure;
    std::string damage;
    Bitmap image = exchange(protocol::Request{path, in, limits, m_options.debug}, failure, damage);
    forwardMessages();
    if (image) {
        failure = Failure{};
        // Only a helper asked to keep damaged pictures may hand one over.
        if (!damage.empty()) {
            failure = Failure{FailureKind::DamagedData, std::move(damage)};
            if (!limits.keepDamaged) image.reset();
        }
    }
    if (why) *why = std::move(failure);
    return image;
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
    Failure failure;
    std::string damage;
    Bitmap image = exchange(request, failure, damage);
    forwardMessages();
    if (image) failure = Failure{};
    if (why) *why = std::move(failure);
    return image;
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
