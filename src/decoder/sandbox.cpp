#include "decoder/sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#if defined(__SANITIZE_ADDRESS__)
#define PIXELVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define PIXELVANE_SANITIZED 1
#endif
#endif
#ifdef PIXELVANE_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace decoder {

namespace {

// Descriptors: 0-2, the request socket, the output pipe, a picture slot, the file in hand and a
// stream of its own on it, with room for a library that duplicates one.
constexpr rlim_t kDescriptors = 16;

struct Filter {
    scmp_filter_ctx ctx = nullptr;
    ~Filter()
    {
        if (ctx) seccomp_release(ctx);
    }
};

} // namespace

void lowerLimits(unsigned long long addressSpace)
{
    const rlimit noCore{0, 0};
    (void)setrlimit(RLIMIT_CORE, &noCore);
    const rlimit descriptors{kDescriptors, kDescriptors};
    (void)setrlimit(RLIMIT_NOFILE, &descriptors);
#ifndef PIXELVANE_SANITIZED // the address sanitizer reserves terabytes of shadow memory up front
    if (addressSpace > 0) {
        const rlimit limit{addressSpace, addressSpace};
        (void)setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)addressSpace;
#endif
}

std::string enterSandbox()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string("no-new-privileges: ") + std::strerror(errno);
    // Core dumps off for good (a dump could land in a folder of the user's).
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

#ifdef PIXELVANE_SANITIZED
    // A sanitizer's report reads the process's memory map, which it can no longer open once the
    // filter is in place: it takes it now.
    __sanitizer_sandbox_on_notify(nullptr);
#endif
    Filter filter;
    filter.ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter.ctx) return "seccomp: cannot make a filter";
    int failed = 0;
    const auto allow = [&](int call, std::initializer_list<scmp_arg_cmp> args = {}) {
        if (call < 0) return; // not a call of this architecture
        const int error =
            seccomp_rule_add_array(filter.ctx, SCMP_ACT_ALLOW, call, static_cast<unsigned>(args.size()),
                                   args.size() ? args.begin() : nullptr);
        if (error != 0 && !failed) failed = error;
    };
    const auto named = [](const char* name) { return seccomp_syscall_resolve_name(name); };

    // Reading the file in hand and the requests, writing replies and messages: on descriptors the
    // helper already holds. No call that makes a descriptor from a name or an address is allowed.
    for (const char* name : {"read",    "readv",   "pread64",  "preadv",  "write",  "writev", "lseek",
                             "_llseek", "fstat",   "fstat64",  "close",   "dup",    "dup3",   "fcntl",
                             "fcntl64", "recvmsg", "recvfrom", "sendmsg", "sendto", "poll",   "ppoll"})
        allow(named(name));
    // The C library's fstat() asks fstatat() about the descriptor itself (an empty path): a
    // name is never looked up.
    allow(named("newfstatat"), {SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)});
    allow(named("fstatat64"), {SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)});
    allow(named("statx"), {SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)});
    // Memory, and the System V segment a picture travels in under a low file-size limit.
    for (const char* name :
         {"brk", "mmap", "mmap2", "munmap", "mremap", "mprotect", "madvise", "shmat", "shmdt"})
        allow(named(name));
    // Threads (LibRaw's demosaicing runs on several through OpenMP): clone only for a thread of
    // this process. clone3 passes its flags in memory a filter cannot read: it is refused with
    // ENOSYS, and the C library falls back to clone.
    allow(named("clone"), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
    if (const int clone3 = named("clone3"); clone3 >= 0) {
        const int error = seccomp_rule_add(filter.ctx, SCMP_ACT_ERRNO(ENOSYS), clone3, 0);
        if (error != 0 && !failed) failed = error;
    }
    for (const char* name : {"futex", "futex_waitv", "set_robust_list", "get_robust_list", "rseq",
                             "set_tid_address", "sched_yield", "sched_getaffinity", "sched_setaffinity",
                             "exit", "exit_group", "restart_syscall", "membarrier"})
        allow(named(name));
    // Time, identity, randomness, limits read (never set), system figures the libraries size
    // their work by.
    for (const char* name : {"clock_gettime", "clock_getres", "gettimeofday", "time", "nanosleep",
                             "clock_nanosleep", "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid",
                             "getegid", "getrandom", "getrusage", "times", "sysinfo", "uname"})
        allow(named(name));
    allow(named("prlimit64"), {SCMP_A2(SCMP_CMP_EQ, 0)});
    allow(named("getrlimit"));
    // Signals: handlers and masks, and a signal to itself (abort() ends the helper by SIGABRT).
    for (const char* name : {"rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigreturn", "sigaltstack"})
        allow(named(name));
    allow(named("tgkill"), {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()))});
#ifdef PIXELVANE_SANITIZED
    // The sanitizer runtimes of a test build ask the kernel about themselves while they run (their
    // allocator's maps, the stack of the thread in hand), and test whether memory can be read by
    // writing it into a pipe of their own. The leak checker, which traces the
    // process at exit, is off in the helper, and so is the symbolizer, a program of its own that
    // the filter would not let it run (main.cpp): a report names addresses only.
    for (const char* name :
         {"pipe", "pipe2", "sched_getparam", "sched_getscheduler", "getpriority", "mincore", "msync"})
        allow(named(name));
#endif
    if (failed) return std::string("seccomp: ") + std::strerror(-failed);
    if (const int error = seccomp_load(filter.ctx); error != 0)
        return std::string("seccomp: ") + std::strerror(-error);
    return {};
}

void tryForbidden(engine::decoder_protocol::SandboxTrial trial)
{
    using engine::decoder_protocol::SandboxTrial;
    switch (trial) {
    case SandboxTrial::Open: {
        const int fd = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) close(fd);
        break;
    }
    case SandboxTrial::Socket: {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) close(fd);
        break;
    }
    case SandboxTrial::Exec: {
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        char* const envp[] = {nullptr};
        (void)execve("/bin/true", argv, envp);
        break;
    }
    case SandboxTrial::Hang:
        for (;;) {
            const timespec second{1, 0};
            (void)nanosleep(&second, nullptr);
        }
    case SandboxTrial::None:
        break;
    }
}

} // namespace decoder
