/*
 * Encodes a FreeImage bitmap into an in-memory stream and then writes those bytes to the output
 * path with platform::writeFileAtomically. It refuses to write when the output resolves to the
 * metadata source file. When there is a source and the format takes metadata, the encoded bytes go
 * to writeWithSourceMetadata together with a callback that does the same atomic write. Errors and
 * exceptions come back as Failure values and do not escape.
 */
#include "engine/saving.h"

#include "engine/metadata.h"

#include "platform/atomic_file.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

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
    // Every bit of JPEG_BASELINE must be set for the file to be excluded; every other format takes
    // metadata.
    return !(formatId == FIF_JPEG && (flags & JPEG_BASELINE) == JPEG_BASELINE);
}

Failure writeOutput(const std::string& outputPath, EncodedFile bytes)
{
    platform::AtomicWriteOptions options;
    options.abandonOnStop = true;
    const int error = platform::writeFileAtomically(
        outputPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
    if (error == 0) return {};
    // An ECANCELED result is reported as Interrupted; any other nonzero errno becomes CannotWrite
    // carrying that error.
    if (error == ECANCELED) return Failure{FailureKind::Interrupted, {}};
    return systemFailure(FailureKind::CannotWrite, error);
}

} // namespace

bool isSameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    // equivalent reports an error when either path does not exist yet, as a new output's path
    // usually does, so the weakly canonical paths are compared instead; an error there means not
    // the same file.
    if (fs::equivalent(a, b, ec) && !ec) return true;
    const fs::path ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const fs::path cb = fs::weakly_canonical(b, ec);
    if (ec) return false;
    return ca == cb;
}

Failure saveImage(FIBITMAP* image, int formatId, int flags, const std::string& outputPath,
                  const std::string& metadataSource) noexcept
{
    try {
        if (!image || outputPath.empty()) return Failure{FailureKind::EncodingFailed, {}};
        // Writing the output over its own input would destroy the original photo.
        if (!metadataSource.empty() && isSameFile(outputPath, metadataSource))
            return Failure{FailureKind::ReplacesInput, {}};

        // The whole file is made in memory first, so nothing reaches the disk until it is complete.
        const Memory memory(FreeImage_OpenMemory());
        if (!memory) return Failure{FailureKind::OutOfMemory, {}};
        if (!FreeImage_SaveToMemory(static_cast<FREE_IMAGE_FORMAT>(formatId), image, memory.get(), flags))
            return Failure{FailureKind::EncodingFailed, {}};
        BYTE* data = nullptr;
        DWORD size = 0;
        // The stream stays open until return, after either write below, and an empty encoding
        // counts as a failure.
        if (!FreeImage_AcquireMemory(memory.get(), &data, &size) || size == 0)
            return Failure{FailureKind::EncodingFailed, {}};
        const EncodedFile encoded(data, size);

        if (metadataSource.empty() || !takesMetadata(formatId, flags))
            return writeOutput(outputPath, encoded);
        return writeWithSourceMetadata(
            metadataSource, encoded, static_cast<int>(FreeImage_GetWidth(image)),
            static_cast<int>(FreeImage_GetHeight(image)),
            [&outputPath](EncodedFile bytes) { return writeOutput(outputPath, bytes); });
    } catch (const std::bad_alloc&) {
        return Failure{FailureKind::OutOfMemory, {}};
    } catch (const std::exception& e) {
        return Failure{FailureKind::Internal, e.what()};
    }
}

} // namespace engine
