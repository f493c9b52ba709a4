// Writing the finished picture: never over the input file, never leaving a half-written file,
// and with the source's metadata in it.
#pragma once

#include "engine/failure.h"
#include "engine/run/job.h"

#include <FreeImage.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class CommitQueue;
}

namespace engine {

// The detail of the CannotWrite failure of a save that hit a file-size limit (EFBIG).
inline constexpr std::string_view kFileTooLarge = "file too large for the size limit";

// True when `a` and `b` name the same file: the same resolved path, or (both existing) the same
// file through a link.
[[nodiscard]] bool isSameFile(const std::string& a, const std::string& b);

// Encodes `image` as FreeImage format `formatId` with `flags` into memory, copies the EXIF, IPTC
// and XMP of `metadataSource` (when not empty, and not for a baseline JPEG without markers) into
// it, and puts the finished file at `outputPath` (UTF-8) through the atomic writer: the path holds
// either the file it held before or the complete new one. Fails with ReplacesInput when
// `outputPath` is the input file `metadataSource` itself, EncodingFailed when the encoder refuses
// the picture, CannotWrite with the system's words when creating, writing, syncing or renaming
// fails (kFileTooLarge past a file-size limit), and Interrupted when a stop was requested before the rename.
// A problem with the metadata alone never fails the save: the file is then written without the copied
// metadata. WebP, AVIF (kAvifFormatId) and JPEG XL (kJxlFormatId) are made by their own libraries with
// `options`; with `options.embedIcc` the file carries the picture's ICC profile, or sRGB.
[[nodiscard]] Failure saveImage(FIBITMAP* image, int formatId, int flags, const std::string& outputPath,
                                const std::string& metadataSource,
                                const EncoderOptions& options = {}) noexcept;

// saveImage in two halves, for runs with several workers: the file's bytes are made while the name
// is not known yet (several files at once), and written under their name later, in list order.
class EncodedOutput {
  public:
    EncodedOutput();
    ~EncodedOutput();
    EncodedOutput(EncodedOutput&&) noexcept;
    EncodedOutput& operator=(EncodedOutput&&) noexcept;

  private:
    struct Parts;
    std::unique_ptr<Parts> m_parts; // the finished bytes; none when the encoding failed
    Failure m_failure;              // why the encoding failed
    friend EncodedOutput encodeOutput(FIBITMAP*, int, int, const std::string&,
                                      const EncoderOptions&) noexcept;
    friend Failure saveEncoded(const EncodedOutput&, const std::string&, const std::string&) noexcept;
};

// Encodes `image` and copies the metadata of `metadataSource` into it, as saveImage does.
[[nodiscard]] EncodedOutput encodeOutput(FIBITMAP* image, int formatId, int flags,
                                         const std::string& metadataSource,
                                         const EncoderOptions& options = {}) noexcept;

// Puts an encoded file at `outputPath` with saveImage's checks and failures, in saveImage's order:
// the input itself as the output first, then the encoder's failure, then the write's.
[[nodiscard]] Failure saveEncoded(const EncodedOutput& encoded, const std::string& outputPath,
                                  const std::string& metadataSource) noexcept;

// While one lives on a thread, the saves made on that thread (saveImage, saveEncoded) write their
// file under its temporary name and leave the sync and the rename to `queue`: the save then
// reports only what failed so far, and settle() gives its final outcome, which is the file's. A
// file is in place only once settle() said so. One save at a time: settle before the next save.
class DeferredSaves {
  public:
    explicit DeferredSaves(platform::CommitQueue& queue) noexcept;
    ~DeferredSaves();
    DeferredSaves(const DeferredSaves&) = delete;
    DeferredSaves& operator=(const DeferredSaves&) = delete;

    // A save of this thread waits for its sync and rename.
    [[nodiscard]] bool pending() const noexcept { return m_pending.has_value(); }
    // Waits for that save's sync and rename: no failure when the file is durably in place, else
    // what saveEncoded would have said (CannotWrite, Interrupted). No failure when nothing waits.
    [[nodiscard]] Failure settle() noexcept;

  private:
    friend Failure deferOrCommit(const std::string&, std::string_view) noexcept;
    platform::CommitQueue& m_queue;
    std::optional<std::future<int>> m_pending;
    DeferredSaves* m_previous;
};

} // namespace engine
