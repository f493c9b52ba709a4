// pixelvane-decoder: decodes input files for the program that started it. Requests arrive on
// descriptor 3 (a socket), one file each; the answer is the reason of a failure or the picture in
// a sealed memfd passed along with it. Standard output and error go to the program, which shows
// them in a debug run only. The helper ends when the program closes the socket or goes away.
#include "engine/decoder_protocol.h"
#include "engine/library_messages.h"
#include "engine/loading.h"

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

namespace protocol = engine::decoder_protocol;

bool g_debug = false;
bool g_allocationFailed = false;

// FreeImage's messages, shown as the program shows them in a debug run. A failed allocation is
// noted: the decoders report it only as text, and the file then fails as out of memory.
void onLibraryMessage(FREE_IMAGE_FORMAT fif, const char* message)
{
    const char* text = message ? message : "";
    if (std::strstr(text, "lack of memory") || std::strstr(text, "Out of memory")) g_allocationFailed = true;
    if (!g_debug) return;
    const char* format = fif != FIF_UNKNOWN ? FreeImage_GetFormatFromFIF(fif) : nullptr;
    std::fprintf(stderr, "FreeImage%s%s: %s\n", format ? " " : "", format ? format : "", text);
}

std::uint64_t numberAfter(std::string_view arg, std::string_view name)
{
    if (arg.substr(0, name.size()) != name) return 0;
    return std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
}

bool sendReply(const protocol::Reply& reply, int fd)
{
    const std::string bytes = protocol::encodeReply(reply);
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n;
    while ((n = sendmsg(protocol::kHelperSocket, &header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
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

#ifndef PIXELVANE_ASAN // the sanitizer reserves terabytes of shadow memory up front
    if (addressSpace > 0) {
        const rlimit limit{addressSpace, addressSpace};
        (void)setrlimit(RLIMIT_AS, &limit);
    }
#endif
    // Decoding one photo allocates and frees buffers of tens of megabytes: keep freed memory for
    // the next file instead of faulting it in again page by page.
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 1 << 30);

    std::vector<char> buffer(protocol::kMaxMessage);
    for (;;) {
        const ssize_t n = recv(protocol::kHelperSocket, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0; // the program closed its end

        protocol::Request request;
        if (!protocol::decodeRequest(std::string_view(buffer.data(), static_cast<std::size_t>(n)), request))
            return 2;
        engine::routeLibraryMessages(request.debug); // Exiv2's messages
        FreeImage_SetOutputMessage(onLibraryMessage);
        g_debug = request.debug;
        g_allocationFailed = false;

        protocol::Reply reply;
        int fd = -1;
        {
            engine::Bitmap image = engine::loadImage(request.path, request.input, &reply.failure);
            if (image) fd = protocol::writePicture(image.get(), reply, reply.failure);
        }
        if (fd < 0 && g_allocationFailed) reply.failure = engine::Failure{engine::FailureKind::OutOfMemory, {}};
        if (fd < 0 && reply.failure.ok()) reply.failure.kind = engine::FailureKind::UnknownFormat;
        const bool sent = sendReply(reply, fd);
        if (fd >= 0) close(fd);
        if (!sent) return 0;
    }
}
