// Helpers shared by the fuzz targets: a scratch folder of the process's own for the readers that
// take a path, and a check that stops the run like a sanitizer finding does.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace fuzz {

// A failed property is a finding: print it and abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

// Checks that two texts are equal; when not, prints the first line where they differ and aborts.
inline void checkSameText(std::string_view expected, std::string_view actual, const char* what)
{
    if (expected == actual) return;
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    const std::size_t line = expected.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = line == std::string_view::npos ? 0 : line + 1;
    const auto lineOf = [from](std::string_view text) {
        return std::string(text.substr(from, text.find('\n', from) - from));
    };
    std::fprintf(stderr, "FUZZ_CHECK failed: %s differs at byte %zu\n  before: %s\n  after:  %s\n", what, at,
                 lineOf(expected).c_str(), lineOf(actual).c_str());
    std::abort();
}

// An empty folder under $TMPDIR (else /tmp) made on first use and removed when the process exits
// normally; ends in "/".
inline const std::string& scratchFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/pv-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        static const std::string made = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return pattern + "/";
    }();
    return folder;
}

// Writes `bytes` to `name` in the scratch folder and returns the full path. A failed write is a
// fault of the harness, not a finding: it aborts with its own message.
inline std::string writeScratchFile(std::string_view name, std::string_view bytes)
{
    const std::string path = scratchFolder() + std::string(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

} // namespace fuzz
