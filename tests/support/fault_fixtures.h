// Making writes fail on purpose: a small or read-only file system (where the machine lets the
// test mount one), a file size limit, a folder filled up to a few free pages, and a look for the
// writer's temporary files left behind.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace faults {

namespace fs = std::filesystem;

// A tmpfs of `bytes` mounted on a fresh folder for the life of the object (needs the right to
// mount: root, as in the test containers). `mounted()` is false when the machine refuses.
class ScratchMount {
  public:
    explicit ScratchMount(std::uint64_t bytes);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] const fs::path& path() const { return m_path; }
    // Turns the mount read-only: every later creation or rename in it fails with EROFS.
    [[nodiscard]] bool makeReadOnly();

  private:
    fs::path m_path;
    bool m_mounted = false;
};

// While it lives, a file of this process cannot grow past `bytes`: a write crossing the limit
// comes back short and the next one fails with EFBIG (SIGXFSZ is ignored meanwhile), as on a disk
// that fills up halfway through.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct rlimit m_saved {};
    void (*m_savedHandler)(int) = SIG_DFL;
};

// Fills the file system of `folder` with a file "filler" until at most `freeBytes` are left.
// False when the file system could not be filled that far.
[[nodiscard]] bool fillLeaving(const fs::path& folder, std::uint64_t freeBytes);

// The names of the writer's temporary files (".pixelvane-<pid>-<n>.tmp") in `folder`, sorted.
[[nodiscard]] std::vector<std::string> temporaryFilesIn(const fs::path& folder);

// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string fileBytes(const fs::path& path);

// True when `bytes` is a JPEG that ends with its end-of-image marker.
[[nodiscard]] bool isCompleteJpeg(const std::string& bytes);

} // namespace faults
