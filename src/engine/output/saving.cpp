#include "engine/output/saving.h"

#include "engine/output/format_registry.h"
#include "engine/output/icc_profile.h"
#include "engine/output/jpeg_writer.h"
#include "engine/output/library_encoders.h"
#include "engine/output/metadata.h"

#include "platform/atomic_file.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine {

namespace fs = std::filesystem;

namespace {

// FreeImage's memory stream, freed with the function.
struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const noexcept { FreeImage_CloseMemory(memory); }
};
using Memory = std::unique_ptr<FIMEMORY, MemoryDeleter>;

// A baseline JPEG without markers ("simple") carries no metadata at all.
bool takesMetadata(int formatId, int flags)
{
    return !(formatId == FIF_JPEG && (flags & JPEG_BASELINE) == JPEG_BASELINE);
}

thread_local DeferredSaves* t_deferred = nullptr;

Failure writeFailure(int error)
{
    if (error == 0) return {};
    if (error == ECANCELED) return Failure{FailureKind::Interrupted, {}};
    // A file-size limit (ulimit -f, a scheduler's or a container's) stops this file only; the next
    // smaller picture may still fit.
    if (error == EFBIG) return Failure{FailureKind::CannotWrite, std::string(kFileTooLarge)};
    return systemFailure(FailureKind::CannotWrite, error);
}

// Formats FreeImage does not write (well): their own libraries make the file.
bool libraryFormat(int formatId)
{
    return formatId == FIF_WEBP || formatId == kAvifFormatId || formatId == kJxlFormatId;
}

// The profile a new file carries: the picture's own when it came with one (it describes these
// pixels), else sRGB.
std::span<const unsigned char> profileFor(FIBITMAP* image)
{
    const FIICCPROFILE* own = FreeImage_GetICCProfile(image);
    if (own != nullptr && own->data != nullptr && own->size > 0)
        return {static_cast<const unsigned char*>(own->data), static_cast<std::size_t>(own->size)};
    return srgbIccProfile();
}

} // namespace

// The atomic write of an output file, committed here or, inside DeferredSaves, behind the caller.
Failure deferOrCommit(const std::string& outputPath, std::string_view bytes) noexcept
{
    try {
        platform::AtomicWriteOptions options;
        options.abandonOnStop = true;
        if (!t_deferred) return writeFailure(platform::writeFileAtomically(outputPath, bytes, options));
        auto file = std::make_unique<platform::AtomicFile>(outputPath, options);
        if (!file->write(bytes)) return writeFailure(file->error());
        t_deferred->m_pending = t_deferred->m_queue.commitLater(std::move(file));
        return {};
    } catch (const std::bad_alloc&) {
        return Failure{FailureKind::OutOfMemory, {}};
    } catch (const std::exception& e) {
        return Failure{FailureKind::Internal, e.what()};
    }
}

namespace {

Failure writeOutput(const std::string& outputPath, EncodedFile bytes)
{
    return deferOrCommit(outputPath,
                         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

DeferredSaves::DeferredSaves(platform::CommitQueue& queue) noexcept : m_queue(queue), m_previous(t_deferred)
{
    t_deferred = this;
}

DeferredSaves::~DeferredSaves()
{
    (void)settle(); // a save still waiting is finished (committed or given up), never left behind
    t_deferred = m_previous;
}

Failure DeferredSaves::settle() noexcept
{
    if (!m_pending) return {};
    std::future<int> pending = std::move(*m_pending);
    m_pending.reset();
    try {
        return writeFailure(pending.get());
    } catch (const std::exception& e) {
        return Failure{FailureKind::Internal, e.what()};
    }
}

bool isSameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    const fs::path ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const fs::path cb = fs::weakly_canonical(b, ec);
    if (ec) return false;
    return ca == cb;
}

struct EncodedOutput::Parts {
    Memory memory;                      // what FreeImage wrote
    JpegBytes jpeg;                     // or what our JPEG writer wrote
    std::vector<unsigned char> library; // or what libwebp, libavif or libjxl wrote
    FileWithMetadata file;              // the file to write: those bytes, or a copy with the metadata in it
};

EncodedOutput::EncodedOutput() = default;
EncodedOutput::~EncodedOutput() = default;
EncodedOutput::EncodedOutput(EncodedOutput&&) noexcept = default;
EncodedOutput& EncodedOutput::operator=(EncodedOutput&&) noexcept = default;

EncodedOutput encodeOutput(FIBITMAP* image, int formatId, int flags, const std::string& metadataSource,
                           const EncoderOptions& options) noexcept
{
    EncodedOutput out;
    try {
        if (!image) {
            out.m_failure = Failure{FailureKind::EncodingFailed, {}};
            return out;
        }
        // The whole file is made in memory first, so nothing reaches the disk until it is complete.
        auto parts = std::make_unique<EncodedOutput::Parts>();
        const int width = static_cast<int>(FreeImage_GetWidth(image));
        const int height = static_cast<int>(FreeImage_GetHeight(image));
        if (libraryFormat(formatId)) {
            // AVIF and JPEG XL carry the metadata in boxes of their own; WebP gets it from Exiv2 below.
            const MetadataBlocks blocks = formatId == FIF_WEBP || metadataSource.empty()
                                              ? MetadataBlocks{}
                                              : sourceMetadataBlocks(metadataSource, width, height);
            LibraryEncoded made = encodeWithLibrary(
                image, formatId, options,
                options.embedIcc ? profileFor(image) : std::span<const unsigned char>{}, blocks);
            if (made.bytes.empty()) {
                out.m_failure = Failure{FailureKind::EncodingFailed, made.error};
                return out;
            }
            parts->library = std::move(made.bytes);
            const EncodedFile encoded(parts->library.data(), parts->library.size());
            if (formatId == FIF_WEBP && !metadataSource.empty()) {
                parts->file = withSourceMetadata(metadataSource, encoded, width, height);
            } else {
                parts->file = {encoded, nullptr};
            }
            out.m_parts = std::move(parts);
            return out;
        }
        if (options.embedIcc && FreeImage_GetICCProfile(image)->size == 0) {
            const std::span<const unsigned char> srgb = srgbIccProfile();
            if (!srgb.empty())
                FreeImage_CreateICCProfile(image, const_cast<unsigned char*>(srgb.data()),
                                           static_cast<long>(srgb.size()));
        }
        if (formatId == FIF_JPEG && jpegWriterTakes(image, flags)) {
            JpegStripes stripes;
            stripes.minimumPixels = options.jpegBandPixels;
            parts->jpeg = writeJpeg(image, flags, stripes);
            if (parts->jpeg.empty()) {
                out.m_failure = Failure{FailureKind::EncodingFailed, {}};
                return out;
            }
            const EncodedFile encoded(parts->jpeg.data(), parts->jpeg.size());
            if (metadataSource.empty() || !takesMetadata(formatId, flags)) {
                parts->file = {encoded, nullptr};
            } else {
                parts->file = withSourceMetadata(metadataSource, encoded, width, height);
            }
            out.m_parts = std::move(parts);
            return out;
        }
        parts->memory.reset(FreeImage_OpenMemory());
        if (!parts->memory) {
            out.m_failure = Failure{FailureKind::OutOfMemory, {}};
            return out;
        }
        BYTE* data = nullptr;
        DWORD size = 0;
        if (!FreeImage_SaveToMemory(static_cast<FREE_IMAGE_FORMAT>(formatId), image, parts->memory.get(),
                                    flags) ||
            !FreeImage_AcquireMemory(parts->memory.get(), &data, &size) || size == 0) {
            out.m_failure = Failure{FailureKind::EncodingFailed, {}};
            return out;
        }
        const EncodedFile encoded(data, size);
        if (metadataSource.empty() || !takesMetadata(formatId, flags)) {
            parts->file = {encoded, nullptr};
        } else {
            parts->file = withSourceMetadata(metadataSource, encoded, width, height);
        }
        out.m_parts = std::move(parts);
    } catch (const std::bad_alloc&) {
        out.m_parts.reset();
        out.m_failure = Failure{FailureKind::OutOfMemory, {}};
    } catch (const std::exception& e) {
        out.m_parts.reset();
        out.m_failure = Failure{FailureKind::Internal, e.what()};
    }
    return out;
}

Failure saveEncoded(const EncodedOutput& encoded, const std::string& outputPath,
                    const std::string& metadataSource) noexcept
{
    try {
        if (outputPath.empty()) return Failure{FailureKind::EncodingFailed, {}};
        // Writing the output over its own input would destroy the original photo.
        if (!metadataSource.empty() && isSameFile(outputPath, metadataSource))
            return Failure{FailureKind::ReplacesInput, {}};
        if (!encoded.m_parts) {
            if (encoded.m_failure.failed()) return encoded.m_failure;
            return Failure{FailureKind::EncodingFailed, {}};
        }
        return writeOutput(outputPath, encoded.m_parts->file.bytes);
    } catch (const std::bad_alloc&) {
        return Failure{FailureKind::OutOfMemory, {}};
    } catch (const std::exception& e) {
        return Failure{FailureKind::Internal, e.what()};
    }
}

Failure saveImage(FIBITMAP* image, int formatId, int flags, const std::string& outputPath,
                  const std::string& metadataSource, const EncoderOptions& options) noexcept
{
    if (!image) return Failure{FailureKind::EncodingFailed, {}};
    return saveEncoded(encodeOutput(image, formatId, flags, metadataSource, options), outputPath,
                       metadataSource);
}

} // namespace engine
